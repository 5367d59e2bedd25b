// The JS forms of the record serializer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "quarnel/BytesProcessing.h"
#include "Utils/Plixo/Decoder.h"
#include "Utils/Plixo/Encoder.h"

namespace quarnel::Plixo {
namespace {

std::string Hex(ByteSpan b) { return BytesProcessing::ToBytesString(b); }

// Reads two hex digits for each byte and passes over single spaces, so "05 06" gives the bytes 5
// and 6. The loop needs two characters to go on, so a lone digit at the end is dropped. A pair
// that is not hex makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Local time two and a half hours ahead of universal time, all year.
class PlixoJs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied before setenv runs, because setenv may invalidate the pointer that getenv
    // returned.
    if (tz != nullptr) saved_ = tz;
    hadTz_ = tz != nullptr;
    // POSIX counts the offset westwards, so the minus sign puts local time ahead: 00:00 universal
    // is 02:30 here. tzset then makes the C library take up the new value.
    setenv("TZ", "QVT-02:30", 1);
    tzset();
  }
  void TearDown() override {
    // An empty TZ and an unset TZ are different settings, which is why a flag is kept beside the
    // saved text.
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

// Writes through an Encoder built on the caller's, so its bytes land in the caller's stream. The
// "object" case shows this: 00 for a present object, 01 for true, 00 02 E8 01 for "t".
struct Tag : IJSEncoder {
  Encoder PlixoJSEncoder(Encoder* existingEncoder) const override {
    Encoder e(existingEncoder);
    e.JSAdd(true).JSAdd("t");
    return e;
  }
};

const DateTime k2020Utc(2020, 1, 1, 0, 0, 0, 0, DateTime::Kind::Utc);  // 1577836800000 ms

TEST_F(PlixoJs, EveryFormWritesItsBytesAndReadsBack) {
  struct Case {
    const char* name;
    std::function<void(Encoder&)> write;
    const char* hex;
    std::function<void(Decoder&)> read;
  };
  const Case cases[] = {
      {"long limits",
       [](Encoder& e) { e.JSAdd(int64_t{999999999999999}).JSAdd(int64_t{-999999999999999}); },
       "FE FF B3 CC D4 DF C6 03 FD FF B3 CC D4 DF C6 03",
       [](Decoder& d) {
         // Whole numbers are zigzag coded, then cut into groups of seven bits, lowest first. A
         // value n >= 0 becomes 2n and a negative one -2n-1, so the two limits differ by one and
         // just their first bytes change, FE against FD.
         EXPECT_EQ(d.JSGetLong(), 999999999999999);
         EXPECT_EQ(d.JSGetLong(), -999999999999999);
       }},
      {"int and unsigned", [](Encoder& e) { e.JSAdd(-3).JSAdd(3u).JSAdd(uint64_t{5}); }, "05 06 0A",
       [](Decoder& d) {
         EXPECT_EQ(d.JSGetLong(), -3);
         EXPECT_EQ(d.JSGetLong(), 3);
         EXPECT_EQ(d.JSGetLong(), 5);
       }},
      {"double 1.0", [](Encoder& e) { e.JSAdd(1.0); }, "00 00 00 00 00 00 00 F0 3F",
       [](Decoder& d) { EXPECT_EQ(d.JSGetDouble(), 1.0); }},
      {"float and decimal as double",
       [](Encoder& e) { e.JSAdd(0.5f).JSAdd(Decimal::Parse("-2.5")); },
       "00 00 00 00 00 00 00 E0 3F 00 00 00 00 00 00 00 04 C0",
       [](Decoder& d) {
         EXPECT_EQ(d.JSGetDouble(), 0.5);
         EXPECT_EQ(d.JSGetDouble(), -2.5);
       }},
      {"text Hi", [](Encoder& e) { e.JSAdd("Hi"); }, "00 04 90 01 D2 01",
       [](Decoder& d) { EXPECT_EQ(d.JSGetString(), "Hi"); }},
      {"texts empty, null, beyond the BMP",
       [](Encoder& e) {
         // The last text is one character but two UTF-16 units, D83D and DE00. Each takes three
         // bytes when zigzag coded, and the 06 before them counts those bytes, not the characters.
         e.JSAdd("").JSAdd(std::optional<std::string>()).JSAdd("\xF0\x9F\x98\x80");
       },
       "00 00 01 00 06 FA E0 06 80 F8 06",
       [](Decoder& d) {
         EXPECT_EQ(d.JSGetString(), "");
         EXPECT_EQ(d.JSGetString(), std::nullopt);
         EXPECT_EQ(d.JSGetString(), "\xF0\x9F\x98\x80");
       }},
      {"booleans", [](Encoder& e) { e.JSAdd(true).JSAdd(false); }, "01 00",
       [](Decoder& d) {
         EXPECT_TRUE(d.JSGetBool());
         EXPECT_FALSE(d.JSGetBool());
         EXPECT_TRUE(d.JSGetBool());  // the end of the data reads true
       }},
      {"byte arrays",
       [](Encoder& e) {
         // The length is zigzag coded, so two bytes give 04. An empty array and a null one both
         // write 00, so the reader returns null for either.
         e.JSAdd(Bytes{7, 8}).JSAdd(Bytes{}).JSAdd(NBytes());
       },
       "04 07 08 00 00",
       [](Decoder& d) {
         EXPECT_EQ(d.JSGetByteArray(), (Bytes{7, 8}));
         EXPECT_EQ(d.JSGetByteArray(), std::nullopt);
         EXPECT_EQ(d.JSGetByteArray(), std::nullopt);
       }},
      {"universal date", [](Encoder& e) { e.JSAdd(k2020Utc); }, "80 A0 B7 E6 EB 5B",
       [](Decoder& d) {
         DateTime t = d.JSGetDate();
         EXPECT_EQ(t, k2020Utc);
         EXPECT_EQ(t.GetKind(), DateTime::Kind::Utc);
       }},
      {"local and unspecified dates are converted",
       [](Encoder& e) {
         // With the fixture's zone, 02:30 local is 00:00 universal. The unspecified date is taken
         // as local too, so both give the bytes of k2020Utc.
         e.JSAdd(DateTime(2020, 1, 1, 2, 30, 0, 0, DateTime::Kind::Local));
         e.JSAdd(DateTime(2020, 1, 1, 2, 30, 0, 0, DateTime::Kind::Unspecified));
       },
       "80 A0 B7 E6 EB 5B 80 A0 B7 E6 EB 5B",
       [](Decoder& d) {
         EXPECT_EQ(d.JSGetDate(), k2020Utc);
         EXPECT_EQ(d.JSGetDate(), k2020Utc);
       }},
      {"milliseconds round half to even",
       [](Encoder& e) {
         // A millisecond is 10,000 ticks. The three values round to 0, 2 and -1, which zigzag
         // coding turns into 00, 04 and 01.
         e.JSAdd(DateTime(DateTime::UnixEpochTicks + 5'000, DateTime::Kind::Utc));   // 0.5 ms
         e.JSAdd(DateTime(DateTime::UnixEpochTicks + 15'000, DateTime::Kind::Utc));  // 1.5 ms
         e.JSAdd(DateTime(DateTime::UnixEpochTicks - 5'001, DateTime::Kind::Utc));   // -0.5001
       },
       "00 04 01", [](Decoder&) {}},
      {"object",
       [](Encoder& e) {
         Tag t;
         e.JSAdd(t).JSAdd(static_cast<const IJSEncoder*>(nullptr));
       },
       "00 01 00 02 E8 01 01",
       [](Decoder& d) {
         // CheckNull consumes the marker byte, so it has to come before the object's own fields
         // are read.
         EXPECT_FALSE(d.CheckNull());
         EXPECT_TRUE(d.JSGetBool());
         EXPECT_EQ(d.JSGetString(), "t");
         EXPECT_TRUE(d.CheckNull());
       }},
  };
  for (const auto& c : cases) {
    Encoder e;
    c.write(e);
    Bytes b = *e.Encode();
    // The expected text goes through FromHex and Hex as well, so the spacing in the table does not
    // matter.
    EXPECT_EQ(Hex(b), Hex(FromHex(c.hex))) << c.name;
    Decoder d(b);
    c.read(d);
  }
}

TEST_F(PlixoJs, DoubleReadsEitherByteOrder) {
  // The first byte gives the order of the eight that follow: 01 for highest byte first, 00 for
  // lowest first.
  Bytes big = FromHex("01 3F F0 00 00 00 00 00 00");
  Decoder d(big);
  EXPECT_EQ(d.JSGetDouble(), 1.0);
  EXPECT_EQ(d.JSGetDouble(), 0.0);  // nothing left
  // A marker with two of its eight bytes raises, unlike data that has ended before the marker,
  // which reads as 0.0.
  Bytes cut = FromHex("00 00 00");
  Decoder c(cut);
  EXPECT_THROW(c.JSGetDouble(), std::runtime_error);
}

TEST_F(PlixoJs, EndOfDataGivesTheEpochAndNulls) {
  Bytes none;
  Decoder d(none);
  EXPECT_EQ(d.JSGetDate(), DateTime(DateTime::UnixEpochTicks));
  EXPECT_EQ(d.JSGetLong(), 0);
  EXPECT_EQ(d.JSGetString(), std::nullopt);
  EXPECT_EQ(d.JSGetByteArray(), std::nullopt);
}

TEST_F(PlixoJs, WholeNumbersOutsideTheRangeAreRefusedAndNothingIsWritten) {
  // The first value is one past the limit. The other two would turn negative as int64_t, and the
  // last would become -1, which is in range, so the check has to happen before such a conversion.
  const uint64_t unsignedCases[] = {1000000000000000u, 0x8000000000000000u, ~uint64_t{0}};
  for (uint64_t v : unsignedCases) {
    Encoder e;
    EXPECT_THROW(e.JSAdd(v), std::out_of_range) << v;
    EXPECT_EQ(e.Encode()->size(), 0u) << v;
  }
  for (int64_t v : {int64_t{1000000000000000}, int64_t{-1000000000000000}}) {
    Encoder e;
    try {
      e.JSAdd(v);
      ADD_FAILURE() << v;
    } catch (const std::out_of_range& err) {
      // The message is compared in full, including its trailing space, which EXPECT_THROW could
      // not do.
      EXPECT_STREQ(err.what(),
                   "Plixo.Encoder.JSAdd(long) value is out of range "
                   "-999999999999999...999999999999999 ");
    }
    EXPECT_EQ(e.Encode()->size(), 0u);
  }
}

}  // namespace
}  // namespace quarnel::Plixo
