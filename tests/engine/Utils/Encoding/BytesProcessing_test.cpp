/*
 * Checks the byte-array helpers with tables of fixed examples plus two randomized comparisons.
 * Inputs are written as hex text and turned into bytes by H. Results that may be null go back to
 * text through Hex, so a row compares two short strings. Null shows as the word "null" and an
 * empty array as empty text, which keeps the two apart in the tables. The random parts use fixed
 * generator seeds, so a failure repeats on the next run.
 */
#include "quarnel/BytesProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace quarnel {
namespace {

using BP = BytesProcessing;

// "0A 1B FF" -> bytes.
Bytes H(std::string_view hex) {
  // Blanks are skipped one by one and other characters are taken in pairs, so "0A 1B" gives 0x0A
  // and 0x1B. Blanks belong between pairs, not inside them.
  Bytes out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // substr clips at the end of the text, so a lone last digit becomes a byte of its own.
    // std::stoi throws if the pair does not start with a number.
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The word "null" can't be mistaken for real output, because hex text has no letter n.
std::string Hex(const NBytes& b) { return b ? BP::ToBytesString(*b) : "null"; }

TEST(BytesProcessing, SlicingConcatenationAndPadding) {
  // Null and empty are separate inputs because several helpers treat them differently: Substring
  // of null stays null, while Substring of an empty array is empty even with a start past its end.
  const NBytes null;
  const Bytes empty;
  // The calls run while the table is being built, so an unexpected exception in one row ends the
  // test before any row is compared.
  struct Case {
    const char* what;
    NBytes got;
    const char* want;
  } cases[] = {
      {"Substring clipped", BP::Substring(H("01 02 03"), 1, 5), "0203"},
      {"Substring at end", BP::Substring(H("01 02 03"), 3, 1), "null"},
      {"Substring of empty", BP::Substring(empty, 4, 1), ""},
      {"Substring of null", BP::Substring(null, 0, 1), "null"},
      {"Substring to end", BP::Substring(H("01 02 03"), 1), "0203"},
      {"substringByteArray", BP::substringByteArray(H("01 02 03"), 0, 2), "0102"},
      {"CloneArray null", BP::CloneArray(null), "null"},
      {"Concat null null", BP::Concat(null, null), ""},
      {"Concat array byte", BP::Concat(H("01 02"), uint8_t{3}), "010203"},
      {"Concat null byte", BP::Concat(null, uint8_t{3}), "03"},
      {"Concat byte array", BP::Concat(uint8_t{3}, H("01 02")), "030102"},
      {"Concat two bytes", BP::Concat(uint8_t{1}, uint8_t{2}), "0102"},
      {"ConcatMany", BP::ConcatMany(H("01"), {null, H("02 03"), empty}), "010203"},
      {"ConcatMany list", BP::ConcatMany(null, std::vector<NBytes>{null, H("04")}), "04"},
      {"Concat list", BP::Concat(std::vector<Bytes>{H("01"), H("02")}), "0102"},
      {"Concat empty list", BP::Concat(std::vector<NBytes>{}), ""},
      {"CopyInsideArrayCanGrow gap", BP::CopyInsideArrayCanGrow(H("01 02"), 3, H("AA")),
       "010200AA"},
      {"CopyInsideArrayCanGrow inside", BP::CopyInsideArrayCanGrow(H("01 02 03"), 1, H("AA")),
       "01AA03"},
      {"RemoveLeadingElement", BP::RemoveLeadingElement(H("00 00 01 00"), 0), "0100"},
      {"RemoveLeadingElement all", BP::RemoveLeadingElement(H("00 00"), 0), ""},
      {"RemoveLeadingElement null", BP::RemoveLeadingElement(null, 0), "null"},
      {"Reverse", BP::Reverse(H("01 02 03")), "030201"},
      {"Reverse null", BP::Reverse(null), "null"},
      {"Enlarge big-endian", BP::EnlargeByteArray_BigEndian(H("01"), 3), "000001"},
      {"Enlarge little-endian", BP::EnlargeByteArray_LittleEndian(H("01"), 3), "010000"},
      {"Enlarge longer stays", BP::EnlargeByteArray_BigEndian(H("01 02"), 1), "0102"},
      {"Enlarge null", BP::EnlargeByteArray_BigEndian(null, 2), "0000"},
  };
  // A wrong row doesn't stop the loop; the remaining rows are still compared, and the label tells
  // which one failed.
  for (const auto& c : cases) EXPECT_EQ(Hex(c.got), c.want) << c.what;

  // The form without a length rejects null, while the form with a length returns null for it, as
  // the table above shows.
  EXPECT_THROW(BP::Substring(null, 0), std::invalid_argument);
  Bytes dest = H("00 00 00");
  // Writes into dest in place: two bytes from index 1 on, with index 0 left as it was.
  BP::CopyInside(dest, 1, H("AA BB"));
  EXPECT_EQ(Hex(dest), "00AABB");
  // The last two arguments are the start in the source and the count, so the one byte 03 at source
  // index 2 lands on index 0.
  BP::CopyInside(dest, 0, H("01 02 03"), 2, 1);
  EXPECT_EQ(Hex(dest), "03AABB");
  // Two bytes at index 2 would need a length of 4, but dest has 3 and isn't grown, unlike with
  // CopyInsideArrayCanGrow.
  EXPECT_THROW(BP::CopyInside(dest, 2, H("AA BB")), std::out_of_range);
  // The source range is checked as well: index 1 is already past the single source byte.
  EXPECT_THROW(BP::CopyInside(dest, 0, H("AA"), 1, 1), std::out_of_range);
}

TEST(BytesProcessing, KeyOrderIsUnsignedWithPrefixFirst) {
  // Strictly ascending in key order.
  const std::vector<Bytes> sorted = {H(""),      H("00"), H("00 00"), H("01"),
                                     H("01 00"), H("7F"), H("80"),    H("FF")};
  // Compares the index order of every pair with the four relations. The pairs with i == j matter
  // too: there the strict relations must be false and the other two true.
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      SCOPED_TRACE(Hex(sorted[i]) + " vs " + Hex(sorted[j]));
      EXPECT_EQ(BP::IfStringArraySmallerThen(sorted[i], sorted[j]), i < j);
      EXPECT_EQ(BP::IfStringArraySmallerOrEqualThen(sorted[i], sorted[j]), i <= j);
      EXPECT_EQ(BP::IfStringArrayBiggerThen(sorted[i], sorted[j]), i > j);
      EXPECT_EQ(BP::IfStringArrayBiggerOrEqualThen(sorted[i], sorted[j]), i >= j);
    }
  }
  // Null compares as empty.
  EXPECT_FALSE(BP::IfStringArraySmallerThen(std::nullopt, H("")));
  // Together with the strict check before it, this pins null and empty as equal in key order.
  EXPECT_TRUE(BP::IfStringArraySmallerOrEqualThen(std::nullopt, H("")));
  EXPECT_TRUE(BP::IfStringArraySmallerThen(std::nullopt, H("00")));

  // The result is the difference of the first unequal bytes taken as unsigned: 5 - 200 = -195.
  // With signed bytes C8 would be -56 and the result would turn positive.
  EXPECT_EQ(ByteListComparer::Compare(H("05"), H("C8")), -195);
  // The shared bytes are equal, so the length decides and the prefix comes first.
  EXPECT_EQ(ByteListComparer::Compare(H("01 02"), H("01 02 03")), -1);
  EXPECT_EQ(ByteListComparer::Compare(H("01 02"), H("01 02")), 0);

  // A sorted container keyed by the comparer iterates in the same order as the relations.
  std::mt19937 rng(7);
  // The map relies on the comparer being a strict order; an inconsistent one would misplace or
  // lose keys.
  std::map<Bytes, int, ByteListComparer> keys;
  for (int i = 0; i < 300; ++i) {
    // Lengths 0 to 3 over the four byte values 00, 01, 02 and FF allow 1 + 4 + 16 + 64 = 85
    // different keys, so 300 rounds are sure to repeat some. A repeat overwrites the value and
    // adds no key.
    Bytes k(rng() % 4);
    // FF is mixed in because it would sort before 00 if bytes were compared as signed.
    for (auto& b : k) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng() % 3);
    keys[k] = i;
  }
  // Points at a key inside the map. Map nodes don't move while iterating, so the pointer stays
  // valid into the next round.
  const Bytes* prev = nullptr;
  for (const auto& [k, v] : keys) {
    if (prev) {
      // Strictly smaller, so this would also catch two keys the map keeps apart but the relation
      // sees as equal.
      EXPECT_TRUE(BP::IfStringArraySmallerThen(*prev, k)) << Hex(*prev) << " " << Hex(k);
    }
    prev = &k;
  }
}

TEST(BytesProcessing, PrefixEqualityAndPointerTests) {
  const NBytes null;
  // An empty prefix matches, a prefix longer than the data doesn't, and a match further inside,
  // such as 02 in 01 02 03, doesn't count.
  EXPECT_TRUE(BP::IfStringArrayStartsWith(H("01 02 03"), H("01 02")));
  EXPECT_TRUE(BP::IfStringArrayStartsWith(H("01 02 03"), H("")));
  EXPECT_FALSE(BP::IfStringArrayStartsWith(H("01 02 03"), H("01 02 03 04")));
  EXPECT_FALSE(BP::IfStringArrayStartsWith(H("01 02 03"), H("02")));
  EXPECT_TRUE(BP::IfStringArrayStartsWith(null, null));
  EXPECT_TRUE(BP::IfStringArrayStartsWith(H(""), H("")));

  EXPECT_TRUE(BP::_ByteArrayEquals(null, null));
  // Equality tells null from empty, unlike the key order relations, where the two are equal.
  EXPECT_FALSE(BP::_ByteArrayEquals(null, H("")));
  EXPECT_TRUE(BP::_ByteArrayEquals(H("01"), H("01")));
  EXPECT_FALSE(BP::_ByteArrayEquals(H("01"), H("01 00")));
  EXPECT_TRUE(BP::_Equals(H(""), H("")));

  // Three kinds of result: -1 when one side is null, the index of the first difference (02 against
  // 03 at index 1), and -2 when the whole first array matches, even if the second is longer.
  EXPECT_EQ(BP::_ByteArrayEquals_EqualityBrokenIndex(null, H("01")), -1);
  EXPECT_EQ(BP::_ByteArrayEquals_EqualityBrokenIndex(H("01 02"), H("01 03 04")), 1);
  EXPECT_EQ(BP::_ByteArrayEquals_EqualityBrokenIndex(H("01 02"), H("01 02 04")), -2);
  // The second array must be at least as long as the first when the shared bytes match; here index
  // 1 is missing from it.
  EXPECT_THROW(BP::_ByteArrayEquals_EqualityBrokenIndex(H("01 02"), H("01")), std::out_of_range);

  // Rows give the pointer bytes, the pointer width n and the expected answer. For a width of 5 the
  // fifth byte still counts, so 00 00 00 00 01 is not empty, while a sixth byte is ignored.
  struct Case {
    Bytes ptr;
    uint16_t n;
    bool empty;
  } cases[] = {
      {H("00 00 00 00 00 01"), 5, true},  // only the first N bytes count
      {H("00 00"), 1, false},             // N outside 2..8 needs exactly N zero bytes
      {H("00"), 1, true},
      {H("00 00 00"), 5, true},  // too short
      {H("00 00 00 00 01"), 5, false},
      {H("00 00 00 00 00 00 00 00 00"), 9, true},
  };
  for (const auto& c : cases) EXPECT_EQ(BP::_IfPointerIsEmpty(c.ptr, c.n), c.empty) << Hex(c.ptr);
  EXPECT_TRUE(BP::_IfPointerIsEmpty(null, 5));

  // The array must have exactly 16 bytes for its content to be looked at; any other length reads
  // as empty, as the last check shows.
  Bytes dyn(16, 0);
  EXPECT_TRUE(BP::_IfDynamicDataPointerIsEmpty(dyn));
  dyn[9] = 1;
  EXPECT_TRUE(BP::_IfDynamicDataPointerIsEmpty(dyn));  // only the first 8 bytes count
  // Index 7 is the last byte that counts, so setting it changes the answer, while the 01 at index
  // 9 did not.
  dyn[7] = 1;
  EXPECT_FALSE(BP::_IfDynamicDataPointerIsEmpty(dyn));
  EXPECT_TRUE(BP::_IfDynamicDataPointerIsEmpty(H("01")));  // not 16 bytes
}

TEST(BytesProcessing, NeighbouringKeys) {
  // In the next-start rows the number plus one is the count of trailing bytes that get reset, and
  // the bytes before them step by one. On 01 02 03, 0 resets the last byte and turns 01 02 into 01
  // 03, while 1 resets two and turns 01 into 02. Going up resets to 00, going down to FF, and -4
  // gives the same result as 0 would.
  struct Case {
    const char* what;
    // Null means there is no neighbour of the same length: FF FF can't go up, 00 00 can't go down,
    // and an empty array can't go up.
    NBytes got;
    const char* want;
  } cases[] = {
      {"up", BP::BytesAction_GoOneBitUp_NoArrayGrow_BigEndian(H("00 FF")), "0100"},
      {"up overflow", BP::BytesAction_GoOneBitUp_NoArrayGrow_BigEndian(H("FF FF")), "null"},
      {"up empty", BP::BytesAction_GoOneBitUp_NoArrayGrow_BigEndian(H("")), "null"},
      {"up grows", BP::BytesAction_GoOneBitUp_ArrayGrows_BigEndian(H("FF FF")), "010000"},
      {"up grows plain", BP::BytesAction_GoOneBitUp_ArrayGrows_BigEndian(H("01 02")), "0103"},
      {"down", BP::BytesAction_GoOneBitDown_NoArrayGrow_BigEndian(H("00 05")), "0004"},
      {"down borrow", BP::BytesAction_GoOneBitDown_NoArrayGrow_BigEndian(H("01 00")), "00FF"},
      {"down zero", BP::BytesAction_GoOneBitDown_NoArrayGrow_BigEndian(H("00 00")), "null"},
      {"next start up 1", BP::BytesAction_GoUpNextByteStart_NoArrayGrow_BigEndian(H("01 02 03"), 1),
       "020000"},
      {"next start up 0", BP::BytesAction_GoUpNextByteStart_NoArrayGrow_BigEndian(H("01 02 03"), 0),
       "010300"},
      {"next start up full",
       BP::BytesAction_GoUpNextByteStart_NoArrayGrow_BigEndian(H("FF FF 03"), 0), "null"},
      {"next start up short", BP::BytesAction_GoUpNextByteStart_NoArrayGrow_BigEndian(H("01"), 1),
       "null"},
      {"next start down 1",
       BP::BytesAction_GoDownNextByteStart_NoArrayGrow_BigEndian(H("01 02 03"), 1), "00FFFF"},
      {"next start down negative index",
       BP::BytesAction_GoDownNextByteStart_NoArrayGrow_BigEndian(H("01 00 03"), -4), "00FFFF"},
      {"next start down zero",
       BP::BytesAction_GoDownNextByteStart_NoArrayGrow_BigEndian(H("00 00 03"), 2), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.got), c.want) << c.what;
}

TEST(BytesProcessing, SearchAndTextConversions) {
  const NBytes null;
  // The pattern occurs at index 1 and again at index 3; the first one is returned.
  EXPECT_EQ(BP::IndexOfByteArray(H("01 02 03 02 03"), H("02 03")), 1);
  EXPECT_EQ(BP::IndexOfByteArray(H("01 02"), H("01 02 03")), -1);
  // An empty pattern counts as not found, not as a match at index 0.
  EXPECT_EQ(BP::IndexOfByteArray(H("01 02"), H("")), -1);
  EXPECT_EQ(BP::IndexOfByteArray(null, H("01")), -1);
  EXPECT_EQ(BP::IndexOfByteArray(H("01 02"), H("03")), -1);
  // In UTF-16 little-endian "AB" is 41 00 42 00. The match starts at the odd index 1, so the
  // search goes byte by byte and not in steps of two.
  EXPECT_EQ(BP::indexOfStringInByteArray(H("00 41 00 42 00"), "AB", TextBytes::Encoding::Unicode),
            1);
  EXPECT_EQ(BP::indexOfStringInByteArray(H("00 41 42"), "AB", TextBytes::Encoding::Utf8), 1);
  EXPECT_EQ(BP::indexOfStringInByteArray(H("00 41 42"), "", TextBytes::Encoding::Ascii), -1);

  EXPECT_EQ(BP::ToBytesString(H("0A 1B FF")), "0A1BFF");
  EXPECT_EQ(BP::ToHexFromByteArray(H("0A FF")), "0AFF");
  EXPECT_EQ(BP::ToBytesString(null), "");
  // An empty separator stands for a dash, while null means no separator. A comma also appears in
  // front of the first byte, but a blank doesn't.
  EXPECT_EQ(BP::ToBytesString(H("0A 1B FF"), ""), "0A-1B-FF");
  EXPECT_EQ(BP::ToBytesString(H("0A 1B FF"), " "), "0A 1B FF");
  EXPECT_EQ(BP::ToBytesString(H("0A 1B FF"), ","), ",0A,1B,FF");
  EXPECT_EQ(BP::ToBytesString(H("0A 1B FF"), std::nullopt), "0A1BFF");
  EXPECT_EQ(BP::ToBytesString(H(""), ","), "");
  // The decimal form shares the dash for an empty separator, but puts no separator in front: ", "
  // gives "10, 27".
  EXPECT_EQ(BP::ToBytesStringDec(H("0A 1B FF"), ""), "10-27-255");
  EXPECT_EQ(BP::ToBytesStringDec(H("0A 1B"), ", "), "10, 27");
  EXPECT_EQ(BP::ToHex(0x0A), "0A");

  EXPECT_EQ(Hex(BP::ToByteArrayFromHex("0A1BFF")), "0A1BFF");
  EXPECT_EQ(Hex(BP::ToByteArrayFromHex("0a1bff")), "0A1BFF");
  // Empty text reads as null, the same as null text, so an empty array doesn't survive a trip
  // through hex.
  EXPECT_EQ(Hex(BP::ToByteArrayFromHex("")), "null");
  EXPECT_EQ(Hex(BP::ToByteArrayFromHex(std::nullopt)), "null");
  // An odd number of digits is rejected, as is a pair with a character that is no hex digit.
  EXPECT_THROW(BP::ToByteArrayFromHex("0A1"), std::invalid_argument);
  EXPECT_THROW(BP::ToByteArrayFromHex("0G"), std::invalid_argument);

  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> b64[] = {{"", ""},
                                                     {"f", "Zg=="},
                                                     {"fo", "Zm8="},
                                                     {"foo", "Zm9v"},
                                                     {"foob", "Zm9vYg=="},
                                                     {"fooba", "Zm9vYmE="},
                                                     {"foobar", "Zm9vYmFy"}};
  // Lengths 0 to 6 go through every padding case: two equals signs, one, and none.
  for (auto [in, out] : b64) {
    std::string_view s(in);
    EXPECT_EQ(BP::ToBase64String(Bytes(s.begin(), s.end())), out) << in;
  }
  // The top six-bit values reach the end of the alphabet: 63, 63, 59, 61 gives "//79", so the
  // plain alphabet with a slash is in use and not the URL one.
  EXPECT_EQ(BP::ToBase64String(H("FF FE FD")), "//79");

  // Bytes above 7F have no ASCII character and become a question mark.
  EXPECT_EQ(BP::ToAsciiString(H("41 C3")), "A?");
  EXPECT_EQ(BP::ToAsciiString(null), "");
  // C3 A9 is valid and kept; FF can't occur in UTF-8 and becomes U+FFFD, written EF BF BD.
  EXPECT_EQ(BP::ToUTF8String(H("61 C3 A9 FF")), "a\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(BP::ToUTF8String(null), "");
  // Units are little-endian: 41 00 is "A" and AC 20 is the euro sign. The single 42 left over
  // can't form a unit and is replaced.
  EXPECT_EQ(BP::ToUnicodeString(H("41 00 AC 20 42")), "A\xE2\x82\xAC\xEF\xBF\xBD");
  EXPECT_EQ(BP::ToUnicodeString(H("00 D8 41 00")),
            "\xEF\xBF\xBD"
            "A");  // lone surrogate
  // One output byte per bit, highest bit first: A1 is 1010 0001.
  EXPECT_EQ(Hex(BP::ToBitArray(0xA1)), "0100010000000001");
}

TEST(BytesProcessing, TruncationAndFixedSizeColumns) {
  const std::string ae = "a\xC3\xA9";  // a, e-acute: 61 C3 A9
  // A limit of 2 would cut through C3 A9, so the whole character is dropped and one byte stays.
  EXPECT_EQ(Hex(BP::TruncateUTF8(ae, 2)), "61");
  EXPECT_EQ(Hex(BP::TruncateUTF8(ae, 3)), "61C3A9");
  EXPECT_EQ(Hex(BP::TruncateUTF8(ae, 1)), "61");
  EXPECT_EQ(Hex(BP::TruncateUTF8("\xE2\x82\xAC"
                                 "b",
                                 3)),
            "E282AC");                                      // whole 3-byte char kept
  EXPECT_EQ(Hex(BP::TruncateUTF8("\xE2\x82\xAC", 2)), "");  // no room for the char
  EXPECT_EQ(Hex(BP::TruncateUTF8(std::nullopt, 2)), "null");
  // The limit has to be at least 1; 0 throws and doesn't give an empty result.
  EXPECT_THROW(BP::TruncateUTF8(ae, 0), std::invalid_argument);

  // A column is a two-byte big-endian count followed by the fixed size, filled up with zeros:
  // count 2, then 61 62 and two zeros, 6 bytes in all.
  EXPECT_EQ(Hex(BP::To_FixedSizeColumn("ab", 4, true)), "000261620000");
  // Null is marked by the count FFFF, which keeps it apart from empty text with its count of 0.
  EXPECT_EQ(Hex(BP::To_FixedSizeColumn(std::nullopt, 4, true)), "FFFF00000000");
  EXPECT_EQ(Hex(BP::To_FixedSizeColumn("abc", 2, true)), "00026162");  // ASCII size 2 accepted
  // One character becomes one question mark (3F), although it has two bytes in UTF-8.
  EXPECT_EQ(Hex(BP::To_FixedSizeColumn("\xC3\xA9", 1, true)), "00013F");
  // The text has five bytes, and cutting at 4 would split the last character, so the count is 3
  // and a zero fills the rest.
  EXPECT_EQ(Hex(BP::To_FixedSizeColumn("aaa\xC3\xA9", 4, false)), "000361616100");
  // Catching by hand lets the message be checked too. ADD_FAILURE covers the case where nothing is
  // thrown.
  try {
    BP::To_FixedSizeColumn("ab", 3, false);
    ADD_FAILURE() << "UTF-8 size 3 accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Fixed Size must be minimum 4 for UTF-8 text");
  }
  try {
    BP::To_FixedSizeColumn("ab", 0, true);
    ADD_FAILURE() << "ASCII size 0 accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Fixed Size must be minimum 1");
  }

  EXPECT_EQ(BP::From_FixedSizeColumn(H("00 02 61 62 00 00"), true), "ab");
  EXPECT_EQ(BP::From_FixedSizeColumn(H("FF FF 00 00"), true), std::nullopt);
  // One byte can't hold the two-byte count, so the column reads as null.
  EXPECT_EQ(BP::From_FixedSizeColumn(H("00"), true), std::nullopt);
  EXPECT_EQ(BP::From_FixedSizeColumn(H("00 09 61 62"), false), "ab");  // clipped count
  // Empty text comes back as empty and not as null.
  EXPECT_EQ(BP::From_FixedSizeColumn(BP::To_FixedSizeColumn("", 4, false), false), "");
}

TEST(BytesProcessing, Crc16IsArc) {
  std::string digits = "123456789";
  Bytes d(digits.begin(), digits.end());
  // BB3D is the well-known check value of CRC-16/ARC for the digits 1 to 9.
  EXPECT_EQ(BP::Crc16::ComputeChecksum(d), 0xBB3D);
  // The byte form has the high byte first.
  EXPECT_EQ(Hex(BP::Crc16::ComputeChecksumBytes(d)), "BB3D");
  EXPECT_EQ(Hex(BP::Get_CRC16_AsByteArray(d)), "BB3D");
  // The register starts at 0, so no data leaves it at 0.
  EXPECT_EQ(BP::Crc16::ComputeChecksum(Bytes{}), 0);

  // The table-driven checksum equals the bit-by-bit definition.
  std::mt19937 rng(11);
  for (int n = 0; n < 200; ++n) {
    // Lengths run from 0 to 63, so empty data can come up as well.
    Bytes data(rng() % 64);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // This variant works from the lowest bit: a byte goes into the low end, the register shifts
    // right, and A001 (8005 with its bits reversed) is mixed in whenever a 1 falls out.
    uint16_t crc = 0;
    for (uint8_t b : data) {
      crc ^= b;
      for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    ASSERT_EQ(BP::Crc16::ComputeChecksum(data), crc) << Hex(data);
  }
}

}  // namespace
}  // namespace quarnel
