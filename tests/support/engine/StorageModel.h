// The oracle of the storage tests: a byte vector for the writer's view, the
// committed snapshots, and a generator of random scripts (appends, overwrites at
// shared offsets with other lengths, overlapping spans, writes across the buffer
// thresholds, commits, rollbacks, two-phase commits) that depends only on the
// seed, so a parent process can replay what a killed worker was doing.
//
// Bytes whose value after a rollback depends on flush timing (overwrites of
// bytes appended since the last commit) are marked unknown and never compared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Storage/FSR.h"
#include "Storage/IStorage.h"
#include "quarnel/Bytes.h"

namespace quarnel::test {

struct Image {
  Bytes bytes;
  std::vector<uint8_t> known;  // 1 where bytes[i] is certain
};

// How a storage places appends: through a sequential buffer that later writes
// by offset may extend (the file storage), or straight into the data, so that
// a write by offset must lie inside the written bytes (the memory storage).
enum class AppendPath { Buffered, Direct };

struct ScriptOp {
  enum Kind { Append, Overwrite, Commit, Rollback, TwoPhaseCommit, TwoPhaseAbort, Check } kind;
  int64_t offset = 0;
  Bytes data;
  bool expectError = false;
  std::string Describe() const;
};

class StorageModel {
 public:
  explicit StorageModel(FSRThresholds thresholds, int64_t rootSize = 64,
                        AppendPath appends = AppendPath::Buffered);

  ScriptOp Generate(std::mt19937_64& rng) const;
  // Applies a successful op (or notes an expected failure).
  void Apply(const ScriptOp& op);
  // Adopts a storage reopened after a crash at committed state `k`: the tail past it is unknown.
  void AdoptReopened(size_t k, int64_t reopenedLength);

  const Image& Writer() const { return writer_; }
  const std::vector<Image>& Commits() const { return commits_; }
  int64_t CommittedLength() const { return static_cast<int64_t>(commits_.back().bytes.size()); }

 private:
  void SetCommitted();
  FSRThresholds th_;
  AppendPath appends_;
  Image writer_;
  std::vector<Image> commits_;  // [0] = the new table
  std::vector<uint8_t> dirty_;  // overwritten past the committed end this cycle
  int64_t fileEnd_ = 0;         // the storage's fsLength
  int64_t seqLen_ = 0;
};

// `actual` equals `expected` where known, with the same length.
bool SameImage(const Bytes& actual, const Image& expected, std::string* why = nullptr);
// Which commit a reopened storage shows, among candidates[first..last]; -1 for none.
int MatchCommit(IStorage& storage, const std::vector<Image>& commits, size_t first, size_t last);

// Runs `op` on the storage and checks its result against the model (gtest assertions).
// `beforeSecondPhase` runs between the two phases of a two-phase op.
void RunOp(IStorage& storage, StorageModel& model, const ScriptOp& op,
           const std::function<void()>& beforeSecondPhase = nullptr);
// Full-view comparisons of both views against the model.
void CheckViews(IStorage& storage, const StorageModel& model);

// One storage kind under the shared random-script body.
struct StorageUnderTest {
  std::function<std::unique_ptr<IStorage>()> open;
  FSRThresholds thresholds;
  AppendPath appends = AppendPath::Buffered;
  bool survivesReopen = true;  // closing and opening again brings back the last commit
};
// `ops` random operations against the model, checked after each; storages that
// survive a reopen are closed and reopened now and then.
void RunModelScript(const StorageUnderTest& kind, uint64_t seed, int ops);

}  // namespace quarnel::test
