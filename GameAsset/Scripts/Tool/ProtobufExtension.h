// The protocol-buffers serializer behind the engine's byte-array hooks for values of the
// app's own classes. A class takes part by registering its generated message type; the
// hooks then pick the message by the value's run-time type: SerializeToString, and the
// registered prototype's New() plus ParseFromString back. A type that is not registered
// is refused with UNSUPPORTED_DATATYPE, as the engine refuses any type without a hook;
// a message that does not parse raises std::runtime_error, which propagates unchanged.
// Register before Install and before any transaction; the registry is then only read,
// from any thread.
#pragma once

#include <google/protobuf/message.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "quarnel/CustomSerializator.h"

namespace voice {

class ProtobufExtension {
 public:
  template <class M>
  static void Register() {
    static_assert(std::is_base_of_v<google::protobuf::Message, M>);
    Entry e;
    e.prototype = &M::default_instance();
    e.message = [](const quarnel::ObjectRef& data) -> const google::protobuf::Message* {
      return data.As<M>();
    };
    e.take = [](std::unique_ptr<google::protobuf::Message> parsed) -> std::any {
      return std::any(std::move(static_cast<M&>(*parsed)));
    };
    Registry()[std::type_index(typeid(M))] = std::move(e);
  }

  // Fills CustomSerializator's two byte-array hooks; only the first call sets them.
  static void Install();

  static quarnel::Bytes SerializeProtobuf(const quarnel::ObjectRef& data);
  static std::any DeserializeProtobuf(quarnel::ByteSpan data, std::type_index type);
  template <class T>
  static T DeserializeProtobuf(quarnel::ByteSpan data) {
    return std::any_cast<T>(DeserializeProtobuf(data, std::type_index(typeid(T))));
  }

 private:
  struct Entry {
    const google::protobuf::Message* prototype = nullptr;
    std::function<const google::protobuf::Message*(const quarnel::ObjectRef&)> message;
    std::function<std::any(std::unique_ptr<google::protobuf::Message>)> take;
  };
  static std::map<std::type_index, Entry>& Registry();
  static const Entry& Find(std::type_index type);
};

}  // namespace voice
