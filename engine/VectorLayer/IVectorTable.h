// The one table a vector index keeps its records in, as the caller's transaction offers
// it: the point operations on byte keys and byte values that the index uses, nothing else.
//
// Select reads the writer's view when the transaction writes the table (its own earlier
// writes included) and the committed view otherwise, and never creates anything. Insert
// overwrites a key's value; RemoveKey of a missing key does nothing. Errors of the
// transaction (locks, table states, storage) pass through unchanged. Called on the
// transaction's thread only.
#pragma once

#include "quarnel/Bytes.h"

namespace quarnel::VectorLayer {

class IVectorTable {
 public:
  virtual ~IVectorTable() = default;
  // None when the key is absent.
  virtual NBytes Select(ByteSpan key) = 0;
  virtual void Insert(ByteSpan key, ByteSpan value) = 0;
  virtual void RemoveKey(ByteSpan key) = 0;
};

}  // namespace quarnel::VectorLayer
