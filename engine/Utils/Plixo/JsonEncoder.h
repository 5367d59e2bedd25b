// Plixo::JsonEncoder builds one JSON object by explicit calls: the caller, or an object
// implementing IJsonEncoder, adds named or unnamed values one by one and the encoder writes
// quotes, commas and brackets. A structural-character memory (`lastchar`) decides where
// commas go: a property name gets one unless it follows {, [ or a comma; each element of an
// object or array leaves `lastchar` at }, so the next one is preceded by a comma.
//
// Named values that are null (an empty optional, a null text, byte array, object or
// collection) and named date-times equal to the smallest date-time are left out entirely;
// unnamed ones write null (or the date-time). Strings escape only backslash and quotation
// mark. The first GetJSON closes the object and freezes the text. The encoder does not
// check that the calls form valid JSON. One thread at a time; errors of actions pass through.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>

#include "quarnel/BytesProcessing.h"
#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/Guid.h"
#include "Utils/Containers/OrderedDictionary.h"
#include "Utils/Plixo/JsonSettings.h"
#include "Utils/Plixo/JsonText.h"
#include "quarnel/TimeSpan.h"

namespace quarnel::Plixo {

class JsonEncoder;

class IJsonEncoder {
 public:
  virtual ~IJsonEncoder() = default;
  virtual void PlixoJsonEncode(JsonEncoder& encoder) const = 0;
};

namespace json_detail {
template <class T>
concept Map = requires {
  typename T::mapped_type;
}
&&std::ranges::input_range<T>;
template <class T>
concept Sequence =
    std::ranges::input_range<T> && !Map<T> && !std::is_convertible_v<const T&, std::string_view> &&
    !std::is_convertible_v<const T&, ByteSpan>;
template <class T>
concept ActionMap = Map<T> && std::invocable<const typename T::mapped_type&>;
template <class T>
concept ActionList = Sequence<T> && std::invocable < const std::ranges::range_value_t<T>
& > ;
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace json_detail

class JsonEncoder {
 public:
  using Action = std::function<void()>;

  explicit JsonEncoder(std::shared_ptr<JsonSettings> settings = nullptr);
  JsonEncoder(const IJsonEncoder* obj, std::shared_ptr<JsonSettings> settings = nullptr);

  // ---- unnamed values --------------------------------------------------------------------
  JsonEncoder& Add(int64_t value);
  JsonEncoder& Add(int32_t value) { return Add(static_cast<int64_t>(value)); }
  JsonEncoder& Add(int16_t value) { return Add(static_cast<int64_t>(value)); }
  JsonEncoder& Add(int8_t value) { return Add(static_cast<int64_t>(value)); }
  JsonEncoder& Add(long long value) { return Add(static_cast<int64_t>(value)); }
  JsonEncoder& Add(uint64_t value);
  JsonEncoder& Add(uint32_t value) { return Add(static_cast<uint64_t>(value)); }
  JsonEncoder& Add(uint16_t value) { return Add(static_cast<uint64_t>(value)); }
  JsonEncoder& Add(uint8_t value) { return Add(static_cast<uint64_t>(value)); }
  JsonEncoder& Add(unsigned long long value) { return Add(static_cast<uint64_t>(value)); }
  JsonEncoder& Add(char value) = delete;  // a character is a char16_t
  JsonEncoder& Add(bool value);
  JsonEncoder& Add(char16_t value);
  JsonEncoder& Add(float value);
  JsonEncoder& Add(double value);
  JsonEncoder& Add(const Decimal& value);
  JsonEncoder& Add(const Guid& value);
  JsonEncoder& Add(const TimeSpan& value);
  JsonEncoder& Add(const DateTime& value);
  JsonEncoder& Add(std::string_view value) { return AddStr(value); }
  JsonEncoder& Add(const std::string& value) { return AddStr(value); }
  JsonEncoder& Add(const char* value);  // null: null
  JsonEncoder& Add(NByteSpan value);    // Base64 text; null: null
  JsonEncoder& Add(const Bytes& value) { return Add(NByteSpan(value)); }
  JsonEncoder& Add(const IJsonEncoder* val);  // an object; null: null
  JsonEncoder& Add(const IJsonEncoder& val) { return Add(&val); }
  template <class T>
  JsonEncoder& Add(const std::optional<T>& value) {
    if (!value) return AddNull();
    return Add(*value);
  }

  // ---- objects and arrays (unnamed; a null pointer writes null) ---------------------------
  // A dictionary of actions: each key a property, each action writes its value.
  // A list of actions: each action writes one element.
  template <class C>
  requires json_detail::ActionMap<C> || json_detail::ActionList<C> JsonEncoder& Add(
      const C& actions) {
    if constexpr (json_detail::ActionMap<C>)
      return WriteObject(actions, [](const auto& action) { action(); });
    else
      return WriteArray(actions, [](const auto& action) { action(); });
  }
  template <class C>
  requires json_detail::ActionMap<C> || json_detail::ActionList<C> JsonEncoder& Add(
      const C* actions) {
    if (actions == nullptr) return WriteNullCollection(json_detail::Map<C>);
    return Add(*actions);
  }
  // A dictionary with keys of any type, `f(value)` writing each value; or a sequence,
  // `f(item)` writing each element.
  template <class C, class F>
  requires json_detail::Map<C> || json_detail::Sequence<C> JsonEncoder& Add(const C& items, F&& f) {
    if constexpr (json_detail::Map<C>)
      return WriteObject(items, f);
    else
      return WriteArray(items, f);
  }
  template <class C, class F>
  requires json_detail::Map<C> || json_detail::Sequence<C> JsonEncoder& Add(const C* items, F&& f) {
    if (items == nullptr) return WriteNullCollection(json_detail::Map<C>);
    return Add(*items, std::forward<F>(f));
  }

  // ---- named values: left out when null (see above); an empty name is the unnamed form ----
  template <class T>
  JsonEncoder& Add(std::string_view propertyName, const T& value) {
    if (propertyName.empty()) return Add(value);
    if (IsLeftOut(value)) return *this;
    AddProp(propertyName);
    if constexpr (json_detail::IsOptional<T>::value)
      return Add(*value);
    else if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const char*> &&
                       !std::is_same_v<T, char*> && !std::is_convertible_v<T, const IJsonEncoder*>)
      return AddCollectionValue(*value);
    else
      return AddCollectionValue(value);
  }
  template <class C, class F>
  requires json_detail::Map<C> || json_detail::Sequence<C> JsonEncoder& Add(
      std::string_view propertyName, const C& items, F&& f) {
    if (propertyName.empty()) return Add(items, std::forward<F>(f));
    AddProp(propertyName);
    return Add(items, std::forward<F>(f));
  }
  template <class C, class F>
  requires json_detail::Map<C> || json_detail::Sequence<C> JsonEncoder& Add(
      std::string_view propertyName, const C* items, F&& f) {
    if (propertyName.empty()) return Add(items, std::forward<F>(f));
    if (items == nullptr) return *this;
    return Add(propertyName, *items, std::forward<F>(f));
  }

  // A property name, with the comma it needs.
  JsonEncoder& AddProp(std::string_view str);
  // A JSON string: backslash and quotation mark escaped, nothing else.
  JsonEncoder& AddStr(std::string_view str);
  JsonEncoder& AddNull();

  // The finished text (closed by the first call), indented under JsonStringStyle::Prettify.
  const std::string& GetJSON();
  // Sets the shared settings' JsonStringFormat first.
  const std::string& GetJSON(JsonSettings::JsonStringStyle style);
  // The indented form of the finished text, made once.
  const std::string& Prettify();
  static void DrawTabs(int cnt, std::string& sb);

  const std::shared_ptr<JsonSettings>& Settings() const { return jsonSettings_; }

 private:
  template <class T>
  static bool IsLeftOut(const T& value) {
    if constexpr (json_detail::IsOptional<T>::value) {
      if (!value) return true;
      return IsLeftOut(*value);
    } else if constexpr (std::is_same_v<T, DateTime>) {
      return value.Ticks() == 0;
    } else if constexpr (std::is_pointer_v<T>) {
      return value == nullptr;
    } else if constexpr (std::is_same_v<T, NByteSpan>) {
      return value.IsNull();
    } else {
      return false;
    }
  }
  // The value part of a named property (collections are not empty-checked as null here).
  template <class T>
  JsonEncoder& AddCollectionValue(const T& value) {
    if constexpr (std::is_array_v<T>)
      return Add(std::string_view(value));
    else
      return Add(value);
  }

  template <class K>
  static std::string KeyText(const K& key);

  template <class C, class F>
  JsonEncoder& WriteObject(const C& entries, F&& writeValue) {
    Write('{');
    lastchar_ = '{';
    for (const auto& [key, value] : entries) {
      SeparateElement();
      AddProp(KeyText(key));
      writeValue(value);
      lastchar_ = '}';
    }
    Write('}');
    lastchar_ = '}';
    return *this;
  }
  template <class C, class F>
  JsonEncoder& WriteArray(const C& items, F&& writeItem) {
    Write('[');
    lastchar_ = '[';
    for (const auto& item : items) {
      SeparateElement();
      writeItem(item);
      lastchar_ = '}';
    }
    Write(']');
    lastchar_ = ']';
    return *this;
  }
  JsonEncoder& WriteNullCollection(bool isObject);
  void SeparateElement();
  void AppendDateTime(const DateTime& value);
  void Finish();
  void Write(char c) { sb_.push_back(c); }
  void Write(std::string_view s) { sb_ += s; }

  std::shared_ptr<JsonSettings> jsonSettings_;
  std::string sb_;
  std::optional<std::string> finished_;
  std::optional<std::string> prettified_;
  char lastchar_ = '{';
};

template <class K>
std::string JsonEncoder::KeyText(const K& key) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>)
    return std::string(std::string_view(key));
  else if constexpr (std::is_same_v<K, bool>)
    return key ? "True" : "False";
  else if constexpr (std::is_integral_v<K>)
    return std::to_string(key);
  else if constexpr (std::is_same_v<K, float>)
    return JsonText::FloatText(key);
  else if constexpr (std::is_floating_point_v<K>)
    return JsonText::DoubleText(static_cast<double>(key));
  else
    return key.ToString();  // Guid, Decimal
}

}  // namespace quarnel::Plixo
