// Whole-array gzip (RFC 1952) through zlib.
//
// GZip_Compress writes one gzip member at zlib's default level. GZip_Decompress reads one
// or more concatenated members; because its input may come from a file or a peer, the
// decompressed size is bounded by a caller-given cap, and every damaged, truncated or
// over-long stream raises std::runtime_error. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarnel/Bytes.h"

namespace quarnel {

class Compression {
 public:
  enum class eCompressionMethod : int32_t { NoCompression = 0, Gzip = 1 };

  // The largest value the engine stores; the default bound of a decompression.
  static constexpr size_t DefaultMaxDecompressedSize = 0x7FFFFFFF;

  // A complete gzip stream of `data` (an empty input gives a stream of an empty payload).
  static Bytes GZip_Compress(ByteSpan data);

  // The decompressed bytes; null when they are empty (or `data` is empty).
  // Throws std::runtime_error for bytes that are not a complete gzip stream, for bytes
  // after the last member that do not start another one, and when the result would
  // exceed `maxDecompressedSize` bytes.
  static NBytes GZip_Decompress(ByteSpan data,
                                size_t maxDecompressedSize = DefaultMaxDecompressedSize);
};

}  // namespace quarnel
