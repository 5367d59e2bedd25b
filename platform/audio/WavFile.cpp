/*
 * Converts between clips of float samples and WAV bytes, in memory or on disk. Writing runs from
 * WriteFile through Encode, which puts the header from MakeHeader before the samples from
 * ToPcm16Bytes. Reading runs from ReadFile through Decode, which walks the chunks, lets
 * ParseFormat check the format block and turns each stored sample into a float with SampleAt.
 * Encode and WriteFile report failure by throwing, the read side through ReadResult::error. No
 * state is kept between calls.
 */
#include "platform/audio/WavFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace host::Wav {

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
// Bytes are widened to unsigned before shifting; a byte of 0x80 or more, promoted to int and
// shifted by 24, would reach the sign bit.
uint32_t Get32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reads errno, so call it before anything that may change errno, such as close.
std::string ErrnoText(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxChannels = 64;
constexpr uint32_t kMaxRate = 1'000'000;

struct Format {
  uint16_t tag = 0;
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
};

// Writes error only on failure. The byte rate and block alignment fields are not read; Decode
// derives the frame size from channels and bits.
std::optional<Format> ParseFormat(std::span<const uint8_t> body, std::string& error) {
  if (body.size() < 16) {
    error = "format block too short";
    return std::nullopt;
  }
  Format f;
  f.tag = static_cast<uint16_t>(Get16(&body[0]));
  f.channels = Get16(&body[2]);
  f.rate = Get32(&body[4]);
  f.bits = Get16(&body[14]);
  if (f.tag == kFormatExtensible) {
    if (body.size() < 40) {
      error = "extensible format block too short";
      return std::nullopt;
    }
    f.tag = static_cast<uint16_t>(Get16(&body[24]));  // first two bytes of the sub-format
  }
  // SampleAt relies on this check: any width other than 8, 16 or 24 is read there as four bytes.
  bool pcm = f.tag == kFormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  bool flt = f.tag == kFormatFloat && f.bits == 32;
  if (!pcm && !flt) {
    error = "unsupported sample format " + std::to_string(f.tag) + "/" + std::to_string(f.bits);
    return std::nullopt;
  }
  // Zero channels would make Decode divide by a frame size of zero.
  if (f.channels == 0 || f.channels > kMaxChannels || f.rate == 0 || f.rate > kMaxRate) {
    error = "bad channel count or sample rate";
    return std::nullopt;
  }
  return f;
}

// Reads bits / 8 bytes at p without a bounds check; the caller guarantees they exist. Integers are
// divided by half their range, so 16-bit -32768 gives -1 and 32767 just under 1.
float SampleAt(const uint8_t* p, const Format& f) {
  switch (f.bits) {
    case 8:
      // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0, 255 gives about 0.992.
      return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16:
      return static_cast<float>(static_cast<int16_t>(Get16(p))) / 32768.0f;
    case 24: {
      uint32_t raw =
          p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
      // Moves the 24-bit sign to bit 31, then shifts back with sign: 0xFFFFFF becomes 0xFFFFFF00,
      // then -1.
      int32_t v = static_cast<int32_t>(raw << 8) >> 8;
      return static_cast<float>(v) / 8388608.0f;
    }
    default: {
      uint32_t raw = Get32(p);
      if (f.tag == kFormatFloat) {
        float v;
        std::memcpy(&v, &raw, sizeof v);
        // Finite values beyond [-1, 1] pass through unchanged; NaN and infinity become silence.
        return std::isfinite(v) ? v : 0.0f;
      }
      return static_cast<float>(static_cast<double>(static_cast<int32_t>(raw)) / 2147483648.0);
    }
  }
}

}  // namespace

std::optional<std::array<uint8_t, kHeaderSize>> MakeHeader(int channels, int rate,
                                                           uint64_t frames) {
  if (channels <= 0 || channels > 0xFFFF || rate <= 0) return std::nullopt;
  uint64_t dataBytes = frames * static_cast<uint64_t>(channels) * 2;
  uint64_t byteRate = static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) * 2;
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  // The RIFF length field holds dataBytes + 36, so the data must stay 36 bytes below the 32-bit
  // limit. The 16-bit block alignment caps channels at 32767.
  if (dataBytes > kMax32 - (kHeaderSize - 8) || byteRate > kMax32 || channels * 2 > 0xFFFF)
    return std::nullopt;
  std::array<uint8_t, kHeaderSize> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // Ten mono frames are 20 data bytes, so this field holds 56.
  Put32(&h[4], static_cast<uint32_t>(dataBytes + kHeaderSize - 8));
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  Put32(&h[16], 16);
  Put16(&h[20], kFormatPcm);
  Put16(&h[22], static_cast<uint32_t>(channels));
  Put32(&h[24], static_cast<uint32_t>(rate));
  Put32(&h[28], static_cast<uint32_t>(byteRate));
  Put16(&h[32], static_cast<uint32_t>(channels * 2));
  Put16(&h[34], kBitsPerSample);
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], static_cast<uint32_t>(dataBytes));
  return h;
}

int16_t ToPcm16(float sample) {
  // NaN fails both comparisons below and would reach the integer cast, whose result is then
  // undefined.
  if (std::isnan(sample)) return 0;
  float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  // 0.5 gives 16383 and -1 gives -32767; -32768 is never produced.
  return static_cast<int16_t>(clamped * 32767.0f);  // conversion truncates toward zero
}

std::vector<uint8_t> ToPcm16Bytes(const AudioClip& clip) {
  auto values = clip.data();
  std::vector<uint8_t> out(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i)
    Put16(&out[2 * i], static_cast<uint16_t>(ToPcm16(values[i])));
  return out;
}

std::vector<uint8_t> Encode(const AudioClip& clip) {
  auto header =
      MakeHeader(clip.channels(), clip.frequency(), static_cast<uint64_t>(clip.samples()));
  // A channel count or rate that MakeHeader refuses ends here too.
  if (!header) throw std::runtime_error("clip too large for a WAV file");
  std::vector<uint8_t> out(header->begin(), header->end());
  auto pcm = ToPcm16Bytes(clip);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

void WriteFile(const std::filesystem::path& path, const AudioClip& clip) {
  // Encoding comes before open, so a clip that cannot be encoded throws while an existing file is
  // still untouched.
  auto bytes = Encode(clip);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(ErrnoText("cannot create", path));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round continues at done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before close, which may overwrite errno.
      std::string text = ErrnoText("cannot write", path);
      ::close(fd);
      throw std::runtime_error(text);
    }
    done += static_cast<size_t>(n);
  }
  // close can report a delayed write error, so its result counts as well.
  if (::close(fd) != 0) throw std::runtime_error(ErrnoText("cannot close", path));
}

// The format block must come before the data block, and the first data block ends the walk.
ReadResult Decode(std::span<const uint8_t> bytes, std::string name) {
  ReadResult r;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    r.error = "not a RIFF/WAVE file";
    return r;
  }
  std::optional<Format> format;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + pos;
    // The declared length is untrusted input and is compared with available before it is used as
    // an offset.
    uint64_t size = Get32(chunk + 4);
    size_t bodyStart = pos + 8;
    size_t available = bytes.size() - bodyStart;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size > available) {
        r.error = "format block runs past the end";
        return r;
      }
      format = ParseFormat(bytes.subspan(bodyStart, static_cast<size_t>(size)), r.error);
      if (!format) return r;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) {
        r.error = "data before format block";
        return r;
      }
      // A writer that streamed may leave the length unset or too large: take what is there.
      size_t body = static_cast<size_t>(std::min<uint64_t>(size, available));
      size_t frameBytes = format->channels * (format->bits / 8);
      // Integer division drops a partial last frame: 10 bytes of 16-bit stereo, at 4 bytes a
      // frame, give 2 frames.
      size_t frames = body / frameBytes;
      if (frames == 0 || frames > static_cast<size_t>(std::numeric_limits<int>::max())) {
        r.error = "no samples";
        return r;
      }
      auto clip =
          AudioClip::Create(std::move(name), static_cast<int>(frames),
                            static_cast<int>(format->channels), static_cast<int>(format->rate));
      if (!clip) {
        r.error = "clip too large";
        return r;
      }
      auto out = clip->data();
      const uint8_t* p = bytes.data() + bodyStart;
      // Steps by one sample, not one frame, as file and clip are both interleaved.
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = SampleAt(p + i * (format->bits / 8), *format);
      r.clip = std::move(clip);
      return r;
    }
    if (size > available) break;
    // A 5-byte chunk at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    pos = bodyStart + static_cast<size_t>(size) + (size & 1);  // chunks are padded to even length
  }
  r.error = format ? "no data block" : "no format block";
  return r;
}

ReadResult ReadFile(const std::filesystem::path& path) {
  ReadResult r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = ErrnoText("cannot open", path);
    return r;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = ErrnoText("cannot read", path);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  // The clip is named after the file without folder and extension: "voices/hello.wav" gives
  // "hello".
  return Decode(bytes, path.stem().string());
}

}  // namespace host::Wav
