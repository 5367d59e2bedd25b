/*
 * Checks how protobuf messages travel through the quarnel value converter once hooks are installed
 * for them. The fixture registers one message type and installs the hooks a single time, and the
 * tests then call DataTypesConvertor, which reaches protobuf through the hooks held in
 * CustomSerializator. Those hooks are shared static state, so they stay in place from one test to
 * the next. Covered are the round trip, the stored bytes, an unregistered type, broken input and a
 * repeated install.
 */
#include "GameAsset/Scripts/Tool/ProtobufExtension.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "quarnel/DataTypesConvertor.h"
#include "quarnel/QuarnelException.h"
#include "support/app/AudioPeers.h"
#include "support/common/TempDir.h"
#include "tests/GameAsset/Scripts/Tool/MemoryValue.pb.h"

namespace voice {
namespace {

using quarnel::DataTypesConvertor;
using quarnel::QuarnelException;

struct NotRegistered {
  int x = 0;
};

class ProtobufHooks : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so every test here starts with the hooks already
  // in place.
  static void SetUpTestSuite() {
    ProtobufExtension::Register<qvtest::MemoryValue>();
    ProtobufExtension::Install();
  }
  // The stamp does not fit in 32 bits, the content holds a multi-byte UTF-8 character, and both
  // weights are exact in binary, so they can be compared with EXPECT_EQ.
  static qvtest::MemoryValue Sample() {
    qvtest::MemoryValue m;
    m.set_role("user");
    m.set_content("I like green tea \xE2\x98\x95");
    m.set_stamp(20250101120000);
    m.add_weights(0.5);
    m.add_weights(-1.25);
    return m;
  }
};

TEST_F(ProtobufHooks, UserClassValueRoundTripsThroughTheValueCodec) {
  qvtest::MemoryValue m = Sample();
  quarnel::NBytes stored = DataTypesConvertor::ConvertValue(m);
  ASSERT_TRUE(stored.has_value());
  // The stored value is the bare protobuf serialization, with no prefix or type tag around it.
  EXPECT_EQ(std::string(stored->begin(), stored->end()), m.SerializeAsString());
  auto back = DataTypesConvertor::ConvertBack<qvtest::MemoryValue>(quarnel::NBytes(*stored));
  EXPECT_EQ(back.SerializeAsString(), m.SerializeAsString());
  EXPECT_EQ(back.content(), m.content());
  ASSERT_EQ(back.weights_size(), 2);
  EXPECT_EQ(back.weights(1), -1.25);
}

TEST_F(ProtobufHooks, StoredBytesAreReadByProtocDecodeRaw) {
  if (!qvtest::HaveProgram("protoc")) GTEST_SKIP() << "protoc not installed";
  quarnel::NBytes stored = DataTypesConvertor::ConvertValue(Sample());
  qvtest::TempDir dir;
  std::string file = dir.File("value.bin");
  {
    // The inner scope closes the stream, so the bytes are on disk before protoc opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stored->data()),
              static_cast<std::streamsize>(stored->size()));
  }
  // Raw decoding needs no schema and prints field numbers instead of names; the shell is there for
  // the input redirection.
  auto decoded = qvtest::RunProgram({"sh", "-c", "protoc --decode_raw < '" + file + "'"});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
  EXPECT_NE(decoded.output.find("1: \"user\""), std::string::npos) << decoded.output;
  EXPECT_NE(decoded.output.find("3: 20250101120000"), std::string::npos) << decoded.output;
}

TEST_F(ProtobufHooks, UnregisteredTypeIsUnsupportedBothWays) {
  // Way 0 converts to bytes and way 1 converts back; reaching ADD_FAILURE means nothing was
  // thrown.
  for (int way = 0; way < 2; ++way) {
    try {
      if (way == 0) {
        (void)DataTypesConvertor::ConvertValue(NotRegistered{});
      } else {
        quarnel::Bytes some{1, 2, 3};
        (void)DataTypesConvertor::ConvertBack<NotRegistered>(quarnel::NBytes(some));
      }
      ADD_FAILURE() << "way " << way << " did not throw";
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), QuarnelException::eQuarnelExceptions::UNSUPPORTED_DATATYPE) << way;
      EXPECT_EQ(static_cast<int>(e.kind()), 32);
    }
  }
}

TEST_F(ProtobufHooks, ParseFailurePropagates) {
  quarnel::Bytes broken{0x0A, 0x10, 'u'};  // field 1 announces 16 bytes, 1 follows
  EXPECT_THROW((void)DataTypesConvertor::ConvertBack<qvtest::MemoryValue>(quarnel::NBytes(broken)),
               std::runtime_error);
  EXPECT_THROW((void)ProtobufExtension::DeserializeProtobuf<qvtest::MemoryValue>(broken),
               std::runtime_error);
}

TEST_F(ProtobufHooks, InstallSetsTheHooksOnce) {
  // Set-up has already installed the hooks, so the call below is a repeat and must leave the same
  // hook in place.
  auto first = quarnel::CustomSerializator::ByteArraySerializator.Get();
  ProtobufExtension::Install();
  EXPECT_EQ(quarnel::CustomSerializator::ByteArraySerializator.Get(), first);
  EXPECT_NE(quarnel::CustomSerializator::ByteArrayDeSerializator.Get(), nullptr);
  EXPECT_EQ(quarnel::CustomSerializator::Serializator.Get(), nullptr);  // text hooks untouched
}

}  // namespace
}  // namespace voice
