// Plixo::Encoder writes one Plixo record (the layout is in PlixoFormat.h) into an in-memory
// stream. A root encoder owns its stream and hands the bytes out once with Encode(); a
// nested encoder (made on another encoder for an object written inside a record) shares
// the root's stream and writes the present-marker 00 first. Every Add returns the encoder
// so calls chain. A collection's items are written once, straight into the stream; its
// length is patched in afterwards.
//
// One thread at a time per root encoder and its nested encoders. Add after Encode() throws
// std::runtime_error; errors of item writers pass through and leave what was written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "quarnel/Bytes.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/Guid.h"
#include "Utils/Plixo/IEncoder.h"
#include "Utils/Plixo/IJSEncoder.h"
#include "Utils/Plixo/PlixoFormat.h"

namespace quarnel::Plixo {

class Encoder {
 public:
  // A root encoder over a new, empty stream.
  Encoder();
  // Null: a root encoder. Otherwise a nested encoder on `existingEncoder`'s stream; writes 00.
  explicit Encoder(Encoder* existingEncoder);
  // A root encoder that then adds `obj` (01 for null, else 00 and its fields).
  explicit Encoder(const IEncoder* obj);

  Encoder& Add(int64_t value);
  Encoder& Add(int32_t value);
  Encoder& Add(int16_t value);
  Encoder& Add(uint64_t value);
  Encoder& Add(uint32_t value);
  Encoder& Add(uint16_t value);
  Encoder& Add(uint8_t value);
  Encoder& Add(int8_t value);
  Encoder& Add(long long value) { return Add(static_cast<int64_t>(value)); }
  Encoder& Add(unsigned long long value) { return Add(static_cast<uint64_t>(value)); }
  Encoder& Add(bool value);
  Encoder& Add(float value);
  Encoder& Add(double value);
  Encoder& Add(const Decimal& value);
  Encoder& Add(const DateTime& value);
  Encoder& Add(const Guid& value);
  // A character is one UTF-16 code unit, written as the text holding it.
  Encoder& Add(char16_t value);
  // A plain char would otherwise turn silently into an int.
  Encoder& Add(char value) = delete;

  // Texts (UTF-8; invalid sequences are stored as U+FFFD). A null pointer is a null text.
  Encoder& Add(std::string_view value);
  Encoder& Add(const std::string& value) { return Add(std::string_view(value)); }
  Encoder& Add(const char* value);
  // Byte arrays: null, empty or bytes.
  Encoder& Add(NByteSpan value);
  Encoder& Add(const Bytes& value) { return Add(NByteSpan(value)); }

  // A nested object: 01 for null, otherwise whatever its PlixoEncoder writes on this stream.
  Encoder& Add(const IEncoder* item);
  Encoder& Add(const IEncoder& item) { return Add(&item); }

  // Optional values: 01 for none, else 00 and the value. An optional text or byte array
  // has its own null marker, an optional GUID is 01 or the GUID form.
  template <class T>
  Encoder& Add(const std::optional<T>& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return value ? Add(std::string_view(*value)) : WriteByte(MarkerNull);
    } else if constexpr (std::is_same_v<T, Bytes>) {
      return value ? Add(NByteSpan(ByteSpan(*value))) : WriteByte(MarkerNull);
    } else if constexpr (std::is_same_v<T, Guid>) {
      return value ? Add(*value) : WriteByte(MarkerNull);
    } else {
      if (!value) return WriteByte(MarkerNull);
      WriteByte(MarkerPresent);
      return Add(*value);
    }
  }

  // A collection: 01 for a null sequence; otherwise 00, the byte length of the items and
  // the items. `f(item)` writes one item through this encoder; a null item (an empty
  // optional or a null pointer) is written as 01 without calling `f`.
  template <class Seq, class F>
  Encoder& Add(const Seq* items, F&& f) {
    if (items == nullptr) return WriteByte(MarkerNull);
    return Add(*items, std::forward<F>(f));
  }
  template <class Seq, class F>
  requires(!std::is_pointer_v<Seq>) Encoder& Add(const Seq& items, F&& f) {
    size_t start = BeginCollection();
    for (const auto& item : items) {
      if (IsNullItem(item))
        WriteByte(MarkerNull);
      else
        f(item);
    }
    EndCollection(start);
    return *this;
  }

  // ---- JS forms ------------------------------------------------------------------------
  // Whole numbers as varint(zigzag); they must lie in -999999999999999 ... 999999999999999,
  // otherwise std::out_of_range is thrown and nothing is written.
  static constexpr int64_t JSMaxLong = 999999999999999;
  Encoder& JSAdd(int64_t value);
  Encoder& JSAdd(int32_t value) { return JSAdd(static_cast<int64_t>(value)); }
  Encoder& JSAdd(uint32_t value) { return JSAdd(static_cast<int64_t>(value)); }
  Encoder& JSAdd(uint64_t value);
  Encoder& JSAdd(long long value) { return JSAdd(static_cast<int64_t>(value)); }
  Encoder& JSAdd(unsigned long long value) { return JSAdd(static_cast<uint64_t>(value)); }
  Encoder& JSAdd(char value) = delete;
  // Milliseconds since 1970-01-01 universal time (local and unspecified values converted),
  // rounded half to even, as the whole-number form.
  Encoder& JSAdd(const DateTime& value);
  // 00 and the 8 IEEE-754 bytes, least significant first.
  Encoder& JSAdd(double value);
  Encoder& JSAdd(float value) { return JSAdd(static_cast<double>(value)); }
  Encoder& JSAdd(const Decimal& value);
  // A collection of the text's UTF-16 code units, each as the whole-number form; 01 for null.
  Encoder& JSAdd(std::string_view value);
  Encoder& JSAdd(const std::string& value) { return JSAdd(std::string_view(value)); }
  Encoder& JSAdd(const char* value);
  Encoder& JSAdd(const std::optional<std::string>& value);
  Encoder& JSAdd(bool value) { return WriteByte(value ? 1 : 0); }
  // varint(zigzag(length)) and the bytes; 00 for null or empty.
  Encoder& JSAdd(NByteSpan value);
  Encoder& JSAdd(const Bytes& value) { return JSAdd(NByteSpan(value)); }
  // 01 for null, otherwise whatever its PlixoJSEncoder writes on this stream.
  Encoder& JSAdd(const IJSEncoder* item);
  Encoder& JSAdd(const IJSEncoder& item) { return JSAdd(&item); }

  // Writes varint(value); returns the number of bytes written.
  size_t GetVarintBytes(uint64_t value);

  // Root: the bytes written; the stream is closed afterwards. Nested: null.
  NBytes Encode();

  bool ExternalEncoderExists() const { return externalEncoderExists_; }

 private:
  struct Stream {
    Bytes bytes;
    bool closed = false;
  };

  template <class T>
  struct IsSmartPointer : std::false_type {};
  template <class T>
  struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
  template <class T, class D>
  struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

  template <class T>
  static bool IsNullItem(const T& item) {
    if constexpr (requires { item.has_value(); })
      return !item.has_value();
    else if constexpr (std::is_pointer_v<T> || IsSmartPointer<T>::value)
      return item == nullptr;
    else
      return false;
  }

  Bytes& Out();
  Encoder& WriteByte(uint8_t b);
  // Writes the marker and the reserved length byte; returns where the items start.
  size_t BeginCollection();
  // Patches the length varint in over the reserved byte, moving displaced bytes to the end.
  void EndCollection(size_t itemsStart);

  std::shared_ptr<Stream> ms_;
  bool externalEncoderExists_ = false;
};

}  // namespace quarnel::Plixo
