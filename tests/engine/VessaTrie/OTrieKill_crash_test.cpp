// Crash campaigns with real processes for the table trie on the file storage. A
// worker (this program started again with QV_TRIE_WORKER set) runs a seeded
// script of write batches, each closed by a commit, a two-phase commit or a
// rollback, and reports on a pipe; the test kills it and reopens the table:
//  - SIGKILL at random points: the table is its last acknowledged commit, or the
//    one that was running when the worker died;
//  - SIGKILL between the two phases of a commit: the state before the first
//    phase; after the second phase: the new state;
//  - _exit at every mutating file call of a short script (QV_FSR_FAULT=exit@N).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Storage/PosixFile.h"
#include "quarnel/BytesProcessing.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/FileTrie.h"
#include "support/engine/Seeds.h"

namespace quarnel {
namespace {

using Model = std::map<Bytes, NBytes>;

struct Op {
  enum Kind { Add, Partial, Remove, Change, Commit, TwoPhase, Rollback } kind;
  Bytes key, key2;
  NBytes value;
  uint32_t start = 0;
};

struct Script {
  std::vector<Op> ops;
  std::vector<Model> commits;  // the state after each commit; [0] is the empty table
  std::set<Bytes> universe;
};

Script MakeScript(uint64_t seed, int batches) {
  std::mt19937_64 rng(seed);
  auto R = [&](uint32_t n) { return uint32_t(rng() % n); };
  Script s;
  std::vector<Bytes> keys;
  for (int i = 0; i < 60; ++i) {
    Bytes k;
    if (i % 10 == 0) k.assign(120 + R(40), 'L');
    for (uint32_t n = R(6); n > 0; --n) k.push_back(uint8_t('a' + R(3)));
    keys.push_back(k);
    s.universe.insert(k);
  }
  Model pending, committed;
  s.commits.push_back(committed);
  for (int b = 0; b < batches; ++b) {
    for (uint32_t n = 1 + R(20); n > 0; --n) {
      Op op{Op::Add, keys[R(60)], {}, {}, 0};
      const uint32_t k = R(10);
      if (k < 5) {
        op.value = Bytes(R(3) == 0 ? 200 + R(300) : R(30), uint8_t(R(256)));
        if (R(12) == 0) op.value.reset();
        pending[op.key] = op.value;
      } else if (k < 7) {
        op.kind = Op::Partial;
        op.value = Bytes(1 + R(20), uint8_t(R(256)));
        op.start = R(40);
        auto it = pending.find(op.key);
        pending[op.key] = BytesProcessing::CopyInsideArrayCanGrow(
            it == pending.end() ? NBytes{} : it->second, op.start, op.value);
      } else if (k < 9) {
        op.kind = Op::Remove;
        pending.erase(op.key);
      } else {
        op.kind = Op::Change;
        op.key2 = keys[R(60)];
        auto it = pending.find(op.key);
        if (it != pending.end()) {
          NBytes v = it->second;
          pending.erase(it);
          pending[op.key2] = v;
        }
      }
      s.ops.push_back(op);
    }
    const uint32_t c = R(10);
    Op end{c < 6 ? Op::Commit : c < 9 ? Op::TwoPhase : Op::Rollback, {}, {}, {}, 0};
    s.ops.push_back(end);
    if (end.kind == Op::Rollback) {
      pending = committed;
    } else {
      committed = pending;
      s.commits.push_back(committed);
    }
  }
  return s;
}

void Apply(OTrie& trie, const Op& op) {
  switch (op.kind) {
    case Op::Add:
      trie.Add(op.key, op.value);
      break;
    case Op::Partial:
      trie.AddPartially(op.key, op.value, op.start);
      break;
    case Op::Remove:
      trie.Remove(op.key);
      break;
    case Op::Change:
      trie.ChangeKey(op.key, op.key2);
      break;
    default:
      break;
  }
}

// Worker specs: "run:PATH:SEED:BATCHES", "phase:PATH:SEED:BATCHES:between|after", "open:PATH".
int WorkerMain(const std::string& args) {
  const int fd = qvtest::ReportPipe("QV_TRIE_PIPE");
  std::vector<std::string> f;
  for (size_t from = 0;;) {
    const size_t to = args.find(':', from);
    f.push_back(args.substr(from, to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  auto fs = std::make_shared<PosixFileSystem>(test::FaultySyscalls::FromEnvironment());
  auto trie = test::OpenFileTrie(f[1], fs);
  if (f[0] == "open")
    return trie->Count(TrieView::Committed()) == trie->Count(TrieView::Writer()) ? 0 : 5;
  const Script script = MakeScript(std::stoull(f[2]), std::stoi(f[3]));
  const bool phase = f[0] == "phase";
  const bool after = phase && f[4] == "after";
  uint64_t commits = 0;
  size_t lastEnd = 0;
  for (size_t i = 0; i < script.ops.size(); ++i) {
    // The last commit, not a trailing rollback: the phase kill must land inside a commit.
    if (script.ops[i].kind == Op::Commit || script.ops[i].kind == Op::TwoPhase) lastEnd = i;
  }
  for (size_t i = 0; i < script.ops.size(); ++i) {
    const Op& op = script.ops[i];
    if (op.kind < Op::Commit) {
      Apply(*trie, op);
      continue;
    }
    if (op.kind == Op::Rollback) {
      trie->RollBack();
      continue;
    }
    qvtest::ReportLine(fd, 'B', commits + 1);
    if (phase && i == lastEnd) {
      trie->ITRCommit();
      if (after) trie->ITRCommitFinished();
      qvtest::ReportLine(fd, after ? 'F' : 'P', commits + 1);
      for (;;) pause();  // the test kills us here
    }
    if (op.kind == Op::Commit) {
      trie->Commit();
    } else {
      trie->ITRCommit();
      trie->ITRCommitFinished();
    }
    qvtest::ReportLine(fd, 'E', ++commits);
  }
  return 0;
}

const int kWorker = qvtest::RunIfWorker("QV_TRIE_WORKER", WorkerMain);

using WorkerResult = qvtest::CommitReports;

// Starts a worker; SIGKILLs it once `killAfterLines` lines arrived, or at a line
// with the tag `killAtTag`.
WorkerResult RunWorker(const std::string& args, const std::string& fault, size_t killAfterLines,
                       char killAtTag = 0) {
  WorkerResult result;
  result.exitCode =
      qvtest::RunWorker({{"QV_TRIE_WORKER", args}, {"QV_FSR_FAULT", fault}}, "QV_TRIE_PIPE",
                        [&](const std::string& line) {
                          result.Take(line);
                          return (killAfterLines > 0 && result.lines >= killAfterLines) ||
                                 (killAtTag != 0 && line[0] == killAtTag);
                        });
  return result;
}

bool Matches(OTrie& trie, const Model& m, const std::set<Bytes>& universe) {
  if (trie.Count(TrieView::Committed()) != m.size() || trie.Count(TrieView::Writer()) != m.size())
    return false;
  for (const Bytes& k : universe) {
    auto it = m.find(k);
    OTrieRow row = trie.GetKey(k, TrieView::Committed(), ValuesLoading::Eager);
    if (row.Exists() != (it != m.end())) return false;
    if (it != m.end() && row.GetFullValue(true) != it->second) return false;
  }
  return true;
}

// The index of the commit the reopened table equals, among [from, to]; -1 for none.
int MatchCommit(const std::string& path, const Script& s, size_t from, size_t to) {
  auto trie = test::OpenFileTrie(path);
  for (size_t i = from; i <= to && i < s.commits.size(); ++i) {
    if (Matches(*trie, s.commits[i], s.universe)) return int(i);
  }
  return -1;
}

TEST(OTrieKill, SigkillAtRandomPointsKeepsTheLastAcknowledgedCommit) {
  const int batches = 30;
  for (uint64_t seed : test::Seeds(1)) {
    test::PrintSeed("OTrieKill sigkill", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    const Script s = MakeScript(seed, batches);
    std::mt19937_64 rng(seed);
    int killed = 0;
    for (int round = 0; round < 25; ++round) {
      qvtest::TempDir dir;
      const std::string path = dir.File("3");
      const size_t killAt = 1 + rng() % (2 * s.commits.size());
      const auto r = RunWorker(
          "run:" + path + ":" + std::to_string(seed) + ":" + std::to_string(batches), "", killAt);
      if (r.exitCode != -1) {
        ASSERT_EQ(r.exitCode, 0);
      } else {
        ++killed;
      }
      EXPECT_NE(MatchCommit(path, s, r.ended, std::max(r.begun, r.ended)), -1)
          << "acknowledged " << r.ended << ", begun " << r.begun;
      if (HasFailure()) return;
    }
    std::cout << "killed " << killed << " of 25 runs" << std::endl;
  }
}

TEST(OTrieKill, KilledBetweenThePhasesTheTableIsAsBeforeTheFirstPhase) {
  const int batches = 12;
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("OTrieKill phases", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  const Script s = MakeScript(seed, batches);
  ASSERT_GE(s.commits.size(), 2u);
  const size_t last = s.commits.size() - 1;
  const struct {
    const char* stage;
    char tag;
    size_t expected;
  } cases[] = {
      {"between", 'P', last - 1},
      {"after", 'F', last},
  };
  for (const auto& c : cases) {
    qvtest::TempDir dir;
    const std::string path = dir.File("4");
    const auto r = RunWorker("phase:" + path + ":" + std::to_string(seed) + ":" +
                                 std::to_string(batches) + ":" + c.stage,
                             "", 0, c.tag);
    ASSERT_EQ(r.exitCode, -1) << c.stage;
    // Compare with the expected state itself: two commits of a script may leave equal states.
    auto trie = test::OpenFileTrie(path);
    EXPECT_TRUE(Matches(*trie, s.commits[c.expected], s.universe)) << c.stage;
  }
}

TEST(OTrieKill, ExitAtEveryMutatingCallKeepsACommittedState) {
  const int batches = 4;
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("OTrieKill exit", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  const Script s = MakeScript(seed, batches);
  const std::string args = ":" + std::to_string(seed) + ":" + std::to_string(batches);
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("exit@" + std::to_string(n));
    qvtest::TempDir dir;
    const std::string path = dir.File("2");
    const auto r = RunWorker("run:" + path + args, "exit@" + std::to_string(n), 0);
    if (r.exitCode == 0) break;  // past the last mutating call
    ASSERT_EQ(r.exitCode, test::FaultySyscalls::kExitCode);
    EXPECT_NE(MatchCommit(path, s, r.ended, std::max(r.begun, r.ended)), -1)
        << "acknowledged " << r.ended << ", begun " << r.begun;
    if (HasFailure()) return;
  }
  std::cout << "exit points: " << n - 1 << std::endl;
}

}  // namespace
}  // namespace quarnel
