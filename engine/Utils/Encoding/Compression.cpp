#include "Utils/Encoding/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace quarnel {

namespace {

// windowBits for the gzip wrapper only (no raw deflate, no zlib header).
constexpr int kGzipWindowBits = 15 + 16;
constexpr size_t kChunk = 100000;
// zlib counts in uInt; feed large inputs in slices it can take.
constexpr size_t kMaxFeed = 1u << 30;

[[noreturn]] void Fail(const std::string& what, const z_stream& zs) {
  std::string text = "Compression: " + what;
  if (zs.msg != nullptr) text += std::string(": ") + zs.msg;
  throw std::runtime_error(text);
}

class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      Fail("gzip compressor cannot start", zs_);
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream& Stream() { return zs_; }

 private:
  z_stream zs_{};
};

class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&zs_, kGzipWindowBits) != Z_OK) Fail("gzip decompressor cannot start", zs_);
  }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& Stream() { return zs_; }

 private:
  z_stream zs_{};
};

}  // namespace

Bytes Compression::GZip_Compress(ByteSpan data) {
  Deflater deflater;
  z_stream& zs = deflater.Stream();
  Bytes out;
  out.reserve(data.size() / 2 + 64);
  size_t fed = 0;
  int rc = Z_OK;
  // Small records are the common case: the first slice is sized by zlib's bound, so a few
  // bytes of output do not clear a whole chunk.
  size_t chunk = std::min<size_t>(
      kChunk, deflateBound(&zs, static_cast<uLong>(std::min(data.size(), kMaxFeed))));
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < data.size()) {
      size_t n = std::min(kMaxFeed, data.size() - fed);
      zs.next_in = const_cast<Bytef*>(data.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    int flush = (fed == data.size()) ? Z_FINISH : Z_NO_FLUSH;
    size_t before = out.size();
    out.resize(before + chunk);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(chunk);
    rc = deflate(&zs, flush);
    out.resize(before + (chunk - zs.avail_out));
    chunk = kChunk;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Fail("gzip compression failed", zs);
  }
  return out;
}

NBytes Compression::GZip_Decompress(ByteSpan data, size_t maxDecompressedSize) {
  Inflater inflater;
  z_stream& zs = inflater.Stream();
  Bytes out;
  size_t fed = 0;         // input bytes handed to zlib so far
  bool inMember = false;  // a member has started and not yet ended
  bool memberDone = false;
  // Start near the likely output size and double up to a full chunk, so small records do
  // not clear a whole chunk.
  size_t chunk = std::clamp<size_t>(data.size() * 4, 256, kChunk);
  for (;;) {
    if (zs.avail_in == 0) {
      if (fed == data.size()) break;
      size_t n = std::min(kMaxFeed, data.size() - fed);
      zs.next_in = const_cast<Bytef*>(data.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (memberDone) {
      // More input after a member: it must be another member; zlib judges its header.
      if (inflateReset(&zs) != Z_OK) Fail("gzip decompressor cannot restart", zs);
      memberDone = false;
    }
    inMember = true;
    // Grow by at most one chunk and never past the cap plus one byte, so an over-long
    // stream is caught without allocating its whole output.
    size_t left = maxDecompressedSize - out.size();
    size_t room = left >= chunk ? chunk : left + 1;
    chunk = std::min(kChunk, chunk * 2);
    size_t before = out.size();
    out.resize(before + room);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(before + (room - zs.avail_out));
    if (out.size() > maxDecompressedSize)
      throw std::runtime_error("Compression: decompressed data exceeds the limit of " +
                               std::to_string(maxDecompressedSize) + " bytes");
    if (rc == Z_STREAM_END) {
      inMember = false;
      memberDone = true;
    } else if (rc == Z_BUF_ERROR && zs.avail_in != 0) {
      // No progress with input and room both present: never loop on it.
      Fail("gzip decompressor stalled", zs);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Fail("damaged gzip stream", zs);
    }
  }
  if (inMember) Fail("unexpected end of the gzip stream", zs);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace quarnel
