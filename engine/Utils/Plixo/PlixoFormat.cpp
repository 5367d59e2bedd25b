/*
 * Builds varints as byte strings of their own and reads one back from the start of a span; the
 * other integer overloads end in the 64-bit unsigned one.
 */
#include "Utils/Plixo/PlixoFormat.h"

#include <stdexcept>

namespace quarnel::Plixo {

Bytes GetVarintBytes(uint64_t value) {
  Bytes out;
  out.reserve(VarintSize(value));
  AppendVarint(out, value);
  return out;
}

Bytes GetVarintBytes(uint32_t value) { return GetVarintBytes(static_cast<uint64_t>(value)); }

Bytes GetVarintBytes(int64_t value) { return GetVarintBytes(EncodeZigZag(value)); }

uint64_t ToTarget(ByteSpan bytes, int sizeBites) {
  uint64_t result = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (7 * static_cast<int64_t>(i) > sizeBites || i >= MaxVarintLength)
      throw std::invalid_argument("Byte array is too large.");
    // The cast comes before the shift because later groups move past the width of an int. Bytes 80
    // 01 give 0, then 1 << 7 = 128.
    result |= static_cast<uint64_t>(bytes[i] & 0x7F) << (7 * i);
    if (bytes[i] < 0x80) return result;
  }
  throw std::invalid_argument("Cannot decode varint from byte array.");
}

uint32_t ToUInt32(ByteSpan bytes) { return static_cast<uint32_t>(ToTarget(bytes, 32)); }

}  // namespace quarnel::Plixo
