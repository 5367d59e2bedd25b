/*
 * Pins the exact bytes that BytesProcessing produces for integers, nullable values, date-times,
 * floats, doubles, decimals and chars, and checks that they decode back. Fixed vectors are written
 * as hex text and compared through Hex, H and ExpectAll. Seeded random tests then check round
 * trips and that comparing encoded bytes gives the same order as comparing the values. Zero is the
 * exception in the floating and decimal forms, so the random order tests leave it out and a
 * separate test fixes its place. Changing an expected byte here means changing the stored format.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>

#include "quarnel/BytesProcessing.h"

namespace quarnel {
namespace {

using BP = BytesProcessing;
// Decimal mantissas take up to 96 bits, more than uint64_t holds. The __extension__ keyword keeps
// pedantic builds from warning about the non-standard type.
__extension__ typedef unsigned __int128 u128;

std::string Hex(const Bytes& b) { return BP::ToBytesString(b, " "); }

// "0A 1B FF" -> bytes.
Bytes H(std::string_view hex) {
  // Spaces are only there for reading and are dropped before parsing. The result is dereferenced
  // without a check, so a literal passed here must be valid hex.
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  return *BP::ToByteArrayFromHex(digits);
}

// The encoder runs while the table is being built, so got already holds the finished bytes and
// what only labels a mismatch.
struct EncodeCase {
  const char* what;
  Bytes got;
  const char* want;
};

void ExpectAll(std::initializer_list<EncodeCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(Hex(c.got), c.want) << c.what;
}

TEST(Encodings, IntegerForms) {
  // Signed big-endian forms flip the sign bit so that unsigned byte comparison follows numeric
  // order: short -2 is FFFE and becomes 7F FE, while 1 becomes 80 01. Unsigned values are stored
  // as they are. Little-endian forms hold the same bytes reversed, so their byte order doesn't
  // follow the numbers. A char is stored low byte first, and a lone surrogate is replaced by
  // U+FFFD.
  ExpectAll({
      {"short min", BP::To_2_bytes_array_BigEndian(int16_t{-32768}), "00 00"},
      {"short -2", BP::To_2_bytes_array_BigEndian(int16_t{-2}), "7F FE"},
      {"short -1", BP::To_2_bytes_array_BigEndian(int16_t{-1}), "7F FF"},
      {"short 0", BP::To_2_bytes_array_BigEndian(int16_t{0}), "80 00"},
      {"short 1", BP::To_2_bytes_array_BigEndian(int16_t{1}), "80 01"},
      {"short max", BP::To_2_bytes_array_BigEndian(int16_t{32767}), "FF FF"},
      {"ushort 513", BP::To_2_bytes_array_BigEndian(uint16_t{513}), "02 01"},
      {"int min", BP::To_4_bytes_array_BigEndian(INT32_MIN), "00 00 00 00"},
      {"int -1", BP::To_4_bytes_array_BigEndian(-1), "7F FF FF FF"},
      {"int 0", BP::To_4_bytes_array_BigEndian(0), "80 00 00 00"},
      {"int 258", BP::To_4_bytes_array_BigEndian(258), "80 00 01 02"},
      {"int max", BP::To_4_bytes_array_BigEndian(INT32_MAX), "FF FF FF FF"},
      {"uint", BP::To_4_bytes_array_BigEndian(uint32_t{16909060}), "01 02 03 04"},
      {"long -1", BP::To_8_bytes_array_BigEndian(int64_t{-1}), "7F FF FF FF FF FF FF FF"},
      {"long 0", BP::To_8_bytes_array_BigEndian(int64_t{0}), "80 00 00 00 00 00 00 00"},
      {"ulong 258", BP::To_8_bytes_array_BigEndian(uint64_t{258}), "00 00 00 00 00 00 01 02"},
      {"sbyte min", BP::To_1_byte_array(int8_t{-128}), "00"},
      {"sbyte -1", BP::To_1_byte_array(int8_t{-1}), "7F"},
      {"sbyte 0", BP::To_1_byte_array(int8_t{0}), "80"},
      {"sbyte max", BP::To_1_byte_array(int8_t{127}), "FF"},
      {"byte", BP::To_1_byte_array(uint8_t{7}), "07"},
      {"bool true", BP::To_1_byte_array(true), "01"},
      {"bool false", BP::To_1_byte_array(false), "00"},
      {"char A", BP::To_2_byte_array(u'A'), "41 00"},
      {"char euro", BP::To_2_byte_array(u'\u20AC'), "AC 20"},
      {"char lone surrogate", BP::To_2_byte_array(char16_t{0xD800}), "FD FF"},
      {"LE int 1", BP::To_4_bytes_array_LittleEndian(1), "01 00 00 80"},
      {"LE short -2", BP::To_2_bytes_array_LittleEndian(int16_t{-2}), "FE 7F"},
      {"LE ulong", BP::To_8_bytes_array_LittleEndian(uint64_t{258}), "02 01 00 00 00 00 00 00"},
      {"LE nullable int", BP::To_5_bytes_array_LittleEndian(std::optional<int32_t>(1)),
       "01 01 00 00 80"},
  });

  // Decoders read the first bytes and ignore the rest.
  EXPECT_EQ(BP::To_Int16_BigEndian(H("7F FE 99")), -2);
  EXPECT_EQ(BP::To_UInt16_BigEndian(H("02 01")), 513);
  EXPECT_EQ(BP::To_Int32_BigEndian(H("80 00 01 02")), 258);
  EXPECT_EQ(BP::To_UInt32_BigEndian(H("01 02 03 04")), 16909060u);
  EXPECT_EQ(BP::To_Int64_BigEndian(H("7F FF FF FF FF FF FF FF")), -1);
  EXPECT_EQ(BP::To_UInt64_BigEndian(H("00 00 00 00 00 00 01 02")), 258u);
  EXPECT_EQ(BP::To_SByte(H("00")), -128);
  EXPECT_EQ(BP::To_Byte(H("07")), 7);
  EXPECT_TRUE(BP::To_Bool(H("01")));
  // Only 01 decodes as true; another value such as 02 is false, not an error.
  EXPECT_FALSE(BP::To_Bool(H("02")));
  EXPECT_EQ(BP::To_Char(H("AC 20")), u'\u20AC');
  EXPECT_EQ(BP::To_Char(H("41")), char16_t{0xFFFD});  // odd last byte
  EXPECT_EQ(BP::To_Int32_LittleEndian(H("01 00 00 80")), 1);
  EXPECT_EQ(BP::To_Int16_LittleEndian(H("FE 7F")), -2);
  // The input is read as one big-endian number of up to eight bytes: 0x0102030405 is 4328719365.
  // No bytes give 0, and nine can't fit in 64 bits, so they throw.
  EXPECT_EQ(BP::DynamicLength_To_UInt64_BigEndian(H("01 02 03 04 05")), 4328719365u);
  EXPECT_EQ(BP::DynamicLength_To_UInt64_BigEndian(Bytes{}), 0u);
  EXPECT_THROW(BP::DynamicLength_To_UInt64_BigEndian(Bytes(9, 1)), std::out_of_range);
}

TEST(Encodings, IntegerRoundTripsKeepOrder) {
  std::mt19937_64 rng(5);
  // The sample argument only carries the type to test; its value is not used.
  auto check = [&](auto sample, auto encode, auto decode) {
    using T = decltype(sample);
    // The limits and the values around zero are where a wrong sign-bit flip would show. For
    // unsigned types T(-1) is the maximum again, which does no harm.
    std::vector<T> values = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0),
                             T(1), T(-1)};
    for (int i = 0; i < 200; ++i) values.push_back(static_cast<T>(rng()));
    for (T a : values) {
      ASSERT_EQ(decode(encode(a)), a);
      T b = values[rng() % values.size()];
      // Both sides must agree in either direction, and when a equals b both must be false. The
      // unary plus makes an int8_t print as a number instead of a character.
      ASSERT_EQ(a < b, BP::IfStringArraySmallerThen(encode(a), encode(b))) << +a << " " << +b;
    }
  };
  check(
      int8_t{}, [](int8_t v) { return BP::To_1_byte_array(v); },
      [](const Bytes& b) { return BP::To_SByte(b); });
  check(
      int16_t{}, [](int16_t v) { return BP::To_2_bytes_array_BigEndian(v); },
      [](const Bytes& b) { return BP::To_Int16_BigEndian(b); });
  check(
      uint16_t{}, [](uint16_t v) { return BP::To_2_bytes_array_BigEndian(v); },
      [](const Bytes& b) { return BP::To_UInt16_BigEndian(b); });
  check(
      int32_t{}, [](int32_t v) { return BP::To_4_bytes_array_BigEndian(v); },
      [](const Bytes& b) { return BP::To_Int32_BigEndian(b); });
  check(
      uint32_t{}, [](uint32_t v) { return BP::To_4_bytes_array_BigEndian(v); },
      [](const Bytes& b) { return BP::To_UInt32_BigEndian(b); });
  check(
      int64_t{}, [](int64_t v) { return BP::To_8_bytes_array_BigEndian(v); },
      [](const Bytes& b) { return BP::To_Int64_BigEndian(b); });
  check(
      uint64_t{}, [](uint64_t v) { return BP::To_8_bytes_array_BigEndian(v); },
      [](const Bytes& b) { return BP::To_UInt64_BigEndian(b); });
}

TEST(Encodings, NullableForms) {
  // A present value is a 01 marker followed by its plain form, and null is zero bytes over the
  // full width. The marker is what tells null from the smallest int, whose own four bytes are also
  // zero, and it makes null sort first. Nullable bool has no marker: it stays one byte and uses 02
  // for null.
  ExpectAll({
      {"int 5", BP::To_5_bytes_array_BigEndian(std::optional<int32_t>(5)), "01 80 00 00 05"},
      {"int null", BP::To_5_bytes_array_BigEndian(std::optional<int32_t>()), "00 00 00 00 00"},
      {"int min", BP::To_5_bytes_array_BigEndian(std::optional<int32_t>(INT32_MIN)),
       "01 00 00 00 00"},
      {"bool null", BP::To_1_byte_array(std::optional<bool>()), "02"},
      {"bool true", BP::To_1_byte_array(std::optional<bool>(true)), "01"},
      {"byte null", BP::To_2_byte_array(std::optional<uint8_t>()), "00 00"},
      {"sbyte -1", BP::To_2_byte_array(std::optional<int8_t>(-1)), "01 7F"},
      {"float 1.5", BP::To_5_bytes_array_BigEndian(std::optional<float>(1.5f)), "01 AD 16 E3 60"},
      {"double null", BP::To_10_bytes_array_BigEndian(std::optional<double>()),
       "00 00 00 00 00 00 00 00 00 00"},
      {"decimal null", BP::To_16_bytes_array_BigEndian(std::optional<Decimal>()),
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"char A", BP::To_3_byte_array(std::optional<char16_t>(u'A')), "01 41 00"},
      {"short", BP::To_3_bytes_array_BigEndian(std::optional<int16_t>(1)), "01 80 01"},
      {"ushort", BP::To_3_bytes_array_BigEndian(std::optional<uint16_t>(513)), "01 02 01"},
      {"ulong null", BP::To_9_bytes_array_BigEndian(std::optional<uint64_t>()),
       "00 00 00 00 00 00 00 00 00"},
      {"date-time null", BP::To_9_bytes_array(std::optional<DateTime>()),
       "00 00 00 00 00 00 00 00 00"},
  });

  EXPECT_EQ(BP::To_Int32_BigEndian_NULL(H("01 80 00 00 05")), 5);
  EXPECT_EQ(BP::To_Int32_BigEndian_NULL(H("00 80 00 00 05")), std::nullopt);  // marker 0
  EXPECT_EQ(BP::To_Int32_BigEndian_NULL(H("07 80 00 00 05")), 5);  // any other marker: present
  EXPECT_EQ(BP::To_Int32_BigEndian_NULL(H("01 80 00 00")), std::nullopt);  // wrong length
  EXPECT_EQ(BP::To_Int32_BigEndian_NULL(H("01 80 00 00 05 00")), std::nullopt);
  EXPECT_EQ(BP::To_Int32_BigEndian_NULL(std::nullopt), std::nullopt);
  EXPECT_EQ(BP::To_Bool_NULL(H("02")), std::nullopt);
  EXPECT_EQ(BP::To_Bool_NULL(H("01")), true);
  EXPECT_EQ(BP::To_Bool_NULL(H("05")), false);
  // The length must match exactly here too, so a longer input is null even though its first byte
  // is a valid bool.
  EXPECT_EQ(BP::To_Bool_NULL(H("01 01")), std::nullopt);
  EXPECT_EQ(BP::To_Byte_NULL(H("01 07")), 7);
  EXPECT_EQ(BP::To_SByte_NULL(H("01 7F")), -1);
  EXPECT_EQ(BP::To_Char_NULL(H("01 41 00")), u'A');
  EXPECT_EQ(BP::To_Int16_BigEndian_NULL(H("01 7F FE")), -2);
  EXPECT_EQ(BP::To_UInt16_BigEndian_NULL(H("01 02 01")), 513);
  EXPECT_EQ(BP::To_UInt32_BigEndian_NULL(H("01 01 02 03 04")), 16909060u);
  EXPECT_EQ(BP::To_Int64_BigEndian_NULL(H("01 80 00 00 00 00 00 00 01")), 1);
  EXPECT_EQ(BP::To_UInt64_BigEndian_NULL(H("01 00 00 00 00 00 00 00 01")), 1u);
  EXPECT_EQ(BP::To_Float_BigEndian_NULL(H("01 AD 16 E3 60")), 1.5f);
  EXPECT_EQ(BP::To_Double_BigEndian_NULL(H("01 81 44 05 54 3D F7 29 C0 00")), 1.5);
  EXPECT_EQ(BP::To_Int32_LittleEndian_NULL(H("01 01 00 00 80")), 1);
  EXPECT_EQ(BP::To_UInt64_LittleEndian_NULL(H("01 02 01 00 00 00 00 00 00")), 258u);
}

TEST(Encodings, NullableDecodersNeverThrowAndPlainDecodersCheckWidth) {
  using Plain = std::function<void(NByteSpan)>;
  // Each entry pairs a decoder with the fewest bytes it accepts. To_Char is listed with 1 because
  // a single odd byte still decodes, to U+FFFD, and only empty input is too short.
  const std::pair<int, Plain> plain[] = {
      {1, [](NByteSpan b) { BP::To_Byte(b); }},
      {1, [](NByteSpan b) { BP::To_SByte(b); }},
      {1, [](NByteSpan b) { BP::To_Bool(b); }},
      {1, [](NByteSpan b) { BP::To_Char(b); }},
      {2, [](NByteSpan b) { BP::To_Int16_BigEndian(b); }},
      {2, [](NByteSpan b) { BP::To_UInt16_BigEndian(b); }},
      {4, [](NByteSpan b) { BP::To_Int32_BigEndian(b); }},
      {4, [](NByteSpan b) { BP::To_UInt32_BigEndian(b); }},
      {8, [](NByteSpan b) { BP::To_Int64_BigEndian(b); }},
      {8, [](NByteSpan b) { BP::To_UInt64_BigEndian(b); }},
      {8, [](NByteSpan b) { BP::To_DateTime(b); }},
      {8, [](NByteSpan b) { BP::To_DateTime_zCompatibility(b); }},
      {4, [](NByteSpan b) { BP::To_Float_BigEndian(b); }},
      {9, [](NByteSpan b) { BP::To_Double_BigEndian(b); }},
      {15, [](NByteSpan b) { BP::To_Decimal_BigEndian(b); }},
      {2, [](NByteSpan b) { BP::To_Int16_LittleEndian(b); }},
      {4, [](NByteSpan b) { BP::To_UInt32_LittleEndian(b); }},
      {8, [](NByteSpan b) { BP::To_Int64_LittleEndian(b); }},
  };
  for (const auto& [width, decode] : plain) {
    // One byte less than the width must be reported as out of range, while an absent input is an
    // invalid argument; the two cases keep different exception types.
    EXPECT_THROW(decode(Bytes(width - 1, 0x80)), std::out_of_range) << "width " << width;
    EXPECT_THROW(decode(std::nullopt), std::invalid_argument) << "width " << width;
  }

  using Nullable = std::function<void(NByteSpan)>;
  // The lambdas drop the results, so decoders with different return types fit in one table.
  const Nullable nullable[] = {
      [](NByteSpan b) { BP::To_Byte_NULL(b); },
      [](NByteSpan b) { BP::To_SByte_NULL(b); },
      [](NByteSpan b) { BP::To_Bool_NULL(b); },
      [](NByteSpan b) { BP::To_Char_NULL(b); },
      [](NByteSpan b) { BP::To_Int16_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_UInt16_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_Int32_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_UInt32_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_Int64_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_UInt64_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_DateTime_NULL(b); },
      [](NByteSpan b) { BP::To_Float_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_Double_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_Decimal_BigEndian_NULL(b); },
      [](NByteSpan b) { BP::To_Int16_LittleEndian_NULL(b); },
      [](NByteSpan b) { BP::To_UInt64_LittleEndian_NULL(b); },
  };
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 17, one past the 16 bytes of the longest nullable form, so wrong and
    // right lengths both occur. About a quarter of the bytes are forced to FF to reach values
    // beyond the valid ranges more often.
    Bytes b(rng() % 18);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    for (const auto& decode : nullable) ASSERT_NO_THROW(decode(b)) << Hex(b);
  }
  for (const auto& decode : nullable) EXPECT_NO_THROW(decode(std::nullopt));
  // Bytes that no date-time or decimal encodes to are null, not an error.
  EXPECT_EQ(BP::To_DateTime_NULL(H("01 FF FF FF FF FF FF FF FF")), std::nullopt);
  // The mantissa bytes are filled with ones, which is more than a 96-bit mantissa can hold.
  EXPECT_EQ(BP::To_Decimal_BigEndian_NULL(H("01 80 FF FF FF FF FF FF FF FF FF FF FF FF F8 1D")),
            std::nullopt);
  EXPECT_EQ(BP::To_Decimal_BigEndian_NULL(H("01 80 00 00 00 00 00 00 00 00 00 00 00 00 03 FC")),
            std::nullopt);  // scale 31
}

TEST(Encodings, DateTimeForms) {
  DateTime utc(637134336000000000, DateTime::Kind::Utc);
  DateTime local(637134336000000000, DateTime::Kind::Local);
  EXPECT_EQ(DateTime(2020, 1, 1).Ticks(), 637134336000000000);
  // Only the tick count is stored, so UTC and local times with equal ticks give the same bytes,
  // and the kind comes back as Unspecified below.
  EXPECT_EQ(Hex(BP::To_8_bytes_array(utc)), "08 D7 8E 4D 8B 7C 00 00");
  EXPECT_EQ(Hex(BP::To_8_bytes_array(local)), "08 D7 8E 4D 8B 7C 00 00");
  // This form flips the top bit as the signed long form does, turning 08 into 88. The two forms
  // can't be read with each other's decoder.
  EXPECT_EQ(Hex(BP::To_8_bytes_array_zCompatibility(utc)), "88 D7 8E 4D 8B 7C 00 00");
  EXPECT_EQ(Hex(BP::To_9_bytes_array(std::optional<DateTime>(utc))), "01 08 D7 8E 4D 8B 7C 00 00");

  DateTime back = BP::To_DateTime(H("08 D7 8E 4D 8B 7C 00 00"));
  EXPECT_EQ(back.Ticks(), utc.Ticks());
  EXPECT_EQ(back.GetKind(), DateTime::Kind::Unspecified);
  EXPECT_EQ(BP::To_DateTime_zCompatibility(H("88 D7 8E 4D 8B 7C 00 00")), utc);
  EXPECT_EQ(BP::To_DateTime_NULL(H("01 08 D7 8E 4D 8B 7C 00 00")), utc);
  // The ends of the range must survive both forms, as they lie right beside the values rejected
  // below.
  for (DateTime d : {DateTime::MinValue(), DateTime::MaxValue()}) {
    EXPECT_EQ(BP::To_DateTime(BP::To_8_bytes_array(d)), d);
    EXPECT_EQ(BP::To_DateTime_zCompatibility(BP::To_8_bytes_array_zCompatibility(d)), d);
  }

  EXPECT_THROW(BP::To_DateTime(H("FF FF FF FF FF FF FF FF")), std::out_of_range);
  // With the top bit flipped back, zero bytes mean the most negative long, which is below the
  // smallest tick count.
  EXPECT_THROW(BP::To_DateTime_zCompatibility(H("00 00 00 00 00 00 00 00")), std::out_of_range);
  EXPECT_THROW(BP::To_8_bytes_array(DateTime(-1)), std::out_of_range);
  EXPECT_THROW(BP::To_8_bytes_array(DateTime(DateTime::MaxTicks + 1)), std::out_of_range);
}

TEST(Encodings, FloatForm) {
  // The first byte holds the sign bit and the decimal exponent plus 45, and the other three hold
  // seven significant digits. 1.5 has exponent 0, so AD, and digits 1500000, which is 16 E3 60.
  // Negative values store 38 minus the exponent and complement the digits, so a larger magnitude
  // sorts lower: -2 gives 26 and the complement of 2000000. Half-to-even rounding would turn
  // 1048576.5 into 1048576; the expected bytes hold 1048577.
  ExpectAll({
      {"0", BP::To_4_bytes_array_BigEndian(0.0f), "AD 00 00 00"},
      {"-0", BP::To_4_bytes_array_BigEndian(-0.0f), "AD 00 00 00"},
      {"1.5", BP::To_4_bytes_array_BigEndian(1.5f), "AD 16 E3 60"},
      {"0.5", BP::To_4_bytes_array_BigEndian(0.5f), "AC 4C 4B 40"},
      {"123.456", BP::To_4_bytes_array_BigEndian(123.456f), "AF 12 D6 80"},
      {"-2", BP::To_4_bytes_array_BigEndian(-2.0f), "26 E1 7B 7F"},
      {"-0.001", BP::To_4_bytes_array_BigEndian(-0.001f), "29 F0 BD BF"},
      {"0.001", BP::To_4_bytes_array_BigEndian(0.001f), "AA 0F 42 40"},
      {"largest", BP::To_4_bytes_array_BigEndian(FLT_MAX), "D3 33 EC 47"},
      {"tie rounds away from zero", BP::To_4_bytes_array_BigEndian(1048576.5f), "B3 10 00 01"},
      {"smallest", BP::To_4_bytes_array_BigEndian(std::numeric_limits<float>::denorm_min()),
       "80 15 61 D2"},
  });
  EXPECT_EQ(BP::To_Float_BigEndian(H("AD 16 E3 60")), 1.5f);
  EXPECT_EQ(BP::To_Float_BigEndian(H("26 E1 7B 7F")), -2.0f);
  EXPECT_EQ(BP::To_Float_BigEndian(H("AD 00 00 00")), 0.0f);
  EXPECT_EQ(BP::To_Float_BigEndian(H("AF 12 D6 80")), 123.456f);
  EXPECT_EQ(BP::To_Float_BigEndian(H("D3 33 EC 47")), 3.402823e38f);
  // Beyond the float range: the largest finite value, never infinity or zero.
  EXPECT_EQ(BP::To_Float_BigEndian(H("FF 98 96 80")), FLT_MAX);
  EXPECT_THROW(BP::To_4_bytes_array_BigEndian(std::numeric_limits<float>::quiet_NaN()),
               std::invalid_argument);
  EXPECT_THROW(BP::To_4_bytes_array_BigEndian(-std::numeric_limits<float>::infinity()),
               std::invalid_argument);
}

TEST(Encodings, DoubleForm) {
  // Two bytes hold the sign bit and the exponent plus 324; seven more hold fifteen significant
  // digits times ten. 1.5 gives 81 44 and 1500000000000000. Fifteen digits can't tell
  // 0.30000000000000004 from 0.3, so both have the same bytes and a round trip may lose the last
  // bits of a double.
  ExpectAll({
      {"0", BP::To_9_bytes_array_BigEndian(0.0), "81 44 00 00 00 00 00 00 00"},
      {"-0", BP::To_9_bytes_array_BigEndian(-0.0), "81 44 00 00 00 00 00 00 00"},
      {"1.5", BP::To_9_bytes_array_BigEndian(1.5), "81 44 05 54 3D F7 29 C0 00"},
      {"0.5", BP::To_9_bytes_array_BigEndian(0.5), "81 43 11 C3 79 37 E0 80 00"},
      {"-2", BP::To_9_bytes_array_BigEndian(-2.0), "01 34 F8 E5 02 B6 72 FF FF"},
      {"-0.001", BP::To_9_bytes_array_BigEndian(-0.001), "01 37 FC 72 81 5B 39 7F FF"},
      {"0.30000000000000004", BP::To_9_bytes_array_BigEndian(0.30000000000000004),
       "81 43 0A A8 7B EE 53 80 00"},
      {"0.3", BP::To_9_bytes_array_BigEndian(0.3), "81 43 0A A8 7B EE 53 80 00"},
      {"largest", BP::To_9_bytes_array_BigEndian(DBL_MAX), "82 78 06 62 FE 0C B7 F7 F0"},
      {"smallest", BP::To_9_bytes_array_BigEndian(std::numeric_limits<double>::denorm_min()),
       "80 00 11 8D 80 39 29 31 B6"},
      {"tie rounds away from zero", BP::To_9_bytes_array_BigEndian(100000000000000.5),
       "81 52 03 8D 7E A4 C6 80 0A"},
  });
  EXPECT_EQ(BP::To_Double_BigEndian(H("81 44 05 54 3D F7 29 C0 00")), 1.5);
  EXPECT_EQ(BP::To_Double_BigEndian(H("01 37 FC 72 81 5B 39 7F FF")), -0.001);
  EXPECT_EQ(BP::To_Double_BigEndian(H("81 44 00 00 00 00 00 00 00")), 0.0);
  EXPECT_EQ(BP::To_Double_BigEndian(H("80 00 11 8D 80 39 29 31 B6")),
            std::numeric_limits<double>::denorm_min());
  // The largest double rounds to 15 digits above DBL_MAX; it must come back as DBL_MAX.
  EXPECT_EQ(BP::To_Double_BigEndian(BP::To_9_bytes_array_BigEndian(DBL_MAX)), DBL_MAX);
  // The negative side must be clamped as well, to -DBL_MAX.
  EXPECT_EQ(BP::To_Double_BigEndian(BP::To_9_bytes_array_BigEndian(-DBL_MAX)), -DBL_MAX);
  EXPECT_THROW(BP::To_9_bytes_array_BigEndian(std::nan("")), std::invalid_argument);
  EXPECT_THROW(BP::To_10_bytes_array_BigEndian(std::optional<double>(HUGE_VAL)),
               std::invalid_argument);
}

// Reference rounding: glibc prints exact digits far enough (60) that the truncated
// digits below are exact; then half away from zero on the first dropped digit.
std::pair<uint64_t, int> ReferenceScientific(double x, int digits) {
  // The longest output is under 70 characters, well within the buffer. The sign is dropped by
  // fabs, so callers compare magnitudes.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.60e", std::fabs(x));
  std::string s(buf);
  // Joins the digit before the point with the 60 after it, so mant[digits] is the first dropped
  // digit.
  std::string mant = s.substr(0, 1) + s.substr(2, 60);
  int exp10 = std::stoi(s.substr(s.find('e') + 1));
  uint64_t m = std::stoull(mant.substr(0, digits));
  if (mant[digits] >= '5') ++m;
  uint64_t limit = 1;
  for (int i = 0; i < digits; ++i) limit *= 10;
  // Rounding up a run of nines gives one digit too many: for 7 digits, 9999999 becomes 10000000,
  // which must turn into 1000000 with the exponent raised by one.
  if (m == limit) {
    m /= 10;
    ++exp10;
  }
  return {m, exp10};
}

TEST(Encodings, FloatAndDoubleRoundHalfAwayFromZeroAndKeepOrder) {
  std::mt19937_64 rng(17);
  // Random bit patterns cover the whole exponent range evenly. NaN and infinity can't be encoded,
  // and zero is left out because it doesn't sort by value.
  auto randomDouble = [&] {
    double d;
    do {
      d = std::bit_cast<double>(rng());
    } while (!std::isfinite(d) || d == 0);
    return d;
  };
  for (int i = 0; i < 4000; ++i) {
    double x = randomDouble();
    // Random bits would hardly ever give an exact tie, so every fourth value is a 15-digit integer
    // plus one half. These are below 2^50, so a double holds the half exactly.
    if (i % 4 == 1) x = static_cast<double>(rng() % 900000000000000 + 100000000000000) + 0.5;
    Bytes b = BP::To_9_bytes_array_BigEndian(x);
    auto [m, e] = ReferenceScientific(x, 15);
    uint64_t stored = 0;
    for (int k = 2; k <= 8; ++k) stored = stored << 8 | b[k];
    // Undoes the complement used for negative numbers, kept to the 56 bits that the seven bytes
    // hold.
    if (x < 0) stored = ~stored & ((uint64_t(1) << 56) - 1);
    ASSERT_EQ(stored, m * 10) << std::hexfloat << x;
    int field = (b[0] & 0x7F) << 8 | b[1];
    // The exponent offset depends on the sign: field 324 means exponent 0 for a positive number,
    // and field 308 means the same for a negative one.
    ASSERT_EQ(x > 0 ? field - 324 : 308 - field, e) << std::hexfloat << x;
    double back = BP::To_Double_BigEndian(b);
    // Keeping fifteen digits changes a value by at most half a unit in the last one, a relative
    // error of 5e-15, so 1e-14 leaves some room.
    ASSERT_LE(std::fabs(back - x), std::fabs(x) * 1e-14) << std::hexfloat << x;

    double y = randomDouble();
    // Two different doubles can round to the same fifteen digits, so equal bytes are allowed; only
    // a reversed order is wrong.
    if (x < y) {
      ASSERT_TRUE(BP::IfStringArraySmallerOrEqualThen(b, BP::To_9_bytes_array_BigEndian(y)));
    }

    // Below 2^23 a float still holds one half exactly. Values from 1000000.5 up have seven digits
    // before the point and are true ties; smaller ones need no rounding.
    float f = i % 4 == 2 ? static_cast<float>(rng() % 8388608) + 0.5f
                         : std::bit_cast<float>(static_cast<uint32_t>(rng()));
    // Only the float checks are skipped here, as the double checks for this round are already
    // done.
    if (!std::isfinite(f) || f == 0) continue;
    Bytes fb = BP::To_4_bytes_array_BigEndian(f);
    auto [fm, fe] = ReferenceScientific(f, 7);
    uint32_t fstored = uint32_t(fb[1]) << 16 | uint32_t(fb[2]) << 8 | fb[3];
    if (f < 0) fstored = ~fstored & 0xFFFFFF;
    ASSERT_EQ(fstored, fm) << std::hexfloat << f;
    ASSERT_EQ(f > 0 ? (fb[0] & 0x7F) - 45 : 38 - (fb[0] & 0x7F), fe) << std::hexfloat << f;
  }
}

TEST(Encodings, ZeroSortsAsExponentZero) {
  // The stored format puts zero between 0.5 and 1.5: pinned, not a wish.
  auto d = [](double v) { return BP::To_9_bytes_array_BigEndian(v); };
  EXPECT_TRUE(BP::IfStringArraySmallerThen(d(0.5), d(0)));
  EXPECT_TRUE(BP::IfStringArraySmallerThen(d(0), d(1.5)));
  auto f = [](float v) { return BP::To_4_bytes_array_BigEndian(v); };
  EXPECT_TRUE(BP::IfStringArraySmallerThen(f(0.5f), f(0)));
  EXPECT_TRUE(BP::IfStringArraySmallerThen(f(0), f(1.5f)));
  auto m = [](const char* v) { return BP::To_15_bytes_array_BigEndian(Decimal::Parse(v)); };
  EXPECT_TRUE(BP::IfStringArraySmallerThen(m("0.05"), m("0")));
  EXPECT_TRUE(BP::IfStringArraySmallerThen(m("0"), m("1")));
}

TEST(Encodings, DecimalForm) {
  auto enc = [](const char* v) { return BP::To_15_bytes_array_BigEndian(Decimal::Parse(v)); };
  // The last byte keeps the scale above the low five bits, so 1 ends in 01 and 1.00 in 43: three
  // digits and a scale of 2. Equal numbers with different scales thus have different bytes. The
  // first byte follows the position of the leading digit, DE for 1 and E0 for 100. For -1.5 the
  // bytes of 1.5 are complemented, apart from the last one, which keeps its digit count and scale.
  ExpectAll({
      {"1", enc("1"), "DE 03 3B 2E 3C 9F D0 80 3C E8 00 00 00 00 01"},
      {"1.00", enc("1.00"), "DE 03 3B 2E 3C 9F D0 80 3C E8 00 00 00 00 43"},
      {"100", enc("100"), "E0 03 3B 2E 3C 9F D0 80 3C E8 00 00 00 00 03"},
      {"1.5", enc("1.5"), "DE 04 D8 C5 5A EF B8 C0 5B 5C 00 00 00 00 22"},
      {"-1.5", enc("-1.5"), "21 FB 27 3A A5 10 47 3F A4 A3 FF FF FF F8 22"},
      {"0.5", enc("0.5"), "9D 10 27 E7 2F 1F 12 81 30 88 00 00 00 00 21"},
      {"0", enc("0"), "9D 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"0.00", enc("0.00"), "9B 00 00 00 00 00 00 00 00 00 00 00 00 00 40"},
      {"0.05", enc("0.05"), "9C 10 27 E7 2F 1F 12 81 30 88 00 00 00 00 41"},
      {"largest", enc("79228162514264337593543950335"),
       "FA 19 99 99 99 99 99 99 99 99 99 99 99 28 1D"},
      {"28 nines", enc("9999999999999999999999999999"),
       "FA 03 3B 2E 3C 9F D0 80 3C E7 FF FF FF 48 1D"},
      {"nullable 1", BP::To_16_bytes_array_BigEndian(Decimal(1)),
       "01 DE 03 3B 2E 3C 9F D0 80 3C E8 00 00 00 00 01"},
  });
  for (const char* v : {"79228162514264337593543950335", "9999999999999999999999999999",
                        "-79228162514264337593543950335", "0.0000000000000000000000000001", "-0",
                        "1.00", "-0.00"}) {
    Decimal d = Decimal::Parse(v);
    Decimal back = BP::To_Decimal_BigEndian(BP::To_15_bytes_array_BigEndian(d));
    // The text alone might not show a difference between 0 and -0, so scale and sign are compared
    // on their own.
    EXPECT_EQ(back.ToString(), d.ToString()) << v;
    EXPECT_EQ(back.Scale(), d.Scale()) << v;
    EXPECT_EQ(back.IsNegative(), d.IsNegative()) << v;
  }
}

TEST(Encodings, DecimalDigitEstimateAroundEveryPowerOfTen) {
  // Byte 14's low five bits hold the estimate: the digit count, except just below a
  // power of ten from 10^15 on, where the double conversion reaches the power itself.
  auto estimate = [](u128 m) {
    return BP::To_15_bytes_array_BigEndian(Decimal::FromParts(m, 0, false))[14] & 0x1F;
  };
  u128 p = 1;
  // The last pass tests 10^28, a 29-digit number, which is the most digits a 96-bit mantissa can
  // have. The final multiplication gives 10^29, still well inside u128.
  for (int k = 0; k <= 28; ++k, p *= 10) {
    SCOPED_TRACE("10^" + std::to_string(k));
    if (k > 0) {
      // Too high an estimate is part of the stored bytes: 28 nines are marked as 29 digits. The
      // round trips below prove that decoding copes with it.
      EXPECT_EQ(estimate(p - 1), k >= 15 ? k + 1 : k);
    }
    EXPECT_EQ(estimate(p), k + 1);
    EXPECT_EQ(estimate(p + 1), k + 1);
    for (u128 m : {p - 1, p, p + 1, p * 3 + 7}) {
      // On the first pass p - 1 is 0, which is left out because a zero has no digits to estimate.
      if (m == 0 || m > Decimal::MaxMantissa) continue;
      for (uint8_t s : {0, 5, 28}) {
        for (bool neg : {false, true}) {
          Decimal d = Decimal::FromParts(m, s, neg);
          Decimal back = BP::To_Decimal_BigEndian(BP::To_15_bytes_array_BigEndian(d));
          ASSERT_TRUE(back.Mantissa() == m && back.Scale() == s && back.IsNegative() == neg)
              << d.ToString();
        }
      }
    }
  }
}

TEST(Encodings, DecimalRoundTripsAndNonZeroOrder) {
  std::mt19937_64 rng(23);
  auto randomDecimal = [&] {
    // Picking the bit length first gives small and large mantissas an equal share; 96 random bits
    // would almost always give 28 or 29 digits.
    int bits = 1 + static_cast<int>(rng() % 96);
    u128 m = (u128(rng()) << 64 | rng()) & ((u128(1) << bits) - 1);
    // Zero doesn't sort by value in this format, so it would break the order checks below.
    if (m == 0) m = 1;
    return Decimal::FromParts(m, static_cast<uint8_t>(rng() % 29), rng() % 2);
  };
  for (int i = 0; i < 3000; ++i) {
    Decimal a = randomDecimal();
    Bytes ea = BP::To_15_bytes_array_BigEndian(a);
    Decimal back = BP::To_Decimal_BigEndian(ea);
    ASSERT_TRUE(back.Mantissa() == a.Mantissa() && back.Scale() == a.Scale() &&
                back.IsNegative() == a.IsNegative())
        << a.ToString();
    ASSERT_EQ(BP::To_Decimal_BigEndian_NULL(BP::To_16_bytes_array_BigEndian(a))->ToString(),
              a.ToString());
    Decimal b = randomDecimal();
    Bytes eb = BP::To_15_bytes_array_BigEndian(b);
    // Only strict order is checked, in both directions. Equal numbers may differ in scale and so
    // in bytes, and then no byte order is promised.
    if (a < b) {
      ASSERT_TRUE(BP::IfStringArraySmallerThen(ea, eb)) << a.ToString() << " " << b.ToString();
    }
    if (b < a) {
      ASSERT_TRUE(BP::IfStringArraySmallerThen(eb, ea)) << a.ToString() << " " << b.ToString();
    }
  }
}

TEST(Encodings, CharDecodingAndDoubleArrays) {
  EXPECT_EQ(BP::To_Char(H("41 00")), u'A');
  EXPECT_EQ(BP::To_Char(H("00 D8")), char16_t{0xFFFD});        // lone high surrogate
  // The bytes are the surrogate pair D83D DE00. One char16_t can't hold the character, so only its
  // first half comes back.
  EXPECT_EQ(BP::To_Char(H("3D D8 00 DE")), char16_t{0xD83D});  // first unit of a pair
  EXPECT_EQ(BP::To_Char(H("00 DC 41 00")), char16_t{0xFFFD});  // lone low surrogate
  EXPECT_THROW(BP::To_Char(Bytes{}), std::out_of_range);

  std::vector<double> values = {1.5, -0.0, DBL_MAX, std::numeric_limits<double>::denorm_min()};
  Bytes raw = BP::DoubleArrayToByteArray(values);
  // Unlike the sortable form, the array form copies each double's eight raw bytes, low byte first,
  // without rounding: 1.5 is 3FF8000000000000.
  EXPECT_EQ(Hex(Bytes(raw.begin(), raw.begin() + 8)), "00 00 00 00 00 00 F8 3F");
  auto back = BP::ByteArrayToDoubleArray(raw);
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Compares bit patterns because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(values[i]));
  }
  // The length must be a multiple of eight; seven bytes don't make up one double.
  EXPECT_THROW(BP::ByteArrayToDoubleArray(Bytes(7)), std::invalid_argument);
}

}  // namespace
}  // namespace quarnel
