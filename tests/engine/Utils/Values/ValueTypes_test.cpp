/*
 * Pins the value types to fixed tick counts, digits and bytes, so a change in their arithmetic or
 * text form shows as a changed literal. Most checks go out and back: a value is built from fields,
 * text or bytes and read again in another form. Input outside a type's range is expected to throw
 * std::out_of_range, and malformed text or a wrong byte count std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <random>

#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/Guid.h"
#include "quarnel/TimeSpan.h"

namespace quarnel {
namespace {

// A millisecond is 10000 ticks. The last case therefore lies 9999 ticks below MaxTicks: its fields
// stop at .999 and cannot name the ticks after it.
TEST(DateTime, CalendarFieldsRoundTrip) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    int64_t ticks;
  } cases[] = {
      {1, 1, 1, 0, 0, 0, 0, 0},
      {1970, 1, 1, 0, 0, 0, 0, DateTime::UnixEpochTicks},
      {2020, 1, 1, 0, 0, 0, 0, 637134336000000000},
      {2000, 2, 29, 12, 30, 15, 250, 630874242152500000},
      {9999, 12, 31, 23, 59, 59, 999, DateTime::MaxTicks - 9999},
  };
  for (const auto& c : cases) {
    DateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    EXPECT_EQ(d.Ticks(), c.ticks) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ((std::array{d.Year(), d.Month(), d.Day(), d.Hour(), d.Minute(), d.Second(),
                          d.Millisecond()}),
              (std::array{c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
  }
  // Every date rebuilt from its own fields gives the same ticks (whole milliseconds).
  std::mt19937_64 rng(9);
  for (int i = 0; i < 2000; ++i) {
    // Dividing and multiplying by 10000 drops the part below a millisecond, which the field
    // constructor has no argument for.
    DateTime d(static_cast<int64_t>(rng() % uint64_t(DateTime::MaxTicks)) / 10000 * 10000);
    DateTime again(d.Year(), d.Month(), d.Day(), d.Hour(), d.Minute(), d.Second(), d.Millisecond());
    ASSERT_EQ(again.Ticks(), d.Ticks());
  }
  EXPECT_THROW(DateTime(2019, 2, 29), std::out_of_range);
  // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 in the table above
  // has one.
  EXPECT_THROW(DateTime(1900, 2, 29), std::out_of_range);
  EXPECT_THROW(DateTime(0, 1, 1), std::out_of_range);
  EXPECT_THROW(DateTime(2020, 13, 1), std::out_of_range);
  EXPECT_EQ((DateTime(2020, 1, 2) - DateTime(2020, 1, 1)), TimeSpan::FromDays(1));
  EXPECT_EQ(DateTime(2020, 1, 1) + TimeSpan::FromHours(25), DateTime(2020, 1, 2, 1));
}

TEST(Decimal, TextValueAndLimits) {
  for (const char* t : {"0", "-1.50", "0.05", "79228162514264337593543950335",
                        "0.0000000000000000000000000001", "-7.9228162514264337593543950335"}) {
    EXPECT_EQ(Decimal::Parse(t).ToString(), t);
  }
  EXPECT_EQ(Decimal::Parse("1.00").Mantissa(), 100u);
  EXPECT_EQ(Decimal::Parse("1.00").Scale(), 2);
  EXPECT_EQ(Decimal::Parse("1.00"), Decimal(1));
  EXPECT_EQ(Decimal::Parse("-0"), Decimal(0));
  EXPECT_LT(Decimal::Parse("-2"), Decimal::Parse("-1.99"));
  // Both mantissas are 1 and only the scales differ, 28 against 27, so the comparison has to bring
  // them to one scale.
  EXPECT_LT(Decimal::Parse("0.0000000000000000000000000001"),
            Decimal::Parse("0.000000000000000000000000001"));
  EXPECT_GT(Decimal::Parse("79228162514264337593543950335"),
            Decimal::Parse("7.9228162514264337593543950335"));
  // The magnitude of INT64_MIN does not fit in int64_t, so a plain negation would overflow.
  EXPECT_EQ(Decimal(INT64_MIN).ToString(), "-9223372036854775808");
  // 0x80 is 128, and scale 1 puts the point before the last digit.
  EXPECT_EQ(Decimal(0x80, 0, 0, false, 1).ToString(), "12.8");
  // One above the largest mantissa, 2^96 - 1; the next line needs scale 29 where 28 is the limit.
  EXPECT_THROW(Decimal::Parse("79228162514264337593543950336"), std::out_of_range);
  EXPECT_THROW(Decimal::Parse("0.00000000000000000000000000001"), std::out_of_range);
  EXPECT_THROW(Decimal::Parse("1e5"), std::invalid_argument);
  EXPECT_THROW(Decimal::Parse(""), std::invalid_argument);
  EXPECT_THROW(Decimal(1, 0, 0, false, 29), std::out_of_range);
}

TEST(Guid, StandardByteFormAndText) {
  Guid g = Guid::Parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  // The first three groups are stored low byte first, so 00112233 becomes 33 22 11 00; the last
  // eight bytes keep the order of the text.
  EXPECT_EQ(g.ToByteArray(), (Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99,
                                    0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(g.ToString(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(Guid(g.ToByteArray()), g);
  EXPECT_EQ(Guid(), Guid::Parse("00000000-0000-0000-0000-000000000000"));
  EXPECT_THROW(Guid(Bytes(15)), std::invalid_argument);
  EXPECT_THROW(Guid::Parse("00112233-4455-6677-8899-AABBCCDDEEF"), std::invalid_argument);
  EXPECT_THROW(Guid::Parse("00112233x4455-6677-8899-AABBCCDDEEFF"), std::invalid_argument);
  EXPECT_THROW(Guid::Parse("0011223G-4455-6677-8899-AABBCCDDEEFF"), std::invalid_argument);
}

}  // namespace
}  // namespace quarnel
