// Byte-exact forms of the record format, written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <variant>

#include "quarnel/BytesProcessing.h"
#include "Utils/Plixo/Decoder.h"
#include "Utils/Plixo/Encoder.h"
#include "support/engine/Seeds.h"

namespace quarnel::Plixo {
namespace {

// Takes a span without a null state, so callers unwrap the result of Encode first.
std::string Hex(ByteSpan b) { return BytesProcessing::ToBytesString(b); }

// Spaces are skipped, so the tables can separate bytes for reading; a lone last digit is ignored.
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

// One row of the table: write fills a fresh encoder, hex is the exact stream expected from it, and
// read takes the values back in the order they were written.
struct Golden {
  const char* name;
  std::function<void(Encoder&)> write;
  const char* hex;
  std::function<void(Decoder&)> read;  // checks the values and what follows them
};

// An object with a long and a text, read over an existing decoder after CheckNull.
struct Point : IEncoder {
  int64_t x = 0;
  std::optional<std::string> label;
  // With an existing encoder the fields go into its stream behind a marker byte; with null the new
  // encoder is a root and holds the fields alone. The order x, label is the format, and Read has
  // to follow it.
  Encoder PlixoEncoder(Encoder* existingEncoder) const override {
    Encoder e(existingEncoder);
    e.Add(x).Add(label);
    return e;
  }
  // CheckNull consumes the marker, 00 for an object that follows and 01 for null, so it must run
  // once before the fields. Skipping it would make GetLong read the marker as x.
  static std::optional<Point> Read(Decoder& d) {
    if (d.CheckNull()) return std::nullopt;
    Point p;
    p.x = d.GetLong();
    p.label = d.GetString();
    return p;
  }
};

// All sixteen bytes differ, so a swapped byte shows. In the stream the first three groups have
// their bytes reversed, 33 22 11 00 55 44 77 66, and the rest stay in text order.
const Guid kGuid = Guid::Parse("00112233-4455-6677-8899-aabbccddeeff");

// Signed numbers are zigzag coded, 2n for n >= 0 and -2n - 1 below, and then written as varints,
// seven bits a byte with the lowest first: 5 becomes 0A, 256 becomes 512 or 80 04, and -1 becomes
// 01. Unsigned numbers skip the zigzag step, so uint16 300 is AC 02.
std::vector<Golden> Cases() {
  using L = std::vector<int64_t>;
  // Marker bytes recur in the rows: 00 means a value follows, 01 means null, and for texts and
  // byte arrays 02 means empty. The stream stores no types, so a reader has to ask for the same
  // ones in the same order.
  return {
      {"long int long", [](Encoder& e) { e.Add(int64_t{5}).Add(int32_t{256}).Add(int64_t{-1}); },
       "0A 80 04 01",
       [](Decoder& d) {
         EXPECT_EQ(d.GetLong(), 5);
         EXPECT_EQ(d.GetInt(), 256);
         EXPECT_EQ(d.GetLong(), -1);
         EXPECT_EQ(d.GetLong(), 0);  // past the end
       }},
      {"varint 0", [](Encoder& e) { e.Add(uint64_t{0}); }, "00",
       [](Decoder& d) { EXPECT_EQ(d.GetULong(), 0u); }},
      {"varint 2^28-1", [](Encoder& e) { e.Add(uint32_t{(1u << 28) - 1}); }, "FF FF FF 7F",
       [](Decoder& d) { EXPECT_EQ(d.GetUInt(), (1u << 28) - 1); }},
      {"varint 2^28", [](Encoder& e) { e.Add(uint32_t{1u << 28}); }, "80 80 80 80 01",
       [](Decoder& d) { EXPECT_EQ(d.GetUInt(), 1u << 28); }},
      {"ulong max", [](Encoder& e) { e.Add(std::numeric_limits<uint64_t>::max()); },
       "FF FF FF FF FF FF FF FF FF 01",
       [](Decoder& d) { EXPECT_EQ(d.GetULong(), std::numeric_limits<uint64_t>::max()); }},
      {"int min", [](Encoder& e) { e.Add(std::numeric_limits<int32_t>::min()); }, "FF FF FF FF 0F",
       [](Decoder& d) { EXPECT_EQ(d.GetInt(), std::numeric_limits<int32_t>::min()); }},
      {"int max", [](Encoder& e) { e.Add(std::numeric_limits<int32_t>::max()); }, "FE FF FF FF 0F",
       [](Decoder& d) { EXPECT_EQ(d.GetInt(), std::numeric_limits<int32_t>::max()); }},
      {"long min", [](Encoder& e) { e.Add(std::numeric_limits<int64_t>::min()); },
       "FF FF FF FF FF FF FF FF FF 01",
       [](Decoder& d) { EXPECT_EQ(d.GetLong(), std::numeric_limits<int64_t>::min()); }},
      {"long max", [](Encoder& e) { e.Add(std::numeric_limits<int64_t>::max()); },
       "FE FF FF FF FF FF FF FF FF 01",
       [](Decoder& d) { EXPECT_EQ(d.GetLong(), std::numeric_limits<int64_t>::max()); }},
      {"short -300", [](Encoder& e) { e.Add(int16_t{-300}); }, "D7 04",
       [](Decoder& d) { EXPECT_EQ(d.GetShort(), -300); }},
      {"short min", [](Encoder& e) { e.Add(std::numeric_limits<int16_t>::min()); }, "FF FF 03",
       [](Decoder& d) { EXPECT_EQ(d.GetShort(), std::numeric_limits<int16_t>::min()); }},
      {"ushort 300 plain and optional",
       [](Encoder& e) { e.Add(uint16_t{300}).Add(std::optional<uint16_t>(300)); }, "AC 02 00 AC 02",
       [](Decoder& d) {
         // The plain number has no marker, while the optional one is the same AC 02 behind 00.
         EXPECT_EQ(d.GetUShort(), 300);
         EXPECT_EQ(d.GetUShort_NULL(), std::optional<uint16_t>(300));
       }},
      {"ushort max", [](Encoder& e) { e.Add(uint16_t{0xFFFF}); }, "FF FF 03",
       [](Decoder& d) { EXPECT_EQ(d.GetUShort(), 0xFFFF); }},
      {"byte sbyte bool",
       [](Encoder& e) { e.Add(uint8_t{0xFE}).Add(int8_t{-2}).Add(true).Add(false); }, "FE FE 01 00",
       [](Decoder& d) {
         // Bytes are stored raw: 0xFE and -2 give the same FE, and only the getter tells them
         // apart. As a varint 0xFE would need two bytes.
         EXPECT_EQ(d.GetByte(), 0xFE);
         EXPECT_EQ(d.GetSByte(), -2);
         EXPECT_TRUE(d.GetBool());
         EXPECT_FALSE(d.GetBool());
         EXPECT_FALSE(d.GetBool());  // past the end
       }},
      {"float 1.0", [](Encoder& e) { e.Add(1.0f); }, "80 80 80 FC 03",
       [](Decoder& d) { EXPECT_EQ(d.GetFloat(), 1.0f); }},
      {"double 1.0 and -2.5", [](Encoder& e) { e.Add(1.0).Add(-2.5); },
       "80 80 80 80 80 80 80 F8 3F 80 80 80 80 80 80 80 82 C0 01",
       [](Decoder& d) {
         // The bit pattern is written as an unsigned varint. 1.0 is 0x3FF0000000000000, whose zero
         // low bits give seven 80 bytes before F8 3F; -2.5 has the sign bit set and so needs a
         // tenth byte.
         EXPECT_EQ(d.GetDouble(), 1.0);
         EXPECT_EQ(d.GetDouble(), -2.5);
       }},
      {"decimal 1.5 and -1.5",
       [](Encoder& e) { e.Add(Decimal::Parse("1.5")).Add(Decimal::Parse("-1.5")); },
       "1E 00 00 80 80 08 1E 00 00 FF FF F7 FF 0F",
       [](Decoder& d) {
         // A decimal is four signed varints: the low, middle and high mantissa words, then flags
         // with the scale from bit 16 and the sign in bit 31. For 1.5 the mantissa 15 gives 1E and
         // the flags 0x10000 give 80 80 08. With the largest mantissa each word is -1, hence 01
         // three times.
         Decimal a = d.GetDecimal();
         EXPECT_EQ(a.ToString(), "1.5");
         EXPECT_EQ(d.GetDecimal().ToString(), "-1.5");
       }},
      {"decimal max mantissa",
       [](Encoder& e) { e.Add(Decimal::Parse("79228162514264337593543950335")); }, "01 01 01 00",
       [](Decoder& d) { EXPECT_EQ(d.GetDecimal().ToString(), "79228162514264337593543950335"); }},
      {"date-time", [](Encoder& e) { e.Add(DateTime(DateTime::MaxTicks, DateTime::Kind::Utc)); },
       "FE FF B9 C3 BE 9D 94 CA 57",
       [](Decoder& d) {
         // Ticks are stored as a signed varint, so even the largest value is doubled first and
         // ends up nine bytes long.
         DateTime t = d.GetDateTime();
         EXPECT_EQ(t.Ticks(), DateTime::MaxTicks);
         EXPECT_EQ(t.GetKind(), DateTime::Kind::Unspecified);  // the kind is not stored
         EXPECT_EQ(d.GetDateTime().Ticks(), 0);                // past the end
       }},
      {"texts", [](Encoder& e) { e.Add("abc").Add("").Add(std::optional<std::string>()); },
       "00 03 61 62 63 02 01",
       [](Decoder& d) {
         // "abc" is marker, byte length and text; the empty text is the single byte 02 and null
         // the single byte 01, neither with a length.
         EXPECT_EQ(d.GetString(), "abc");
         EXPECT_EQ(d.GetString(), "");
         EXPECT_EQ(d.GetString(), std::nullopt);
         EXPECT_EQ(d.GetString(), std::nullopt);  // past the end
       }},
      {"text in UTF-8", [](Encoder& e) { e.Add("\xC3\xA9"); }, "00 02 C3 A9",
       [](Decoder& d) { EXPECT_EQ(d.GetString(), "\xC3\xA9"); }},
      {"byte arrays",
       [](Encoder& e) {
         e.Add(Bytes{0xAA, 0xBB}).Add(Bytes{}).Add(NBytes());
       },
       "00 02 AA BB 02 01",
       [](Decoder& d) {
         EXPECT_EQ(d.GetByteArray(), (Bytes{0xAA, 0xBB}));
         EXPECT_EQ(d.GetByteArray(), Bytes{});
         EXPECT_EQ(d.GetByteArray(), std::nullopt);
       }},
      {"characters",
       [](Encoder& e) { e.Add(u'A').Add(char16_t{0xE9}).Add(std::optional<char16_t>()); },
       "00 01 41 00 02 C3 A9 01",
       [](Decoder& d) {
         // A character is stored as a one-character text, so its length varies with its UTF-8
         // form: one byte for A, two for U+00E9.
         EXPECT_EQ(d.GetChar(), u'A');
         EXPECT_EQ(d.GetChar(), char16_t{0xE9});
         EXPECT_EQ(d.GetChar_NULL(), std::nullopt);
       }},
      {"lone surrogate character", [](Encoder& e) { e.Add(char16_t{0xD800}); }, "00 03 EF BF BD",
       [](Decoder& d) { EXPECT_EQ(d.GetChar(), char16_t{0xFFFD}); }},
      {"guid and optional guid",
       [](Encoder& e) { e.Add(kGuid).Add(std::optional<Guid>(kGuid)).Add(std::optional<Guid>()); },
       "00 10 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF "
       "00 10 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF 01",
       [](Decoder& d) {
         // A guid is stored like a byte array of length 0x10. The optional form adds no second
         // marker, so plain and optional guids have identical bytes.
         EXPECT_EQ(d.GetGuid(), kGuid);
         EXPECT_EQ(d.GetGuid_NULL(), kGuid);
         EXPECT_EQ(d.GetGuid_NULL(), std::nullopt);
       }},
      {"optional int",
       [](Encoder& e) { e.Add(std::optional<int32_t>()).Add(std::optional<int32_t>(7)); },
       "01 00 0E",
       [](Decoder& d) {
         // Null is 01 alone; 7 is the marker 00 and then its zigzag form 0E.
         EXPECT_EQ(d.GetInt_NULL(), std::nullopt);
         EXPECT_EQ(d.GetInt_NULL(), 7);
         EXPECT_EQ(d.GetInt_NULL(), std::nullopt);  // past the end
       }},
      {"optional others",
       [](Encoder& e) {
         e.Add(std::optional<bool>(true))
             .Add(std::optional<double>())
             .Add(std::optional<DateTime>(DateTime(1)));
       },
       "00 01 01 00 02",
       [](Decoder& d) {
         EXPECT_EQ(d.GetBool_NULL(), true);
         EXPECT_EQ(d.GetDouble_NULL(), std::nullopt);
         EXPECT_EQ(d.GetDateTime_NULL()->Ticks(), 1);
       }},
      {"collection 1 2 3",
       [](Encoder& e) {
         // The callback writes each item into the same encoder, between the collection's opening
         // and its end. The 03 after the marker is the length of the items in bytes.
         e.Add(L{1, 2, 3}, [&](int64_t v) { e.Add(v); }).Add(int64_t{-1});
       },
       "00 03 02 04 06 01",
       [](Decoder& d) {
         L got;
         d.GetCollection([&] { return d.GetLong(); }, got);
         EXPECT_EQ(got, (L{1, 2, 3}));
         // Reading -1 correctly shows that GetCollection stopped exactly at the end of its items.
         EXPECT_EQ(d.GetLong(), -1);
       }},
      {"empty and null collections",
       [](Encoder& e) {
         // An empty collection is marker 00 and length 00; a null one is 01 alone.
         e.Add(L{}, [&](int64_t v) { e.Add(v); });
         e.Add(static_cast<const L*>(nullptr), [&](int64_t v) { e.Add(v); });
         e.Add(int32_t{1});
       },
       "00 00 01 02",
       [](Decoder& d) {
         L got;
         // Both calls add nothing to got, so a reader cannot tell null from empty here. The int
         // after them shows that two bytes and then one were consumed.
         d.GetCollection([&] { return d.GetLong(); }, got);
         d.GetCollection([&] { return d.GetLong(); }, got);
         EXPECT_TRUE(got.empty());
         EXPECT_EQ(d.GetInt(), 1);
       }},
      {"null items of a collection",
       [](Encoder& e) {
         // Two items take three bytes, 00 0A and 01, which shows that the stored 03 is a byte
         // length and not an item count.
         std::vector<std::optional<int32_t>> items{5, std::nullopt};
         e.Add(items, [&](const std::optional<int32_t>& v) { e.Add(v); });
       },
       "00 03 00 0A 01",
       [](Decoder& d) {
         std::vector<std::optional<int32_t>> got;
         d.GetCollection([&] { return d.GetInt_NULL(); }, got);
         EXPECT_EQ(got, (std::vector<std::optional<int32_t>>{5, std::nullopt}));
       }},
      {"nested object and null object",
       [](Encoder& e) {
         // The object is 00, then x = -2 as 03, then the text 00 01 70. The null object is a
         // single 01, and the last 01 is the bool.
         Point p;
         p.x = -2;
         p.label = "p";
         e.Add(p).Add(static_cast<const IEncoder*>(nullptr)).Add(true);
       },
       "00 03 00 01 70 01 01",
       [](Decoder& d) {
         auto p = Point::Read(d);
         ASSERT_TRUE(p);
         EXPECT_EQ(p->x, -2);
         EXPECT_EQ(p->label, "p");
         EXPECT_FALSE(Point::Read(d));
         // The bool comes out right only if reading the null object consumed exactly one byte.
         EXPECT_TRUE(d.GetBool());
       }},
  };
}

// The decoder is given the encoder's own bytes, not the table's, so a row with a wrong byte form
// may fail at the hex check and still read back correctly.
TEST(PlixoGolden, EveryFormWritesItsBytesAndReadsBack) {
  for (const auto& c : Cases()) {
    Encoder e;
    c.write(e);
    NBytes bytes = e.Encode();
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_EQ(Hex(*bytes), Hex(FromHex(c.hex))) << c.name;
    Decoder d(*bytes);
    c.read(d);
  }
}

TEST(PlixoGolden, RootEncoderFromAnObject) {
  Point p;
  p.x = 1;
  // Marker 00, x = 1 as 02, and 01 for the label, which is null.
  EXPECT_EQ(Hex(*Encoder(&p).Encode()), "000201");
  EXPECT_EQ(Hex(*Encoder(static_cast<const IEncoder*>(nullptr)).Encode()), "01");
  // Without an existing encoder the object's own encoder is the root: fields only.
  EXPECT_EQ(Hex(*p.PlixoEncoder(nullptr).Encode()), "0201");
  // A nested encoder hands out no bytes of its own.
  Encoder root;
  // Creating the nested encoder already writes the marker 00 into the root, which is why the root
  // holds 00 although no field was added.
  Encoder nested(&root);
  EXPECT_TRUE(nested.ExternalEncoderExists());
  EXPECT_FALSE(nested.Encode());
  EXPECT_EQ(Hex(*root.Encode()), "00");
  EXPECT_THROW(root.Add(1), std::runtime_error);  // closed
}

// The collection's byte length d comes first, but its varint grows with d. When it needs more than
// one byte, the extra length bytes take the place of the first item bytes, which move to the end.
// For 64 items d is 128: the stream is 00, 80 01, then the items from their second byte on, and
// last the displaced D0.
TEST(PlixoGolden, LongCollectionsMoveTheirFirstBytesToTheEnd) {
  struct Case {
    size_t count;
    // One marker byte, the length varint and d item bytes: 1 + 2 + 200 = 203 for 100 items.
    size_t size;
    const char* head;
    const char* tail;
  };
  const Case cases[] = {
      {63, 128, "007E", "D00F"},  // d = 126: one length byte
      {64, 131, "008001", "D0"},  // d = 128: two length bytes, one displaced
      {100, 203, "00C801", "D0"},
      {10000, 20004, "00A09C01", "D00F"},  // three length bytes, two displaced
  };
  for (const auto& c : cases) {
    // 1000 is zigzag 2000, stored as D0 0F, so each item takes two bytes and d is twice the count.
    // With two displaced bytes the tail is D0 0F again, the same as with none; the head and the
    // size tell those cases apart.
    std::vector<int64_t> items(c.count, 1000);
    Encoder e;
    e.Add(items, [&](int64_t v) { e.Add(v); });
    Bytes b = *e.Encode();
    ASSERT_EQ(b.size(), c.size) << c.count;
    std::string hex = Hex(b);
    EXPECT_EQ(hex.substr(0, strlen(c.head)), c.head) << c.count;
    EXPECT_EQ(hex.substr(hex.size() - strlen(c.tail)), c.tail) << c.count;
    Decoder d(b);
    std::vector<int64_t> back;
    d.GetCollection([&] { return d.GetLong(); }, back);
    // The displaced bytes belong to the first item, so this comparison fails if the decoder does
    // not fetch them from the end before the rest.
    EXPECT_EQ(back, items);
    EXPECT_EQ(d.GetLong(), 0);
    EXPECT_FALSE(d.GetDigit());  // the decoder stands after the last byte
  }
}

// The int64_t overload applies zigzag itself, so -300 becomes 599 and then D7 04, while the
// unsigned overloads write the number as it is.
TEST(PlixoGolden, StaticVarintRoutines) {
  EXPECT_EQ(Hex(GetVarintBytes(uint64_t{300})), "AC02");
  EXPECT_EQ(Hex(GetVarintBytes(uint32_t{0})), "00");
  EXPECT_EQ(Hex(GetVarintBytes(int64_t{-300})), "D704");
  EXPECT_EQ(EncodeZigZag(-1, 32), 1u);
  // The smallest 32-bit value maps to the largest unsigned one: -2n - 1 with n = -2147483648 is
  // 4294967295.
  EXPECT_EQ(EncodeZigZag(-2147483648LL, 32), 4294967295u);
  EXPECT_EQ(DecodeZigZag(3), -2);
  EXPECT_EQ(ToTarget(FromHex("FF FF FF FF 0F"), 32), 4294967295u);
  EXPECT_EQ(ToUInt32(FromHex("80 80 80 80 01")), 1u << 28);
  EXPECT_EQ(ToTarget(FromHex("AC 02 FF"), 32), 300u);  // stops at the first final byte
  struct Bad {
    const char* hex;
    int bits;
    const char* message;
  };
  // Five bytes can carry 32 bits and ten can carry 64, so a sixth or an eleventh is too many. Data
  // that ends before a byte without the continuation bit, empty data included, gives the other
  // message.
  const Bad bad[] = {{"80 80 80 80 80 01", 32, "Byte array is too large."},
                     {"80 80", 32, "Cannot decode varint from byte array."},
                     {"", 32, "Cannot decode varint from byte array."},
                     {"FF FF FF FF FF FF FF FF FF FF 01", 64, "Byte array is too large."}};
  for (const auto& c : bad) {
    try {
      ToTarget(FromHex(c.hex), c.bits);
      ADD_FAILURE() << c.hex;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.hex;
    }
  }
}

// These inputs can be parsed as varints and lengths but hold values their type refuses, so the
// check happens in the getter and raises instead of returning a changed value.
TEST(PlixoGolden, InvalidStoredValuesRaise) {
  struct Case {
    const char* name;
    const char* hex;
    std::function<void(Decoder&)> read;
  };
  // As ticks, 01 is zigzag for -1, and the upper case is MaxTicks + 1, whose doubled value turns
  // FE FF B9 into 80 80 BA. The marker 01 raises for a plain guid, though the optional getter
  // returns null for it.
  const Case cases[] = {
      {"ticks below range", "01", [](Decoder& d) { d.GetDateTime(); }},
      {"ticks above range", "80 80 BA C3 BE 9D 94 CA 57", [](Decoder& d) { d.GetDateTime(); }},
      {"decimal scale 29", "00 00 00 80 80 0E", [](Decoder& d) { d.GetDecimal(); }},
      {"decimal stray flag bit", "00 00 00 02", [](Decoder& d) { d.GetDecimal(); }},
      {"guid of 15 bytes", "00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       [](Decoder& d) { d.GetGuid(); }},
      {"guid of null", "01", [](Decoder& d) { d.GetGuid(); }},
      {"optional guid of 2 bytes", "00 02 01 02", [](Decoder& d) { d.GetGuid_NULL(); }},
  };
  for (const auto& c : cases) {
    Bytes b = FromHex(c.hex);
    Decoder d(b);
    // Any exception type is accepted, so only the refusal is fixed here and not its kind.
    EXPECT_ANY_THROW(c.read(d)) << c.name;
  }
  // With no data at all the getters return the zero value, in contrast to the stored but invalid
  // values above.
  Bytes zero;
  Decoder end(zero);
  EXPECT_EQ(end.GetDecimal(), Decimal());  // the end of the data is 0, not an error
  EXPECT_EQ(end.GetChar(), 0);
}

// Records of random values of every type, boundaries mixed in, against the values kept.
using Value = std::variant<int64_t, int32_t, int16_t, uint64_t, uint32_t, uint16_t, uint8_t, int8_t,
                           bool, float, double, Decimal, DateTime, Guid, char16_t,
                           std::optional<std::string>, NBytes, std::optional<int64_t>,
                           std::optional<uint32_t>, std::optional<double>, std::optional<Guid>,
                           std::optional<DateTime>, std::optional<Decimal>, std::optional<bool>>;

// Chooses a generator by type. Branch order matters: char16_t is an integral type and has to come
// before that branch, and optional text and NBytes come before the last branch, which would
// otherwise call Pick for element types that have no generator.
template <class T>
T Pick(std::mt19937_64& rng) {
  if constexpr (std::is_same_v<T, char16_t>) {
    // A lone surrogate has no UTF-8 form (it is stored as U+FFFD): not a round trip.
    return static_cast<char16_t>(rng() % 2 ? rng() % 0xD800 : 0xE000 + rng() % 0x2000);
  } else if constexpr (std::is_integral_v<T>) {
    // The limits come up half of the time, as these are the longest varints. The shifted case
    // spreads the rest over all bit widths; for narrow types the cast keeps the low bits.
    switch (rng() % 4) {
      case 0:
        return std::numeric_limits<T>::min();
      case 1:
        return std::numeric_limits<T>::max();
      case 2:
        return static_cast<T>(rng() % 3);
      default:
        return static_cast<T>(rng() >> (rng() % 64));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    // NaN is left out because it differs from itself and would fail Same. Negative zero equals
    // zero, so a lost sign would go unnoticed for these types.
    const T special[] = {T(0), -T(0), std::numeric_limits<T>::infinity(),
                         std::numeric_limits<T>::max(), std::numeric_limits<T>::denorm_min()};
    // Dividing by 7 gives values that are mostly not whole, so the low bits of the pattern are
    // filled and the varints get long.
    return rng() % 2 ? special[rng() % 5] : static_cast<T>(static_cast<int64_t>(rng())) / T(7);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    __extension__ typedef unsigned __int128 U;
    // Two draws fill 128 bits and the mask cuts them to the mantissa's range; the shift by up to
    // 96 then adds short mantissas, zero among them. Scales run from 0 to 28.
    U m = ((U(rng()) << 64) | rng()) & Decimal::MaxMantissa;
    return Decimal::FromParts(m >> (rng() % 97), static_cast<uint8_t>(rng() % 29), rng() % 2);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    // The + 1 makes MaxTicks itself a possible result.
    return DateTime(static_cast<int64_t>(rng() % (DateTime::MaxTicks + 1)));
  } else if constexpr (std::is_same_v<T, Guid>) {
    Bytes b(16);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return Guid(b);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (rng() % 4 == 0) return std::nullopt;
    const char* texts[] = {"", "a", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "line\nfeed"};
    // Up to 299 added letters take the byte length past 127, where its varint grows to two bytes.
    return std::string(texts[rng() % 5]) + std::string(rng() % 300, 'z');
  } else if constexpr (std::is_same_v<T, NBytes>) {
    if (rng() % 4 == 0) return std::nullopt;
    Bytes b(rng() % 3 == 0 ? 0 : rng() % 200);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  } else {  // optionals of plain types
    // A third of the draws are null; the others come from the generator of the contained type, so
    // limits occur inside optionals too.
    if (rng() % 3 == 0) return std::nullopt;
    return Pick<typename T::value_type>(rng);
  }
}

// Ties each alternative of Value to its getter. The choice is made at compile time because the
// getters return different types. The final else is meant for std::optional<bool>, so a type added
// to Value needs its own branch here, or it would be read as an optional bool.
template <class T>
T ReadAs(Decoder& d) {
  if constexpr (std::is_same_v<T, int64_t>)
    return d.GetLong();
  else if constexpr (std::is_same_v<T, int32_t>)
    return d.GetInt();
  else if constexpr (std::is_same_v<T, int16_t>)
    return d.GetShort();
  else if constexpr (std::is_same_v<T, uint64_t>)
    return d.GetULong();
  else if constexpr (std::is_same_v<T, uint32_t>)
    return d.GetUInt();
  else if constexpr (std::is_same_v<T, uint16_t>)
    return d.GetUShort();
  else if constexpr (std::is_same_v<T, uint8_t>)
    return d.GetByte();
  else if constexpr (std::is_same_v<T, int8_t>)
    return d.GetSByte();
  else if constexpr (std::is_same_v<T, bool>)
    return d.GetBool();
  else if constexpr (std::is_same_v<T, float>)
    return d.GetFloat();
  else if constexpr (std::is_same_v<T, double>)
    return d.GetDouble();
  else if constexpr (std::is_same_v<T, Decimal>)
    return d.GetDecimal();
  else if constexpr (std::is_same_v<T, DateTime>)
    return d.GetDateTime();
  else if constexpr (std::is_same_v<T, Guid>)
    return d.GetGuid();
  else if constexpr (std::is_same_v<T, char16_t>)
    return d.GetChar();
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return d.GetString();
  else if constexpr (std::is_same_v<T, NBytes>)
    return d.GetByteArray();
  else if constexpr (std::is_same_v<T, std::optional<int64_t>>)
    return d.GetLong_NULL();
  else if constexpr (std::is_same_v<T, std::optional<uint32_t>>)
    return d.GetUInt_NULL();
  else if constexpr (std::is_same_v<T, std::optional<double>>)
    return d.GetDouble_NULL();
  else if constexpr (std::is_same_v<T, std::optional<Guid>>)
    return d.GetGuid_NULL();
  else if constexpr (std::is_same_v<T, std::optional<DateTime>>)
    return d.GetDateTime_NULL();
  else if constexpr (std::is_same_v<T, std::optional<Decimal>>)
    return d.GetDecimal_NULL();
  else
    return d.GetBool_NULL();
}

// Same value and, for decimals, the same representation (1.50 stays 1.50).
template <class T>
bool Same(const T& a, const T& b) {
  // 1.50 has mantissa 150 and scale 2, while 1.5 has 15 and 1, so the parts are compared rather
  // than the values. Optional decimals need their own branch because the optional's == would use
  // the decimal's ==; !a keeps two nulls from being dereferenced.
  if constexpr (std::is_same_v<T, Decimal>)
    return a.Mantissa() == b.Mantissa() && a.Scale() == b.Scale() &&
           a.IsNegative() == b.IsNegative();
  else if constexpr (std::is_same_v<T, std::optional<Decimal>>)
    return a.has_value() == b.has_value() && (!a || Same(*a, *b));
  else
    return a == b;
}

template <size_t I = 0>
Value PickValue(std::mt19937_64& rng, size_t which) {
  // Ends the recursion at the last alternative, which is also the result for an index beyond the
  // end; callers take the remainder by the variant's size.
  if constexpr (I + 1 < std::variant_size_v<Value>) {
    if (which != I) return PickValue<I + 1>(rng, which);
  }
  return Value(std::in_place_index<I>, Pick<std::variant_alternative_t<I, Value>>(rng));
}

// A seed fully determines the generator's sequence, so the printed seed can be used to repeat a
// failing run.
TEST(PlixoGolden, RandomRecordsOfEveryTypeRoundTrip) {
  for (uint64_t seed : test::Seeds(4)) {
    test::PrintSeed("typed records", seed);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 100; ++round) {
      std::vector<Value> record;
      for (size_t n = rng() % 30; n > 0; --n)
        record.push_back(PickValue(rng, rng() % std::variant_size_v<Value>));
      Encoder e;
      // The visitor passes the value with its exact type, which selects the matching Add overload.
      for (const auto& v : record) std::visit([&](const auto& x) { e.Add(x); }, v);
      Bytes b = *e.Encode();
      Decoder d(b);
      for (size_t i = 0; i < record.size(); ++i) {
        // The type to read is taken from the record that was kept, since the bytes do not say it.
        // One misread value shifts the position for all that follow, so the first failure in a
        // round is the telling one.
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              T back = ReadAs<T>(d);
              EXPECT_TRUE(Same(back, x))
                  << "round " << round << " value " << i << " type index " << record[i].index();
            },
            record[i]);
      }
      // No byte may be left over. This catches a last value that was read back correctly but not
      // consumed in full.
      EXPECT_FALSE(d.GetDigit()) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quarnel::Plixo
