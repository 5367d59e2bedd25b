// The typed key and value codecs: the one place where a typed key or value becomes its
// stored bytes and stored bytes become a typed value again.
//
// The codec of a type is chosen at compile time by the declared type T; the checks run in
// the system's step order, and a type that has no codec is refused at run time with
// UNSUPPORTED_DATATYPE (the type's full name in the slot). The registered types:
//   keys and values: Bytes, text (std::string; string_view and C strings when encoding),
//     DbUTF8, DbAscii, DbUnicode, the eight integer types (long long is the 64-bit type),
//     float, double, Decimal, DateTime, char16_t (one UTF-16 unit), Guid, and enumerations
//     by their integer underlying type;
//   values only: bool and the optional forms of bool, the integers, float, double, Decimal,
//     DateTime and char16_t (their nullable fixed-width forms), the reserved wrappers
//     (DbCustomSerializer<T>, through IDBConvertable), and every other type through
//     CustomSerializator's byte-array hooks when they are set. std::any is the universal
//     object type: always refused.
// std::optional<X> of a class X (Bytes, std::string, the wrappers, user classes) is a
// reference that may be null: without a value it converts to null, with one as X itself.
// A null key or value gives null bytes; null bytes decode to the default of T.
//
// Stateless apart from the hooks: any thread, no locks, no disk. The codec functions are
// compiled in, so nothing has to be registered before use.
#pragma once

#include <any>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "quarnel/BytesProcessing.h"
#include "quarnel/CustomSerializator.h"
#include "quarnel/DateTime.h"
#include "quarnel/DbAscii.h"
#include "quarnel/DbUTF8.h"
#include "quarnel/DbUnicode.h"
#include "quarnel/Decimal.h"
#include "quarnel/Guid.h"
#include "quarnel/IDBConvertable.h"
#include "quarnel/QuarnelException.h"
#include "quarnel/TextBytes.h"

namespace quarnel {

namespace datatypes_detail {

template <class T>
struct OptionalTraits : std::false_type {};
template <class T>
struct OptionalTraits<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <class T>
inline constexpr bool IsOptional = OptionalTraits<T>::value;

template <class T>
inline constexpr bool IsCharacterType =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <size_t Size, bool Signed>
struct FixedInt;
// clang-format off
template <> struct FixedInt<1, true> { using type = int8_t; };
template <> struct FixedInt<1, false> { using type = uint8_t; };
template <> struct FixedInt<2, true> { using type = int16_t; };
template <> struct FixedInt<2, false> { using type = uint16_t; };
template <> struct FixedInt<4, true> { using type = int32_t; };
template <> struct FixedInt<4, false> { using type = uint32_t; };
template <> struct FixedInt<8, true> { using type = int64_t; };
template <> struct FixedInt<8, false> { using type = uint64_t; };
// clang-format on

// The one type that stands for T: integers by width and sign (long long is int64_t),
// optional forms of them likewise.
template <class T>
struct Canonical {
  using type = T;
};
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !IsCharacterType<T>) struct Canonical<T> {
  using type = typename FixedInt<sizeof(T), std::is_signed_v<T>>::type;
};
template <class T>
struct Canonical<std::optional<T>> {
  using type = std::optional<typename Canonical<T>::type>;
};
template <class T>
using CanonicalT = typename Canonical<T>::type;

template <class T, class... Ts>
inline constexpr bool IsOneOf = (std::is_same_v<T, Ts> || ...);

template <class T>
inline constexpr bool IsInteger =
    IsOneOf<T, uint8_t, int8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>;

template <class T>
inline constexpr bool IsTextWrapper = IsOneOf<T, DbUTF8, DbAscii, DbUnicode>;

// Text that can be encoded (decoding gives std::string).
template <class T>
inline constexpr bool IsTextView =
    IsOneOf<T, std::string_view, const char*, char*> ||
    (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);

// Canonical types with a key codec; the same function serves their values.
template <class T>
inline constexpr bool IsKeyType =
    IsOneOf<T, Bytes, std::string, float, double, Decimal, DateTime, char16_t, Guid> ||
    IsTextWrapper<T> || IsInteger<T>;

// Value types whose optional form has a nullable fixed-width codec.
template <class T>
inline constexpr bool HasNullableForm =
    IsInteger<T> || IsOneOf<T, bool, float, double, Decimal, DateTime, char16_t>;

template <class T>
inline constexpr bool IsNullableForm = false;
template <class T>
inline constexpr bool IsNullableForm<std::optional<T>> = HasNullableForm<T>;

// Canonical types with a value codec and a decoder.
template <class T>
inline constexpr bool IsValueType = IsKeyType<T> || std::is_same_v<T, bool> || IsNullableForm<T>;

// An optional of a value type is an optional value (its own type); an optional of a class
// is a reference that may be null.
template <class T>
inline constexpr bool IsNullableReference = [] {
  if constexpr (IsOptional<T>) {
    using X = typename OptionalTraits<T>::Inner;
    return std::is_class_v<X> && !IsOneOf<X, Decimal, DateTime, Guid>;
  } else {
    return false;
  }
}();

template <class E>
using EnumIntT = CanonicalT<std::underlying_type_t<E>>;

}  // namespace datatypes_detail

class DataTypesConvertor {
 public:
  // Run-time type identifiers the engine compares against.
  static constexpr const std::type_info& TYPE_BYTE_ARRAY = typeid(Bytes);
  static constexpr const std::type_info& TYPE_INT = typeid(int32_t);
  static constexpr const std::type_info& TYPE_INT_NULL = typeid(std::optional<int32_t>);
  static constexpr const std::type_info& TYPE_UINT = typeid(uint32_t);
  static constexpr const std::type_info& TYPE_UINT_NULL = typeid(std::optional<uint32_t>);
  static constexpr const std::type_info& TYPE_LONG = typeid(int64_t);
  static constexpr const std::type_info& TYPE_LONG_NULL = typeid(std::optional<int64_t>);
  static constexpr const std::type_info& TYPE_ULONG = typeid(uint64_t);
  static constexpr const std::type_info& TYPE_ULONG_NULL = typeid(std::optional<uint64_t>);
  static constexpr const std::type_info& TYPE_SHORT = typeid(int16_t);
  static constexpr const std::type_info& TYPE_SHORT_NULL = typeid(std::optional<int16_t>);
  static constexpr const std::type_info& TYPE_USHORT = typeid(uint16_t);
  static constexpr const std::type_info& TYPE_USHORT_NULL = typeid(std::optional<uint16_t>);
  static constexpr const std::type_info& TYPE_BYTE = typeid(uint8_t);
  static constexpr const std::type_info& TYPE_BYTE_NULL = typeid(std::optional<uint8_t>);
  static constexpr const std::type_info& TYPE_SBYTE = typeid(int8_t);
  static constexpr const std::type_info& TYPE_SBYTE_NULL = typeid(std::optional<int8_t>);
  static constexpr const std::type_info& TYPE_DATETIME = typeid(DateTime);
  static constexpr const std::type_info& TYPE_DATETIME_NULL = typeid(std::optional<DateTime>);
  static constexpr const std::type_info& TYPE_DOUBLE = typeid(double);
  static constexpr const std::type_info& TYPE_DOUBLE_NULL = typeid(std::optional<double>);
  static constexpr const std::type_info& TYPE_FLOAT = typeid(float);
  static constexpr const std::type_info& TYPE_FLOAT_NULL = typeid(std::optional<float>);
  static constexpr const std::type_info& TYPE_DECIMAL = typeid(Decimal);
  static constexpr const std::type_info& TYPE_DECIMAL_NULL = typeid(std::optional<Decimal>);
  static constexpr const std::type_info& TYPE_STRING = typeid(std::string);
  static constexpr const std::type_info& TYPE_DB_UTF8 = typeid(DbUTF8);
  static constexpr const std::type_info& TYPE_DB_ASCII = typeid(DbAscii);
  static constexpr const std::type_info& TYPE_DB_UNICODE = typeid(DbUnicode);
  static constexpr const std::type_info& TYPE_BOOL = typeid(bool);
  static constexpr const std::type_info& TYPE_BOOL_NULL = typeid(std::optional<bool>);
  static constexpr const std::type_info& TYPE_OBJECT = typeid(std::any);
  static constexpr const std::type_info& TYPE_CHAR = typeid(char16_t);
  static constexpr const std::type_info& TYPE_CHAR_NULL = typeid(std::optional<char16_t>);
  static constexpr const std::type_info& TYPE_GUID = typeid(Guid);

  // The codecs are compiled in; kept for the engine's start-up sequence. Idempotent.
  static void InitDict() {}

  // The order-preserving stored bytes of a key of type T.
  template <class T>
  static NBytes ConvertKey(const T& data);
  // The stored bytes of a value of type T.
  template <class T>
  static NBytes ConvertValue(const T& data);
  // The typed value of stored bytes. Bytes and NBytes passed as rvalues move through.
  template <class T>
  static T ConvertBack(NByteSpan dt);
  template <class T>
  static T ConvertBack(Bytes&& dt);
  template <class T>
  static T ConvertBack(NBytes&& dt);

  // The full name of a type, as the UNSUPPORTED_DATATYPE slot shows it.
  static std::string FullTypeName(const std::type_info& type);
  // True for a type named DbMJSON, DbCustomSerializer or DbXML with one type parameter.
  static bool IsReservedWrapperName(const std::type_info& type);

 private:
  template <class T>
  [[noreturn]] static void Unsupported() {
    throw QuarnelException::Throw(eQuarnelExceptions::UNSUPPORTED_DATATYPE,
                                  FullTypeName(typeid(T)));
  }

  template <class T>
  static bool IsReservedWrapper() {
    static const bool reserved = IsReservedWrapperName(typeid(T));
    return reserved;
  }

  template <class T>
  static NBytes Encode(const T& v);
  template <class T>
  static T Decode(NByteSpan dt);
};

// ---- implementation ------------------------------------------------------------------

// Encoder of a canonical registered type (datatypes_detail::IsValueType or a text view).
template <class T>
NBytes DataTypesConvertor::Encode(const T& v) {
  using namespace datatypes_detail;
  using BP = BytesProcessing;
  if constexpr (std::is_same_v<T, Bytes>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TextBytes::Encode(v, TextBytes::Encoding::Utf8);
  } else if constexpr (IsTextView<T>) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) return std::nullopt;
    }
    return TextBytes::Encode(std::string_view(v), TextBytes::Encoding::Utf8);
  } else if constexpr (IsTextWrapper<T>) {
    return v.GetBytes();
  } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t> ||
                       std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>) {
    return BP::To_1_byte_array(v);
  } else if constexpr (IsOneOf<T, std::optional<uint8_t>, std::optional<int8_t>, char16_t>) {
    return BP::To_2_byte_array(v);
  } else if constexpr (std::is_same_v<T, std::optional<char16_t>>) {
    return BP::To_3_byte_array(v);
  } else if constexpr (IsOneOf<T, int16_t, uint16_t>) {
    return BP::To_2_bytes_array_BigEndian(v);
  } else if constexpr (IsOneOf<T, std::optional<int16_t>, std::optional<uint16_t>>) {
    return BP::To_3_bytes_array_BigEndian(v);
  } else if constexpr (IsOneOf<T, int32_t, uint32_t, float>) {
    return BP::To_4_bytes_array_BigEndian(v);
  } else if constexpr (IsOneOf<T, std::optional<int32_t>, std::optional<uint32_t>,
                               std::optional<float>>) {
    return BP::To_5_bytes_array_BigEndian(v);
  } else if constexpr (IsOneOf<T, int64_t, uint64_t>) {
    return BP::To_8_bytes_array_BigEndian(v);
  } else if constexpr (IsOneOf<T, std::optional<int64_t>, std::optional<uint64_t>, double>) {
    return BP::To_9_bytes_array_BigEndian(v);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    return BP::To_10_bytes_array_BigEndian(v);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return BP::To_15_bytes_array_BigEndian(v);
  } else if constexpr (std::is_same_v<T, std::optional<Decimal>>) {
    return BP::To_16_bytes_array_BigEndian(v);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return BP::To_8_bytes_array(v);
  } else if constexpr (std::is_same_v<T, std::optional<DateTime>>) {
    return BP::To_9_bytes_array(v);
  } else {
    static_assert(std::is_same_v<T, Guid>, "not a registered type");
    return v.ToByteArray();
  }
}

// Decoder of a canonical registered type.
template <class T>
T DataTypesConvertor::Decode(NByteSpan dt) {
  using namespace datatypes_detail;
  using BP = BytesProcessing;
  if constexpr (std::is_same_v<T, Bytes>) {
    return Bytes(dt.Span().begin(), dt.Span().end());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TextBytes::Decode(dt.Span(), TextBytes::Encoding::Utf8);
  } else if constexpr (IsTextWrapper<T>) {
    return T(dt);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return BP::To_Byte(dt);
  } else if constexpr (std::is_same_v<T, std::optional<uint8_t>>) {
    return BP::To_Byte_NULL(dt);
  } else if constexpr (std::is_same_v<T, int8_t>) {
    return BP::To_SByte(dt);
  } else if constexpr (std::is_same_v<T, std::optional<int8_t>>) {
    return BP::To_SByte_NULL(dt);
  } else if constexpr (std::is_same_v<T, bool>) {
    return BP::To_Bool(dt);
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return BP::To_Bool_NULL(dt);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return BP::To_Int16_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<int16_t>>) {
    return BP::To_Int16_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return BP::To_UInt16_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<uint16_t>>) {
    return BP::To_UInt16_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return BP::To_Int32_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<int32_t>>) {
    return BP::To_Int32_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return BP::To_UInt32_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<uint32_t>>) {
    return BP::To_UInt32_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return BP::To_Int64_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    return BP::To_Int64_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return BP::To_UInt64_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<uint64_t>>) {
    return BP::To_UInt64_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, float>) {
    return BP::To_Float_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<float>>) {
    return BP::To_Float_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, double>) {
    return BP::To_Double_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    return BP::To_Double_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return BP::To_Decimal_BigEndian(dt);
  } else if constexpr (std::is_same_v<T, std::optional<Decimal>>) {
    return BP::To_Decimal_BigEndian_NULL(dt);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return BP::To_DateTime(dt);
  } else if constexpr (std::is_same_v<T, std::optional<DateTime>>) {
    return BP::To_DateTime_NULL(dt);
  } else if constexpr (std::is_same_v<T, char16_t>) {
    return BP::To_Char(dt);
  } else if constexpr (std::is_same_v<T, std::optional<char16_t>>) {
    return BP::To_Char_NULL(dt);
  } else {
    static_assert(std::is_same_v<T, Guid>, "not a registered type");
    return Guid(dt.Span());  // exactly 16 bytes
  }
}

template <class T>
NBytes DataTypesConvertor::ConvertKey(const T& data) {
  using namespace datatypes_detail;
  using C = CanonicalT<T>;
  // 1. A null key gives null.
  if constexpr (IsNullableReference<T>) {
    if (!data.has_value()) return std::nullopt;
    return ConvertKey(*data);
  } else if constexpr (IsOptional<T>) {
    if (!data.has_value()) return std::nullopt;
    Unsupported<T>();  // optional values are not keys
  } else if constexpr (IsKeyType<C> || IsTextView<T>) {
    // 2. The key codec.
    return Encode<C>(static_cast<const C&>(data));
  } else if constexpr (std::is_enum_v<T>) {
    // 3. An enumeration by its underlying integer.
    if constexpr (IsInteger<EnumIntT<T>>) {
      return Encode<EnumIntT<T>>(static_cast<EnumIntT<T>>(data));
    } else {
      Unsupported<T>();
    }
  } else {
    // 4. Anything else.
    Unsupported<T>();
  }
}

template <class T>
NBytes DataTypesConvertor::ConvertValue(const T& data) {
  using namespace datatypes_detail;
  using C = CanonicalT<T>;
  // 1. A null value gives null, whatever its type.
  if constexpr (IsOptional<T>) {
    if (!data.has_value()) return std::nullopt;
  }
  if constexpr (IsNullableReference<T>) {
    return ConvertValue(*data);
  } else if constexpr (IsValueType<C> || IsTextView<T>) {
    // 2. The value codec.
    return Encode<C>(static_cast<const C&>(data));
  } else {
    // 3. The reserved wrappers store themselves.
    if (IsReservedWrapper<T>()) {
      if constexpr (std::is_base_of_v<IDBConvertable, T>) {
        return static_cast<const IDBConvertable&>(data).GetBytes();
      } else {
        throw std::bad_cast();
      }
    }
    if constexpr (std::is_same_v<T, std::any>) {
      // 4. The universal object type.
      Unsupported<T>();
    } else if constexpr (std::is_enum_v<T>) {
      // 5. An enumeration by its underlying integer.
      if constexpr (IsInteger<EnumIntT<T>>) {
        return Encode<EnumIntT<T>>(static_cast<EnumIntT<T>>(data));
      } else {
        Unsupported<T>();
      }
    } else {
      // 6. The application's serializer, 7. or nothing.
      auto hook = CustomSerializator::ByteArraySerializator.Get();
      if (!hook) Unsupported<T>();
      if constexpr (IsOptional<T>) {
        return (*hook)(ObjectRef(*data));  // an optional value is handed over as its value
      } else {
        return (*hook)(ObjectRef(data));
      }
    }
  }
}

template <class T>
T DataTypesConvertor::ConvertBack(NByteSpan dt) {
  using namespace datatypes_detail;
  using C = CanonicalT<T>;
  static_assert(!IsTextView<T>, "stored text decodes to std::string");
  // 1. Null bytes give the default of T.
  if (dt.IsNull()) {
    if constexpr (IsTextWrapper<T>) {
      return T(std::nullopt);
    } else {
      static_assert(std::is_default_constructible_v<T>,
                    "null bytes decode to the default of T, which it must have");
      return T{};
    }
  }
  if constexpr (IsNullableReference<T>) {
    return T(ConvertBack<typename OptionalTraits<T>::Inner>(dt));
  } else if constexpr (IsValueType<C>) {
    // 2. The decoder.
    return static_cast<T>(Decode<C>(dt));
  } else {
    // 3. The reserved wrappers are given their bytes.
    if (IsReservedWrapper<T>()) {
      if constexpr (std::is_base_of_v<IDBConvertable, T> && std::is_default_constructible_v<T>) {
        T obj{};
        static_cast<IDBConvertable&>(obj).SetBytes(dt);
        return obj;
      } else {
        throw std::bad_cast();
      }
    }
    if constexpr (std::is_same_v<T, std::any>) {
      // 4. The universal object type.
      Unsupported<T>();
    } else if constexpr (!std::is_enum_v<T>) {
      // 5. The application's deserializer; its result must be a T.
      auto hook = CustomSerializator::ByteArrayDeSerializator.Get();
      if (!hook) Unsupported<T>();
      return std::any_cast<T>((*hook)(dt.Span(), std::type_index(typeid(T))));
    } else if constexpr (IsInteger<EnumIntT<T>>) {
      // 6. An enumeration from its underlying integer.
      return static_cast<T>(Decode<EnumIntT<T>>(dt));
    } else {
      Unsupported<T>();
    }
  }
}

template <class T>
T DataTypesConvertor::ConvertBack(Bytes&& dt) {
  if constexpr (std::is_same_v<T, Bytes>) {
    return std::move(dt);
  } else if constexpr (std::is_same_v<T, NBytes>) {
    return NBytes(std::move(dt));
  } else {
    return ConvertBack<T>(NByteSpan(dt));
  }
}

template <class T>
T DataTypesConvertor::ConvertBack(NBytes&& dt) {
  if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, NBytes>) {
    if (!dt) return T{};
    return ConvertBack<T>(std::move(*dt));
  } else {
    return ConvertBack<T>(NByteSpan(dt));
  }
}

// ---- composite keys of BytesProcessing ------------------------------------------------

namespace datatypes_detail {

// Appends the value encoding of one part, chosen by what it holds; a null part fails.
template <class P>
void AppendPart(Bytes& out, const P& part) {
  if constexpr (IsOptional<P>) {
    if (!part.has_value()) throw std::invalid_argument("BytesProcessing: a key part is null");
    AppendPart(out, *part);
  } else {
    if constexpr (std::is_pointer_v<P>) {
      if (part == nullptr) throw std::invalid_argument("BytesProcessing: a key part is null");
    }
    NBytes b = DataTypesConvertor::ConvertValue(part);
    if (b) out.insert(out.end(), b->begin(), b->end());
  }
}

template <class P>
bool IsNullPart(const P& part) {
  if constexpr (IsOptional<P>) {
    return !part.has_value();
  } else if constexpr (std::is_pointer_v<P>) {
    return part == nullptr;
  } else {
    return false;
  }
}

}  // namespace datatypes_detail

template <class... Parts>
Bytes BytesProcessing::ToIndex(int32_t indexNumber, const Parts&... pars) {
  if (indexNumber < 1 || indexNumber > 255) {
    throw std::runtime_error("QuarnelIndex: 1-255 is an allowed index region!");
  }
  Bytes out{static_cast<uint8_t>(indexNumber)};
  (datatypes_detail::AppendPart(out, pars), ...);
  return out;
}

template <class... Parts>
Bytes BytesProcessing::ToIndex(uint8_t indexNumber, const Parts&... pars) {
  return ToIndex(static_cast<int32_t>(indexNumber), pars...);
}

template <class First, class... Parts>
NBytes BytesProcessing::ToBytes(const First& par1, const Parts&... pars) {
  if (datatypes_detail::IsNullPart(par1)) return std::nullopt;
  Bytes out;
  datatypes_detail::AppendPart(out, par1);
  (datatypes_detail::AppendPart(out, pars), ...);
  return out;
}

}  // namespace quarnel
