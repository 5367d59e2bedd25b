#include "Storage/Backup/BackupRestorer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Storage/Backup/BackupElement.h"
#include "Storage/PosixFile.h"
#include "Storage/RollbackFormat.h"

namespace quarnel {
namespace {

constexpr int64_t kChunk = 100'000;
constexpr const char* kBackupFilePrefix = "quarnel_ibp_";
uint64_t ReadBigEndian(const uint8_t* p, size_t width) { return RollbackFormat::ReadUnsigned(p, width); }

bool AllZero(ByteSpan bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

[[noreturn]] void Malformed(const std::string& path, int64_t at) {
  throw std::runtime_error("BackupRestorer: malformed element at byte " + std::to_string(at) +
                           " of " + path);
}

bool EndsWith(const std::string& s, const char* suffix) {
  std::string_view x(suffix);
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

}  // namespace

// A backup file opened read only and shared with nobody (a running backup writer holds it).
class BackupRestorer::BackupFileReader {
 public:
  explicit BackupFileReader(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) Fail("open");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      ::close(fd_);
      fd_ = -1;
      errno = e;
      Fail("lock (in use?)");
    }
  }
  ~BackupFileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  BackupFileReader(const BackupFileReader&) = delete;
  BackupFileReader& operator=(const BackupFileReader&) = delete;

  int64_t Size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("fstat");
    return static_cast<int64_t>(st.st_size);
  }

  size_t ReadAt(int64_t offset, std::span<uint8_t> dst) {
    size_t done = 0;
    while (done < dst.size()) {
      ssize_t n = ::pread(fd_, dst.data() + done, dst.size() - done,
                          static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("pread");
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(),
                            std::string("BackupRestorer: ") + what + " " + path_);
  }
  std::string path_;
  int fd_ = -1;
};

BackupRestorer::BackupRestorer(std::shared_ptr<IFileSystem> databaseFileSystem)
    : fs_(databaseFileSystem ? std::move(databaseFileSystem) : PosixFileSystem::Default()),
      handlers_(std::make_shared<const std::vector<Subscription>>()) {}

BackupRestorer::~BackupRestorer() { Abandon(); }

uint64_t BackupRestorer::AddOnRestore(RestoreHandler handler) {
  std::lock_guard guard(handlersLock_);
  auto next = std::make_shared<std::vector<Subscription>>(*handlers_);
  uint64_t token = nextToken_++;
  next->push_back({token, std::move(handler)});
  handlers_ = std::move(next);
  return token;
}

void BackupRestorer::RemoveOnRestore(uint64_t token) {
  std::lock_guard guard(handlersLock_);
  auto next = std::make_shared<std::vector<Subscription>>(*handlers_);
  std::erase_if(*next, [&](const Subscription& s) { return s.token == token; });
  handlers_ = std::move(next);
}

void BackupRestorer::Report(int32_t percent, bool finished) {
  std::shared_ptr<const std::vector<Subscription>> current;
  {
    std::lock_guard guard(handlersLock_);
    current = handlers_;
  }
  for (const auto& s : *current) {
    if (s.handler) s.handler(BackupRestorationProcess{percent, finished});
  }
}

void BackupRestorer::StartRestoration() {
  if (DataBaseFolder.empty() || BackupFolder.empty()) {
    throw std::invalid_argument("BackupRestorer: DataBaseFolder and BackupFolder must be set");
  }
  Abandon();
  fs_->CreateDirectories(DataBaseFolder);
  std::filesystem::create_directories(BackupFolder);

  int64_t total = 0;
  std::vector<std::string> backups;
  for (const auto& entry : std::filesystem::directory_iterator(BackupFolder)) {
    if (!entry.is_regular_file()) continue;
    total += static_cast<int64_t>(entry.file_size());
    std::string name = entry.path().filename().string();
    if (name.rfind(kBackupFilePrefix, 0) == 0) backups.push_back(entry.path().string());
  }
  if (total == 0) {
    Report(100, true);
    return;
  }
  std::sort(backups.begin(), backups.end());
  Report(0, false);
  try {
    int64_t bytesRead = 0;
    int32_t reported = 0;
    for (const auto& path : backups) RestoreFile(path, bytesRead, total, reported);
    CloseHandels();
  } catch (...) {
    Abandon();
    throw;
  }
  Report(100, true);
}

void BackupRestorer::RestoreFile(const std::string& path, int64_t& bytesRead, int64_t total,
                                 int32_t& reported) {
  BackupFileReader in(path);
  const int64_t size = in.Size();
  enum class State { Parsing, TornTail, ZeroTail } state = State::Parsing;
  Bytes pending;
  size_t head = 0;           // pending[head..] is not parsed yet
  int64_t headAt = 0;        // its position in the file
  Bytes chunk(static_cast<size_t>(kChunk));
  for (int64_t at = 0;;) {
    size_t n = in.ReadAt(at, chunk);
    if (n == 0) break;
    ByteSpan got(chunk.data(), n);
    at += static_cast<int64_t>(n);
    bytesRead += static_cast<int64_t>(n);

    if (state == State::ZeroTail) {
      if (!AllZero(got)) Malformed(path, headAt);
    } else if (state == State::Parsing) {
      if (head > 0) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
      }
      pending.insert(pending.end(), got.begin(), got.end());
      while (pending.size() - head >= static_cast<size_t>(BackupElement::kPrefixSize)) {
        int64_t l = static_cast<int64_t>(ReadBigEndian(pending.data() + head, 4));
        if (headAt + BackupElement::kPrefixSize + l > size) {
          // The file ends inside this element: a write cut short by a crash. Dropped,
          // never joined with the next file.
          state = State::TornTail;
          break;
        }
        if (static_cast<int64_t>(pending.size() - head) < BackupElement::kPrefixSize + l) {
          pending.reserve(head + static_cast<size_t>(BackupElement::kPrefixSize + l));
          break;
        }
        ByteSpan element(pending.data() + head + BackupElement::kPrefixSize, static_cast<size_t>(l));
        if (!BackupElement::WellFormed(l, element.data())) {
          if (!AllZero(ByteSpan(pending).subspan(head))) Malformed(path, headAt);
          state = State::ZeroTail;  // space the file system allocated but never got the bytes of
          break;
        }
        DoPackage(element);
        head += static_cast<size_t>(BackupElement::kPrefixSize + l);
        headAt += BackupElement::kPrefixSize + l;
      }
      if (state != State::Parsing) Bytes().swap(pending);
    }

    auto percent = static_cast<int32_t>(std::min<int64_t>(100, bytesRead * 100 / total));
    if (percent != reported) {
      reported = percent;
      Report(percent, false);
    }
  }
  // Fewer than 4 bytes or an unfinished element left: a torn tail as well.
}

void BackupRestorer::DoPackage(ByteSpan element) {
  uint64_t fileNumber = ReadBigEndian(element.data(), 8);
  uint8_t type = element[8];
  std::string name = BackupFNP.ParseFilenameBack(fileNumber);
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    throw std::runtime_error("BackupRestorer: element names no table file");
  }
  auto write = [&](IFile* file) {
    if (!file) return;  // a companion before its data file: skipped
    file->WriteAt(BackupElement::DecodePosition(element.data()),
                  element.subspan(BackupElement::kHeadWithPositionSize));
  };
  switch (type) {
    case BackupElement::kDataFile:
      write(GetFileStream(name));
      break;
    case BackupElement::kRollbackFile:
      write(GetFileStream(name + RollbackFormat::kRollbackSuffix));
      break;
    case BackupElement::kRollbackHelperFile:
      write(GetFileStream(name + RollbackFormat::kHelperSuffix));
      break;
    case BackupElement::kDataFileRecreated:
      Truncate(name, name);
      break;
    case BackupElement::kRollbackFileRecreated:
      Truncate(name, name + RollbackFormat::kRollbackSuffix);
      break;
    case BackupElement::kTableFilesDeleted:
      Forget(name);
      Forget(name + RollbackFormat::kRollbackSuffix);
      Forget(name + RollbackFormat::kHelperSuffix);
      break;
    default:
      break;
  }
}

IFile* BackupRestorer::GetFileStream(const std::string& fileName) {
  if (auto it = ds.find(fileName); it != ds.end()) return it->second.get();
  if (EndsWith(fileName, RollbackFormat::kHelperSuffix) ||
      EndsWith(fileName, RollbackFormat::kRollbackSuffix)) {
    return nullptr;
  }
  for (const char* suffix : {RollbackFormat::kHelperSuffix, RollbackFormat::kRollbackSuffix, ""}) {
    std::string name = fileName + suffix;
    auto opened = fs_->OpenExclusive((std::filesystem::path(DataBaseFolder) / name).string());
    ds[name] = std::move(opened.file);
  }
  return ds[fileName].get();
}

void BackupRestorer::Truncate(const std::string& tableName, const std::string& fileName) {
  // Emptied in place: the same content as deleting and creating it anew.
  GetFileStream(tableName);
  ds.at(fileName)->Truncate(0);
}

void BackupRestorer::Forget(const std::string& fileName) {
  auto it = ds.find(fileName);
  if (it == ds.end()) return;
  it->second->Sync();
  it->second->Close();
  ds.erase(it);
}

void BackupRestorer::CloseHandels() {
  for (auto& [name, file] : ds) {
    file->Sync();
    file->Close();
  }
  ds.clear();
  fs_->SyncDirectory(DataBaseFolder);
}

void BackupRestorer::Abandon() {
  for (auto& [name, file] : ds) {
    try {
      file->Close();
    } catch (...) {
    }
  }
  ds.clear();
}

}  // namespace quarnel
