// Plixo::JsonDecoder reads the text Plixo::JsonEncoder writes, as a pull reader: the caller
// walks the text in writing order, asking for each value with a typed getter, iterating
// objects with GetDictionary (which yields the property names) and arrays with GetList,
// and skipping unwanted values with SkipValue. It scans that output; it does not validate
// JSON. Every scan is bounded by the text's length; parse failures of the typed getters
// throw std::invalid_argument or std::out_of_range and leave the position where the scan
// stopped. Strings are skipped as a whole (their brackets and quotes do not count), and
// an empty object or array yields nothing. The text is copied. One thread at a time.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "quarnel/Bytes.h"
#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/Guid.h"
#include "Utils/Plixo/JsonSettings.h"
#include "Utils/Plixo/JsonText.h"
#include "quarnel/TimeSpan.h"

namespace quarnel::Plixo {

class JsonDecoder {
 public:
  explicit JsonDecoder(std::optional<std::string_view> encoded,
                       std::shared_ptr<JsonSettings> settings = nullptr);

  // True when the next value is null (then consumed); otherwise only white space and
  // commas are consumed.
  bool CheckNull();
  // The raw text of the next bare value; null when `checkNull` and the value is null.
  std::optional<std::string> GetNumber(bool checkNull);
  std::optional<std::string> GetBoolean(bool checkNull) { return GetNumber(checkNull); }
  // The content of the next JSON string; a backslash takes the next character literally.
  std::optional<std::string> GetStr(bool checkNull);
  void SkipValue();
  void SkipDelimiter();

  int32_t GetInt();
  int64_t GetLong();
  uint64_t GetULong();
  uint32_t GetUInt();
  int16_t GetShort();
  uint16_t GetUShort();
  int8_t GetSByte();
  uint8_t GetByte();
  float GetFloat();
  double GetDouble();
  Decimal GetDecimal();
  bool GetBool();  // "true" in any letter case
  char16_t GetChar();
  std::optional<std::string> GetString();
  NBytes GetByteArray();  // Base64
  Guid GetGuid();
  TimeSpan GetTimeSpan();  // null gives the zero time span
  DateTime GetDateTime() { return ParseDateTime(); }
  DateTime ParseDateTime();

  std::optional<int32_t> GetInt_NULL();
  std::optional<int64_t> GetLong_NULL();
  std::optional<uint64_t> GetULong_NULL();
  std::optional<uint32_t> GetUInt_NULL();
  std::optional<int16_t> GetShort_NULL();
  std::optional<uint16_t> GetUShort_NULL();
  std::optional<int8_t> GetSByte_NULL();
  std::optional<uint8_t> GetByte_NULL();
  std::optional<float> GetFloat_NULL();
  std::optional<double> GetDouble_NULL();
  std::optional<Decimal> GetDecimal_NULL();
  std::optional<bool> GetBool_NULL();
  std::optional<char16_t> GetChar_NULL();
  std::optional<Guid> GetGuid_NULL();
  std::optional<DateTime> GetDateTime_NULL();

  // Single-pass ranges over the next object's property names (converted to K) or the next
  // array's elements (each yields 1); after each step the caller reads or skips the value:
  //   for (const std::string& name : dec.GetDictionary<std::string>(false)) ...
  template <class K>
  class DictionaryRange;
  class ListRange;
  template <class K>
  DictionaryRange<K> GetDictionary(bool checkNull);
  ListRange GetList(bool checkNull);

  // The steps under the ranges: Open* enters the object or array (false: null or none),
  // Next* moves to the next entry (false: the closing bracket was consumed).
  bool OpenCollection(char open, char close, bool checkNull);
  bool NextEntry(char close);
  std::string ReadPropertyName();

 private:
  std::optional<char> Take();
  void StepBack() { --next_; }
  template <class T>
  static T FromNumberText(const std::string& text);
  DateTime FromEpochText(std::string_view digits);

  std::string encoded_;
  size_t next_ = 0;  // index of the next character to take
  std::shared_ptr<JsonSettings> jsonSettings_;
};

template <class K>
K JsonKeyFromText(const std::string& text) {
  if constexpr (std::is_same_v<K, std::string>)
    return text;
  else if constexpr (std::is_same_v<K, bool>)
    return text == "True" || text == "true" || text == "TRUE";
  else if constexpr (std::is_integral_v<K> && std::is_signed_v<K>)
    return static_cast<K>(
        JsonText::ParseSigned(text, std::numeric_limits<K>::min(), std::numeric_limits<K>::max()));
  else if constexpr (std::is_integral_v<K>)
    return static_cast<K>(JsonText::ParseUnsigned(text, std::numeric_limits<K>::max()));
  else if constexpr (std::is_floating_point_v<K>)
    return static_cast<K>(JsonText::ParseDouble(text));
  else if constexpr (std::is_same_v<K, Decimal>)
    return JsonText::ParseDecimal(text);
  else
    return K::Parse(text);  // Guid
}

template <class K>
class JsonDecoder::DictionaryRange {
 public:
  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = K;
    iterator() = default;
    explicit iterator(JsonDecoder* d) : d_(d) { Load(d_->OpenCollection('{', '}', false)); }
    iterator(JsonDecoder* d, bool checkNull) : d_(d) {
      Load(d_->OpenCollection('{', '}', checkNull));
    }
    const K& operator*() const { return *key_; }
    iterator& operator++() {
      Load(d_->NextEntry('}'));
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !key_.has_value(); }

   private:
    void Load(bool has) {
      if (has)
        key_ = JsonKeyFromText<K>(d_->ReadPropertyName());
      else
        key_.reset();
    }
    JsonDecoder* d_ = nullptr;
    std::optional<K> key_;
  };

  DictionaryRange(JsonDecoder& d, bool checkNull) : d_(&d), checkNull_(checkNull) {}
  iterator begin() { return iterator(d_, checkNull_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  JsonDecoder* d_;
  bool checkNull_;
};

class JsonDecoder::ListRange {
 public:
  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = int;
    iterator() = default;
    iterator(JsonDecoder* d, bool checkNull)
        : d_(d), more_(d->OpenCollection('[', ']', checkNull)) {}
    int operator*() const { return 1; }
    iterator& operator++() {
      more_ = d_->NextEntry(']');
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !more_; }

   private:
    JsonDecoder* d_ = nullptr;
    bool more_ = false;
  };

  ListRange(JsonDecoder& d, bool checkNull) : d_(&d), checkNull_(checkNull) {}
  iterator begin() { return iterator(d_, checkNull_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  JsonDecoder* d_;
  bool checkNull_;
};

template <class K>
JsonDecoder::DictionaryRange<K> JsonDecoder::GetDictionary(bool checkNull) {
  return DictionaryRange<K>(*this, checkNull);
}

inline JsonDecoder::ListRange JsonDecoder::GetList(bool checkNull) {
  return ListRange(*this, checkNull);
}

}  // namespace quarnel::Plixo
