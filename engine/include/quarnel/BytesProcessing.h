// The engine's byte-array toolkit and its fixed-width value encodings.
//
// Keys, values, pointers and file records are byte arrays. A null array and an empty
// array are different inputs; arguments that may be null are taken as NByteSpan (built
// implicitly from Bytes, NBytes, spans or std::nullopt) and results that may be null are
// NBytes. The engine's one key order is unsigned, byte by byte, a proper prefix first, a
// null array as empty.
//
// The encodings (To_N_..._BigEndian and their decoders) give every primitive value a fixed
// width; for integers, date-times and, within their limits, floats, doubles and decimals,
// unsigned byte order of the encodings follows the order of the values. Nullable forms are
// a marker byte 1 followed by the plain form; null is the full width of zero bytes.
//
// Every operation is a pure function (the CRC table is a constant): any thread, no locks,
// no disk. Caller mistakes (a plain decoder given too few bytes or null, odd-length hex,
// offsets outside an array) throw std::out_of_range or std::invalid_argument; nullable
// decoders never throw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/TextBytes.h"

namespace quarnel {

// A borrowed byte array that may be null. Never keep one past the call it was passed to.
class NByteSpan {
 public:
  NByteSpan(std::nullopt_t) : null_(true) {}  // NOLINT: implicit by design
  NByteSpan(const NBytes& b)                  // NOLINT
      : span_(b ? ByteSpan(*b) : ByteSpan()), null_(!b.has_value()) {}
  template <class R>
  requires std::is_convertible_v<const R&, ByteSpan> NByteSpan(const R& r) : span_(r) {}  // NOLINT

  bool IsNull() const { return null_; }
  // The bytes; empty for null.
  ByteSpan Span() const { return span_; }
  size_t size() const { return span_.size(); }
  bool empty() const { return span_.empty(); }
  uint8_t operator[](size_t i) const { return span_[i]; }
  NBytes ToNBytes() const { return null_ ? NBytes() : NBytes(Bytes(span_.begin(), span_.end())); }

 private:
  ByteSpan span_;
  bool null_ = false;
};

// Orders byte sequences by the engine's key order, for sorted containers.
struct ByteListComparer {
  using is_transparent = void;
  // The first differing byte's difference (first minus second); otherwise -1, 0 or 1 by
  // length.
  static int Compare(ByteSpan x, ByteSpan y);
  bool operator()(ByteSpan x, ByteSpan y) const { return Compare(x, y) < 0; }
};

class BytesProcessing {
 public:
  // ---- slicing, copying, padding --------------------------------------------------
  // `length` bytes from `startIndex`, clipped at the end; null gives null; an empty array
  // gives itself; `startIndex` at or past the end gives null.
  static NBytes Substring(NByteSpan ar, size_t startIndex, size_t length);
  static NBytes substringByteArray(NByteSpan ar, size_t startIndex, size_t length);
  // From `startIndex` to the end; `ar` must not be null (std::invalid_argument).
  static NBytes Substring(NByteSpan ar, size_t startIndex);
  static NBytes CloneArray(NByteSpan ar);
  // Copies `quantity` bytes; both ranges must lie inside their arrays (std::out_of_range).
  static void CopyInside(Bytes& destArray, size_t destOffset, ByteSpan srcArray, size_t srcOffset,
                         size_t quantity);
  static void CopyInside(Bytes& destArray, size_t destOffset, ByteSpan srcArray);
  // destArray with srcArray written over it at destOffset, grown as needed (zero gap).
  static Bytes CopyInsideArrayCanGrow(NByteSpan destArray, size_t destOffset, NByteSpan srcArray);
  static NBytes RemoveLeadingElement(NByteSpan array, uint8_t elementToRemove);
  static NBytes Reverse(NByteSpan ar);
  // Left (big-endian) or right (little-endian) zero padding to `size`; longer arrays are
  // returned unchanged; null gives `size` zero bytes.
  static Bytes EnlargeByteArray_BigEndian(NByteSpan ar, size_t size);
  static Bytes EnlargeByteArray_LittleEndian(NByteSpan ar, size_t size);

  // ---- concatenation (null parts count as empty) ---------------------------------
  static Bytes Concat(NByteSpan ar1, NByteSpan ar2);
  static Bytes Concat(uint8_t ar1, uint8_t ar2);
  static Bytes Concat(uint8_t ar1, NByteSpan ar2);
  static Bytes Concat(NByteSpan ar1, uint8_t ar2);
  static Bytes ConcatMany(NByteSpan ar1, std::initializer_list<NByteSpan> arrays);
  static Bytes ConcatMany(NByteSpan ar1, const std::vector<NBytes>& arrays);
  static Bytes ConcatMany(NByteSpan ar1, const std::vector<Bytes>& arrays);
  static Bytes Concat(const std::vector<NBytes>& arrays);
  static Bytes Concat(const std::vector<Bytes>& arrays);

  // ---- search ---------------------------------------------------------------------
  // Index of the first occurrence; -1 when either is null or empty, or none is found.
  static int64_t IndexOfByteArray(NByteSpan ar, NByteSpan search);
  static int64_t indexOfStringInByteArray(NByteSpan ar, std::string_view search,
                                          TextBytes::Encoding en);

  // ---- order, equality, prefixes --------------------------------------------------
  static bool IfStringArraySmallerThen(NByteSpan array, NByteSpan arrayToCompare);
  static bool IfStringArraySmallerOrEqualThen(NByteSpan array, NByteSpan arrayToCompare);
  static bool IfStringArrayBiggerThen(NByteSpan array, NByteSpan arrayToCompare);
  static bool IfStringArrayBiggerOrEqualThen(NByteSpan array, NByteSpan arrayToCompare);
  static bool IfStringArrayStartsWith(NByteSpan array, NByteSpan startsWith);
  static bool _ByteArrayEquals(NByteSpan b1, NByteSpan b2);
  static bool _Equals(NByteSpan ar, NByteSpan compareArray);
  // -1 when either is null; else the first index below b1's length where they differ, or
  // -2 when none does. b2 must be at least as long as b1 (std::out_of_range).
  static int64_t _ByteArrayEquals_EqualityBrokenIndex(NByteSpan b1, NByteSpan b2);

  // ---- empty pointers of the trie ---------------------------------------------------
  static bool _IfPointerIsEmpty(NByteSpan ptr, uint16_t DefaultPointerLen);
  static bool _IfDynamicDataPointerIsEmpty(NByteSpan initPtr);

  // ---- neighbouring keys (the array as one big-endian unsigned number) -------------
  static NBytes BytesAction_GoOneBitUp_NoArrayGrow_BigEndian(NByteSpan bt);
  static NBytes BytesAction_GoOneBitUp_ArrayGrows_BigEndian(NByteSpan bt);
  static NBytes BytesAction_GoOneBitDown_NoArrayGrow_BigEndian(NByteSpan bt);
  static NBytes BytesAction_GoUpNextByteStart_NoArrayGrow_BigEndian(NByteSpan bt, int64_t index);
  static NBytes BytesAction_GoDownNextByteStart_NoArrayGrow_BigEndian(NByteSpan bt, int64_t index);

  // ---- text -------------------------------------------------------------------------
  static std::string ToBytesString(NByteSpan dBytes);
  static std::string ToHexFromByteArray(NByteSpan dBytes);
  // "" joins pairs with "-"; another text goes before every pair and the result is
  // trimmed; nullopt gives no separator.
  static std::string ToBytesString(NByteSpan dBytes, std::optional<std::string_view> replaceWith);
  static std::string ToBytesStringDec(NByteSpan dBytes, std::string_view replaceWith);
  static std::string ToHex(uint8_t dByte);
  // Null or empty text gives null. Odd length or a character that is not a hexadecimal
  // digit throws std::invalid_argument.
  static NBytes ToByteArrayFromHex(std::optional<std::string_view> str);
  static std::string ToBase64String(ByteSpan dBytes);
  static std::string ToAsciiString(NByteSpan dBytes);
  static std::string ToUTF8String(NByteSpan dBytes);
  static std::string ToUnicodeString(NByteSpan dBytes);
  static Bytes ToBitArray(uint8_t bt);
  // UTF-8 bytes of `text` cut to at most maxSizeInBytes (>= 1, else std::invalid_argument)
  // without splitting a character; null gives null.
  static NBytes TruncateUTF8(std::optional<std::string_view> text, size_t maxSizeInBytes);
  // A column of fixedSize + 2 bytes: 2-byte count (FF FF for null), text, zero fill.
  static Bytes To_FixedSizeColumn(std::optional<std::string_view> value, int16_t fixedSize,
                                  bool isASCII);
  static std::optional<std::string> From_FixedSizeColumn(NByteSpan value, bool isASCII);

  // ---- checksum: CRC-16/ARC ------------------------------------------------------------
  class Crc16 {
   public:
    static constexpr uint16_t polynomial = 0xA001;
    static uint16_t ComputeChecksum(ByteSpan bytes);
    // High byte first.
    static Bytes ComputeChecksumBytes(ByteSpan bytes);
  };
  static Bytes Get_CRC16_AsByteArray(ByteSpan ar) { return Crc16::ComputeChecksumBytes(ar); }

  // ---- fixed-width encodings: constants -------------------------------------------------
  static constexpr int16_t BCNT_FLOAT = 4;
  static constexpr int16_t SDIG_FLOAT = 7;
  static constexpr int16_t EPOS_FLOAT = 38;
  static constexpr int16_t ENEG_FLOAT = 45;
  static constexpr int16_t BCNT_DOUBLE = 9;
  static constexpr int16_t EPOS_DOUBLE = 308;
  static constexpr int16_t ENEG_DOUBLE = 324;
  static constexpr int16_t BCNT_DECIMAL = 15;

  // ---- plain forms ------------------------------------------------------------------------
  static Bytes To_1_byte_array(uint8_t value);
  static Bytes To_1_byte_array(int8_t value);  // value + 128
  static Bytes To_1_byte_array(bool value);
  static Bytes To_2_byte_array(char16_t value);  // low byte first; lone surrogate as FFFD
  static Bytes To_2_bytes_array_BigEndian(int16_t value);
  static Bytes To_2_bytes_array_BigEndian(uint16_t value);
  static Bytes To_4_bytes_array_BigEndian(int32_t value);
  static Bytes To_4_bytes_array_BigEndian(uint32_t value);
  static Bytes To_8_bytes_array_BigEndian(int64_t value);
  static Bytes To_8_bytes_array_BigEndian(uint64_t value);
  // The tick count in the ulong form (To_8_bytes_array) or the long form (compatibility);
  // ticks outside 0..DateTime::MaxTicks throw std::out_of_range. The kind is not stored.
  static Bytes To_8_bytes_array(DateTime value);
  static Bytes To_8_bytes_array_zCompatibility(DateTime value);
  // 7 or 15 significant decimal digits, rounded half away from zero; NaN and the
  // infinities throw std::invalid_argument.
  static Bytes To_4_bytes_array_BigEndian(float value);
  static Bytes To_9_bytes_array_BigEndian(double value);
  static Bytes To_15_bytes_array_BigEndian(const Decimal& value);

  static uint8_t To_Byte(NByteSpan value);
  static int8_t To_SByte(NByteSpan value);
  static bool To_Bool(NByteSpan value);
  // The first UTF-16 unit of the bytes; throws on null or empty input.
  static char16_t To_Char(NByteSpan value);
  static int16_t To_Int16_BigEndian(NByteSpan value);
  static uint16_t To_UInt16_BigEndian(NByteSpan value);
  static int32_t To_Int32_BigEndian(NByteSpan value);
  static uint32_t To_UInt32_BigEndian(NByteSpan value);
  static int64_t To_Int64_BigEndian(NByteSpan value);
  static uint64_t To_UInt64_BigEndian(NByteSpan value);
  static DateTime To_DateTime(NByteSpan value);
  static DateTime To_DateTime_zCompatibility(NByteSpan value);
  // A magnitude beyond the type's largest finite value decodes as that value.
  static float To_Float_BigEndian(NByteSpan value);
  static double To_Double_BigEndian(NByteSpan value);
  // Throws std::out_of_range for bytes that no decimal encodes to.
  static Decimal To_Decimal_BigEndian(NByteSpan value);

  // ---- nullable forms -------------------------------------------------------------------
  static Bytes To_2_byte_array(std::optional<uint8_t> value);
  static Bytes To_2_byte_array(std::optional<int8_t> value);
  static Bytes To_1_byte_array(std::optional<bool> value);  // 0 false, 1 true, 2 null
  static Bytes To_3_byte_array(std::optional<char16_t> value);
  static Bytes To_3_bytes_array_BigEndian(std::optional<int16_t> value);
  static Bytes To_3_bytes_array_BigEndian(std::optional<uint16_t> value);
  static Bytes To_5_bytes_array_BigEndian(std::optional<int32_t> value);
  static Bytes To_5_bytes_array_BigEndian(std::optional<uint32_t> value);
  static Bytes To_9_bytes_array_BigEndian(std::optional<int64_t> value);
  static Bytes To_9_bytes_array_BigEndian(std::optional<uint64_t> value);
  static Bytes To_9_bytes_array(std::optional<DateTime> value);
  static Bytes To_5_bytes_array_BigEndian(std::optional<float> value);
  static Bytes To_10_bytes_array_BigEndian(std::optional<double> value);
  static Bytes To_16_bytes_array_BigEndian(const std::optional<Decimal>& value);

  // Null for a null array, a length other than the form's width, or marker 0.
  static std::optional<uint8_t> To_Byte_NULL(NByteSpan value);
  static std::optional<int8_t> To_SByte_NULL(NByteSpan value);
  static std::optional<bool> To_Bool_NULL(NByteSpan value);
  static std::optional<char16_t> To_Char_NULL(NByteSpan value);
  static std::optional<int16_t> To_Int16_BigEndian_NULL(NByteSpan value);
  static std::optional<uint16_t> To_UInt16_BigEndian_NULL(NByteSpan value);
  static std::optional<int32_t> To_Int32_BigEndian_NULL(NByteSpan value);
  static std::optional<uint32_t> To_UInt32_BigEndian_NULL(NByteSpan value);
  static std::optional<int64_t> To_Int64_BigEndian_NULL(NByteSpan value);
  static std::optional<uint64_t> To_UInt64_BigEndian_NULL(NByteSpan value);
  static std::optional<DateTime> To_DateTime_NULL(NByteSpan value);
  static std::optional<float> To_Float_BigEndian_NULL(NByteSpan value);
  static std::optional<double> To_Double_BigEndian_NULL(NByteSpan value);
  static std::optional<Decimal> To_Decimal_BigEndian_NULL(NByteSpan value);

  // ---- little-endian forms (not order-preserving; the nullable marker stays first) ------
  static Bytes To_2_bytes_array_LittleEndian(int16_t value);
  static Bytes To_2_bytes_array_LittleEndian(uint16_t value);
  static Bytes To_3_bytes_array_LittleEndian(std::optional<int16_t> value);
  static Bytes To_3_bytes_array_LittleEndian(std::optional<uint16_t> value);
  static Bytes To_4_bytes_array_LittleEndian(int32_t value);
  static Bytes To_4_bytes_array_LittleEndian(uint32_t value);
  static Bytes To_5_bytes_array_LittleEndian(std::optional<int32_t> value);
  static Bytes To_5_bytes_array_LittleEndian(std::optional<uint32_t> value);
  static Bytes To_8_bytes_array_LittleEndian(int64_t value);
  static Bytes To_8_bytes_array_LittleEndian(uint64_t value);
  static Bytes To_9_bytes_array_LittleEndian(std::optional<int64_t> value);
  static Bytes To_9_bytes_array_LittleEndian(std::optional<uint64_t> value);
  static int16_t To_Int16_LittleEndian(NByteSpan value);
  static uint16_t To_UInt16_LittleEndian(NByteSpan value);
  static int32_t To_Int32_LittleEndian(NByteSpan value);
  static uint32_t To_UInt32_LittleEndian(NByteSpan value);
  static int64_t To_Int64_LittleEndian(NByteSpan value);
  static uint64_t To_UInt64_LittleEndian(NByteSpan value);
  static std::optional<int16_t> To_Int16_LittleEndian_NULL(NByteSpan value);
  static std::optional<uint16_t> To_UInt16_LittleEndian_NULL(NByteSpan value);
  static std::optional<int32_t> To_Int32_LittleEndian_NULL(NByteSpan value);
  static std::optional<uint32_t> To_UInt32_LittleEndian_NULL(NByteSpan value);
  static std::optional<int64_t> To_Int64_LittleEndian_NULL(NByteSpan value);
  static std::optional<uint64_t> To_UInt64_LittleEndian_NULL(NByteSpan value);

  // ---- composite keys ------------------------------------------------------------------
  // Defined in DataTypes/DataTypesConvertor.h (include it to call them): each part is
  // encoded by DataTypesConvertor::ConvertValue for what it holds (an optional part as its
  // value) and the pieces are concatenated; a null part throws std::invalid_argument.
  // The index byte first; an index outside 1..255 throws std::runtime_error
  // "QuarnelIndex: 1-255 is an allowed index region!".
  template <class... Parts>
  static Bytes ToIndex(int32_t indexNumber, const Parts&... pars);
  template <class... Parts>
  static Bytes ToIndex(uint8_t indexNumber, const Parts&... pars);
  // Null when par1 is null or there are no parts.
  template <class First, class... Parts>
  static NBytes ToBytes(const First& par1, const Parts&... pars);
  static NBytes ToBytes() { return std::nullopt; }

  // ---- other number helpers --------------------------------------------------------------
  // The whole array (at most 8 bytes, else std::out_of_range) as one big-endian number.
  static uint64_t DynamicLength_To_UInt64_BigEndian(ByteSpan value);
  // Raw IEEE 754 images, least significant byte first; the length must be a multiple of 8.
  static std::vector<double> ByteArrayToDoubleArray(ByteSpan byteArray);
  static Bytes DoubleArrayToByteArray(std::span<const double> doubleArray);
};

}  // namespace quarnel
