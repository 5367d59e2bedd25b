// The byte toolkit: slicing, concatenation, search, key order, neighbouring keys, text
// conversions and CRC-16. The number encodings are in BytesProcessingNumbers.cpp.
#include "quarnel/BytesProcessing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "unicode/Utf.h"

namespace quarnel {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

Bytes Copy(ByteSpan s) { return Bytes(s.begin(), s.end()); }

// Key order of two arrays: negative, zero or positive.
int CompareKeys(ByteSpan a, ByteSpan b) {
  size_t n = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned, so 0x80 sorts after 0x7F. When the common part is equal the
  // shorter array comes first: {1} before {1, 0}. An empty span may carry a null data pointer,
  // which memcmp must not get.
  if (n > 0) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool AllBytesEqual(ByteSpan s, uint8_t v) {
  return std::all_of(s.begin(), s.end(), [v](uint8_t b) { return b == v; });
}

// Adds 1 to the big-endian number in b; false when it wrapped around to zero.
bool IncrementInPlace(Bytes& b, size_t count) {
  // The carry moves left from the last counted byte and stops at the first byte that does not
  // wrap: {01, FF} becomes {02, 00}. Bytes from count onwards stay as they are, and a count of 0
  // answers false.
  for (size_t i = count; i-- > 0;) {
    if (++b[i] != 0) return true;
  }
  return false;
}

// Subtracts 1 from the big-endian number in b; false when it wrapped around.
bool DecrementInPlace(Bytes& b, size_t count) {
  // The old value is tested, so a zero byte turns into 0xFF and the borrow moves on to the left:
  // {02, 00} becomes {01, FF}.
  for (size_t i = count; i-- > 0;) {
    if (b[i]-- != 0) return true;
  }
  return false;
}

Bytes ConcatSpans(std::initializer_list<ByteSpan> parts) {
  size_t total = 0;
  for (auto p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class List>
Bytes ConcatList(ByteSpan first, const List& arrays) {
  // A null NBytes adds nothing to the result. The parameter has to stay a reference, because the
  // returned span points into the list's own element and a copy would be gone on return.
  auto bytesOf = [](const auto& a) -> ByteSpan {
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, NBytes>) {
      return a ? ByteSpan(*a) : ByteSpan();
    } else {
      return ByteSpan(a);
    }
  };
  size_t total = first.size();
  for (const auto& a : arrays) total += bytesOf(a).size();
  Bytes out;
  out.reserve(total);
  out.insert(out.end(), first.begin(), first.end());
  for (const auto& a : arrays) {
    ByteSpan s = bytesOf(a);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

std::string_view TrimWhiteSpace(std::string_view s) {
  // The range from tab to carriage return also covers line feed, vertical tab and form feed.
  // Testing the codes directly keeps the result independent of the locale.
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 256 entries of CRC-16/ARC: eight reflected steps of polynomial 0xA001 per byte.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  // The counter is wider than a byte because a uint8_t could not reach 256 and the loop would not
  // end.
  for (uint16_t i = 0; i < 256; ++i) {
    uint16_t crc = 0;
    uint16_t c = i;
    for (int j = 0; j < 8; ++j) {
      // The index bits enter lowest first, and the polynomial is applied whenever the bit leaving
      // the register differs from the incoming one. Index 1 starts with 0xA001 and ends after
      // eight steps as 0xC0C1.
      crc = ((c ^ crc) & 1) ? static_cast<uint16_t>((crc >> 1) ^ BytesProcessing::Crc16::polynomial)
                            : static_cast<uint16_t>(crc >> 1);
      c >>= 1;
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// Gives the same order as CompareKeys, but the first differing pair yields its difference: {5}
// against {9} gives -4. With no difference in the common part, the lengths decide with -1, 0 or 1.
int ByteListComparer::Compare(ByteSpan x, ByteSpan y) {
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// ---- slicing, copying, padding ---------------------------------------------------------

NBytes BytesProcessing::Substring(NByteSpan ar, size_t startIndex, size_t length) {
  // Null stays null and an empty array stays empty whatever the start, while a start at or past
  // the end gives null. A length that is too large is cut: {1, 2, 3} from 1 for 9 bytes gives {2,
  // 3}.
  if (ar.IsNull()) return std::nullopt;
  if (ar.empty()) return Bytes();
  if (startIndex >= ar.size()) return std::nullopt;
  // Comparing with the remaining size avoids startIndex + length, which could overflow when a
  // caller passes a huge length to mean the rest.
  size_t n = std::min(length, ar.size() - startIndex);
  return Copy(ar.Span().subspan(startIndex, n));
}

NBytes BytesProcessing::substringByteArray(NByteSpan ar, size_t startIndex, size_t length) {
  return Substring(ar, startIndex, length);
}

NBytes BytesProcessing::Substring(NByteSpan ar, size_t startIndex) {
  // Unlike the overload with a length, this one throws on null; the empty array and the start past
  // the end are treated alike in both.
  if (ar.IsNull()) throw std::invalid_argument("BytesProcessing.Substring: array is null");
  if (ar.empty()) return Bytes();
  if (startIndex >= ar.size()) return std::nullopt;
  return Copy(ar.Span().subspan(startIndex));
}

NBytes BytesProcessing::CloneArray(NByteSpan ar) { return ar.ToNBytes(); }

void BytesProcessing::CopyInside(Bytes& destArray, size_t destOffset, ByteSpan srcArray,
                                 size_t srcOffset, size_t quantity) {
  // Each offset is checked before it is subtracted, so no subtraction wraps, and no sum of offset
  // and quantity is formed that could overflow. Nothing is written when the check fails.
  if (srcOffset > srcArray.size() || quantity > srcArray.size() - srcOffset ||
      destOffset > destArray.size() || quantity > destArray.size() - destOffset) {
    throw std::out_of_range("BytesProcessing.CopyInside: range outside the array");
  }
  // memmove is needed because srcArray may be a view of destArray itself, with overlapping ranges.
  // A quantity of zero is skipped since the data pointers may then be null.
  if (quantity > 0)
    std::memmove(destArray.data() + destOffset, srcArray.data() + srcOffset, quantity);
}

void BytesProcessing::CopyInside(Bytes& destArray, size_t destOffset, ByteSpan srcArray) {
  CopyInside(destArray, destOffset, srcArray, 0, srcArray.size());
}

Bytes BytesProcessing::CopyInsideArrayCanGrow(NByteSpan destArray, size_t destOffset,
                                              NByteSpan srcArray) {
  Bytes out = Copy(destArray.Span());
  if (destOffset > SIZE_MAX - srcArray.size()) {
    throw std::out_of_range("BytesProcessing.CopyInsideArrayCanGrow: offset too large");
  }
  size_t end = destOffset + srcArray.size();
  // A gap between the old end and the offset is filled with zeros: {1, 2} with {9} at offset 4
  // gives {1, 2, 0, 0, 9}. An array that is long enough keeps its length and its tail.
  if (out.size() < end) out.resize(end, 0);
  std::copy(srcArray.Span().begin(), srcArray.Span().end(), out.begin() + destOffset);
  return out;
}

NBytes BytesProcessing::RemoveLeadingElement(NByteSpan array, uint8_t elementToRemove) {
  if (array.IsNull()) return std::nullopt;
  ByteSpan s = array.Span();
  // Only the leading run goes: removing 0 from {0, 0, 5, 0} gives {5, 0}. An array made up of that
  // element alone becomes empty, not null.
  size_t i = 0;
  while (i < s.size() && s[i] == elementToRemove) ++i;
  return Copy(s.subspan(i));
}

NBytes BytesProcessing::Reverse(NByteSpan ar) {
  if (ar.IsNull()) return std::nullopt;
  return Bytes(ar.Span().rbegin(), ar.Span().rend());
}

// Pads with zeros in front, which leaves the value of a big-endian number unchanged: {1, 2} to
// size 4 gives {0, 0, 1, 2}. An array already that long is copied whole, not cut.
Bytes BytesProcessing::EnlargeByteArray_BigEndian(NByteSpan ar, size_t size) {
  if (ar.size() >= size) return Copy(ar.Span());
  Bytes out(size - ar.size(), 0);
  out.insert(out.end(), ar.Span().begin(), ar.Span().end());
  return out;
}

// Pads at the end, where a little-endian number has its high bytes: {1, 2} to size 4 gives {1, 2,
// 0, 0}. Longer input is not cut.
Bytes BytesProcessing::EnlargeByteArray_LittleEndian(NByteSpan ar, size_t size) {
  Bytes out = Copy(ar.Span());
  if (out.size() < size) out.resize(size, 0);
  return out;
}

// ---- concatenation ---------------------------------------------------------------------

Bytes BytesProcessing::Concat(NByteSpan ar1, NByteSpan ar2) {
  return ConcatSpans({ar1.Span(), ar2.Span()});
}

Bytes BytesProcessing::Concat(uint8_t ar1, uint8_t ar2) { return Bytes{ar1, ar2}; }

Bytes BytesProcessing::Concat(uint8_t ar1, NByteSpan ar2) {
  // The span points at the by-value parameter, which is still alive while ConcatSpans copies the
  // byte.
  return ConcatSpans({ByteSpan(&ar1, 1), ar2.Span()});
}

Bytes BytesProcessing::Concat(NByteSpan ar1, uint8_t ar2) {
  return ConcatSpans({ar1.Span(), ByteSpan(&ar2, 1)});
}

Bytes BytesProcessing::ConcatMany(NByteSpan ar1, std::initializer_list<NByteSpan> arrays) {
  // Only views are gathered here; the bytes themselves are copied once, in ConcatList.
  std::vector<ByteSpan> spans;
  spans.reserve(arrays.size());
  for (const auto& a : arrays) spans.push_back(a.Span());
  return ConcatList(ar1.Span(), spans);
}

Bytes BytesProcessing::ConcatMany(NByteSpan ar1, const std::vector<NBytes>& arrays) {
  return ConcatList(ar1.Span(), arrays);
}

Bytes BytesProcessing::ConcatMany(NByteSpan ar1, const std::vector<Bytes>& arrays) {
  return ConcatList(ar1.Span(), arrays);
}

Bytes BytesProcessing::Concat(const std::vector<NBytes>& arrays) {
  return ConcatList(ByteSpan(), arrays);
}

Bytes BytesProcessing::Concat(const std::vector<Bytes>& arrays) {
  return ConcatList(ByteSpan(), arrays);
}

// ---- search ----------------------------------------------------------------------------

int64_t BytesProcessing::IndexOfByteArray(NByteSpan ar, NByteSpan search) {
  ByteSpan a = ar.Span();
  ByteSpan s = search.Span();
  // An empty pattern counts as not found, whereas std::search would report it at position 0.
  if (a.empty() || s.empty() || s.size() > a.size()) return -1;
  auto it = std::search(a.begin(), a.end(), s.begin(), s.end());
  return it == a.end() ? -1 : static_cast<int64_t>(it - a.begin());
}

int64_t BytesProcessing::indexOfStringInByteArray(NByteSpan ar, std::string_view search,
                                                  TextBytes::Encoding en) {
  Bytes s = TextBytes::Encode(search, en);
  return IndexOfByteArray(ar, s);
}

// ---- order, equality, prefixes ---------------------------------------------------------

bool BytesProcessing::IfStringArraySmallerThen(NByteSpan array, NByteSpan arrayToCompare) {
  return CompareKeys(array.Span(), arrayToCompare.Span()) < 0;
}

bool BytesProcessing::IfStringArraySmallerOrEqualThen(NByteSpan array, NByteSpan arrayToCompare) {
  return CompareKeys(array.Span(), arrayToCompare.Span()) <= 0;
}

bool BytesProcessing::IfStringArrayBiggerThen(NByteSpan array, NByteSpan arrayToCompare) {
  return CompareKeys(array.Span(), arrayToCompare.Span()) > 0;
}

bool BytesProcessing::IfStringArrayBiggerOrEqualThen(NByteSpan array, NByteSpan arrayToCompare) {
  return CompareKeys(array.Span(), arrayToCompare.Span()) >= 0;
}

bool BytesProcessing::IfStringArrayStartsWith(NByteSpan array, NByteSpan startsWith) {
  ByteSpan a = array.Span();
  ByteSpan p = startsWith.Span();
  if (p.size() > a.size()) return false;
  // The empty prefix matches every array, the empty one included, and skips memcmp with a possibly
  // null pointer.
  return p.empty() || std::memcmp(a.data(), p.data(), p.size()) == 0;
}

bool BytesProcessing::_ByteArrayEquals(NByteSpan b1, NByteSpan b2) {
  // Null equals only null, so a null and an empty array differ here.
  if (b1.IsNull() || b2.IsNull()) return b1.IsNull() && b2.IsNull();
  return CompareKeys(b1.Span(), b2.Span()) == 0;
}

bool BytesProcessing::_Equals(NByteSpan ar, NByteSpan compareArray) {
  return _ByteArrayEquals(ar, compareArray);
}

// Returns the first differing index, -2 when there is none, and -1 when either array is null, even
// if both are. Only the length of b1 is compared: {1, 2} against {1, 2, 3} gives -2, against {1,
// 7} it gives 1. A shorter b2 throws before any byte is looked at.
int64_t BytesProcessing::_ByteArrayEquals_EqualityBrokenIndex(NByteSpan b1, NByteSpan b2) {
  if (b1.IsNull() || b2.IsNull()) return -1;
  if (b2.size() < b1.size()) {
    throw std::out_of_range(
        "BytesProcessing._ByteArrayEquals_EqualityBrokenIndex: second array is shorter");
  }
  for (size_t i = 0; i < b1.size(); ++i) {
    if (b1[i] != b2[i]) return static_cast<int64_t>(i);
  }
  return -2;
}

// ---- empty pointers --------------------------------------------------------------------

bool BytesProcessing::_IfPointerIsEmpty(NByteSpan ptr, uint16_t DefaultPointerLen) {
  if (ptr.IsNull() || ptr.size() < DefaultPointerLen) return true;
  // For lengths 2 to 8 only the first DefaultPointerLen bytes decide, so with length 5 the array
  // {0, 0, 0, 0, 0, 9} is empty. Other lengths need an exact size: with length 9, ten zero bytes
  // are not an empty pointer.
  if (DefaultPointerLen >= 2 && DefaultPointerLen <= 8) {
    return AllBytesEqual(ptr.Span().first(DefaultPointerLen), 0);
  }
  return ptr.size() == DefaultPointerLen && AllBytesEqual(ptr.Span(), 0);
}

bool BytesProcessing::_IfDynamicDataPointerIsEmpty(NByteSpan initPtr) {
  // Any size other than 16 counts as empty. Of the 16 bytes only the first 8 decide; the rest may
  // hold anything.
  if (initPtr.IsNull() || initPtr.size() != 16) return true;
  return AllBytesEqual(initPtr.Span().first(8), 0);
}

// ---- neighbouring keys -----------------------------------------------------------------

NBytes BytesProcessing::BytesAction_GoOneBitUp_NoArrayGrow_BigEndian(NByteSpan bt) {
  if (bt.empty()) return std::nullopt;
  Bytes b = Copy(bt.Span());
  // {00, FF} gives {01, 00}. An array of 0xFF bytes has no successor of the same length, so the
  // wrapped zeros are dropped and the answer is null.
  if (!IncrementInPlace(b, b.size())) return std::nullopt;
  return b;
}

NBytes BytesProcessing::BytesAction_GoOneBitUp_ArrayGrows_BigEndian(NByteSpan bt) {
  if (bt.IsNull()) return std::nullopt;
  Bytes b = Copy(bt.Span());
  // After a wrap all bytes are zero, so a 1 in front completes the sum: {FF, FF} gives {01, 00,
  // 00}. An empty array wraps at once and becomes {01}.
  if (!IncrementInPlace(b, b.size())) b.insert(b.begin(), 1);
  return b;
}

NBytes BytesProcessing::BytesAction_GoOneBitDown_NoArrayGrow_BigEndian(NByteSpan bt) {
  if (bt.empty()) return std::nullopt;
  Bytes b = Copy(bt.Span());
  // All zeros have no predecessor of the same length, which gives null; {01, 00} gives {00, FF}.
  if (!DecrementInPlace(b, b.size())) return std::nullopt;
  return b;
}

namespace {

// Picks how many leading bytes are stepped. An index from 1 to size - 1 is taken as it is; zero,
// negative or larger values mean all but the last byte. The size must be at least 1 or the
// subtraction wraps; both callers turn away anything below 2. The sign is tested before the cast
// to unsigned.
size_t NextByteStartLength(size_t size, int64_t index) {
  if (index > 0 && static_cast<uint64_t>(index) < size) return static_cast<size_t>(index);
  return size - 1;
}

}  // namespace

NBytes BytesProcessing::BytesAction_GoUpNextByteStart_NoArrayGrow_BigEndian(NByteSpan bt,
                                                                            int64_t index) {
  if (bt.size() < 2) return std::nullopt;
  Bytes b = Copy(bt.Span());
  size_t l = NextByteStartLength(b.size(), index);
  if (!IncrementInPlace(b, l)) return std::nullopt;
  // Zeros behind the stepped part give the lowest key of this length above all keys that share the
  // old leading bytes: {01, 02, 03} becomes {01, 03, 00}, or {02, 00, 00} with index 1.
  std::fill(b.begin() + static_cast<ptrdiff_t>(l), b.end(), 0x00);
  return b;
}

NBytes BytesProcessing::BytesAction_GoDownNextByteStart_NoArrayGrow_BigEndian(NByteSpan bt,
                                                                              int64_t index) {
  if (bt.size() < 2) return std::nullopt;
  Bytes b = Copy(bt.Span());
  size_t l = NextByteStartLength(b.size(), index);
  if (!DecrementInPlace(b, l)) return std::nullopt;
  // The mirror case: 0xFF behind the lowered part gives the highest key of this length below all
  // that share the old leading bytes, so {01, 02, 03} becomes {01, 01, FF}.
  std::fill(b.begin() + static_cast<ptrdiff_t>(l), b.end(), 0xFF);
  return b;
}

// ---- text ------------------------------------------------------------------------------

std::string BytesProcessing::ToBytesString(NByteSpan dBytes) {
  std::string out;
  out.reserve(dBytes.size() * 2);
  for (uint8_t b : dBytes.Span()) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::string BytesProcessing::ToHexFromByteArray(NByteSpan dBytes) { return ToBytesString(dBytes); }

std::string BytesProcessing::ToBytesString(NByteSpan dBytes,
                                           std::optional<std::string_view> replaceWith) {
  if (dBytes.empty()) return std::string();
  if (!replaceWith) return ToBytesString(dBytes);
  std::string out;
  // An empty replacement asks for dashes between the bytes, any other text is put before every
  // byte, the first included. {0A, FF} gives "0A-FF" with an empty text and "0x0A0xFF" with "0x".
  bool dashes = replaceWith->empty();
  for (size_t i = 0; i < dBytes.size(); ++i) {
    if (!dashes) {
      out.append(*replaceWith);
    } else if (i > 0) {
      out.push_back('-');
    }
    out.append(ToHex(dBytes[i]));
  }
  // A blank used as replacement also stands before the first byte; trimming removes it, so {0A,
  // FF} reads "0A FF".
  return std::string(TrimWhiteSpace(out));
}

std::string BytesProcessing::ToBytesStringDec(NByteSpan dBytes, std::string_view replaceWith) {
  // The separator stands only between numbers, unlike in the hexadecimal form: {10, 255} gives
  // "10-255".
  std::string_view sep = replaceWith.empty() ? std::string_view("-") : replaceWith;
  std::string out;
  for (size_t i = 0; i < dBytes.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(std::to_string(dBytes[i]));
  }
  return out;
}

std::string BytesProcessing::ToHex(uint8_t dByte) {
  return std::string{kHexDigits[dByte >> 4], kHexDigits[dByte & 0x0F]};
}

NBytes BytesProcessing::ToByteArrayFromHex(std::optional<std::string_view> str) {
  // Empty text gives null, not an empty array, so an empty array does not survive the way to hex
  // and back.
  if (!str || str->empty()) return std::nullopt;
  if (str->size() % 2 != 0) {
    throw std::invalid_argument("BytesProcessing.ToByteArrayFromHex: odd number of digits");
  }
  Bytes out(str->size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue((*str)[2 * i]);
    int lo = HexValue((*str)[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      throw std::invalid_argument("BytesProcessing.ToByteArrayFromHex: not a hexadecimal digit");
    }
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string BytesProcessing::ToBase64String(ByteSpan dBytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The size is rounded up to whole groups of three bytes, each giving four characters: 4 bytes
  // need 8.
  out.reserve((dBytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= dBytes.size(); i += 3) {
    uint32_t v = uint32_t(dBytes[i]) << 16 | uint32_t(dBytes[i + 1]) << 8 | dBytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 0x3F]);
  }
  size_t rest = dBytes.size() - i;
  if (rest > 0) {
    // One byte left over gives two characters and two '=', two bytes give three and one: the
    // single byte 0x4D becomes "TQ==". The second byte is read only when it exists.
    uint32_t v = uint32_t(dBytes[i]) << 16 | (rest == 2 ? uint32_t(dBytes[i + 1]) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::string BytesProcessing::ToAsciiString(NByteSpan dBytes) {
  return TextBytes::Decode(dBytes.Span(), TextBytes::Encoding::Ascii);
}

std::string BytesProcessing::ToUTF8String(NByteSpan dBytes) {
  return TextBytes::Decode(dBytes.Span(), TextBytes::Encoding::Utf8);
}

std::string BytesProcessing::ToUnicodeString(NByteSpan dBytes) {
  return TextBytes::Decode(dBytes.Span(), TextBytes::Encoding::Unicode);
}

Bytes BytesProcessing::ToBitArray(uint8_t bt) {
  Bytes out(8);
  // The highest bit comes first, one array element per bit: 0x05 gives {0, 0, 0, 0, 0, 1, 0, 1}.
  for (int i = 0; i < 8; ++i) out[i] = (bt >> (7 - i)) & 1;
  return out;
}

NBytes BytesProcessing::TruncateUTF8(std::optional<std::string_view> text, size_t maxSizeInBytes) {
  if (maxSizeInBytes < 1) {
    throw std::invalid_argument("BytesProcessing.TruncateUTF8: maxSizeInBytes must be at least 1");
  }
  if (!text) return std::nullopt;
  Bytes b = TextBytes::Encode(*text, TextBytes::Encoding::Utf8);
  if (b.size() <= maxSizeInBytes) return b;
  size_t cut = maxSizeInBytes;
  // A last kept byte below 0x80 is a complete character, so the cut can stay where it is.
  if (b[cut - 1] >= 0x80) {
    // Walk back to the lead byte of the character that holds the last kept byte.
    size_t i = cut;
    // Continuation bytes have the form 10xxxxxx, with bit 0x40 clear, while a lead byte has it
    // set. If no lead byte turns up, the final decrement wraps i to SIZE_MAX, which the next line
    // tests.
    while (i-- > 0 && (b[i] & 0x40) == 0) {
    }
    if (i == SIZE_MAX) return Bytes();
    size_t charLength = 0;
    // The number of leading one bits is the length of the character: 0xE2 is 11100010, so 3. The
    // cast drops the bits shifted out at the top, which ends the loop.
    for (uint8_t lead = b[i]; lead & 0x80; lead = static_cast<uint8_t>(lead << 1)) ++charLength;
    // The character is dropped only when it reaches beyond the cut. For 61 E2 82 AC and a limit of
    // 3, the lead is at 1 and 1 + 3 > 3, so only 61 remains.
    if (i + charLength > cut) cut = i;
  }
  b.resize(cut);
  return b;
}

Bytes BytesProcessing::To_FixedSizeColumn(std::optional<std::string_view> value, int16_t fixedSize,
                                          bool isASCII) {
  if (isASCII && fixedSize < 1) throw std::runtime_error("Fixed Size must be minimum 1");
  // A UTF-8 character takes up to four bytes, so with this minimum at least one always fits.
  if (!isASCII && fixedSize < 4) {
    throw std::runtime_error("Fixed Size must be minimum 4 for UTF-8 text");
  }
  auto size = static_cast<size_t>(fixedSize);
  // The column is two length bytes and then fixedSize bytes, zero-filled behind the text: "hi" in
  // size 4 gives 00 02 68 69 00 00.
  Bytes column(size + 2, 0);
  if (!value) {
    // 0xFFFF marks null. It cannot be a real length, since an int16_t size ends at 32767.
    column[0] = column[1] = 0xFF;
    return column;
  }
  Bytes text;
  if (isASCII) {
    text = TextBytes::Encode(*value, TextBytes::Encoding::Ascii);
    if (text.size() > size) text.resize(size);
  } else {
    // The result can be dereferenced because value is not null here and the size is at least 4.
    text = *TruncateUTF8(value, size);
  }
  // The length is written high byte first: 300 gives 01 2C.
  column[0] = static_cast<uint8_t>(text.size() >> 8);
  column[1] = static_cast<uint8_t>(text.size() & 0xFF);
  std::copy(text.begin(), text.end(), column.begin() + 2);
  return column;
}

std::optional<std::string> BytesProcessing::From_FixedSizeColumn(NByteSpan value, bool isASCII) {
  if (value.size() < 2) return std::nullopt;
  size_t count = static_cast<size_t>(value[0]) << 8 | value[1];
  if (count == 0xFFFF) return std::nullopt;
  // A stored length beyond the bytes present is cut to what is there, which keeps subspan within
  // its bounds.
  ByteSpan text = value.Span().subspan(2, std::min(count, value.size() - 2));
  return TextBytes::Decode(text, isASCII ? TextBytes::Encoding::Ascii : TextBytes::Encoding::Utf8);
}

// ---- checksum --------------------------------------------------------------------------

uint16_t BytesProcessing::Crc16::ComputeChecksum(ByteSpan bytes) {
  uint16_t crc = 0;
  // The low byte of the register, mixed with the input byte, selects the table entry that replaces
  // eight single-bit steps. Starting from 0, empty input gives 0 and leading zero bytes change
  // nothing.
  for (uint8_t b : bytes) crc = static_cast<uint16_t>(kCrcTable[(b ^ crc) & 0xFF] ^ (crc >> 8));
  return crc;
}

Bytes BytesProcessing::Crc16::ComputeChecksumBytes(ByteSpan bytes) {
  uint16_t crc = ComputeChecksum(bytes);
  // The high byte goes first: the input {01} has checksum 0xC0C1 and gives {C0, C1}.
  return Bytes{static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
}

}  // namespace quarnel
