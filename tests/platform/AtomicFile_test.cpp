/*
 * Interrupts WriteFileAtomically in three ways and checks what a reader finds afterwards: a child
 * process that exits at a chosen step, a write that fails part-way, and a simulated power loss.
 * The first two work on real files in a temporary folder. The third hands the same writer a
 * SimulatedFiles adapter, which turns its file operations into calls on a SimulatedDisk. An
 * observer picks the moment of the exit, while a count of disk calls picks the moment of the power
 * loss.
 */
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include "support/app/FileSizeLimit.h"
#include "support/common/TempDir.h"
#include "support/engine/SimulatedDisk.h"

namespace host {
namespace {

// A child process writes the file and ends itself at a chosen step, as a crash would.
class ExitAt final : public IAtomicWriteObserver {
 public:
  explicit ExitAt(eAtomicWriteStep step) : step_(step) {}
  void OnStep(eAtomicWriteStep step) override {
    // _exit runs no destructors and no exit handlers, so the writer gets no chance to tidy up.
    // Status 0 tells the parent that the step was reached.
    if (step == step_) _exit(0);
  }

 private:
  eAtomicWriteStep step_;
};

TEST(AtomicFile, AProcessEndingAtAnyStepLeavesTheOldOrTheNewFile) {
  qvtest::TempDir dir;
  auto path = dir.Path() / "f.json";
  const std::string oldText(5000, 'o');
  const std::string newText(9000, 'n');
  for (auto step :
       {eAtomicWriteStep::TempWritten, eAtomicWriteStep::TempFlushed, eAtomicWriteStep::Renamed}) {
    // Puts the old text back for this round. From the second round on it also has to succeed after
    // a child that ended in the middle of its own write.
    WriteFileAtomically(path, oldText);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ExitAt observer(step);
      WriteFileAtomically(path, newText, &observer);
      // Reached only if the writer returns without the observer having met its step. Status 1 then
      // fails the parent's check, and the child never runs on into the rest of the test.
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << static_cast<int>(step);
    auto text = ReadWholeFile(path);
    ASSERT_TRUE(text.has_value());
    if (step == eAtomicWriteStep::Renamed) {
      EXPECT_EQ(*text, newText);
    } else {
      EXPECT_EQ(*text, oldText) << "step " << static_cast<int>(step);
    }
  }
  EXPECT_FALSE(ReadWholeFile(dir.Path() / "missing").has_value());
}

TEST(AtomicFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  qvtest::TempDir dir;
  auto path = dir.Path() / "sub" / "f";
  EXPECT_THROW(WriteFileAtomically(path, "x"), std::system_error);  // folder missing
  EXPECT_FALSE(std::filesystem::exists(path));

  // A write that fails half-way, after the temporary file exists.
  auto target = dir.Path() / "g";
  const std::string oldText(100, 'o');
  WriteFileAtomically(target, oldText);
  {
    // The old text of 100 bytes fits under this limit and the new one of 10000 does not. The inner
    // block ends the limit before the files are looked at.
    qvtest::FileSizeLimit limit(4096);
    EXPECT_THROW(WriteFileAtomically(target, std::string(10000, 'n')), std::system_error);
  }
  EXPECT_EQ(ReadWholeFile(target), oldText);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "g.tmp"));
}

// The writer's steps on a disk that loses what was not synced at a power loss.
class SimulatedFiles final : public IFileSystem {
 public:
  explicit SimulatedFiles(quarnel::test::SimulatedDisk& disk) : disk_(disk) {}

  std::unique_ptr<IWritableFile> Create(const std::filesystem::path& path) override {
    auto opened = disk_.OpenExclusive(path.string());
    // The simulated file may already hold bytes. It is emptied because File starts writing at
    // offset 0, and a longer old content would otherwise show past the new end.
    opened.file->Truncate(0);
    return std::make_unique<File>(std::move(opened.file));
  }
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    disk_.Rename(from.string(), to.string());
  }
  void Remove(const std::filesystem::path& path) override { disk_.Remove(path.string()); }
  void SyncDirectory(const std::filesystem::path& folder) override {
    disk_.SyncDirectory(folder.string());
  }

 private:
  class File final : public IWritableFile {
   public:
    explicit File(std::unique_ptr<quarnel::IFile> file) : file_(std::move(file)) {}
    void Write(std::string_view data) override {
      // WriteAt needs an offset while Write only appends, so end_ keeps the next free position:
      // pieces of 3000 and 4000 bytes go to offsets 0 and 3000.
      file_->WriteAt(end_,
                     quarnel::ByteSpan(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
      end_ += static_cast<int64_t>(data.size());
    }
    void Sync() override { file_->Sync(); }
    void Close() override { file_->Close(); }

   private:
    std::unique_ptr<quarnel::IFile> file_;
    int64_t end_ = 0;
  };

  quarnel::test::SimulatedDisk& disk_;
};

std::string Text(const std::optional<quarnel::Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

// A power loss at any step (and after the writer has returned) leaves the old file or
// the new one whole; once the writer has returned, the new one. Each crash point is
// tried with several seeds of the disk's choices of what survives.
TEST(AtomicFile, APowerLossAtAnyStepNeverPublishesUnsyncedBytes) {
  const std::string oldText(3000, 'o');
  const std::string newText(7000, 'n');
  const std::string path = "data/prefs.json";
  // The number of disk calls is not written down here. The crash point moves on by one until the
  // writer returns before reaching it, so a writer with more steps is still covered to its end.
  for (uint64_t crashAt = 1;; ++crashAt) {
    bool reachedTheEnd = false;
    for (uint64_t seed = 0; seed < 16; ++seed) {
      auto disk = std::make_shared<quarnel::test::SimulatedDisk>();
      disk->Put(path, quarnel::Bytes(oldText.begin(), oldText.end()));
      SimulatedFiles files(*disk);
      disk->CrashAt(crashAt);
      bool returned = false;
      try {
        WriteFileAtomically(path, newText, nullptr, files);
        returned = true;
      } catch (const quarnel::test::SimulatedCrash&) {
      }
      // The seed is used only after the write, so the 16 runs of one crash point make the same
      // calls and the last result stands for them all.
      reachedTheEnd = returned;
      std::mt19937_64 rng(seed);
      disk->PowerLoss(rng);
      std::string after = Text(disk->Contents(path));
      if (returned) {
        ASSERT_EQ(after, newText) << "returned, then power loss; seed " << seed;
      } else {
        ASSERT_TRUE(after == oldText || after == newText)
            << "crash at call " << crashAt << ", seed " << seed << ": " << after.size()
            << " bytes, starting " << after.substr(0, 8);
      }
    }
    if (reachedTheEnd) break;
  }
}

}  // namespace
}  // namespace host
