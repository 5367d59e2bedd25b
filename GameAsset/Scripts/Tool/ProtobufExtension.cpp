/*
 * Converts values of registered message classes to bytes and back through a map from C++ type to a
 * set of callbacks. Install hands the engine two lambdas that lead into the two conversions; each
 * conversion asks Find for the type's entry first, so an unknown type throws before any bytes are
 * touched.
 */
#include "GameAsset/Scripts/Tool/ProtobufExtension.h"

#include <mutex>
#include <stdexcept>

#include "quarnel/QuarnelException.h"

namespace voice {

// A function-local static is built on first use, so a registration made during static
// initialisation of another file still finds a constructed map.
std::map<std::type_index, ProtobufExtension::Entry>& ProtobufExtension::Registry() {
  static std::map<std::type_index, Entry> registry;
  return registry;
}

const ProtobufExtension::Entry& ProtobufExtension::Find(std::type_index type) {
  auto it = Registry().find(type);
  if (it == Registry().end()) {
    throw quarnel::QuarnelException::Throw(
        quarnel::QuarnelException::eQuarnelExceptions::UNSUPPORTED_DATATYPE, type.name());
  }
  return it->second;
}

void ProtobufExtension::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    quarnel::CustomSerializator::ByteArraySerializator.Set(
        [](const quarnel::ObjectRef& data) -> quarnel::NBytes { return SerializeProtobuf(data); });
    quarnel::CustomSerializator::ByteArrayDeSerializator.Set(
        [](quarnel::ByteSpan data, std::type_index type) {
          return DeserializeProtobuf(data, type);
        });
  });
}

quarnel::Bytes ProtobufExtension::SerializeProtobuf(const quarnel::ObjectRef& data) {
  const Entry& e = Find(data.Type());
  std::string out;
  if (!e.message(data)->SerializeToString(&out)) {
    throw std::runtime_error("protocol buffers: the message could not be serialized");
  }
  return quarnel::Bytes(out.begin(), out.end());
}

std::any ProtobufExtension::DeserializeProtobuf(quarnel::ByteSpan data, std::type_index type) {
  const Entry& e = Find(type);
  // The prototype makes an empty message of its own concrete type, and the unique_ptr frees it if
  // parsing throws.
  std::unique_ptr<google::protobuf::Message> parsed(e.prototype->New());
  if (!parsed->ParseFromString(std::string(data.begin(), data.end()))) {
    throw std::runtime_error("protocol buffers: the bytes do not parse as " +
                             e.prototype->GetTypeName());
  }
  // The static_cast inside take holds because prototype and take were set by the same Register
  // call.
  return e.take(std::move(parsed));
}

}  // namespace voice
