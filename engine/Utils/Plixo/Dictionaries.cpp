/*
 * Writes whole dictionaries and lists as bare runs of entries and reads them back. The dictionary
 * encoders make two passes, one to add up the exact size and one to write, and pass the result
 * through Finish for optional gzip. Their decoders start with Open, which undoes the gzip, then
 * walk the bytes with one position that the varint and key readers advance. An entry reaches the
 * caller's dictionary once it is complete, so entries added before a cut or an exception stay
 * there. The list codec at the end shares the varint helpers but has no compression.
 */
#include "Utils/Plixo/Dictionaries.h"

#include <algorithm>
#include <stdexcept>

#include "Utils/Encoding/StringProcessing.h"
#include "Utils/Plixo/PlixoFormat.h"

namespace quarnel::Plixo {

namespace {

constexpr uint8_t kListTag = 0x0A;  // field 1, wire type 2
constexpr size_t kMaxDictVarint = 5;

// Null counts as 0 bytes, so a null and an empty value are written alike and the encoded form
// cannot tell them apart.
size_t ValueSize(const NBytes& v) { return v ? v->size() : 0; }

void AppendBytes(Bytes& out, ByteSpan b) { out.insert(out.end(), b.begin(), b.end()); }

NBytes Finish(Bytes plain, Compression::eCompressionMethod compression) {
  if (compression == Compression::eCompressionMethod::Gzip)
    return Compression::GZip_Compress(plain);
  return plain;
}

// The bytes a decoder reads: none for null or empty input (before any gunzip), else the
// input itself or its gunzipped payload (none when that payload is empty).
struct Input {
  // Owns nothing: it points either into the caller's input or, after gunzip, into owned. The Input
  // must therefore outlive every span taken from it.
  ByteSpan bytes;
  NBytes owned;
  bool present = false;
};

Input Open(NByteSpan encB, Compression::eCompressionMethod compression, size_t maxSize) {
  Input in;
  if (encB.IsNull() || encB.empty()) return in;
  if (compression == Compression::eCompressionMethod::Gzip) {
    in.owned = Compression::GZip_Decompress(encB.Span(), maxSize);
    if (!in.owned) return in;
    in.bytes = *in.owned;
  } else {
    in.bytes = encB.Span();
  }
  in.present = true;
  return in;
}

// Reads a varint of at most five bytes at `pos`, keeping 32 bits; none when the input ends
// inside it. A sixth byte is an error.
std::optional<uint32_t> ReadVarint32(ByteSpan data, size_t& pos) {
  // Bytes from start up to the first one below 0x80 form the varint, so AC 02 gives 300. Five
  // bytes carry 35 bits, enough for a 32-bit number. If the fifth still asks for more, the result
  // is none at the end of the input and an exception otherwise.
  size_t start = pos;
  while (pos < data.size()) {
    uint8_t b = data[pos++];
    if (b < 0x80) return ToUInt32(data.subspan(start, pos - start));
    if (pos - start == kMaxDictVarint) {
      if (pos < data.size()) throw std::invalid_argument("Byte array is too large.");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The key of a text-keyed entry; none when the input ends inside it.
std::optional<std::string> ReadKey(ByteSpan data, size_t& pos) {
  std::optional<uint32_t> length = ReadVarint32(data, pos);
  // pos never exceeds data.size(), so the subtraction cannot wrap, whereas a sum of pos and the
  // length could on a 32-bit size_t.
  if (!length || *length > data.size() - pos) return std::nullopt;
  std::string key = StringProcessing::UTF8_GetString(data.subspan(pos, *length));
  pos += *length;
  return key;
}

void AppendKey(Bytes& out, const Bytes& utf8) {
  // The length counts UTF-8 bytes, not characters, since ReadKey uses it to slice the raw input.
  AppendVarint(out, utf8.size());
  AppendBytes(out, utf8);
}

}  // namespace

NBytes Encode_DICT_PROTO_UINT_BYTEARRAY(const DictUintByteArray& d,
                                        Compression::eCompressionMethod compression) {
  if (d.empty()) return std::nullopt;
  // For {1: AA BB, 300: null} the sum is (1 + 1 + 2) + (2 + 1 + 0) = 7, so the output is allocated
  // once.
  size_t total = 0;
  for (const auto& [key, value] : d)
    total += VarintSize(key) + VarintSize(ValueSize(value)) + ValueSize(value);
  Bytes out;
  out.reserve(total);
  for (const auto& [key, value] : d) {
    AppendVarint(out, key);
    AppendVarint(out, ValueSize(value));
    if (value) AppendBytes(out, *value);
  }
  return Finish(std::move(out), compression);
}

void Decode_DICT_PROTO_UINT_BYTEARRAY(NByteSpan encB, DictUintByteArray& retD,
                                      Compression::eCompressionMethod compression,
                                      size_t maxDecompressedSize) {
  Input in = Open(encB, compression, maxDecompressedSize);
  if (!in.present) return;
  ByteSpan data = in.bytes;
  size_t pos = 0;
  while (pos < data.size()) {
    std::optional<uint32_t> key = ReadVarint32(data, pos);
    if (!key) return;
    std::optional<uint32_t> length = ReadVarint32(data, pos);
    if (!length) return;
    // Handled before the slice below, so a stored length of 0 gives null even if the encoder was
    // given an empty array.
    if (*length == 0) {
      retD.Add(*key, std::nullopt);
      continue;
    }
    if (*length > data.size() - pos) return;  // the value is cut short
    retD.Add(*key, Bytes(data.begin() + static_cast<std::ptrdiff_t>(pos),
                         data.begin() + static_cast<std::ptrdiff_t>(pos + *length)));
    pos += *length;
  }
}

NBytes Encode_DICT_PROTO_STRING_UINTHASHSET(const DictStringUintHashSet& d,
                                            Compression::eCompressionMethod compression) {
  if (d.empty()) return std::nullopt;
  // Each key is converted once and used for both sizing and writing. keys[i] belongs to the i-th
  // entry, so both loops must visit d in the same order.
  std::vector<Bytes> keys;
  keys.reserve(d.size());
  size_t total = 0;
  for (const auto& [key, set] : d) {
    keys.push_back(StringProcessing::To_UTF8Bytes(key));
    total += VarintSize(keys.back().size()) + keys.back().size() + VarintSize(set.size());
    for (uint32_t member : set) total += VarintSize(member);
  }
  Bytes out;
  out.reserve(total);
  size_t i = 0;
  for (const auto& entry : d) {
    AppendKey(out, keys[i++]);
    AppendVarint(out, entry.second.size());
    for (uint32_t member : entry.second) AppendVarint(out, member);
  }
  return Finish(std::move(out), compression);
}

void Decode_DICT_PROTO_STRING_UINTHASHSET(NByteSpan encB, DictStringUintHashSet& retD,
                                          Compression::eCompressionMethod compression,
                                          size_t maxDecompressedSize) {
  Input in = Open(encB, compression, maxDecompressedSize);
  if (!in.present) return;
  ByteSpan data = in.bytes;
  size_t pos = 0;
  while (pos < data.size()) {
    std::optional<std::string> key = ReadKey(data, pos);
    if (!key) return;
    std::optional<uint32_t> count = ReadVarint32(data, pos);
    if (!count) return;
    UintHashSet set;
    // The count is not used to reserve memory. It may claim up to 2^32 - 1 members, but each takes
    // at least one byte, so the loop ends with the input at the latest.
    for (uint32_t i = 0; i < *count; ++i) {
      std::optional<uint32_t> member = ReadVarint32(data, pos);
      if (!member) return;  // the set is cut short
      set.insert(*member);
    }
    // Reached after all members were read; a set cut short has already returned, and its partial
    // contents are dropped.
    retD.Add(*key, std::move(set));
  }
}

NBytes Encode_DICT_PROTO_STRING_BYTEARRAYHASHSET(const DictStringByteArrayList& d,
                                                 Compression::eCompressionMethod compression) {
  if (d.empty()) return std::nullopt;
  std::vector<Bytes> keys;
  keys.reserve(d.size());
  size_t total = 0;
  for (const auto& [key, list] : d) {
    keys.push_back(StringProcessing::To_UTF8Bytes(key));
    total += VarintSize(keys.back().size()) + keys.back().size() + VarintSize(list.size());
    for (const auto& e : list) total += VarintSize(ValueSize(e)) + ValueSize(e);
  }
  Bytes out;
  out.reserve(total);
  size_t i = 0;
  for (const auto& entry : d) {
    AppendKey(out, keys[i++]);
    AppendVarint(out, entry.second.size());
    for (const auto& e : entry.second) {
      AppendVarint(out, ValueSize(e));
      if (e) AppendBytes(out, *e);
    }
  }
  return Finish(std::move(out), compression);
}

void Decode_DICT_PROTO_STRING_BYTEARRAYHASHSET(NByteSpan encB, DictStringByteArrayList& retD,
                                               Compression::eCompressionMethod compression,
                                               size_t maxDecompressedSize) {
  Input in = Open(encB, compression, maxDecompressedSize);
  if (!in.present) return;
  ByteSpan data = in.bytes;
  size_t pos = 0;
  while (pos < data.size()) {
    std::optional<std::string> key = ReadKey(data, pos);
    if (!key) return;
    std::optional<uint32_t> count = ReadVarint32(data, pos);
    if (!count) return;
    std::vector<NBytes> list;
    for (uint32_t i = 0; i < *count; ++i) {
      std::optional<uint32_t> length = ReadVarint32(data, pos);
      if (!length || *length > data.size() - pos) return;  // the list is cut short
      // pos is already past the length byte here. In 01 6B 01 00 nothing follows it, so "k" gets
      // one null; in 01 6B 02 00 01 AA more bytes follow, so the first element is an empty array.
      if (*length == 0) {
        // The slice of the input at its very end is null.
        list.push_back(pos < data.size() ? NBytes(Bytes{}) : NBytes());
        continue;
      }
      list.emplace_back(Bytes(data.begin() + static_cast<std::ptrdiff_t>(pos),
                              data.begin() + static_cast<std::ptrdiff_t>(pos + *length)));
      pos += *length;
    }
    retD.Add(*key, std::move(list));
  }
}

Bytes Encode_PROTO_ListByteArray(const std::vector<NBytes>& d) {
  size_t total = 0;
  // The 1 is the tag byte: [01 02, null] needs (1 + 1 + 2) + (1 + 1 + 0) = 6 bytes.
  for (const auto& e : d) total += 1 + VarintSize(ValueSize(e)) + ValueSize(e);
  Bytes out;
  out.reserve(total);
  for (const auto& e : d) {
    out.push_back(kListTag);
    AppendVarint(out, ValueSize(e));
    if (e) AppendBytes(out, *e);
  }
  return out;
}

std::optional<std::vector<Bytes>> Decode_PROTO_ListByteArray(NByteSpan encB) {
  if (encB.IsNull()) return std::nullopt;
  std::vector<Bytes> out;
  ByteSpan data = encB.Span();
  size_t pos = 0;
  while (pos < data.size()) {
    // Stepping over the tag also guarantees that each round advances, even for an element of
    // length 0.
    ++pos;  // the tag, whatever its value
    std::optional<uint32_t> length = ReadVarint32(data, pos);
    // Elements read so far are kept and returned; a lone tag byte gives an empty list.
    if (!length) break;  // the input ends inside the length
    // An element whose length runs past the input is taken up to the input's end.
    size_t take = std::min<size_t>(*length, data.size() - pos);
    // For 0A 05 AA BB the length says 5 but 2 bytes remain, so the element is AA BB and the loop
    // ends. A length of 0 gives an empty array, so a null element does not come back as null.
    out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                     data.begin() + static_cast<std::ptrdiff_t>(pos + take));
    pos += take;
  }
  return out;
}

}  // namespace quarnel::Plixo
