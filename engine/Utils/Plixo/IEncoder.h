// What a record that writes itself with Plixo implements.
//
// PlixoEncoder(existingEncoder) creates `Encoder(existingEncoder)`, adds its fields in a
// fixed order and returns that encoder. With a null `existingEncoder` the result is a root
// encoder (the caller takes the bytes with Encode()); otherwise it writes into the given
// encoder's stream after the present-marker 00. The class's reader mirrors it: over bytes
// it builds a Decoder (null or empty bytes: no object) and reads the fields; over an
// existing Decoder it calls CheckNull() first (true: no object).
#pragma once

namespace quarnel::Plixo {

class Encoder;

class IEncoder {
 public:
  virtual ~IEncoder() = default;
  virtual Encoder PlixoEncoder(Encoder* existingEncoder) const = 0;
};

}  // namespace quarnel::Plixo
