/*
 * Checks the text wrappers, each of which stores its text in its own encoding, and
 * DbCustomSerializer, which stores whatever text the process-wide hooks make of an object. The
 * wrapper calls the Serializator when it is built from an object and the Deserializator on Get,
 * and it reports a failure in either as a QuarnelException with the cause inside. The fixture
 * clears both hooks after each test that uses it.
 */
#include <gtest/gtest.h>

#include "quarnel/CustomSerializator.h"
#include "quarnel/DbAscii.h"
#include "quarnel/DbCustomSerializer.h"
#include "quarnel/DbUTF8.h"
#include "quarnel/DbUnicode.h"

namespace quarnel {
namespace {

std::string Hex(const NBytes& b) { return b ? BytesProcessing::ToBytesString(*b, " ") : "null"; }

struct Point {
  int x = 0;
};

class SerializerHooks : public ::testing::Test {
 protected:
  void TearDown() override {
    CustomSerializator::Serializator.Clear();
    CustomSerializator::Deserializator.Clear();
  }
};

// Input is UTF-8 and bad input becomes U+FFFD, which is EF BF BD in UTF-8 and FD FF in
// little-endian UTF-16. In ASCII the four-byte emoji counts as one character and gives a single
// 3F.
TEST(TextWrappers, EncodeInTheirOwnEncoding) {
  struct Case {
    const char* what;
    NBytes got;
    const char* want;
  } cases[] = {
      {"ascii e-acute", DbAscii("\xC3\xA9").GetBytes(), "3F"},
      {"ascii surrogate pair is one character", DbAscii("a\xF0\x9F\x98\x80").GetBytes(), "61 3F"},
      {"unicode AB", DbUnicode("AB").GetBytes(), "41 00 42 00"},
      {"unicode pair", DbUnicode("\xF0\x9F\x98\x80").GetBytes(), "3D D8 00 DE"},
      {"unicode invalid input", DbUnicode("\xFF").GetBytes(), "FD FF"},
      {"utf8 AB", DbUTF8("AB").GetBytes(), "41 42"},
      {"utf8 invalid input", DbUTF8("\xFF").GetBytes(), "EF BF BD"},
      {"null text", DbUTF8(std::nullopt).GetBytes(), "null"},
      {"null text ascii", DbAscii(static_cast<const char*>(nullptr)).GetBytes(), "null"},
      {"empty text", DbUnicode("").GetBytes(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.got), c.want) << c.what;

  EXPECT_EQ(DbAscii(Bytes{0x41, 0xC3}).ToString(), "A?");
  EXPECT_EQ(DbUnicode(Bytes{0x41, 0x00, 0x42}).ToString(), "A\xEF\xBF\xBD");  // odd last byte
  EXPECT_EQ(DbUTF8(NBytes()).Get(), std::nullopt);
  DbUTF8 t = "x";
  // Get gives access to the held text itself, and GetBytes encodes it at the time of the call, so
  // the change shows up in the bytes.
  t.Get() = "changed";
  EXPECT_EQ(Hex(t.GetBytes()), "63 68 61 6E 67 65 64");
}

TEST_F(SerializerHooks, CustomSerializerReportsHookFailures) {
  // No Serializator: building from an object fails, with the cause as inner error.
  try {
    DbCustomSerializer<Point> w = Point{1};
    ADD_FAILURE() << "serialized without a hook";
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), eQuarnelExceptions::CUSTOM_SERIALIZATION_ERROR);
    EXPECT_STREQ(e.what(), "Custom serialization error!");
    EXPECT_TRUE(e.innerException());
  }

  // An empty stored text reads as the default without calling any hook.
  DbCustomSerializer<Point> empty;
  empty.SetBytes(Bytes{});
  EXPECT_EQ(empty.SerializedObject(), "");
  EXPECT_EQ(empty.Get().x, 0);

  DbCustomSerializer<Point> stored;
  // Not empty, so Get has to go to the hook.
  stored.SetBytes(Bytes{'7'});
  // Shared by the three ways reading can fail: no hook, a result of the wrong type and a hook that
  // throws. Each must end in the same kind of error with a cause inside.
  auto expectDeserializationError = [&] {
    try {
      stored.Get();
      ADD_FAILURE() << "read without a proper hook";
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), eQuarnelExceptions::CUSTOM_DESERIALIZATION_ERROR);
      EXPECT_TRUE(e.innerException());
    }
  };
  expectDeserializationError();  // no Deserializator
  CustomSerializator::Deserializator.Set(
      [](std::string_view, std::type_index) -> std::any { return 7; });
  expectDeserializationError();  // a result of another type
  CustomSerializator::Deserializator.Set(
      [](std::string_view, std::type_index) -> std::any { throw std::runtime_error("bad"); });
  expectDeserializationError();  // the hook's own failure
  CustomSerializator::Deserializator.Set([](std::string_view s, std::type_index t) -> std::any {
    EXPECT_TRUE(t == typeid(Point));
    return Point{s[0] - '0'};
  });
  // The same wrapper that failed three times now reads correctly, so a failed Get leaves the
  // stored text intact.
  EXPECT_EQ(stored.Get().x, 7);
  CustomSerializator::Deserializator.Set(
      [](std::string_view, std::type_index) -> std::any { return {}; });
  EXPECT_EQ(stored.Get().x, 0);  // an empty result is the default of a class

  CustomSerializator::Serializator.Set(
      [](const ObjectRef& o) { return std::to_string(o.As<Point>()->x); });
  // Becomes the text "42", stored as 34 32.
  DbCustomSerializer<Point> w = Point{42};
  EXPECT_EQ(Hex(w.GetBytes()), "34 32");
  CustomSerializator::Serializator.Set(nullptr);  // an empty function unsets the hook
  EXPECT_FALSE(CustomSerializator::Serializator.Get());
}

}  // namespace
}  // namespace quarnel
