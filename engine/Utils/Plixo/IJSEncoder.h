// What a record that writes itself with the JS forms of Plixo implements; the same shape as
// IEncoder: PlixoJSEncoder(existingEncoder) creates Encoder(existingEncoder), adds its
// fields with JSAdd and returns that encoder.
#pragma once

namespace quarnel::Plixo {

class Encoder;

class IJSEncoder {
 public:
  virtual ~IJSEncoder() = default;
  virtual Encoder PlixoJSEncoder(Encoder* existingEncoder) const = 0;
};

}  // namespace quarnel::Plixo
