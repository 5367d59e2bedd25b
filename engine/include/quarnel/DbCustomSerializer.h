// Stores any object of type T as the UTF-8 bytes of the text that
// CustomSerializator::Serializator makes of it. Reading it back costs nothing until Get()
// is called, which asks Deserializator every time (nothing is cached). A plain mutable
// value: one thread at a time per object.
#pragma once

#include <string>

#include "quarnel/CustomSerializator.h"
#include "quarnel/IDBConvertable.h"
#include "quarnel/TextBytes.h"

namespace quarnel {

template <class T>
class DbCustomSerializer : public IDBConvertable {
 public:
  DbCustomSerializer() = default;
  // Serializes at once; raises CUSTOM_SERIALIZATION_ERROR when that fails.
  DbCustomSerializer(const T& obj)  // NOLINT: implicit like a value of T
      : serialized_(CustomSerializator::SerializeCustom(obj)) {}

  NBytes GetBytes() const override {
    return TextBytes::Encode(serialized_, TextBytes::Encoding::Utf8);
  }
  void SetBytes(NByteSpan bt) override {
    serialized_ = TextBytes::Decode(bt.Span(), TextBytes::Encoding::Utf8);
  }

  const std::string& SerializedObject() const { return serialized_; }
  // The default of T for an empty text, otherwise Deserializator's object (raises
  // CUSTOM_DESERIALIZATION_ERROR when that fails).
  T Get() const {
    if (serialized_.empty()) return T{};
    return CustomSerializator::DeserializeCustom<T>(serialized_);
  }

 private:
  std::string serialized_;
};

}  // namespace quarnel
