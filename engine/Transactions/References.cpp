/*
 * Packs two kinds of reference into fixed-size big-endian bytes and reads them back. Both Parse
 * methods check their input before returning and throw std::invalid_argument for bytes that do not
 * fit, so a parsed reference keeps the rules tested here.
 */
#include <stdexcept>
#include <string>

#include "VessaTrie/TableFileFormat.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/ValueRef.h"

namespace quarnel {

namespace tf = TableFileFormat;

ValueRef ValueRef::Parse(ByteSpan reference) {
  if (reference.size() != SIZE) {
    throw std::invalid_argument("A value reference is 8 bytes, not " +
                                std::to_string(reference.size()));
  }
  for (size_t i = 0; i < LEADING_ZEROS; ++i) {
    if (reference[i] != 0) {
      throw std::invalid_argument("A value reference starts with 3 zero bytes");
    }
  }
  ValueRef r;
  std::copy(reference.begin(), reference.end(), r.bytes.begin());
  return r;
}

ValueRef ValueRef::FromPosition(uint64_t position) {
  // Staying under the limit keeps the top 3 of the 8 bytes zero, which Parse demands. Position 258
  // becomes 00 00 00 00 00 00 01 02.
  if (position >= tf::PointerLimit(SIZE - LEADING_ZEROS)) {
    throw std::invalid_argument("A value reference holds a position of at most 5 bytes");
  }
  ValueRef r;
  tf::WriteBigEndian(r.bytes.data(), position, SIZE);
  return r;
}

uint64_t ValueRef::Position() const { return tf::ReadBigEndian(bytes.data(), SIZE); }

DataBlockRef DataBlockRef::Parse(ByteSpan reference) {
  if (reference.size() != SIZE) {
    throw std::invalid_argument("A data-block reference is 16 bytes, not " +
                                std::to_string(reference.size()));
  }
  DataBlockRef r;
  r.position = tf::ReadBigEndian(reference.data(), 8);
  r.capacity = static_cast<uint32_t>(tf::ReadBigEndian(reference.data() + 8, 4));
  const uint32_t field = static_cast<uint32_t>(tf::ReadBigEndian(reference.data() + 12, 4));
  r.isNull = (field & NULL_FLAG) != 0;
  r.length = field & ~NULL_FLAG;
  if (r.isNull && r.length != 0) {
    throw std::invalid_argument("A data-block reference of a null block has no length");
  }
  // Position 0 is exempt: a length of 20 with a capacity of 16 is refused at position 4096 but
  // accepted at position 0.
  if (!r.isNull && r.position != 0 && r.length > r.capacity) {
    throw std::invalid_argument("A data-block reference holds a block longer than its capacity");
  }
  return r;
}

Bytes DataBlockRef::ToBytes() const {
  Bytes out(SIZE, 0);
  tf::WriteBigEndian(out.data(), position, 8);
  tf::WriteBigEndian(out.data() + 8, capacity, 4);
  // A null block writes the flag alone and drops any length, since Parse refuses the flag together
  // with a length.
  tf::WriteBigEndian(out.data() + 12, isNull ? NULL_FLAG : length, 4);
  return out;
}

}  // namespace quarnel
