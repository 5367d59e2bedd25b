// Collections: nesting at every length class, a reference writer of the layout, malformed
// input and random bytes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "quarnel/BytesProcessing.h"
#include "Utils/Containers/OrderedDictionary.h"
#include "Utils/Plixo/Decoder.h"
#include "Utils/Plixo/Encoder.h"
#include "support/engine/Seeds.h"

namespace quarnel::Plixo {
namespace {

using Longs = std::vector<int64_t>;
using LongLists = std::vector<Longs>;

std::string Hex(ByteSpan b) { return BytesProcessing::ToBytesString(b); }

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

Bytes EncodeLists(const LongLists& lists) {
  Encoder e;
  e.Add(lists, [&](const Longs& inner) { e.Add(inner, [&](int64_t v) { e.Add(v); }); });
  e.Add(int64_t{-7});  // a value after the collection must still read back
  return *e.Encode();
}

LongLists DecodeLists(Decoder& d) {
  LongLists out;
  d.GetCollection(
      [&] {
        Longs inner;
        d.GetCollection([&] { return d.GetLong(); }, inner);
        return inner;
      },
      out);
  return out;
}

TEST(PlixoCollections, NestedFirstItemOfAFourByteLengthCollectionRoundTrips) {
  // The outer payload passes 0x200000 bytes, so its length takes four bytes and its first
  // three item bytes (the inner list's 00 02 and its first item) are displaced to its end.
  LongLists lists{{1, 2}};
  for (int i = 0; i < 22; ++i) lists.push_back(Longs(50000, 1000));
  Bytes b = EncodeLists(lists);
  ASSERT_EQ(b[0], 0x00);
  ASSERT_GE(b[4], 0x01);  // four varint bytes: 0x200000 <= d < 0x10000000
  ASSERT_LT(b[4], 0x80);
  ASSERT_GE(b[3], 0x80);
  EXPECT_EQ(Hex(ByteSpan(b).last(4)), "0002020D") << "displaced bytes, then the -7";
  Decoder d(b);
  EXPECT_EQ(DecodeLists(d), lists);
  EXPECT_EQ(d.GetLong(), -7);
}

TEST(PlixoCollections, ItemsThatAreCollectionsReadBackAtEveryLengthClass) {
  // Outer payloads in the one-, two- and three-byte length classes, with inner lists that
  // are short (2-byte header) and long (3-byte header) as first items.
  const std::vector<LongLists> cases = {
      {{1, 2}, {3}},
      {{1, 2}, Longs(100, 1000)},
      {Longs(100, 1000), Longs(100, 1000)},
      {{1, 2}, Longs(10000, 1000)},
      {{}, Longs(10000, 1000), {}},
      {Longs(64, 1000), Longs(10000, 1000), {5}},
      {Longs(200, 1), Longs(200, 1)},  // items of 200 bytes each
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Bytes b = EncodeLists(cases[i]);
    Decoder d(b);
    EXPECT_EQ(DecodeLists(d), cases[i]) << i;
    EXPECT_EQ(d.GetLong(), -7) << i;
  }
}

TEST(PlixoCollections, BooleansOfALongCollectionComeBackInOrder) {
  std::vector<bool> flags;
  for (int i = 0; i < 200; ++i) flags.push_back(i % 3 == 0);
  Encoder e;
  e.Add(flags, [&](bool v) { e.Add(v); });
  Bytes b = *e.Encode();
  ASSERT_EQ(b.size(), 203u);
  EXPECT_EQ(b.back(), 1) << "the first item is the displaced byte";
  Decoder d(b);
  std::vector<bool> back;
  for (Decoder& item : d.GetCollection()) back.push_back(item.GetBool());
  EXPECT_EQ(back, flags);
}

TEST(PlixoCollections, SetAndDictionaryForms) {
  std::vector<std::pair<std::string, int32_t>> pairs{{"b", 2}, {"a", 1}, {"c", 3}};
  Encoder e;
  e.Add(pairs, [&](const auto& kv) { e.Add(kv.first).Add(kv.second); });
  e.Add(Longs{3, 1, 3}, [&](int64_t v) { e.Add(v); });
  Bytes b = *e.Encode();

  Decoder d(b);
  OrderedDictionary<std::string, int32_t> dict;
  d.GetCollection([&] { return *d.GetString(); }, [&] { return d.GetInt(); }, dict);
  std::vector<std::pair<std::string, int32_t>> got(dict.begin(), dict.end());
  EXPECT_EQ(got, pairs);
  OrderedSet<int64_t> set;
  d.GetCollection([&] { return d.GetLong(); }, set);
  EXPECT_EQ(std::vector<int64_t>(set.begin(), set.end()), (Longs{3, 1}));

  // A repeated key fails as the dictionary's add does.
  Encoder twice;
  twice.Add(Longs{4, 4}, [&](int64_t v) { twice.Add(v).Add(v); });
  Bytes t = *twice.Encode();
  Decoder dt(t);
  std::map<int64_t, int64_t> m;
  EXPECT_THROW(dt.GetCollection([&] { return dt.GetLong(); }, [&] { return dt.GetLong(); }, m),
               std::invalid_argument);
}

TEST(PlixoCollections, NullCheckedCollectionStartsAtTheLength) {
  Encoder e;
  e.Add(Longs{9}, [&](int64_t v) { e.Add(v); });
  Bytes b = *e.Encode();
  Decoder d(b);
  ASSERT_FALSE(d.CheckNull());
  Longs got;
  d.GetCollection([&] { return d.GetLong(); }, got, /*isNullChecked=*/true);
  EXPECT_EQ(got, Longs{9});
}

// ---- a reference writer of the layout, with length varints of any width --------------

struct Tree {
  int64_t value = 0;  // a leaf when children is empty and !isList
  bool isList = false;
  std::vector<Tree> children;
};

// varint(value) padded to `width` bytes (a longer form than needed is still read back).
Bytes WideVarint(uint64_t value, size_t width) {
  Bytes out;
  for (size_t i = 0; i < width; ++i) {
    uint8_t group = value & 0x7F;
    value >>= 7;
    out.push_back(i + 1 < width ? group | 0x80 : group);
  }
  return out;
}

// Writes the tree from the layout's definition: 00, varint(d) in `q` bytes, payload[k..],
// payload[0..k) with k = q - 1. `width(d)` picks q for each collection.
Bytes Reference(const Tree& t, const std::function<size_t(size_t)>& width) {
  if (!t.isList) return GetVarintBytes(t.value);
  Bytes payload;
  for (const auto& c : t.children) {
    Bytes part = Reference(c, width);
    payload.insert(payload.end(), part.begin(), part.end());
  }
  size_t q = width(payload.size());
  size_t k = q - 1;
  Bytes out{0x00};
  Bytes len = WideVarint(payload.size(), q);
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(k), payload.end());
  out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(k));
  return out;
}

void WriteTree(Encoder& e, const Tree& t) {
  if (!t.isList) {
    e.Add(t.value);
    return;
  }
  e.Add(t.children, [&](const Tree& c) { WriteTree(e, c); });
}

// Reads a tree of the expected shape and compares it.
void ReadTree(Decoder& d, const Tree& expect, const std::string& path) {
  if (!expect.isList) {
    EXPECT_EQ(d.GetLong(), expect.value) << path;
    return;
  }
  size_t i = 0;
  for (Decoder& item : d.GetCollection()) {
    if (i >= expect.children.size()) {
      ADD_FAILURE() << path << ": more items than written";
      return;
    }
    ReadTree(item, expect.children[i], path + "/" + std::to_string(i));
    ++i;
  }
  EXPECT_EQ(i, expect.children.size()) << path;
}

Tree RandomTree(std::mt19937_64& rng, int depth) {
  Tree t;
  t.isList = true;
  size_t n = rng() % (depth > 0 ? 6 : 40);
  for (size_t i = 0; i < n; ++i) {
    if (depth > 0 && rng() % 2) {
      t.children.push_back(RandomTree(rng, depth - 1));
    } else {
      Tree leaf;
      leaf.value = static_cast<int64_t>(rng()) >> (rng() % 64);
      t.children.push_back(leaf);
    }
  }
  return t;
}

TEST(PlixoCollections, EncoderMatchesTheReferenceLayout) {
  for (uint64_t seed : test::Seeds(4)) {
    test::PrintSeed("reference layout", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 50; ++round) {
      Tree t = RandomTree(rng, 4);
      Encoder e;
      WriteTree(e, t);
      Bytes ours = *e.Encode();
      Bytes ref = Reference(t, [](size_t d) { return VarintSize(d); });
      ASSERT_EQ(Hex(ours), Hex(ref)) << "round " << round;
      Decoder d(ours);
      ReadTree(d, t, "");
    }
  }
}

TEST(PlixoCollections, DisplacedBytesOfNestedCollectionsComeInWrittenOrder) {
  // Length varints wider than needed displace up to nine bytes, so inner collections of a
  // few bytes straddle the displaced run of the collections around them at every depth.
  for (uint64_t seed : test::Seeds(4)) {
    test::PrintSeed("wide lengths", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 200; ++round) {
      Tree t = RandomTree(rng, 4);
      Bytes b = Reference(t, [&](size_t d) {
        size_t canonical = VarintSize(d);
        size_t most = std::min<size_t>(MaxVarintLength, d + 1);  // k may not exceed d
        return most <= canonical ? canonical : canonical + rng() % (most - canonical + 1);
      });
      Decoder d(b);
      ReadTree(d, t, "round " + std::to_string(round));
      EXPECT_FALSE(d.GetDigit()) << "round " << round << ": bytes left over";
    }
  }
  // By hand: the outer list displaces four bytes, the header 00 84 00 of [1,2,3,4] and its
  // second item byte 04; its first item byte 02 is displaced to its own end.
  Bytes b = FromHex("00 8E 80 80 80 00  06 08 02  00 01 0A  00 02 02 04  00 84 00 04");
  Decoder d(b);
  LongLists all;
  for (Decoder& item : d.GetCollection()) {
    Longs inner;
    item.GetCollection([&] { return item.GetLong(); }, inner);
    all.push_back(inner);
  }
  EXPECT_EQ(all, (LongLists{{1, 2, 3, 4}, {5}, {1, 2}}));
  EXPECT_FALSE(d.GetDigit());
}

// ---- malformed input --------------------------------------------------------------------

TEST(PlixoCollections, MalformedInputRaisesInsteadOfLoopingOrOverreading) {
  struct Case {
    const char* name;
    const char* hex;
    std::function<void(Decoder&)> read;
  };
  auto longs = [](Decoder& d) {
    Longs v;
    d.GetCollection([&] { return d.GetLong(); }, v);
  };
  const Case cases[] = {
      {"length past the data", "00 05 02", longs},
      {"huge length", "00 FF FF FF FF FF FF FF FF FF 01 02", longs},
      {"item runs past the length", "00 01 80 01", longs},
      {"items overshoot the length", "00 02 02 80 01", longs},
      {"item that reads nothing", "00 02 02 04",
       [](Decoder& d) {
         Longs v;
         d.GetCollection([&] { return int64_t{0}; }, v);
       }},
      {"inner longer than outer", "00 03 00 05 02 04 06 08 0A",
       [](Decoder& d) { LongLists v = DecodeLists(d); }},
      {"more displaced bytes than items", "00 81 80 00 02", longs},
      {"varint of eleven bytes", "FF FF FF FF FF FF FF FF FF FF 01",
       [](Decoder& d) { d.GetLong(); }},
      {"byte array past the data", "00 FF FF FF FF 0F AA", [](Decoder& d) { d.GetByteArray(); }},
      {"text cut short", "00 05 61 62", [](Decoder& d) { d.GetString(); }},
      {"lazy range item reads nothing", "00 01 02",
       [](Decoder& d) {
         for (Decoder& item : d.GetCollection()) (void)item;
       }},
  };
  for (const auto& c : cases) {
    Bytes b = FromHex(c.hex);
    Decoder d(b);
    EXPECT_THROW(c.read(d), std::runtime_error) << c.name;
  }
}

TEST(PlixoCollections, EndOfDataReadsAsAbsent) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each ends before a value is complete; the readers give their empty values.
  const Case cases[] = {{"nothing", ""}, {"marker only", "00"}, {"cut length", "00 80"}};
  for (const auto& c : cases) {
    Bytes b = FromHex(c.hex);
    Decoder d(b);
    Longs v;
    d.GetCollection([&] { return d.GetLong(); }, v);
    EXPECT_TRUE(v.empty()) << c.name;
    EXPECT_EQ(d.GetLong(), 0) << c.name;
    EXPECT_FALSE(d.GetBool()) << c.name;
    EXPECT_FALSE(d.GetString()) << c.name;
    EXPECT_FALSE(d.GetByteArray()) << c.name;
    EXPECT_FALSE(d.GetInt_NULL()) << c.name;
    EXPECT_TRUE(d.CheckNull()) << c.name;
  }
  Bytes noBytes = FromHex("00 03");  // a byte array whose bytes are all missing
  Decoder d(noBytes);
  EXPECT_FALSE(d.GetByteArray());
}

// Reads whatever is there with a random mix of readers; used on damaged bytes.
void ReadAnything(Decoder& d, std::mt19937_64& rng, int depth) {
  for (int step = 0; step < 40; ++step) {
    switch (rng() % 16) {
      case 0:
        d.GetLong();
        break;
      case 1:
        d.GetUInt();
        break;
      case 2:
        d.GetBool();
        break;
      case 3:
        d.GetDouble();
        break;
      case 4:
        d.GetString();
        break;
      case 5:
        d.GetByteArray();
        break;
      case 6:
        d.GetDecimal();
        break;
      case 7:
        d.GetDateTime();
        break;
      case 8:
        d.GetGuid_NULL();
        break;
      case 9:
        d.GetLong_NULL();
        break;
      case 10:
        d.Read(rng() % 8);
        break;
      case 11:
        d.JSGetString();
        break;
      case 12:
        d.JSGetDouble();
        break;
      case 13:
        d.JSGetByteArray();
        break;
      case 14:
        d.JSGetDate();
        break;
      default:
        if (depth < 4)
          for (Decoder& item : d.GetCollection()) ReadAnything(item, rng, depth + 1);
        break;
    }
  }
}

TEST(PlixoCollections, DamagedAndRandomBytesReturnOrRaise) {
  for (uint64_t seed : test::Seeds(4)) {
    test::PrintSeed("decoder fuzz", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 400; ++round) {
      Bytes b;
      if (round % 4 == 0) {
        b.resize(rng() % 64);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
      } else {
        Tree t = RandomTree(rng, 3);
        Encoder e;
        WriteTree(e, t);
        b = *e.Encode();
        if (b.empty()) continue;
        if (round % 4 == 1)
          b.resize(rng() % b.size());
        else
          for (int f = 1 + rng() % 3; f > 0; --f) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      }
      Decoder d(b);
      std::mt19937_64 readRng(rng());
      try {
        ReadAnything(d, readRng, 0);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::Plixo
