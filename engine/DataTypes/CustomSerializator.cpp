#include "quarnel/CustomSerializator.h"

namespace quarnel {

// Constant-initialised, so a hook can be read or set from any static initialiser.
constinit SerializerHook<CustomSerializator::SerializatorFn> CustomSerializator::Serializator;
constinit SerializerHook<CustomSerializator::DeserializatorFn> CustomSerializator::Deserializator;
constinit SerializerHook<CustomSerializator::ByteArraySerializatorFn>
    CustomSerializator::ByteArraySerializator;
constinit SerializerHook<CustomSerializator::ByteArrayDeSerializatorFn>
    CustomSerializator::ByteArrayDeSerializator;

}  // namespace quarnel
