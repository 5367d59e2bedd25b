/*
 * Converts the records of a text-indexed table to bytes and back: ids, counters and word slots as
 * fixed-width big-endian numbers, word lists as gzipped text, and blocks of word bitmaps as a
 * gzipped dictionary behind a length field. The number, bitmap and block readers check lengths
 * before using them and end in Damaged, so a caller gets a whole value or an exception. No state
 * is kept between calls. A block is read with DecodeBlockValue, changed by the caller and written
 * with EncodeBlockValue, which needs the replaced value's length to choose the new size.
 */
#include "TextSearch/TextIndexFormat.h"

#include <stdexcept>

#include "Utils/Encoding/Compression.h"
#include "Utils/Plixo/PlixoFormat.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel::TextIndexFormat {

namespace {

// Being [[noreturn]], it lets ReadVarint32 end on this call without a return value.
[[noreturn]] void Damaged(const std::string& what) {
  throw std::runtime_error("Quarnel.TextSearch: damaged " + what);
}

}  // namespace

Bytes ByteKey(uint8_t key) { return Bytes{key}; }
Bytes IntKey(int32_t key) { return BytesProcessing::To_4_bytes_array_BigEndian(key); }

// Inverting the top bit makes byte order equal numeric order, so the greatest i2e key is the
// highest id; InsertDocumentText numbers new documents from it.
Bytes DocumentIdBytes(int32_t id) { return BytesProcessing::To_4_bytes_array_BigEndian(id); }

int32_t ParseDocumentId(ByteSpan bytes) {
  if (bytes.size() != 4) Damaged("document id (length " + std::to_string(bytes.size()) + ")");
  const int32_t id = BytesProcessing::To_Int32_BigEndian(bytes);
  if (id < 1) Damaged("document id " + std::to_string(id));
  return id;
}

// The form comes last, so both lists of one document are neighbours: id 5 has 80 00 00 05 00
// indexed and 80 00 00 05 01 pending.
Bytes SrchKey(int32_t id, uint8_t form) {
  Bytes key = DocumentIdBytes(id);
  key.push_back(form);
  return key;
}

Bytes WordSlotBytes(WordSlot s) {
  return BytesProcessing::Concat(U32Bytes(s.block), U32Bytes(s.slot));
}

WordSlot ParseWordSlot(ByteSpan bytes) {
  if (bytes.size() != 8) Damaged("word slot (length " + std::to_string(bytes.size()) + ")");
  return {BytesProcessing::To_UInt32_BigEndian(bytes.first(4)),
          BytesProcessing::To_UInt32_BigEndian(bytes.subspan(4))};
}

Bytes U32Bytes(uint32_t v) { return BytesProcessing::To_4_bytes_array_BigEndian(v); }

uint32_t ParseU32(ByteSpan bytes) {
  if (bytes.size() != 4) Damaged("counter (length " + std::to_string(bytes.size()) + ")");
  return BytesProcessing::To_UInt32_BigEndian(bytes);
}

Bytes TicksBytes(int64_t ticks) { return BytesProcessing::To_8_bytes_array_BigEndian(ticks); }

// Takes seven bits per byte, lowest group first, while the high bit is set: AC 02 gives 0x2C + (2
// << 7) = 300. On return `pos` stands on the byte after the number.
uint32_t ReadVarint32(ByteSpan bytes, size_t& pos, const char* what) {
  uint64_t value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (pos >= bytes.size()) Damaged(std::string(what) + " (cut inside a number)");
    const uint8_t b = bytes[pos++];
    value |= uint64_t{static_cast<uint8_t>(b & 0x7F)} << shift;
    if ((b & 0x80) == 0) {
      // Five groups can carry 35 bits, so a fifth byte may push the value past 32; leaving the
      // loop leads to the raise below.
      if (value > 0xFFFFFFFFu) break;
      return static_cast<uint32_t>(value);
    }
  }
  Damaged(std::string(what) + " (number too large)");
}

// ---- word lists ------------------------------------------------------------------------

Bytes EncodeWordList(const WordSet& words) {
  std::string text;
  for (const auto& w : words) {
    text += w;
    text += ' ';
  }
  return Compression::GZip_Compress(
      ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string WordListText(const NBytes& value) {
  if (!value || value->empty()) return {};
  NBytes text = Compression::GZip_Decompress(*value);
  if (!text) return {};
  return std::string(text->begin(), text->end());
}

WordSet DecodeWordList(const NBytes& value) {
  WordSet out;
  const std::string text = WordListText(value);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    // Skips the empty pieces that doubled blanks would give; a last word without its closing blank
    // is still taken.
    if (end > start) out.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// ---- bitmaps ---------------------------------------------------------------------------

Bytes DecodeStoredBitmap(ByteSpan stored) {
  if (stored.empty()) return {};
  if (stored.size() < 2) Damaged("bitmap (one byte)");
  const ByteSpan body = stored.subspan(2);
  if (stored[1] == BitmapPlain) {
    if (body.size() > MaxBitmapBytes) Damaged("bitmap (too long)");
    return Bytes(body.begin(), body.end());
  }
  if (stored[1] != BitmapGzip)
    Damaged("bitmap (compression flag " + std::to_string(stored[1]) + ")");
  if (body.empty()) return {};
  NBytes plain;
  try {
    // The limit stops a small stream from inflating without bound, and a gzip failure is raised
    // again as damage to the bitmap.
    plain = Compression::GZip_Decompress(body, MaxBitmapBytes);
  } catch (const std::exception& e) {
    Damaged(std::string("bitmap (") + e.what() + ")");
  }
  return plain ? std::move(*plain) : Bytes{};
}

NBytes EncodeStoredBitmap(ByteSpan bitmap) {
  if (bitmap.empty()) return std::nullopt;
  Bytes out;
  out.reserve(bitmap.size() + 2);
  out.push_back(BitmapProtocol);
  out.push_back(BitmapPlain);
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  return out;
}

// ---- block values ----------------------------------------------------------------------

BlockDictionary DecodeBlockValue(const NBytes& value) {
  BlockDictionary out;
  if (!value || value->size() < 4) {
    if (value && !value->empty()) Damaged("block value (shorter than its length field)");
    return out;
  }
  const ByteSpan v(*value);
  const int32_t l = BytesProcessing::To_Int32_BigEndian(v.first(4));
  // Tested before the cast to size_t, where a negative length would turn huge. A length field of
  // four zero bytes also ends here, since the inverted top bit makes it the lowest int32.
  if (l < 1) return out;
  if (static_cast<size_t>(l) > v.size() - 4) Damaged("block value (length past its end)");
  NBytes plain;
  try {
    plain = Compression::GZip_Decompress(v.subspan(4, static_cast<size_t>(l)));
  } catch (const std::exception& e) {
    Damaged(std::string("block value (") + e.what() + ")");
  }
  if (!plain) return out;
  const ByteSpan d(*plain);
  size_t pos = 0;
  while (pos < d.size()) {
    const uint32_t slot = ReadVarint32(d, pos, "block value");
    const uint32_t len = ReadVarint32(d, pos, "block value");
    // Comparing with the bytes left, rather than adding to `pos`, cannot overflow.
    if (len > d.size() - pos) Damaged("block value (entry past its end)");
    if (out.ContainsKey(slot)) Damaged("block value (slot " + std::to_string(slot) + " twice)");
    out.Add(slot, Bytes(d.begin() + static_cast<std::ptrdiff_t>(pos),
                        d.begin() + static_cast<std::ptrdiff_t>(pos + len)));
    pos += len;
  }
  return out;
}

// With a reserve of 500: l = 100 gives 500; l = 600 over a value of 1000 bytes gives 604, an exact
// fit; l = 700 over 604 bytes gives 1400, leaving room to grow.
size_t BlockValueSize(size_t l, size_t previousLength, size_t minimalReserve) {
  if (l + 4 < minimalReserve) return minimalReserve;
  if (l + 4 <= previousLength) return l + 4;
  // Twice the dictionary gives room to grow, but never past the largest storable value.
  const size_t doubled = 2 * l;
  constexpr size_t kMaxValue = 0x7FFFFFFF;
  // For l below 4 the doubled size would not hold the length field, hence the lower bound l + 4.
  return doubled > kMaxValue ? std::max(l + 4, kMaxValue) : std::max(doubled, l + 4);
}

Bytes EncodeBlockValue(const BlockDictionary& dictionary, size_t previousLength,
                       size_t minimalReserve) {
  const NBytes enc =
      Plixo::Encode_DICT_PROTO_UINT_BYTEARRAY(dictionary, Compression::eCompressionMethod::Gzip);
  const size_t l = enc ? enc->size() : 0;
  // The largest l for which l + 4 still fits a signed 32-bit length.
  if (l > 0x7FFFFFFB) throw std::runtime_error("Quarnel.TextSearch: word block too large");
  // Zero-filled, so the bytes after the dictionary are padding, which DecodeBlockValue leaves
  // unread because it stops at L.
  Bytes out(BlockValueSize(l, previousLength, minimalReserve), 0);
  const Bytes lb = BytesProcessing::To_4_bytes_array_BigEndian(static_cast<int32_t>(l));
  std::copy(lb.begin(), lb.end(), out.begin());
  if (enc) std::copy(enc->begin(), enc->end(), out.begin() + 4);
  return out;
}

}  // namespace quarnel::TextIndexFormat
