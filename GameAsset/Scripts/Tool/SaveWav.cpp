/*
 * Writes an audio clip as a 16-bit PCM WAV file and, separately, cuts the silence off both ends of
 * a clip. Save builds the path, creates the file with a blank header, appends the samples and then
 * fills in the header, which also closes the stream. A failure throws, and the stream's destructor
 * then closes the descriptor; the partly written file stays on disk.
 */
#include "GameAsset/Scripts/Tool/SaveWav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace voice {

namespace {

// Takes the error number as an argument, so building the message cannot change it first.
std::runtime_error FileError(const char* what, const std::string& path, int err) {
  return std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(err));
}

bool EndsWithWav(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The cast matters because tolower is undefined for negative char values. "A.WAV" passes as well
  // as "a.wav".
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".wav";
}

}  // namespace

// The source gives up its descriptor, so only one of the two objects closes it.
WavStream::WavStream(WavStream&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

WavStream::~WavStream() {
  if (fd_ >= 0) ::close(fd_);
}

// One write may take only part of the bytes, so the loop goes on with the rest and repeats a call
// interrupted by a signal. A result of 0 sets no errno, hence EIO.
void WavStream::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError("cannot write", path_, n < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

// pwrite leaves the file position alone; the offset moves on by hand after a partial write.
void WavStream::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError("cannot write", path_, n < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
}

void WavStream::Close() {
  int fd = fd_;
  // Cleared before closing, so that when this throws the destructor does not close the same number
  // again.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw FileError("cannot close", path_, errno);
}

bool SaveWav::Save(const std::string& dataFolder, std::string filename,
                   const host::AudioClip& clip) {
  if (!EndsWithWav(filename)) filename += ".wav";
  // Plain concatenation: the filename must bring its own leading slash, as in "/Audio/test.wav".
  std::string path = dataFolder + filename;
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir)) std::filesystem::create_directories(dir);
  WavStream stream = CreateEmpty(path);
  ConvertAndWrite(stream, clip);
  WriteHeader(stream, clip);
  return true;
}

WavStream SaveWav::CreateEmpty(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError("cannot create", path, errno);
  WavStream stream(fd, path);
  // Reserves the header's space, so the samples that follow already lie at their final offset.
  const uint8_t zeros[HEADER_SIZE] = {};
  stream.Write(zeros);
  return stream;
}

void SaveWav::ConvertAndWrite(WavStream& stream, const host::AudioClip& clip) {
  stream.Write(ConvertToByte(clip));
}

void SaveWav::WriteHeader(WavStream& stream, const host::AudioClip& clip) {
  auto header = host::Wav::MakeHeader(clip.channels(), clip.frequency(),
                                      static_cast<uint64_t>(clip.samples()));
  if (!header) throw std::runtime_error("clip too large for a WAV file: " + stream.path());
  stream.WriteAt(0, *header);
  stream.Close();
}

std::vector<uint8_t> SaveWav::ConvertToByte(const host::AudioClip& clip) {
  return host::Wav::ToPcm16Bytes(clip);
}

std::shared_ptr<host::AudioClip> SaveWav::TrimSilence(const host::AudioClip& clip, float min) {
  return TrimSilence(clip.data(), min, clip.channels(), clip.frequency());
}

// Works in frames, one sample per channel, so the channels stay aligned. A frame is loud when any
// channel's magnitude is strictly above `min`. Nine samples in two channels make 4 frames, and the
// odd sample is ignored.
std::shared_ptr<host::AudioClip> SaveWav::TrimSilence(std::span<const float> samples, float min,
                                                      int channels, int hz) {
  if (channels <= 0 || hz <= 0) return nullptr;
  size_t ch = static_cast<size_t>(channels);
  size_t frames = samples.size() / ch;
  auto loud = [&](size_t frame) {
    for (size_t c = 0; c < ch; ++c)
      if (std::fabs(samples[frame * ch + c]) > min) return true;
    return false;
  };
  size_t first = 0;
  while (first < frames && !loud(first)) ++first;
  // Covers empty and wholly silent input. Past this point a loud frame exists, so `frames - 1`
  // cannot wrap and the backward search needs no lower bound.
  if (first == frames) return nullptr;
  size_t last = frames - 1;
  while (!loud(last)) --last;
  auto clip = host::AudioClip::Create("TempClip", static_cast<int>(last - first + 1), channels, hz);
  if (!clip) return nullptr;
  // With first 3 and last 7 in stereo, 5 frames are kept: 10 floats starting at index 6.
  clip->SetData(samples.subspan(first * ch, (last - first + 1) * ch), 0);
  return clip;
}

}  // namespace voice
