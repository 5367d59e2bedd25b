// Process-wide serializer hooks for values of the application's own classes.
//
// Serializator / Deserializator turn an object into a text and back (DbCustomSerializer);
// ByteArraySerializator / ByteArrayDeSerializator turn an object into bytes and back for
// every value type the typed codecs do not know. All four are unset at start. Each hook
// holds an atomic shared pointer to an immutable function object: any thread may read a
// hook while another sets it, and a reader keeps the function it loaded alive for its call.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "quarnel/BytesProcessing.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

// A borrowed, typed view of the object handed to a serializer hook; valid during the call.
class ObjectRef {
 public:
  template <class T>
  explicit ObjectRef(const T& value) : ptr_(std::addressof(value)), type_(typeid(T)) {}

  std::type_index Type() const { return type_; }
  // The object when it is a T, else null.
  template <class T>
  const T* As() const {
    return type_ == std::type_index(typeid(T)) ? static_cast<const T*>(ptr_) : nullptr;
  }

 private:
  const void* ptr_;
  std::type_index type_;
};

// One hook: a shared pointer to an immutable function object, loaded and stored
// atomically. (std::atomic<std::shared_ptr> of libstdc++ 12 releases its internal lock
// with relaxed order after a load, a race the thread sanitizer reports; the atomic
// shared_ptr operations used here lock properly.)
template <class Fn>
class SerializerHook {
 public:
  constexpr SerializerHook() = default;
  SerializerHook(const SerializerHook&) = delete;
  SerializerHook& operator=(const SerializerHook&) = delete;

  // Replaces the hook for all later conversions; an empty function unsets it.
  void Set(Fn fn) {
    std::shared_ptr<const Fn> next;
    if (fn) next = std::make_shared<const Fn>(std::move(fn));
    std::atomic_store_explicit(&fn_, std::move(next), std::memory_order_release);
  }
  void Clear() { Set(Fn()); }
  // The current function, or null when unset.
  std::shared_ptr<const Fn> Get() const {
    return std::atomic_load_explicit(&fn_, std::memory_order_acquire);
  }

 private:
  std::shared_ptr<const Fn> fn_;
};

class CustomSerializator {
 public:
  using SerializatorFn = std::function<std::string(const ObjectRef&)>;
  using DeserializatorFn = std::function<std::any(std::string_view, std::type_index)>;
  using ByteArraySerializatorFn = std::function<NBytes(const ObjectRef&)>;
  using ByteArrayDeSerializatorFn = std::function<std::any(ByteSpan, std::type_index)>;

  static SerializerHook<SerializatorFn> Serializator;
  static SerializerHook<DeserializatorFn> Deserializator;
  static SerializerHook<ByteArraySerializatorFn> ByteArraySerializator;
  static SerializerHook<ByteArrayDeSerializatorFn> ByteArrayDeSerializator;

  // Serializator's text for the object. Any failure, an unset hook included, raises
  // CUSTOM_SERIALIZATION_ERROR with the failure as inner error.
  template <class T>
  static std::string SerializeCustom(const T& objectForSerialization) {
    try {
      auto fn = Serializator.Get();
      if (!fn) throw std::runtime_error("CustomSerializator.Serializator is not set");
      return (*fn)(ObjectRef(objectForSerialization));
    } catch (...) {
      throw QuarnelException::Throw(eQuarnelExceptions::CUSTOM_SERIALIZATION_ERROR,
                                    std::current_exception());
    }
  }

  // Deserializator's object for the text, as a T. Any failure, an unset hook and a result
  // of another type included, raises CUSTOM_DESERIALIZATION_ERROR with the failure as
  // inner error. An empty result is the default of a class type T.
  template <class T>
  static T DeserializeCustom(std::string_view str) {
    try {
      auto fn = Deserializator.Get();
      if (!fn) throw std::runtime_error("CustomSerializator.Deserializator is not set");
      std::any result = (*fn)(str, std::type_index(typeid(T)));
      if constexpr (std::is_class_v<T> && std::is_default_constructible_v<T>) {
        if (!result.has_value()) return T{};
      }
      return std::any_cast<T>(std::move(result));
    } catch (...) {
      throw QuarnelException::Throw(eQuarnelExceptions::CUSTOM_DESERIALIZATION_ERROR,
                                    std::current_exception());
    }
  }
};

}  // namespace quarnel
