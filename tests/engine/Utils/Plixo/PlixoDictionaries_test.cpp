/*
 * Pins the byte form of three dictionary codecs and one list codec by encoding to exact hex and
 * decoding back, then tries cut, malformed, gzip and random input. FromHex turns the spaced hex of
 * the tables into bytes, and Hex turns results into text that can be compared. The plain
 * dictionary form has no header or entry count: entries follow one another to the end of the data,
 * and the gzip form is that stream compressed. Decoders add to a dictionary supplied by the
 * caller, so what it already holds affects the outcome.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "Utils/Plixo/Dictionaries.h"
#include "support/common/TempDir.h"
#include "support/engine/Seeds.h"

namespace quarnel::Plixo {
namespace {

using C = Compression::eCompressionMethod;

// Null gets its own word because an empty byte array already prints as "", and the two results
// must not compare equal.
std::string Hex(const NBytes& b) { return b ? BytesProcessing::ToBytesString(*b) : "null"; }

// Takes two digits at a time and skips spaces between pairs. A single digit left at the end is
// dropped by the loop condition, and std::stoi throws on a pair that does not start with a hex
// digit.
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

// An entry is the key as a varint, the value's length as a varint, then the value. Key 300 is
// binary 10 0101100: the low seven bits go first with the continuation bit, giving AC, then 02.
// Null and empty values both have length 0, so decoding cannot tell them apart.
TEST(PlixoDictionaries, UintByteArrayForms) {
  struct Case {
    const char* name;
    DictUintByteArray dict;
    const char* hex;
    DictUintByteArray back;  // what decoding gives: empty values come back null
  };
  // Four varint bytes carry bits 0 to 27, so key 2^28 needs a fifth, and 0xFFFFFFFF leaves its top
  // four bits in the final 0F. The unsorted keys 300, 1, 200 show that entries are written in
  // insertion order.
  const Case cases[] = {
      {"null value",
       {{1, Bytes{0xAA, 0xBB}}, {300, std::nullopt}},
       "01 02 AA BB AC 02 00",
       {{1, Bytes{0xAA, 0xBB}}, {300, std::nullopt}}},
      {"empty value", {{7, Bytes{}}}, "07 00", {{7, std::nullopt}}},
      {"key 2^28", {{1u << 28, Bytes{0x01}}}, "80 80 80 80 01 01 01", {{1u << 28, Bytes{0x01}}}},
      {"largest key",
       {{0xFFFFFFFFu, std::nullopt}},
       "FF FF FF FF 0F 00",
       {{0xFFFFFFFFu, std::nullopt}}},
      {"insertion order",
       {{300, Bytes{3}}, {1, Bytes{1}}, {200, Bytes{2}}},
       "AC 02 01 03 01 01 01 C8 01 01 02",
       {{300, Bytes{3}}, {1, Bytes{1}}, {200, Bytes{2}}}},
  };
  for (const auto& c : cases) {
    NBytes enc = Encode_DICT_PROTO_UINT_BYTEARRAY(c.dict, C::NoCompression);
    EXPECT_EQ(Hex(enc), Hex(FromHex(c.hex))) << c.name;
    DictUintByteArray got;
    Decode_DICT_PROTO_UINT_BYTEARRAY(*enc, got, C::NoCompression);
    EXPECT_TRUE(got == c.back) << c.name;
  }
  // An empty dictionary encodes to null rather than to zero bytes, and Gzip makes no stream for it
  // either.
  EXPECT_FALSE(Encode_DICT_PROTO_UINT_BYTEARRAY({}, C::NoCompression));
  EXPECT_FALSE(Encode_DICT_PROTO_UINT_BYTEARRAY({}, C::Gzip));
}

// An entry is key length, key bytes, member count, then the members as varints: "ab" with {1, 200}
// is 02 61 62, 02, 01, C8 01. The key length counts UTF-8 bytes, not characters, so the
// one-character key C3 A9 has length 02. Members keep insertion order: {3, 1} is 03 01.
TEST(PlixoDictionaries, StringUintHashSetForms) {
  struct Case {
    const char* name;
    DictStringUintHashSet dict;
    const char* hex;
  };
  const Case cases[] = {
      {"two members", {{"ab", {1, 200}}}, "02 61 62 02 01 C8 01"},
      {"empty set", {{"k", {}}}, "01 6B 00"},
      {"UTF-8 key", {{"\xC3\xA9", {5}}}, "02 C3 A9 01 05"},
      {"empty key, order kept", {{"z", {3, 1}}, {"", {2}}}, "01 7A 02 03 01 00 01 02"},
  };
  for (const auto& c : cases) {
    NBytes enc = Encode_DICT_PROTO_STRING_UINTHASHSET(c.dict, C::NoCompression);
    EXPECT_EQ(Hex(enc), Hex(FromHex(c.hex))) << c.name;
    DictStringUintHashSet got;
    Decode_DICT_PROTO_STRING_UINTHASHSET(*enc, got, C::NoCompression);
    // The result is compared with the input itself: an empty set is stored as count 0 and comes
    // back as an empty set.
    EXPECT_TRUE(got == c.dict) << c.name;
  }
  EXPECT_FALSE(Encode_DICT_PROTO_STRING_UINTHASHSET({}, C::NoCompression));
}

// After the key come an element count and, for each element, its length and bytes. An empty list
// ends right after its count, so in 01 61 00 01 62 the second 01 is already the length of the next
// key.
TEST(PlixoDictionaries, StringByteArrayListForms) {
  struct Case {
    const char* name;
    DictStringByteArrayList dict;
    const char* hex;
    DictStringByteArrayList back;
  };
  const Case cases[] = {
      // An element of length 0 as the very last byte reads back as null.
      {"null element last",
       {{"k", {Bytes{0x01}, std::nullopt}}},
       "01 6B 02 01 01 00",
       {{"k", {Bytes{0x01}, std::nullopt}}}},
      {"empty element inside",
       {{"k", {Bytes{}, Bytes{0x01}}}},
       "01 6B 02 00 01 01",
       {{"k", {Bytes{}, Bytes{0x01}}}}},
      {"empty list",
       {{"a", {}}, {"b", {Bytes{9}}}},
       "01 61 00 01 62 01 01 09",
       {{"a", {}}, {"b", {Bytes{9}}}}},
  };
  for (const auto& c : cases) {
    NBytes enc = Encode_DICT_PROTO_STRING_BYTEARRAYHASHSET(c.dict, C::NoCompression);
    EXPECT_EQ(Hex(enc), Hex(FromHex(c.hex))) << c.name;
    DictStringByteArrayList got;
    Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(*enc, got, C::NoCompression);
    EXPECT_TRUE(got == c.back) << c.name;
  }
}

// Each element is the tag 0A, a varint length and the bytes, with no count in front. Null and
// empty elements both write 0A 00 and decode to empty, because Bytes, the element type of the
// result, has no null.
TEST(PlixoDictionaries, ListByteArrayForms) {
  EXPECT_EQ(Hex(Encode_PROTO_ListByteArray({})), "");
  Bytes enc = Encode_PROTO_ListByteArray({Bytes{1, 2}, std::nullopt, Bytes{}});
  EXPECT_EQ(Hex(enc), "0A0201020A000A00");
  EXPECT_EQ(Decode_PROTO_ListByteArray(enc), (std::vector<Bytes>{{1, 2}, {}, {}}));
  // Null input gives null and empty input gives an empty list, so a caller can still tell the two
  // apart.
  EXPECT_EQ(Decode_PROTO_ListByteArray(std::nullopt), std::nullopt);
  EXPECT_EQ(Decode_PROTO_ListByteArray(Bytes{}), std::vector<Bytes>{});
}

// The list decoder is more lenient than the dictionary decoders: a length that runs past the data
// is clipped instead of dropping the element. In 0A 01 07 0A 05 01 the second element asks for
// five bytes and gets the one that is left.
TEST(PlixoDictionaries, ListByteArrayDecodesOddInput) {
  struct Case {
    const char* name;
    const char* hex;
    std::vector<Bytes> list;
  };
  // FF 01 07 shows that the tag is one byte, not a varint; as a varint, FF would take 01 with it
  // and leave 07 as the length. A complete length with nothing after it still yields an empty
  // element, while a cut length or a lone tag yields none.
  const Case cases[] = {
      {"any tag", "FF 01 07", {{7}}},
      {"last element clipped at the end", "0A 01 07 0A 05 01", {{7}, {1}}},
      {"only element clipped", "0A 04 AA BB", {{0xAA, 0xBB}}},
      {"length alone at the end", "0A 01 07 0A 03", {{7}, {}}},
      {"input ends inside the length", "0A 01 07 0A 83", {{7}}},
      {"tag alone at the end", "0A 01 07 0A", {{7}}},
      {"largest length, nothing after it", "0A FF FF FF FF 0F", {{}}},
      {"zero length", "0A 00 0A 01 09", {{}, {9}}},
  };
  for (const auto& c : cases) {
    // The result is optional, and comparing it with a plain vector also fails when it is null.
    EXPECT_EQ(Decode_PROTO_ListByteArray(FromHex(c.hex)), c.list) << c.name;
  }
}

// No exception is caught here, so these inputs must end the read without raising. An entry is
// added only when all its parts are there: 01 01 AA 02 03 BB keeps key 1 and drops key 2, which
// claims three bytes and has one.
TEST(PlixoDictionaries, CutShortInputKeepsOnlyWholeEntries) {
  struct Case {
    const char* name;
    const char* hex;
    size_t entries;
  };
  const Case uintCases[] = {
      {"value cut", "01 02 AA", 0},
      {"second value cut", "01 01 AA 02 03 BB", 1},
      {"key only", "01 01 AA 05", 1},
      {"length past the data", "01 FF FF FF FF 0F AA", 0},  // nothing is allocated for it
      {"varint cut", "01 01 AA 80", 1},
  };
  for (const auto& c : uintCases) {
    DictUintByteArray d;
    Decode_DICT_PROTO_UINT_BYTEARRAY(FromHex(c.hex), d, C::NoCompression);
    EXPECT_EQ(d.size(), c.entries) << c.name;
  }
  // The count FF FF FF FF 0F is 4294967295; with two members present the whole entry is lost. The
  // lone 01 62 lacks the count that even an empty set has.
  const Case setCases[] = {
      {"members cut", "01 6B 03 01 02", 0},
      {"key past the data", "05 6B", 0},
      {"huge count", "01 6B FF FF FF FF 0F 01 02", 0},
      {"second entry cut", "01 61 00 01 62", 1},
  };
  for (const auto& c : setCases) {
    DictStringUintHashSet d;
    Decode_DICT_PROTO_STRING_UINTHASHSET(FromHex(c.hex), d, C::NoCompression);
    EXPECT_EQ(d.size(), c.entries) << c.name;
  }
  // In the second case element AA is complete, yet the entry is dropped because its other element
  // needs two bytes and has one.
  const Case listCases[] = {
      {"element past the data", "01 6B 01 05 AA", 0},
      {"second element cut", "01 6B 02 01 AA 02 BB", 0},
  };
  for (const auto& c : listCases) {
    DictStringByteArrayList d;
    Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(FromHex(c.hex), d, C::NoCompression);
    EXPECT_EQ(d.size(), c.entries) << c.name;
  }
}

// Unlike cut input, these inputs raise, and entries added before the error stay. A caller that
// catches the exception may hold a partly filled map.
TEST(PlixoDictionaries, BadInputRaisesAndKeepsEarlierEntries) {
  DictUintByteArray d;
  EXPECT_THROW(Decode_DICT_PROTO_UINT_BYTEARRAY(FromHex("01 00 02 00 01 00"), d, C::NoCompression),
               std::invalid_argument);  // key 1 twice
  EXPECT_EQ(d.size(), 2u);
  // Key 9 is present before decoding, so reading 09 00 collides with the caller's own entry.
  DictUintByteArray given{{9, std::nullopt}};
  EXPECT_THROW(Decode_DICT_PROTO_UINT_BYTEARRAY(FromHex("09 00"), given, C::NoCompression),
               std::invalid_argument);  // the map is not cleared first
  // Written out because the message is checked as well as the type. Five varint bytes are enough
  // for 32 bits, so the six-byte member is refused.
  try {
    DictStringUintHashSet s;
    Decode_DICT_PROTO_STRING_UINTHASHSET(FromHex("01 6B 01 80 80 80 80 80 01"), s,
                                         C::NoCompression);
    ADD_FAILURE() << "six-byte varint accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Byte array is too large.");
  }
  DictUintByteArray g;
  EXPECT_THROW(Decode_DICT_PROTO_UINT_BYTEARRAY(FromHex("01 02 03"), g, C::Gzip),
               std::runtime_error);  // not a gzip stream
}

// The three dictionaries are shared by the decodes of one method, so the single check at the end
// covers them all. Zero bytes are accepted under Gzip although they form no gzip stream.
TEST(PlixoDictionaries, NullEmptyAndEmptyGzipInputAddNothing) {
  Bytes emptyGzip = Compression::GZip_Compress(Bytes{});
  for (C c : {C::NoCompression, C::Gzip}) {
    DictUintByteArray a;
    DictStringUintHashSet b;
    DictStringByteArrayList l;
    for (NByteSpan in : {NByteSpan(std::nullopt), NByteSpan(Bytes{})}) {
      Decode_DICT_PROTO_UINT_BYTEARRAY(in, a, c);
      Decode_DICT_PROTO_STRING_UINTHASHSET(in, b, c);
      Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(in, l, c);
    }
    // A gzip stream of no data still has a header and trailer, so it is tried only with Gzip; read
    // as plain data, those bytes would count as entries.
    if (c == C::Gzip) {
      Decode_DICT_PROTO_UINT_BYTEARRAY(emptyGzip, a, c);
      Decode_DICT_PROTO_STRING_UINTHASHSET(emptyGzip, b, c);
      Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(emptyGzip, l, c);
    }
    EXPECT_TRUE(a.empty() && b.empty() && l.empty());
  }
}

// Binary mode keeps line-ending bytes unchanged. A file that cannot be opened gives empty bytes,
// not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream's destructor flushes and closes the file on return, so a command started afterwards
// sees all of it.
void WriteFile(const std::string& path, ByteSpan data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(PlixoDictionaries, GzipFormIsAGzipStreamOfThePlainForm) {
  qvtest::TempDir dir;
  DictStringUintHashSet dict;
  // 7919 and 2000 share no factor, so the remainders are 2000 different keys in scrambled order:
  // word0, word1919, word1838 and so on, with one member each.
  for (uint32_t i = 0; i < 2000; ++i) dict["word" + std::to_string(i * 7919 % 2000)].insert(i);
  Bytes plain = *Encode_DICT_PROTO_STRING_UINTHASHSET(dict, C::NoCompression);
  Bytes packed = *Encode_DICT_PROTO_STRING_UINTHASHSET(dict, C::Gzip);
  WriteFile(dir.File("ours.gz"), packed);
  // Needs a shell and a gzip program. The assertion stops the test if the command fails, since the
  // output file would then prove nothing; the quotes keep a path with spaces in one piece.
  ASSERT_EQ(
      std::system(("gzip -dc '" + dir.File("ours.gz") + "' > '" + dir.File("plain") + "'").c_str()),
      0);
  EXPECT_EQ(ReadFile(dir.File("plain")), plain);

  // And a form packed by the system's gzip decodes to the same entries, in order.
  WriteFile(dir.File("form"), plain);
  // Given a named file, gzip stores that name in the header by default, so decoding also has to
  // step over this optional field.
  ASSERT_EQ(std::system(
                ("gzip -9 -c '" + dir.File("form") + "' > '" + dir.File("form.gz") + "'").c_str()),
            0);
  DictStringUintHashSet back;
  Decode_DICT_PROTO_STRING_UINTHASHSET(ReadFile(dir.File("form.gz")), back, C::Gzip);
  EXPECT_TRUE(back == dict);
  DictStringUintHashSet ours;
  Decode_DICT_PROTO_STRING_UINTHASHSET(packed, ours, C::Gzip);
  EXPECT_TRUE(ours == dict);
}

// Lengths reach 299, past 127, so both one-byte and two-byte length varints occur. At least a
// quarter of the non-null results are empty.
NBytes RandomBytes(std::mt19937_64& rng, bool allowNull) {
  if (allowNull && rng() % 5 == 0) return std::nullopt;
  Bytes b(rng() % 4 == 0 ? 0 : rng() % 300);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Joins up to four parts of zero to four UTF-8 bytes and ends with a number, so the key is never
// empty. Keys can repeat, which callers have to allow for.
std::string RandomKey(std::mt19937_64& rng) {
  const char* parts[] = {"", "a", "\xC3\xA9", "\xE2\x82\xAC", "key", "\xF0\x9F\x98\x80"};
  std::string k;
  for (size_t n = rng() % 5; n > 0; --n) k += parts[rng() % 6];
  return k + std::to_string(rng() % 1000);
}

// The shift of 32 to 63 leaves between 32 bits and 1 bit, so small values and every varint length
// from one to five bytes turn up.
uint32_t RandomUint(std::mt19937_64& rng) {
  return static_cast<uint32_t>(rng() >> (32 + rng() % 32));
}

TEST(PlixoDictionaries, RandomDictionariesRoundTripInInsertionOrder) {
  for (uint64_t seed : test::Seeds(3)) {
    test::PrintSeed("dictionaries", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 40; ++round) {
      C c = rng() % 2 ? C::Gzip : C::NoCompression;
      DictUintByteArray a, aExpect;
      DictStringUintHashSet b;
      DictStringByteArrayList l;
      for (size_t n = 1 + rng() % 30; n > 0; --n) {
        uint32_t key = RandomUint(rng);
        NBytes v = RandomBytes(rng, true);
        // Random keys can repeat. The expected map gets an entry only when the key was new, so
        // both maps keep the first value, with empty turned into null as decoding does.
        if (a.try_emplace(key, v).second)
          aExpect.try_emplace(key, v && !v->empty() ? v : std::nullopt);
        UintHashSet set;
        for (size_t m = rng() % 6; m > 0; --m) set.insert(RandomUint(rng));
        b.try_emplace(RandomKey(rng), set);
        std::vector<NBytes> list;
        for (size_t m = rng() % 4; m > 0; --m) list.push_back(RandomBytes(rng, false));
        l.try_emplace(RandomKey(rng), list);
      }
      DictUintByteArray a2;
      DictStringUintHashSet b2;
      DictStringByteArrayList l2;
      Decode_DICT_PROTO_UINT_BYTEARRAY(Encode_DICT_PROTO_UINT_BYTEARRAY(a, c), a2, c);
      Decode_DICT_PROTO_STRING_UINTHASHSET(Encode_DICT_PROTO_STRING_UINTHASHSET(b, c), b2, c);
      NBytes le = Encode_DICT_PROTO_STRING_BYTEARRAYHASHSET(l, c);
      Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(le, l2, c);
      EXPECT_TRUE(a2 == aExpect) << "round " << round;
      EXPECT_TRUE(b2 == b) << "round " << round;
      // Empty elements come back empty, and a last one of the plain form as null.
      ASSERT_EQ(l2.size(), l.size());
      // Walks the decoded map in step with the original, so the entry order is checked along with
      // the contents. The size assertions keep the iterator and the indexes in range.
      auto it = l2.begin();
      for (const auto& [key, list] : l) {
        EXPECT_EQ(it->first, key);
        ASSERT_EQ(it->second.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i)
          EXPECT_EQ(it->second[i].value_or(Bytes{}), list[i].value_or(Bytes{}));
        ++it;
      }
      // Nulls are allowed here and are expected back as empty. With no items the encoding is zero
      // bytes, which decodes to an empty list and not to null.
      std::vector<NBytes> items;
      for (size_t m = rng() % 8; m > 0; --m) items.push_back(RandomBytes(rng, true));
      auto back = Decode_PROTO_ListByteArray(Encode_PROTO_ListByteArray(items));
      ASSERT_TRUE(back);
      ASSERT_EQ(back->size(), items.size());
      for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ((*back)[i], items[i].value_or(Bytes{}));
    }
  }
}

// The results are not compared: a decoder may return or throw a std::exception, and anything else,
// such as a crash, fails the run.
TEST(PlixoDictionaries, DamagedAndRandomBytesReturnOrRaise) {
  for (uint64_t seed : test::Seeds(3)) {
    test::PrintSeed("dictionary fuzz", seed);
    std::mt19937_64 rng(seed);
    DictStringUintHashSet sample;
    for (int i = 0; i < 50; ++i) sample[RandomKey(rng)].insert(RandomUint(rng));
    Bytes plain = *Encode_DICT_PROTO_STRING_UINTHASHSET(sample, C::NoCompression);
    Bytes packed = *Encode_DICT_PROTO_STRING_UINTHASHSET(sample, C::Gzip);
    for (int round = 0; round < 600; ++round) {
      Bytes b;
      // Four kinds of input in turn: random bytes, a cut plain form, a cut gzip form, and a whole
      // form with one to three bytes overwritten. The remainder by size() is below the size, so a
      // cut form lacks at least one byte.
      switch (round % 4) {
        case 0:
          b.resize(rng() % 80);
          for (auto& x : b) x = static_cast<uint8_t>(rng());
          break;
        case 1:
          b.assign(plain.begin(), plain.begin() + static_cast<long>(rng() % plain.size()));
          break;
        case 2:
          b.assign(packed.begin(), packed.begin() + static_cast<long>(rng() % packed.size()));
          break;
        default:
          b = rng() % 2 ? plain : packed;
          for (int f = 1 + rng() % 3; f > 0; --f) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      }
      // Each input goes to all three decoders under both methods, whatever form it was made from,
      // so most calls see data meant for another decoder.
      for (C c : {C::NoCompression, C::Gzip}) {
        try {
          DictUintByteArray a;
          Decode_DICT_PROTO_UINT_BYTEARRAY(b, a, c, 1 << 20);
        } catch (const std::exception&) {
        }
        try {
          DictStringUintHashSet s;
          Decode_DICT_PROTO_STRING_UINTHASHSET(b, s, c, 1 << 20);
        } catch (const std::exception&) {
        }
        try {
          DictStringByteArrayList l;
          Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(b, l, c, 1 << 20);
        } catch (const std::exception&) {
        }
      }
      try {
        (void)Decode_PROTO_ListByteArray(b);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::Plixo
