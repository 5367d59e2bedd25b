/*
 * Predicts what a table storage must show after each scripted operation and compares the real one
 * with it. The model keeps the writer's image, one image per commit and a mask of the bytes it can
 * vouch for. It also follows how appends move from the sequential buffer into the file, since
 * whether an overwrite is legal depends on where the file ends. Generate proposes an operation
 * from that state, RunOp performs it on the storage and then lets Apply move the model, so an
 * operation that throws leaves the model where it was.
 */
#include "support/engine/StorageModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace quarnel::test {

std::string ScriptOp::Describe() const {
  // Indexed by the kind's value, so the order must follow the enum.
  static const char* names[] = {"Append",         "Overwrite",     "Commit", "Rollback",
                                "TwoPhaseCommit", "TwoPhaseAbort", "Check"};
  std::ostringstream out;
  out << names[kind];
  if (kind == Append || kind == Overwrite) out << " @" << offset << " len " << data.size();
  if (expectError) out << " (expect error)";
  return out.str();
}

StorageModel::StorageModel(FSRThresholds thresholds, int64_t rootSize, AppendPath appends)
    : th_(thresholds), appends_(appends) {
  writer_.bytes.assign(static_cast<size_t>(rootSize), 0);
  writer_.known.assign(static_cast<size_t>(rootSize), 1);
  fileEnd_ = rootSize;
  // The zeroed root counts as commit 0, so there is an image to roll back to before the first
  // commit.
  commits_.push_back(writer_);
  dirty_.assign(static_cast<size_t>(rootSize), 0);
}

ScriptOp StorageModel::Generate(std::mt19937_64& rng) const {
  ScriptOp op{};
  int64_t end = static_cast<int64_t>(writer_.bytes.size());
  auto fill = [&](int64_t n) {
    Bytes b(static_cast<size_t>(n));
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  auto length = [&]() -> int64_t {
    // Five draws in eight give 1 to 48 bytes; the others aim at limits. With a sequential capacity
    // of 100, case 1 gives 100, which still fits the buffer, or 101 and 102, which bypass it.
    switch (rng() % 8) {
      case 0:
        return 1 + static_cast<int64_t>(rng() % 4);
      case 1:
        return th_.seqBufCapacity + static_cast<int64_t>(rng() % 3);  // around the bypass
      case 2:
        return th_.maxRandomBufferSize / 2 + static_cast<int64_t>(rng() % 16);
      default:
        return 1 + static_cast<int64_t>(rng() % 48);
    }
  };
  unsigned r = rng() % 100;
  if (r < 30) {
    op.kind = ScriptOp::Append;
    op.data = fill(rng() % 20 == 0 ? 0 : length());
    op.offset = end;
  } else if (r < 75) {
    op.kind = ScriptOp::Overwrite;
    int64_t len = length();
    int64_t at;
    switch (rng() % 5) {
      case 0:
        at = 0;
        break;  // the root record, with varying lengths
      case 1:
        at = std::max<int64_t>(0, fileEnd_ - len - static_cast<int64_t>(rng() % 3));
        break;
      case 2:
        // Anywhere in the buffered tail, or right at its end, where the overwrite extends the
        // table.
        at = fileEnd_ + static_cast<int64_t>(rng() % std::max<int64_t>(1, seqLen_ + 1));
        break;
      default:
        at = static_cast<int64_t>(rng() % static_cast<uint64_t>(end));
        break;
    }
    at = std::min(at, end);
    // An overwrite that starts inside the file is cut at the file's end, except that one in eight
    // may run up to 2 bytes over. With the end at 100, offset 95 and length 20, it becomes 5
    // bytes, or 7 and an expected error.
    if (at < fileEnd_)
      len = std::min(len, std::max<int64_t>(1, fileEnd_ - at + (rng() % 8 == 0 ? 2 : 0)));
    op.offset = at;
    op.data = fill(len);
    // With direct appends anything past the file's end must fail. Otherwise only a write that
    // straddles the end does; one that starts at or behind it lands in the buffer.
    op.expectError =
        appends_ == AppendPath::Direct ? at + len > fileEnd_ : at < fileEnd_ && at + len > fileEnd_;
  } else if (r < 83) {
    op.kind = ScriptOp::Commit;
  } else if (r < 89) {
    op.kind = ScriptOp::Rollback;
  } else if (r < 93) {
    op.kind = ScriptOp::TwoPhaseCommit;
  } else if (r < 95) {
    op.kind = ScriptOp::TwoPhaseAbort;
  } else {
    op.kind = ScriptOp::Check;
  }
  return op;
}

void StorageModel::SetCommitted() {
  commits_.push_back(writer_);
  std::fill(dirty_.begin(), dirty_.end(), 0);
}

void StorageModel::Apply(const ScriptOp& op) {
  int64_t committedEnd = CommittedLength();
  switch (op.kind) {
    case ScriptOp::Append: {
      int64_t n = static_cast<int64_t>(op.data.size());
      if (n == 0) return;
      writer_.bytes.insert(writer_.bytes.end(), op.data.begin(), op.data.end());
      writer_.known.resize(writer_.bytes.size(), 1);
      dirty_.resize(writer_.bytes.size(), 0);
      // Take a capacity of 100 with 40 bytes buffered. Appending 60 fills the buffer exactly and
      // the file does not grow; appending 70 moves the 40 to the file and buffers the 70;
      // appending 101 sends all 141 to the file.
      if (appends_ == AppendPath::Direct) {
        fileEnd_ += n;
      } else if (n > th_.seqBufCapacity) {
        fileEnd_ += seqLen_ + n;
        seqLen_ = 0;
      } else if (seqLen_ + n > th_.seqBufCapacity) {
        fileEnd_ += seqLen_;
        seqLen_ = n;
      } else {
        seqLen_ += n;
      }
      return;
    }
    case ScriptOp::Overwrite: {
      if (op.expectError) return;
      int64_t end = op.offset + static_cast<int64_t>(op.data.size());
      if (static_cast<int64_t>(writer_.bytes.size()) < end) {
        writer_.bytes.resize(static_cast<size_t>(end), 0);
        writer_.known.resize(writer_.bytes.size(), 1);
        dirty_.resize(writer_.bytes.size(), 0);
      }
      std::copy(op.data.begin(), op.data.end(), writer_.bytes.begin() + op.offset);
      for (int64_t i = op.offset; i < end; ++i) {
        writer_.known[i] = 1;
        // Only bytes past the last commit are marked: a rollback has no committed value to restore
        // for them.
        if (i >= committedEnd) dirty_[i] = 1;
      }
      if (op.offset >= fileEnd_) seqLen_ = std::max(seqLen_, end - fileEnd_);
      return;
    }
    case ScriptOp::Commit:
    case ScriptOp::TwoPhaseCommit:
      fileEnd_ += seqLen_;
      seqLen_ = 0;
      SetCommitted();
      return;
    case ScriptOp::TwoPhaseAbort:
      // The first phase has already moved the buffer to the file, and the abort does not take that
      // back.
      fileEnd_ += seqLen_;
      seqLen_ = 0;
      [[fallthrough]];
    case ScriptOp::Rollback: {
      const Image& c = commits_.back();
      std::copy(c.bytes.begin(), c.bytes.end(), writer_.bytes.begin());
      std::copy(c.known.begin(), c.known.end(), writer_.known.begin());
      for (size_t i = c.bytes.size(); i < writer_.bytes.size(); ++i) {
        // A rollback does not shorten the writer's view. With 64 bytes committed, 10 appended and
        // bytes 70 and 71 overwritten, the length stays 74 and only those two become unknown,
        // until something writes them again.
        if (dirty_[i]) writer_.known[i] = 0;
      }
      std::fill(dirty_.begin(), dirty_.end(), 0);
      return;
    }
    case ScriptOp::Check:
      return;
  }
}

void StorageModel::AdoptReopened(size_t k, int64_t reopenedLength) {
  commits_.resize(k + 1);
  writer_ = commits_.back();
  writer_.bytes.resize(static_cast<size_t>(reopenedLength), 0);
  // A reopened table may be longer than the commit found in it: with 64 bytes committed and 80
  // reopened, bytes 64 to 79 count for the length but are not compared.
  writer_.known.resize(writer_.bytes.size(), 0);
  commits_.back() = writer_;
  dirty_.assign(writer_.bytes.size(), 0);
  fileEnd_ = reopenedLength;
  seqLen_ = 0;
}

bool SameImage(const Bytes& actual, const Image& expected, std::string* why) {
  if (actual.size() != expected.bytes.size()) {
    if (why)
      *why = "length " + std::to_string(actual.size()) + " vs " +
             std::to_string(expected.bytes.size());
    return false;
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    // Unknown bytes may hold anything, but the lengths must still agree.
    if (expected.known[i] && actual[i] != expected.bytes[i]) {
      if (why) *why = "byte " + std::to_string(i) + " differs";
      return false;
    }
  }
  return true;
}

int MatchCommit(IStorage& storage, const std::vector<Image>& commits, size_t first, size_t last) {
  for (size_t k = first; k <= last && k < commits.size(); ++k) {
    int64_t n = static_cast<int64_t>(commits[k].bytes.size());
    // A longer table is accepted, as only the commit's own bytes are compared. Both views must
    // show the commit, and among equal images the oldest in the range is returned.
    if (storage.Length() < n) continue;
    Bytes committed = storage.Table_Read(true, 0, static_cast<int32_t>(n));
    Bytes written = storage.Table_Read(false, 0, static_cast<int32_t>(n));
    if (SameImage(committed, commits[k]) && SameImage(written, commits[k]))
      return static_cast<int>(k);
  }
  return -1;
}

void CheckViews(IStorage& storage, const StorageModel& model) {
  const Image& w = model.Writer();
  std::string why;
  // The 10 extra bytes make a table that is too long show up as a length mismatch.
  Bytes written = storage.Table_Read(false, 0, static_cast<int32_t>(w.bytes.size() + 10));
  EXPECT_TRUE(SameImage(written, w, &why)) << "writer's view: " << why;
  const Image& c = model.Commits().back();
  EXPECT_EQ(storage.Length(), static_cast<int64_t>(c.bytes.size()));
  Bytes committed = storage.Table_Read(true, 0, static_cast<int32_t>(c.bytes.size() + 10));
  EXPECT_TRUE(SameImage(committed, c, &why)) << "committed view: " << why;
}

void RunOp(IStorage& storage, StorageModel& model, const ScriptOp& op,
           const std::function<void()>& beforeSecondPhase) {
  switch (op.kind) {
    case ScriptOp::Append: {
      Bytes pointer = storage.Table_WriteToTheEnd(op.data);
      Bytes expected(5);
      // The returned pointer is the append's offset as five bytes, highest first: offset 258 gives
      // 0, 0, 0, 1, 2.
      for (int i = 4; i >= 0; --i) expected[4 - i] = static_cast<uint8_t>(op.offset >> (8 * i));
      EXPECT_EQ(pointer, expected) << op.Describe();
      break;
    }
    case ScriptOp::Overwrite:
      if (op.expectError) {
        EXPECT_THROW(storage.Table_WriteByOffset(op.offset, op.data), std::runtime_error)
            << op.Describe();
      } else {
        storage.Table_WriteByOffset(op.offset, op.data);
      }
      break;
    case ScriptOp::Commit:
      storage.Commit();
      break;
    case ScriptOp::Rollback:
      storage.Rollback();
      break;
    case ScriptOp::TwoPhaseCommit:
    case ScriptOp::TwoPhaseAbort: {
      storage.TransactionalCommit();
      // Between the phases the committed view still shows the last commit.
      const Image& c = model.Commits().back();
      EXPECT_EQ(storage.Length(), static_cast<int64_t>(c.bytes.size()));
      std::string why;
      EXPECT_TRUE(
          SameImage(storage.Table_Read(true, 0, static_cast<int32_t>(c.bytes.size())), c, &why))
          << "between phases: " << why;
      // Called right before phase two, so RunUntilCrash can tell which phase a crash hit.
      if (beforeSecondPhase) beforeSecondPhase();
      if (op.kind == ScriptOp::TwoPhaseCommit)
        storage.TransactionalCommitIsFinished();
      else
        storage.TransactionalRollback();
      break;
    }
    case ScriptOp::Check: {
      model.Apply(op);
      CheckViews(storage, model);
      return;
    }
  }
  // Reached only if the storage did not throw; OutcomeOf depends on the model not being ahead.
  model.Apply(op);
  // A random window of both views after every op.
  const Image& w = model.Writer();
  // Derived from the operation, so no random number is used up. Offset 20 with 5 bytes in a
  // 100-byte table gives 145 % 100 = 45, and the window is the remaining 55 bytes.
  int64_t at = static_cast<int64_t>((op.offset * 7 + op.data.size()) % w.bytes.size());
  int32_t n =
      static_cast<int32_t>(std::min<int64_t>(97, static_cast<int64_t>(w.bytes.size()) - at));
  Bytes window = storage.Table_Read(false, at, n);
  Image expected{Bytes(w.bytes.begin() + at, w.bytes.begin() + at + n),
                 std::vector<uint8_t>(w.known.begin() + at, w.known.begin() + at + n)};
  std::string why;
  EXPECT_TRUE(SameImage(window, expected, &why)) << "after " << op.Describe() << ": " << why;
}

void RunModelScript(const StorageUnderTest& kind, uint64_t seed, int ops) {
  std::mt19937_64 rng(seed);
  StorageModel model(kind.thresholds, 64, kind.appends);
  auto storage = kind.open();
  for (int i = 0; i < ops; ++i) {
    ScriptOp op = model.Generate(rng);
    SCOPED_TRACE("op " + std::to_string(i) + " " + op.Describe());
    RunOp(*storage, model, op);
    if (::testing::Test::HasFailure()) return;
    if (kind.survivesReopen && rng() % 40 == 0) {
      // Close without committing and reopen: exactly the last commit comes back.
      storage.reset();
      storage = kind.open();
      size_t last = model.Commits().size() - 1;
      ASSERT_EQ(MatchCommit(*storage, model.Commits(), last, last), static_cast<int>(last));
      // Drops the uncommitted operations from the model too, or the next ones would be generated
      // for a state the table has lost.
      model.AdoptReopened(last, storage->Length());
    }
  }
  CheckViews(*storage, model);
}

}  // namespace quarnel::test
