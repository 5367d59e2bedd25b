/*
 * Pins the stored byte layouts of the text index against literal bytes: keys, word lists, bitmaps
 * and block values. Encoders and decoders are called directly, without a store. Absent or empty
 * values must decode to empty results, while damaged ones must raise std::runtime_error. Data
 * already on disk depends on these layouts, so an expectation that has to change here means a
 * changed format.
 */
#include "TextSearch/TextIndexFormat.h"

#include <gtest/gtest.h>

#include "TextSearch/WABI.h"
#include "Utils/Encoding/Compression.h"
#include "quarnel/BytesProcessing.h"

namespace F = quarnel::TextIndexFormat;
using quarnel::Bytes;
using quarnel::NBytes;

namespace {

// Lets tests build compressed input that the encoders would not produce.
Bytes Gzip(const Bytes& b) { return quarnel::Compression::GZip_Compress(b); }

TEST(TextIndexFormat, KeysAndValuesPinned) {
  EXPECT_EQ(F::ByteKey(F::KeyE2I), Bytes{0x01});
  EXPECT_EQ(F::ByteKey(F::KeyBlocks), Bytes{0x0A});
  EXPECT_EQ(F::ByteKey(F::KeyWords), Bytes{0x14});
  // Integers are big-endian with the sign bit flipped, so that negative numbers sort before
  // positive ones as bytes: 11 becomes 80 00 00 0B.
  EXPECT_EQ(F::IntKey(F::KeyCurrentBlock), (Bytes{0x80, 0, 0, 0x0B}));
  EXPECT_EQ(F::IntKey(F::KeyNumberInBlock), (Bytes{0x80, 0, 0, 0x0C}));
  EXPECT_EQ(F::SrchKey(1, F::SrchPending), (Bytes{0x80, 0, 0, 1, 1}));
  EXPECT_EQ(F::SrchKey(1, F::SrchIndexed), (Bytes{0x80, 0, 0, 1, 0}));
  // Word slots are written plain, without the flipped bit.
  EXPECT_EQ(F::WordSlotBytes({1, 1}), (Bytes{0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(F::TicksBytes(0), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(F::ParseDocumentId(Bytes{0x80, 0, 0, 9}), 9);
}

TEST(TextIndexFormat, WordListIsGzipOfBlankTerminatedWords) {
  // Given out of order on purpose: the words are stored sorted, each followed by a blank, the last
  // one too.
  const Bytes list = F::EncodeWordList({"beta", "alpha"});
  const NBytes text = quarnel::Compression::GZip_Decompress(list);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->begin(), text->end()), "alpha beta ");
  // An empty set is still a gzip stream, not an empty value.
  EXPECT_EQ(F::EncodeWordList({}), Gzip({}));
  EXPECT_EQ(F::DecodeWordList(list), (F::WordSet{"alpha", "beta"}));
  // Reading is more lenient than writing: repeated blanks are skipped and the last word needs none
  // after it.
  EXPECT_EQ(F::DecodeWordList(Gzip({' ', 'a', ' ', ' ', 'b'})), (F::WordSet{"a", "b"}));
  EXPECT_TRUE(F::DecodeWordList(std::nullopt).empty());
}

TEST(TextIndexFormat, BitmapsPinned) {
  quarnel::WABI one;
  one.Add(1, true);
  // After two header bytes, number n is bit n % 8 of byte n / 8: 1 gives 02 in the first byte, 9
  // gives 02 in the second.
  EXPECT_EQ(one.GetCompressedByteArray(), (Bytes{1, 0, 2}));
  quarnel::WABI nine;
  nine.Add(9, true);
  EXPECT_EQ(nine.GetCompressedByteArray(), (Bytes{1, 0, 0, 2}));
  nine.Add(9, false);
  EXPECT_EQ(nine.GetCompressedByteArray(), (Bytes{1, 0, 0, 0}));  // clearing keeps the byte
  // A bitmap that was never written to has no value at all, unlike one whose bits were cleared.
  EXPECT_EQ(quarnel::WABI().GetCompressedByteArray(), std::nullopt);
  // Readers gunzip a flagged bitmap.
  Bytes gz = Gzip({0x06});
  // The second header byte is 1 for gzip and 0 for plain bits; the decoder returns the bits
  // without the header.
  gz.insert(gz.begin(), {1, 1});
  EXPECT_EQ(F::DecodeStoredBitmap(gz), Bytes{0x06});
}

TEST(TextIndexFormat, BlockValuePinnedAndSized) {
  F::BlockDictionary d;
  d.Add(1, Bytes{1, 0, 2});
  const Bytes v = F::EncodeBlockValue(d, 0, 100000);
  ASSERT_EQ(v.size(), 100000u);
  const Bytes enc = *quarnel::Plixo::Encode_DICT_PROTO_UINT_BYTEARRAY(
      d, quarnel::Compression::eCompressionMethod::Gzip);
  // The length prefix L counts the compressed dictionary only, neither itself nor the zero
  // padding, so a reader knows where to stop.
  EXPECT_EQ(quarnel::BytesProcessing::To_Int32_BigEndian(quarnel::ByteSpan(v).first(4)),
            static_cast<int32_t>(enc.size()));
  EXPECT_TRUE(std::equal(enc.begin(), enc.end(), v.begin() + 4));
  EXPECT_TRUE(std::all_of(v.begin() + 4 + static_cast<long>(enc.size()), v.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(F::DecodeBlockValue(v), d);

  // 300 bytes of dictionary: a 100000-byte value starting 80 00 01 2C.
  EXPECT_EQ(F::BlockValueSize(300, 0, 100000), 100000u);
  EXPECT_EQ(quarnel::BytesProcessing::To_4_bytes_array_BigEndian(int32_t{300}),
            (Bytes{0x80, 0x00, 0x01, 0x2C}));
  // Needed are L + 4 = 100004 bytes, exactly the old size, so the value keeps its length.
  EXPECT_EQ(F::BlockValueSize(100000, 100004, 100000), 100004u);  // fits where it was
  EXPECT_EQ(F::BlockValueSize(100000, 100003, 100000), 200000u);  // outgrew it: twice L
  // Twice L would be 2, too short for the prefix and one byte, so 1 + 4 wins.
  EXPECT_EQ(F::BlockValueSize(1, 0, 0), 5u);                      // never shorter than needed

  EXPECT_TRUE(F::DecodeBlockValue(std::nullopt).empty());
  EXPECT_TRUE(F::DecodeBlockValue(Bytes{0x80, 0, 0, 0, 0xFF}).empty());  // L < 1
  // With the sign bit flipped back this length is -1, which also reads as empty.
  EXPECT_TRUE(F::DecodeBlockValue(Bytes{0x7F, 0xFF, 0xFF, 0xFF}).empty());
}

TEST(TextIndexFormat, DamageRaises) {
  F::BlockDictionary d;
  d.Add(7, Bytes{1, 0, 0xFF});
  Bytes good = F::EncodeBlockValue(d, 0, 0);
  const int32_t l = quarnel::BytesProcessing::To_Int32_BigEndian(quarnel::ByteSpan(good).first(4));

  struct Case {
    const char* name;
    Bytes value;
  };
  Bytes longL = good;
  // The claimed length is that of the whole value, four more than the bytes behind the prefix.
  auto lb = quarnel::BytesProcessing::To_4_bytes_array_BigEndian(static_cast<int32_t>(good.size()));
  std::copy(lb.begin(), lb.end(), longL.begin());
  Bytes flipped = good;
  flipped[4 + static_cast<size_t>(l) / 2] ^= 0x55;
  // Drops the last three bytes and lowers L to match, so the length check passes and the gzip
  // decoder has to notice.
  Bytes cutGzip(good.begin(), good.begin() + 4 + l - 3);
  auto lc = quarnel::BytesProcessing::To_4_bytes_array_BigEndian(static_cast<int32_t>(l - 3));
  std::copy(lc.begin(), lc.end(), cutGzip.begin());
  // Wraps hand-written dictionary bytes in a correct length and valid gzip, so that only the
  // dictionary parser can object.
  auto blockOf = [](const Bytes& plain) {
    Bytes gz = Gzip(plain);
    Bytes v = quarnel::BytesProcessing::To_4_bytes_array_BigEndian(static_cast<int32_t>(gz.size()));
    v.insert(v.end(), gz.begin(), gz.end());
    return v;
  };
  const Case cases[] = {
      {"L past the value", longL},
      {"gzip damaged", flipped},
      {"gzip cut", cutGzip},
      {"entry past its end", blockOf({1, 5, 1, 0})},
      {"number cut", blockOf({0x81})},
      {"number too large", blockOf({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0})},
      {"slot twice", blockOf({1, 0, 1, 0})},
      {"three bytes", Bytes{0x80, 0, 1}},
  };
  for (const auto& c : cases)
    EXPECT_THROW(F::DecodeBlockValue(c.value), std::runtime_error) << c.name;

  EXPECT_THROW(F::DecodeStoredBitmap(Bytes{1}), std::runtime_error);
  EXPECT_THROW(F::DecodeStoredBitmap(Bytes{1, 2, 0}), std::runtime_error);
  EXPECT_THROW(F::DecodeStoredBitmap(Bytes{1, 1, 0x1F, 0x8B, 0}), std::runtime_error);
  // A gzip bitmap inflating past the largest bitmap is refused, not inflated.
  Bytes bomb = Gzip(Bytes(F::MaxBitmapBytes + 1, 0));
  // Adds the header of a compressed bitmap; the content is one byte over the limit.
  bomb.insert(bomb.begin(), {1, 1});
  EXPECT_THROW(F::DecodeStoredBitmap(bomb), std::runtime_error);
  // The bytes are well formed, but document ids start at 1.
  EXPECT_THROW(F::ParseDocumentId(Bytes{0x80, 0, 0, 0}), std::runtime_error);
  EXPECT_THROW(F::ParseDocumentId(Bytes{0x80, 0, 1}), std::runtime_error);
  // A slot takes eight bytes; four are only half of one.
  EXPECT_THROW(F::ParseWordSlot(Bytes{0, 0, 0, 1}), std::runtime_error);
  EXPECT_THROW(F::DecodeWordList(Bytes{0x1F, 0x8B, 8}), std::runtime_error);
}

}  // namespace
