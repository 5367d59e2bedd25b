/*
 * Decodes a complete MPEG byte stream into a clip through libmpg123's feed interface. Input goes
 * in by blocks, and after each block the decoder is read until it asks for more, with the floats
 * collected in one growing vector. The stream's format must be known before samples are accepted
 * and must stay the same. Only a run without errors that yields at least one frame is copied into
 * a clip; otherwise the result carries an error text and the partial samples are dropped.
 */
#include "platform/audio/MpegDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace host {

namespace {

struct HandleDeleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

std::string HandleError(mpg123_handle* h, const char* what) {
  return std::string(what) + ": " + mpg123_strerror(h);
}

// Asks for 32-bit float output at every rate the stream may have, mono or stereo.
bool ForceFloat(mpg123_handle* h) {
  // Clears the default output formats first, so that float is the one encoding left to choose.
  if (mpg123_format_none(h) != MPG123_OK) return false;
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
      return false;
  return true;
}

class Decoder {
 public:
  Decoder(double maxSeconds) : maxSeconds_(maxSeconds) {}

  // Feeds all input, then drains what the decoder can still produce.
  bool Run(mpg123_handle* h, std::span<const uint8_t> bytes, std::string& error) {
    constexpr size_t kFeed = 16384;
    for (size_t pos = 0; pos < bytes.size(); pos += kFeed) {
      size_t n = std::min(kFeed, bytes.size() - pos);
      if (mpg123_feed(h, bytes.data() + pos, n) != MPG123_OK) {
        error = HandleError(h, "feed");
        return false;
      }
      // Reading after each block lets an error or the length limit stop the work early, before the
      // remaining input is fed.
      if (!Drain(h, error)) return false;
    }
    return true;
  }

  int rate = 0;
  int channels = 0;
  std::vector<float> samples;

 private:
  bool Drain(mpg123_handle* h, std::string& error) {
    unsigned char buf[32768];
    for (;;) {
      size_t done = 0;
      int rc = mpg123_read(h, buf, sizeof buf, &done);
      // A format notice carries no samples, so it is recorded and the read repeated. It also sets
      // the rate and channels that the length check divides by.
      if (rc == MPG123_NEW_FORMAT) {
        if (!TakeFormat(h, error)) return false;
        continue;
      }
      if (done > 0) {
        if (rate == 0) {
          error = "samples before any format";
          return false;
        }
        size_t count = done / sizeof(float);
        size_t old = samples.size();
        samples.resize(old + count);
        std::memcpy(samples.data() + old, buf, count * sizeof(float));
        // Values divided by channels and rate give seconds: 2,880,000 stereo values at 48000 Hz
        // are 30 s.
        if (static_cast<double>(samples.size()) / channels / rate > maxSeconds_) {
          error = "audio longer than the limit";
          return false;
        }
      }
      // Tested after the samples are stored, because the read that reports the need for more input
      // can also return the last decoded bytes.
      if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) return true;
      if (rc != MPG123_OK) {
        error = HandleError(h, "decode");
        return false;
      }
    }
  }

  bool TakeFormat(mpg123_handle* h, std::string& error) {
    long r = 0;
    int ch = 0, enc = 0;
    if (mpg123_getformat(h, &r, &ch, &enc) != MPG123_OK) {
      error = HandleError(h, "format");
      return false;
    }
    if (enc != MPG123_ENC_FLOAT_32 || r <= 0 || ch <= 0) {
      error = "unexpected output format";
      return false;
    }
    // A repeated notice with the same rate and channel count is accepted; just a real change
    // fails.
    if (rate != 0 && (r != rate || ch != channels)) {
      error = "format changes mid-stream";
      return false;
    }
    rate = static_cast<int>(r);
    channels = ch;
    return true;
  }

  double maxSeconds_;
};

}  // namespace

MpegDecodeResult DecodeMpeg(std::span<const uint8_t> bytes, std::string name, double maxSeconds) {
  static std::once_flag init;
  // Library initialisation runs once per process, and call_once makes other threads wait until it
  // is done.
  std::call_once(init, [] { mpg123_init(); });
  MpegDecodeResult result;
  int err = MPG123_OK;
  Handle h(mpg123_new(nullptr, &err));
  if (!h) {
    result.error = std::string("decoder: ") + mpg123_plain_strerror(err);
    return result;
  }
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  if (!ForceFloat(h.get()) || mpg123_open_feed(h.get()) != MPG123_OK) {
    result.error = HandleError(h.get(), "decoder setup");
    return result;
  }
  Decoder d(maxSeconds);
  if (!d.Run(h.get(), bytes, result.error)) return result;
  // Channels remain 0 when no format was found, so this avoids a division by zero and leads to the
  // error below.
  size_t frames = d.channels > 0 ? d.samples.size() / static_cast<size_t>(d.channels) : 0;
  if (frames == 0) {
    result.error = "no audio frames";
    return result;
  }
  auto clip = AudioClip::Create(std::move(name), static_cast<int>(frames), d.channels, d.rate);
  if (!clip) {
    result.error = "audio too long";
    return result;
  }
  // The clip was created with exactly frames times channels values, so the copy fills it.
  std::copy_n(d.samples.begin(), frames * static_cast<size_t>(d.channels), clip->data().begin());
  result.clip = std::move(clip);
  return result;
}

}  // namespace host
