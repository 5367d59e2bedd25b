// A value that turns itself into its stored bytes and back. The typed codecs call it for
// the reserved wrapper types (DbCustomSerializer<T> in this system).
#pragma once

#include "quarnel/BytesProcessing.h"

namespace quarnel {

class IDBConvertable {
 public:
  virtual ~IDBConvertable() = default;
  // The stored form of the object (null allowed).
  virtual NBytes GetBytes() const = 0;
  // Sets the object's content from its stored form.
  virtual void SetBytes(NByteSpan bt) = 0;
};

}  // namespace quarnel
