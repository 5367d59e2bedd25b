// Fixed-width encodings of integers, booleans, characters and date-times, their nullable
// and little-endian forms. Floats, doubles and decimals are in BytesProcessingReal.cpp.
#include <bit>
#include <stdexcept>
#include <string>

#include "quarnel/BytesProcessing.h"

namespace quarnel {

namespace {

// Turns values into fixed-width byte arrays and back, with no state between calls. The public
// methods are thin wrappers: encoders map signed input to an unsigned number and write it byte by
// byte, and decoders reverse those two steps. Big-endian output compares byte by byte in numeric
// order, negatives included, and a null sorts before a present value of the same type. Plain
// decoders throw on null or short input and ignore extra bytes, while nullable decoders demand the
// exact length and return an empty optional otherwise. An array must be read by the decoder that
// mirrors its encoder, as the bytes carry no type tag.
constexpr uint8_t kPresent = 1;

// Fills from the last byte backwards, so the least significant byte lands at the end: uint16_t
// 0x1234 gives 12 34. The caller must supply sizeof(U) writable bytes.
template <class U>
void PutBigEndian(uint8_t* out, U v) {
  for (size_t i = sizeof(U); i-- > 0;) {
    out[i] = static_cast<uint8_t>(v & 0xFF);
    // Types narrower than int are promoted for the shift, so the cast brings the result back to U.
    // For uint8_t the shift simply leaves 0.
    v = static_cast<U>(v >> 8);
  }
}

// Same loop as PutBigEndian run forwards: uint16_t 0x1234 gives 34 12.
template <class U>
void PutLittleEndian(uint8_t* out, U v) {
  for (size_t i = 0; i < sizeof(U); ++i) {
    out[i] = static_cast<uint8_t>(v & 0xFF);
    v = static_cast<U>(v >> 8);
  }
}

template <class U>
U GetBigEndian(const uint8_t* in) {
  U v = 0;
  // The shift binds tighter than the OR, so each step moves the earlier bytes up and drops the new
  // one into the low eight bits: 12 34 goes 0x12, then 0x1234.
  for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v << 8 | in[i]);
  return v;
}

template <class U>
U GetLittleEndian(const uint8_t* in) {
  U v = 0;
  // Starts at the highest index because that byte is the most significant one in this layout.
  for (size_t i = sizeof(U); i-- > 0;) v = static_cast<U>(v << 8 | in[i]);
  return v;
}

// Signed values are stored with the sign bit inverted: v + 2^(w-1) as an unsigned number.
template <class S>
auto Flip(S v) {
  using U = std::make_unsigned_t<S>;
  // For int16_t, -1 is 0xFFFF and becomes 0x7FFF, 0 becomes 0x8000 and 1 becomes 0x8001. Unsigned
  // order of the results is therefore signed order of the inputs. Changing this mapping would make
  // every stored signed value unreadable.
  return static_cast<U>(static_cast<U>(v) ^ (U(1) << (sizeof(U) * 8 - 1)));
}

// XOR with the same top bit undoes Flip: 0x7FFF becomes 0xFFFF, which is -1 as int16_t. U is
// deduced from the argument and has to be as wide as S, or the wrong bit would be inverted.
template <class S, class U>
S Unflip(U u) {
  return static_cast<S>(static_cast<U>(u ^ (U(1) << (sizeof(U) * 8 - 1))));
}

// Unsigned values pass through untouched; only signed ones are shifted by Flip. FromUnsigned makes
// the same choice, so the two must change together.
template <class T>
auto ToUnsigned(T v) {
  if constexpr (std::is_signed_v<T>) {
    return Flip(v);
  } else {
    return v;
  }
}

template <class T>
T FromUnsigned(std::make_unsigned_t<T> u) {
  if constexpr (std::is_signed_v<T>) {
    return Unflip<T>(u);
  } else {
    return u;
  }
}

// The array length comes from T, so the argument's exact type decides the format: an int16_t gives
// 2 bytes, an int32_t 4.
template <class T>
Bytes EncodeBigEndian(T v) {
  Bytes out(sizeof(T));
  PutBigEndian(out.data(), ToUnsigned(v));
  return out;
}

// The sign bit is inverted here too, so the result is not the usual two's complement layout:
// int16_t 1 becomes 0x8001 and is written as 01 80.
template <class T>
Bytes EncodeLittleEndian(T v) {
  Bytes out(sizeof(T));
  PutLittleEndian(out.data(), ToUnsigned(v));
  return out;
}

template <class T, bool BigEndian>
Bytes EncodeNullable(std::optional<T> v) {
  // Zero-filled so that a null value is all zeros at full width. An int16_t null is 00 00 00,
  // while a present 0 is 01 80 00, and the marker keeps even an unsigned 0 (01 00 00) distinct
  // from null.
  Bytes out(1 + sizeof(T), 0);
  if (v) {
    out[0] = kPresent;
    if constexpr (BigEndian) {
      PutBigEndian(out.data() + 1, ToUnsigned(*v));
    } else {
      PutLittleEndian(out.data() + 1, ToUnsigned(*v));
    }
  }
  return out;
}

// The plain decoders' check: a present array of at least `width` bytes.
const uint8_t* RequireWidth(NByteSpan value, size_t width, const char* decoder) {
  if (value.IsNull()) {
    throw std::invalid_argument(std::string("BytesProcessing.") + decoder + ": array is null");
  }
  if (value.size() < width) {
    throw std::out_of_range(std::string("BytesProcessing.") + decoder + ": needs " +
                            std::to_string(width) + " bytes, got " + std::to_string(value.size()));
  }
  return value.Span().data();
}

// The nullable decoders' check: exactly `width` bytes with a non-zero marker.
bool IsPresent(NByteSpan value, size_t width) {
  // The order of the tests matters: the length is confirmed before the marker byte is read. Any
  // non-zero marker counts as present, though the encoders write only 1.
  return !value.IsNull() && value.size() == width && value[0] != 0;
}

// Reads just the first sizeof(T) bytes, so a value at the front of a longer array can be decoded
// without slicing it.
template <class T, bool BigEndian>
T DecodePlain(NByteSpan value, const char* decoder) {
  const uint8_t* p = RequireWidth(value, sizeof(T), decoder);
  using U = std::make_unsigned_t<T>;
  return FromUnsigned<T>(BigEndian ? GetBigEndian<U>(p) : GetLittleEndian<U>(p));
}

template <class T, bool BigEndian>
std::optional<T> DecodeNullable(NByteSpan value) {
  // Null input, wrong length and a zero marker all give the same empty result; a caller can't tell
  // a stored null from a malformed array.
  if (!IsPresent(value, 1 + sizeof(T))) return std::nullopt;
  using U = std::make_unsigned_t<T>;
  // Steps over the marker byte; the number starts at index 1.
  const uint8_t* p = value.Span().data() + 1;
  return FromUnsigned<T>(BigEndian ? GetBigEndian<U>(p) : GetLittleEndian<U>(p));
}

bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

void PutChar(uint8_t* out, char16_t c) {
  // A lone surrogate is not valid text, so it is stored as U+FFFD, bytes FD FF. Encoding such a
  // unit is lossy and raises no error.
  if (IsSurrogate(c)) c = 0xFFFD;
  // Low byte first, unlike the big-endian numbers: 'A' is 41 00. Encoded characters therefore
  // don't sort by code unit.
  out[0] = static_cast<uint8_t>(c & 0xFF);
  out[1] = static_cast<uint8_t>(c >> 8);
}

// The first UTF-16 unit of text decoded from the bytes (low byte first), as a text
// decoder gives it: an odd last byte or a lone surrogate reads as U+FFFD.
char16_t FirstUtf16Unit(ByteSpan b) {
  if (b.size() < 2) return 0xFFFD;
  auto unit = static_cast<char16_t>(b[0] | b[1] << 8);
  if (!IsSurrogate(unit)) return unit;
  // A high surrogate counts only when a low surrogate follows in the next two bytes. For 3D D8 00
  // DE the units are 0xD83D and 0xDE00, a valid pair, so 0xD83D alone is returned. With just two
  // bytes, any surrogate ends up as U+FFFD.
  if (unit <= 0xDBFF && b.size() >= 4) {
    auto next = static_cast<char16_t>(b[2] | b[3] << 8);
    if (next >= 0xDC00 && next <= 0xDFFF) return unit;
  }
  return 0xFFFD;
}

// Every date-time encoder goes through this check, so a value out of range throws before any bytes
// are produced.
uint64_t CheckedTicks(DateTime value) {
  if (!DateTime::IsValidTicks(value.Ticks())) {
    throw std::out_of_range("BytesProcessing: date-time ticks out of range");
  }
  return static_cast<uint64_t>(value.Ticks());
}

DateTime FromTicks(uint64_t ticks) {
  // Compared while still unsigned, so a huge stored number is rejected here instead of turning
  // negative in the cast below.
  if (ticks > static_cast<uint64_t>(DateTime::MaxTicks)) {
    throw std::out_of_range("BytesProcessing: date-time ticks out of range");
  }
  return DateTime(static_cast<int64_t>(ticks));
}

}  // namespace

// ---- plain forms -------------------------------------------------------------------------

Bytes BytesProcessing::To_1_byte_array(uint8_t value) { return Bytes{value}; }
// -128 becomes 00, 0 becomes 80 and 127 becomes FF.
Bytes BytesProcessing::To_1_byte_array(int8_t value) { return Bytes{Flip(value)}; }
Bytes BytesProcessing::To_1_byte_array(bool value) { return Bytes{uint8_t(value ? 1 : 0)}; }

Bytes BytesProcessing::To_2_byte_array(char16_t value) {
  Bytes out(2);
  PutChar(out.data(), value);
  return out;
}

Bytes BytesProcessing::To_2_bytes_array_BigEndian(int16_t value) { return EncodeBigEndian(value); }
Bytes BytesProcessing::To_2_bytes_array_BigEndian(uint16_t value) { return EncodeBigEndian(value); }
Bytes BytesProcessing::To_4_bytes_array_BigEndian(int32_t value) { return EncodeBigEndian(value); }
Bytes BytesProcessing::To_4_bytes_array_BigEndian(uint32_t value) { return EncodeBigEndian(value); }
Bytes BytesProcessing::To_8_bytes_array_BigEndian(int64_t value) { return EncodeBigEndian(value); }
Bytes BytesProcessing::To_8_bytes_array_BigEndian(uint64_t value) { return EncodeBigEndian(value); }

Bytes BytesProcessing::To_8_bytes_array(DateTime value) {
  // Ticks are encoded as unsigned, so the sign bit is not inverted: 1 tick is 00 00 00 00 00 00 00
  // 01.
  return EncodeBigEndian(CheckedTicks(value));
}

Bytes BytesProcessing::To_8_bytes_array_zCompatibility(DateTime value) {
  // The cast to int64_t selects the signed encoding, which inverts the top bit: 1 tick is 80 00 00
  // 00 00 00 00 01. These bytes differ from those of To_8_bytes_array and need
  // To_DateTime_zCompatibility to read them.
  return EncodeBigEndian(static_cast<int64_t>(CheckedTicks(value)));
}

uint8_t BytesProcessing::To_Byte(NByteSpan value) { return *RequireWidth(value, 1, "To_Byte"); }

int8_t BytesProcessing::To_SByte(NByteSpan value) {
  return Unflip<int8_t>(*RequireWidth(value, 1, "To_SByte"));
}

// Only 1 reads as true. Every other byte is false, including the 2 that the nullable form uses for
// null.
bool BytesProcessing::To_Bool(NByteSpan value) { return *RequireWidth(value, 1, "To_Bool") == 1; }

char16_t BytesProcessing::To_Char(NByteSpan value) {
  // Just one byte is required, so a one-byte array yields U+FFFD from FirstUtf16Unit, while null
  // or empty input throws.
  RequireWidth(value, 1, "To_Char");
  return FirstUtf16Unit(value.Span());
}

int16_t BytesProcessing::To_Int16_BigEndian(NByteSpan value) {
  return DecodePlain<int16_t, true>(value, "To_Int16_BigEndian");
}
uint16_t BytesProcessing::To_UInt16_BigEndian(NByteSpan value) {
  return DecodePlain<uint16_t, true>(value, "To_UInt16_BigEndian");
}
int32_t BytesProcessing::To_Int32_BigEndian(NByteSpan value) {
  return DecodePlain<int32_t, true>(value, "To_Int32_BigEndian");
}
uint32_t BytesProcessing::To_UInt32_BigEndian(NByteSpan value) {
  return DecodePlain<uint32_t, true>(value, "To_UInt32_BigEndian");
}
int64_t BytesProcessing::To_Int64_BigEndian(NByteSpan value) {
  return DecodePlain<int64_t, true>(value, "To_Int64_BigEndian");
}
uint64_t BytesProcessing::To_UInt64_BigEndian(NByteSpan value) {
  return DecodePlain<uint64_t, true>(value, "To_UInt64_BigEndian");
}

DateTime BytesProcessing::To_DateTime(NByteSpan value) {
  return FromTicks(DecodePlain<uint64_t, true>(value, "To_DateTime"));
}

DateTime BytesProcessing::To_DateTime_zCompatibility(NByteSpan value) {
  int64_t ticks = DecodePlain<int64_t, true>(value, "To_DateTime_zCompatibility");
  // Ticks come out negative when the first byte is below 0x80, as in bytes written by
  // To_8_bytes_array, so mixing up the two formats ends in an exception.
  if (ticks < 0) throw std::out_of_range("BytesProcessing: date-time ticks out of range");
  return FromTicks(static_cast<uint64_t>(ticks));
}

// ---- nullable forms ----------------------------------------------------------------------

Bytes BytesProcessing::To_2_byte_array(std::optional<uint8_t> value) {
  return EncodeNullable<uint8_t, true>(value);
}
Bytes BytesProcessing::To_2_byte_array(std::optional<int8_t> value) {
  return EncodeNullable<int8_t, true>(value);
}

Bytes BytesProcessing::To_1_byte_array(std::optional<bool> value) {
  // Uses a third value instead of a marker byte: 0 is false, 1 is true and 2 is null. Unlike the
  // other nullable forms, null is not zero and sorts last.
  return Bytes{uint8_t(!value ? 2 : *value ? 1 : 0)};
}

// Written by hand rather than through EncodeNullable because a character needs PutChar's surrogate
// replacement and low-byte-first order. 'A' gives 01 41 00 and null gives 00 00 00.
Bytes BytesProcessing::To_3_byte_array(std::optional<char16_t> value) {
  Bytes out(3, 0);
  if (value) {
    out[0] = kPresent;
    PutChar(out.data() + 1, *value);
  }
  return out;
}

Bytes BytesProcessing::To_3_bytes_array_BigEndian(std::optional<int16_t> value) {
  return EncodeNullable<int16_t, true>(value);
}
Bytes BytesProcessing::To_3_bytes_array_BigEndian(std::optional<uint16_t> value) {
  return EncodeNullable<uint16_t, true>(value);
}
Bytes BytesProcessing::To_5_bytes_array_BigEndian(std::optional<int32_t> value) {
  return EncodeNullable<int32_t, true>(value);
}
Bytes BytesProcessing::To_5_bytes_array_BigEndian(std::optional<uint32_t> value) {
  return EncodeNullable<uint32_t, true>(value);
}
Bytes BytesProcessing::To_9_bytes_array_BigEndian(std::optional<int64_t> value) {
  return EncodeNullable<int64_t, true>(value);
}
Bytes BytesProcessing::To_9_bytes_array_BigEndian(std::optional<uint64_t> value) {
  return EncodeNullable<uint64_t, true>(value);
}

Bytes BytesProcessing::To_9_bytes_array(std::optional<DateTime> value) {
  // Handled first because CheckedTicks needs a real value; the nine zeros match what
  // EncodeNullable writes for null.
  if (!value) return Bytes(9, 0);
  return EncodeNullable<uint64_t, true>(CheckedTicks(*value));
}

std::optional<uint8_t> BytesProcessing::To_Byte_NULL(NByteSpan value) {
  return DecodeNullable<uint8_t, true>(value);
}
std::optional<int8_t> BytesProcessing::To_SByte_NULL(NByteSpan value) {
  return DecodeNullable<int8_t, true>(value);
}

std::optional<bool> BytesProcessing::To_Bool_NULL(NByteSpan value) {
  // The length must be exactly one. Bytes above 2 are not treated as null and fall through to
  // false.
  if (value.IsNull() || value.size() != 1 || value[0] == 2) return std::nullopt;
  return value[0] == 1;
}

std::optional<char16_t> BytesProcessing::To_Char_NULL(NByteSpan value) {
  if (!IsPresent(value, 3)) return std::nullopt;
  // Exactly two bytes remain after the marker, so a surrogate can't have its partner here and
  // reads as U+FFFD.
  return FirstUtf16Unit(value.Span().subspan(1));
}

std::optional<int16_t> BytesProcessing::To_Int16_BigEndian_NULL(NByteSpan value) {
  return DecodeNullable<int16_t, true>(value);
}
std::optional<uint16_t> BytesProcessing::To_UInt16_BigEndian_NULL(NByteSpan value) {
  return DecodeNullable<uint16_t, true>(value);
}
std::optional<int32_t> BytesProcessing::To_Int32_BigEndian_NULL(NByteSpan value) {
  return DecodeNullable<int32_t, true>(value);
}
std::optional<uint32_t> BytesProcessing::To_UInt32_BigEndian_NULL(NByteSpan value) {
  return DecodeNullable<uint32_t, true>(value);
}
std::optional<int64_t> BytesProcessing::To_Int64_BigEndian_NULL(NByteSpan value) {
  return DecodeNullable<int64_t, true>(value);
}
std::optional<uint64_t> BytesProcessing::To_UInt64_BigEndian_NULL(NByteSpan value) {
  return DecodeNullable<uint64_t, true>(value);
}

std::optional<DateTime> BytesProcessing::To_DateTime_NULL(NByteSpan value) {
  auto ticks = DecodeNullable<uint64_t, true>(value);
  // Ticks out of range give an empty result, where To_DateTime throws for the same number.
  if (!ticks || *ticks > static_cast<uint64_t>(DateTime::MaxTicks)) return std::nullopt;
  return DateTime(static_cast<int64_t>(*ticks));
}

// ---- little-endian forms -----------------------------------------------------------------

Bytes BytesProcessing::To_2_bytes_array_LittleEndian(int16_t value) {
  return EncodeLittleEndian(value);
}
Bytes BytesProcessing::To_2_bytes_array_LittleEndian(uint16_t value) {
  return EncodeLittleEndian(value);
}
Bytes BytesProcessing::To_4_bytes_array_LittleEndian(int32_t value) {
  return EncodeLittleEndian(value);
}
Bytes BytesProcessing::To_4_bytes_array_LittleEndian(uint32_t value) {
  return EncodeLittleEndian(value);
}
Bytes BytesProcessing::To_8_bytes_array_LittleEndian(int64_t value) {
  return EncodeLittleEndian(value);
}
Bytes BytesProcessing::To_8_bytes_array_LittleEndian(uint64_t value) {
  return EncodeLittleEndian(value);
}

// Only the number is reversed; the marker stays at index 0, so 1 is 01 01 80.
Bytes BytesProcessing::To_3_bytes_array_LittleEndian(std::optional<int16_t> value) {
  return EncodeNullable<int16_t, false>(value);
}
Bytes BytesProcessing::To_3_bytes_array_LittleEndian(std::optional<uint16_t> value) {
  return EncodeNullable<uint16_t, false>(value);
}
Bytes BytesProcessing::To_5_bytes_array_LittleEndian(std::optional<int32_t> value) {
  return EncodeNullable<int32_t, false>(value);
}
Bytes BytesProcessing::To_5_bytes_array_LittleEndian(std::optional<uint32_t> value) {
  return EncodeNullable<uint32_t, false>(value);
}
Bytes BytesProcessing::To_9_bytes_array_LittleEndian(std::optional<int64_t> value) {
  return EncodeNullable<int64_t, false>(value);
}
Bytes BytesProcessing::To_9_bytes_array_LittleEndian(std::optional<uint64_t> value) {
  return EncodeNullable<uint64_t, false>(value);
}

int16_t BytesProcessing::To_Int16_LittleEndian(NByteSpan value) {
  return DecodePlain<int16_t, false>(value, "To_Int16_LittleEndian");
}
uint16_t BytesProcessing::To_UInt16_LittleEndian(NByteSpan value) {
  return DecodePlain<uint16_t, false>(value, "To_UInt16_LittleEndian");
}
int32_t BytesProcessing::To_Int32_LittleEndian(NByteSpan value) {
  return DecodePlain<int32_t, false>(value, "To_Int32_LittleEndian");
}
uint32_t BytesProcessing::To_UInt32_LittleEndian(NByteSpan value) {
  return DecodePlain<uint32_t, false>(value, "To_UInt32_LittleEndian");
}
int64_t BytesProcessing::To_Int64_LittleEndian(NByteSpan value) {
  return DecodePlain<int64_t, false>(value, "To_Int64_LittleEndian");
}
uint64_t BytesProcessing::To_UInt64_LittleEndian(NByteSpan value) {
  return DecodePlain<uint64_t, false>(value, "To_UInt64_LittleEndian");
}

std::optional<int16_t> BytesProcessing::To_Int16_LittleEndian_NULL(NByteSpan value) {
  return DecodeNullable<int16_t, false>(value);
}
std::optional<uint16_t> BytesProcessing::To_UInt16_LittleEndian_NULL(NByteSpan value) {
  return DecodeNullable<uint16_t, false>(value);
}
std::optional<int32_t> BytesProcessing::To_Int32_LittleEndian_NULL(NByteSpan value) {
  return DecodeNullable<int32_t, false>(value);
}
std::optional<uint32_t> BytesProcessing::To_UInt32_LittleEndian_NULL(NByteSpan value) {
  return DecodeNullable<uint32_t, false>(value);
}
std::optional<int64_t> BytesProcessing::To_Int64_LittleEndian_NULL(NByteSpan value) {
  return DecodeNullable<int64_t, false>(value);
}
std::optional<uint64_t> BytesProcessing::To_UInt64_LittleEndian_NULL(NByteSpan value) {
  return DecodeNullable<uint64_t, false>(value);
}

// ---- other number helpers ----------------------------------------------------------------

uint64_t BytesProcessing::DynamicLength_To_UInt64_BigEndian(ByteSpan value) {
  // A ninth byte would push the first out of the 64-bit result. Leading zero bytes count towards
  // the limit as well.
  if (value.size() > 8) {
    throw std::out_of_range("BytesProcessing.DynamicLength_To_UInt64_BigEndian: more than 8 bytes");
  }
  uint64_t v = 0;
  // Reads as many bytes as are given, most significant first: 01 02 gives 258 and an empty span
  // gives 0. No sign bit is inverted, so the result is the plain unsigned number.
  for (uint8_t b : value) v = v << 8 | b;
  return v;
}

std::vector<double> BytesProcessing::ByteArrayToDoubleArray(ByteSpan byteArray) {
  // Rejects a partial trailing element before anything is allocated. Empty input passes and gives
  // an empty vector.
  if (byteArray.size() % 8 != 0) {
    throw std::invalid_argument(
        "BytesProcessing.ByteArrayToDoubleArray: length is not a multiple of 8");
  }
  std::vector<double> out(byteArray.size() / 8);
  for (size_t i = 0; i < out.size(); ++i) {
    // Assembles the 64-bit pattern byte by byte, then reinterprets it, so the result depends
    // neither on the host's byte order nor on the alignment of the input.
    out[i] = std::bit_cast<double>(GetLittleEndian<uint64_t>(byteArray.data() + i * 8));
  }
  return out;
}

// Writes raw bit patterns with no count or marker, eight bytes per element: 1.0 is 00 00 00 00 00
// 00 F0 3F. The element count is recovered from the array length, and the bytes are not made
// sortable.
Bytes BytesProcessing::DoubleArrayToByteArray(std::span<const double> doubleArray) {
  Bytes out(doubleArray.size() * 8);
  for (size_t i = 0; i < doubleArray.size(); ++i) {
    PutLittleEndian(out.data() + i * 8, std::bit_cast<uint64_t>(doubleArray[i]));
  }
  return out;
}

}  // namespace quarnel
