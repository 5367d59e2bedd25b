// Crash campaigns for nested tables on the file storage, with real processes. A worker
// (this program started again with QV_NESTED_WORKER set) runs a seeded script of
// batches over two levels of nested tables, each batch closed by a commit, a
// two-phase commit or a rollback, and reports on a pipe; the test kills it and
// reopens the master: master and nested tables are both the old or both the new state.
//  - SIGKILL at random points;
//  - SIGKILL between the fan-out (nested roots written into their slots) and the
//    storage commit, and between the two phases of a commit;
//  - _exit at every mutating file call of a short script (QV_FSR_FAULT=exit@N).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Storage/ForwardingStorage.h"
#include "Storage/PosixFile.h"
#include "VessaTrie/NestedTables/NestedTable.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/FileTrie.h"
#include "support/engine/Seeds.h"

namespace quarnel {
namespace {

// Path of a table ("p0/0", "p0/0/c/0") -> its rows.
using State = std::map<std::string, std::map<Bytes, Bytes>>;

struct Op {
  // The order matters: WorkerMain treats kinds below Commit as writes and the rest as batch ends,
  // so a new write kind must stand before Commit.
  enum Kind { Insert, Remove, Move, Rewrite, Commit, TwoPhase, Rollback } kind;
  int parent = 0;
  uint32_t slot = 0;
  bool deep = false;  // table 0 of nested key "c" of (parent, 0)
  Bytes key, value;
};

// commits[i] is the state after the i-th commit, the same number the worker puts in its reports.
// Rollbacks add no entry, so the indices stay in step with the worker's counter.
struct Script {
  std::vector<Op> ops;
  std::vector<State> commits;  // [0]: the empty master
};

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A deep path ignores slot, because the level-2 table hangs under slot 0: PathOf(1, 1, true) gives
// "p1/0/c/0".
std::string PathOf(int parent, uint32_t slot, bool deep) {
  std::string p = "p" + std::to_string(parent) + "/" + std::to_string(slot);
  return deep ? "p" + std::to_string(parent) + "/0/c/0" : p;
}

// Builds the operations together with the states they should leave. Worker and test both call this
// with the same seed and batch count in the same program, so the test knows the expected states
// without the worker sending them. pending follows the writes, committed the last commit.
Script MakeScript(uint64_t seed, int batches) {
  std::mt19937_64 rng(seed);
  auto R = [&](uint32_t n) { return uint32_t(rng() % n); };
  Script s;
  State pending, committed;
  s.commits.push_back(committed);
  for (int b = 0; b < batches; ++b) {
    for (uint32_t n = 1 + R(12); n > 0; --n) {
      Op op{Op::Insert, int(R(3)), R(2), R(4) == 0, B("r" + std::to_string(R(6))), {}};
      if (op.deep) op.slot = 0;
      const std::string path = PathOf(op.parent, op.slot, op.deep);
      // Out of ten draws, 0 to 5 insert, 6 and 7 remove, 8 moves the parent's value and 9 rewrites
      // it.
      const uint32_t k = R(10);
      if (k < 6) {
        op.value = Bytes(1 + R(40), uint8_t('a' + R(26)));
        pending[path][op.key] = op.value;
        if (op.deep) pending[PathOf(op.parent, 0, false)];  // "c" lives there
      } else if (k < 8) {
        op.kind = Op::Remove;
        // The count check keeps a remove from adding an empty entry to the model for a table not
        // written so far.
        if (pending.count(path)) pending[path].erase(op.key);
      } else if (k < 9) {
        // The model does not change here: the write starts behind both slots, so the nested rows
        // must survive it.
        op.kind = Op::Move;
      } else {
        op.kind = Op::Rewrite;  // the parent's value becomes two empty slots
        // The trailing slash ends the parent's name. For "p1/" the loop drops "p1/0", "p1/1" and
        // also "p1/0/c/0", since the level-2 table goes with the slot that holds it.
        const std::string prefix = "p" + std::to_string(op.parent) + "/";
        for (auto it = pending.begin(); it != pending.end();) {
          it = it->first.rfind(prefix, 0) == 0 ? pending.erase(it) : std::next(it);
        }
      }
      s.ops.push_back(op);
    }
    const uint32_t c = R(10);
    // Six draws in ten end the batch with a plain commit, three with a two-phase commit and one
    // with a rollback.
    Op end{c < 6 ? Op::Commit : c < 9 ? Op::TwoPhase : Op::Rollback, 0, 0, false, {}, {}};
    s.ops.push_back(end);
    if (end.kind == Op::Rollback) {
      pending = committed;
    } else {
      committed = pending;
      // Pushed even if the batch changed no rows, for example when it held only moves, so
      // neighbouring entries can be equal.
      s.commits.push_back(committed);
    }
  }
  return s;
}

// Drop empty tables: a table that exists but holds nothing reads like a missing one.
State Canonical(State s) {
  for (auto it = s.begin(); it != s.end();) it = it->second.empty() ? s.erase(it) : std::next(it);
  return s;
}

// Pauses at the master storage's commit when asked: the fan-out has run.
class PausingStorage final : public ForwardingStorage {
 public:
  PausingStorage(std::unique_ptr<IStorage> inner, int fd)
      : ForwardingStorage(std::move(inner)), fd_(fd) {}
  // Once the flag is set, this reports 'C' and stays here until the process is killed. The inner
  // storage's commit is then not reached, which is the point the "fanout" stage needs.
  void Commit() override {
    if (pauseAtCommit) {
      qvtest::ReportLine(fd_, 'C', 0);
      // pause() returns after a handled signal, hence the loop.
      for (;;) pause();
    }
    ForwardingStorage::Commit();
  }
  bool pauseAtCommit = false;

 private:
  int fd_;
};

// Runs one write on the master. Commits and rollbacks fall through to the default case, because
// WorkerMain handles them itself.
void Apply(const std::shared_ptr<OTrie>& m, const Op& op) {
  const Bytes parent = B("p" + std::to_string(op.parent));
  switch (op.kind) {
    case Op::Insert:
    case Op::Remove: {
      auto t = m->GetTable(parent, op.slot, true);
      if (op.deep) t = t->GetTable(B("c"), 0);
      if (op.kind == Op::Insert) {
        t->Insert(op.key, op.value);
      } else {
        t->RemoveKey(op.key);
      }
      break;  // the handles close here, before the commit
    }
    case Op::Move:
      // The two slots take bytes 0 to 127, 64 each. This write covers bytes 128 to 427, so it
      // leaves them alone while making the value longer.
      m->AddPartially(parent, Bytes(300, 0), 128);
      break;
    case Op::Rewrite:
      m->Add(parent, Bytes(128, 0));
      break;
    default:
      break;
  }
}

// Worker arguments: "run:PATH:SEED:BATCHES", "stop:PATH:SEED:BATCHES:fanout|between|after".
int WorkerMain(const std::string& args) {
  const int fd = qvtest::ReportPipe("QV_NESTED_PIPE");
  std::vector<std::string> f;
  for (size_t from = 0;;) {
    const size_t to = args.find(':', from);
    // At the last field, to is npos and the length is cut off at the end of the string.
    // "run:/t/3:7:20" gives "run", "/t/3", "7" and "20"; a path with a colon in it would shift the
    // fields.
    f.push_back(args.substr(from, to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  auto fs = std::make_shared<PosixFileSystem>(test::FaultySyscalls::FromEnvironment());
  auto storage = std::make_unique<PausingStorage>(
      std::make_unique<test::OwnedFSR>(f[1], fs, FSRThresholds{}), fd);
  // The unique_ptr moves into the trie on the next line, so this raw pointer is the way to set the
  // flag later. It must not be used once the master has let go of the storage.
  PausingStorage* pausing = storage.get();
  auto master = std::make_shared<OTrie>(std::move(storage));
  const Script script = MakeScript(std::stoull(f[2]), std::stoi(f[3]));
  const std::string stage = f[0] == "stop" ? f[4] : "";
  // Index of the last commit of either kind, where a "stop" run halts. Each batch has at least one
  // write before its end, so index 0 is not a commit and a script without commits does not stop.
  size_t lastEnd = 0;
  for (size_t i = 0; i < script.ops.size(); ++i) {
    if (script.ops[i].kind == Op::Commit || script.ops[i].kind == Op::TwoPhase) lastEnd = i;
  }
  uint64_t commits = 0;
  for (size_t i = 0; i < script.ops.size(); ++i) {
    const Op& op = script.ops[i];
    if (op.kind < Op::Commit) {
      Apply(master, op);
      continue;
    }
    if (op.kind == Op::Rollback) {
      master->RollBack();
      continue;
    }
    // 'B' goes out before the commit starts and 'E' after it has returned. A worker killed in
    // between may leave either state; after 'E' the new state must be there.
    qvtest::ReportLine(fd, 'B', commits + 1);
    // The stage replaces the operation's own commit kind: "fanout" uses a plain commit, which
    // halts in PausingStorage, and the other two use the two-phase calls.
    if (!stage.empty() && i == lastEnd) {
      if (stage == "fanout") {
        pausing->pauseAtCommit = true;
        master->Commit();
      }
      master->ITRCommit();
      if (stage == "after") master->ITRCommitFinished();
      qvtest::ReportLine(fd, stage == "after" ? 'F' : 'P', commits + 1);
      for (;;) pause();
    }
    if (op.kind == Op::Commit) {
      master->Commit();
    } else {
      master->ITRCommit();
      master->ITRCommitFinished();
    }
    qvtest::ReportLine(fd, 'E', ++commits);
  }
  master->Dispose();
  return 0;
}

// Runs while the program's globals are initialised, so a process started with QV_NESTED_WORKER
// goes into WorkerMain from here.
const int kWorker = qvtest::RunIfWorker("QV_NESTED_WORKER", WorkerMain);

using WorkerResult = qvtest::CommitReports;

// Starts a worker and collects its reports; the callback returns true to have it killed.
// killAfterLines counts reports, with 0 switching it off, and killAtTags lists the first letters
// of reports that trigger the kill.
WorkerResult RunWorker(const std::string& args, const std::string& fault, size_t killAfterLines,
                       const std::string& killAtTags = "") {
  WorkerResult result;
  result.exitCode = qvtest::RunWorker(
      {{"QV_NESTED_WORKER", args}, {"QV_FSR_FAULT", fault}}, "QV_NESTED_PIPE",
      [&](const std::string& line) {
        result.Take(line);
        return (killAfterLines > 0 && result.lines >= killAfterLines) ||
               (!killAtTags.empty() && killAtTags.find(line[0]) != std::string::npos);
      });
  return result;
}

// What the reopened master holds, read in the committed view.
State Read(const std::string& path) {
  auto m = test::OpenFileTrie(path);
  State s;
  for (int p = 0; p < 3; ++p) {
    for (uint32_t slot = 0; slot < 2; ++slot) {
      auto t = m->GetTable(B("p" + std::to_string(p)), slot, false);
      for (NestedRow& r : t->SelectForward().ToVector()) {
        if (*r.Key() == B("c") && slot == 0) {
          auto deep = t->GetTable(B("c"), 0);
          for (NestedRow& d : deep->SelectForward().ToVector()) {
            s[PathOf(p, 0, true)][*d.Key()] = *d.Value();
          }
          continue;
        }
        s[PathOf(p, slot, false)][*r.Key()] = *r.Value();
      }
    }
  }
  return Canonical(s);
}

// Gives the first index from from to to whose state equals the file's, or -1. With commit 2
// acknowledged and commit 3 begun, states 2 and 3 are accepted, and state 1 would mean a lost
// commit.
int MatchCommit(const std::string& path, const Script& s, size_t from, size_t to) {
  const State now = Read(path);
  for (size_t i = from; i <= to && i < s.commits.size(); ++i) {
    if (Canonical(s.commits[i]) == now) return int(i);
  }
  return -1;
}

std::string WorkerArgs(const char* kind, const std::string& path, uint64_t seed, int batches) {
  return std::string(kind) + ":" + path + ":" + std::to_string(seed) + ":" +
         std::to_string(batches);
}

TEST(NestedTablesKill, SigkillAtRandomPointsKeepsMasterAndNestedTablesTogether) {
  const int batches = 20;
  for (uint64_t seed : test::Seeds(1)) {
    test::PrintSeed("NestedTablesKill sigkill", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    const Script s = MakeScript(seed, batches);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 15; ++round) {
      qvtest::TempDir dir;
      const std::string path = dir.File("3");
      const auto r =
          RunWorker(WorkerArgs("run", path, seed, batches), "", 1 + rng() % (2 * s.commits.size()));
      if (r.exitCode != -1) {
        ASSERT_EQ(r.exitCode, 0);
      }
      EXPECT_NE(MatchCommit(path, s, r.ended, std::max(r.begun, r.ended)), -1)
          << "acknowledged " << r.ended << ", begun " << r.begun;
      if (HasFailure()) return;
    }
  }
}

TEST(NestedTablesKill, KilledAfterTheFanOutOrBetweenThePhasesTheOldStateStays) {
  const int batches = 10;
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("NestedTablesKill stages", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  const Script s = MakeScript(seed, batches);
  // At least one commit is needed, or last - 1 below would wrap around.
  ASSERT_GE(s.commits.size(), 2u);
  const size_t last = s.commits.size() - 1;
  const struct {
    const char* stage;
    const char* tags;
    size_t expected;
  } cases[] = {
      {"fanout", "C", last - 1},
      {"between", "P", last - 1},
      {"after", "F", last},
  };
  for (const auto& c : cases) {
    qvtest::TempDir dir;
    const std::string path = dir.File("4");
    const auto r =
        RunWorker(WorkerArgs("stop", path, seed, batches) + ":" + c.stage, "", 0, c.tags);
    // The worker waits forever at its stage, so any result but a kill means that it did not get
    // there.
    ASSERT_EQ(r.exitCode, -1) << c.stage;
    EXPECT_EQ(Read(path), Canonical(s.commits[c.expected])) << c.stage;
  }
}

// Repeats the same script in a fresh directory with the exit one call later each time. The loop
// ends when the worker returns 0, which means that n has passed the last mutating call, so n - 1
// points were tried.
TEST(NestedTablesKill, ExitAtEveryMutatingCallKeepsACommittedState) {
  const int batches = 3;
  const uint64_t seed = test::Seeds(1)[0];
  test::PrintSeed("NestedTablesKill exit", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  const Script s = MakeScript(seed, batches);
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("exit@" + std::to_string(n));
    qvtest::TempDir dir;
    const std::string path = dir.File("2");
    const auto r =
        RunWorker(WorkerArgs("run", path, seed, batches), "exit@" + std::to_string(n), 0);
    if (r.exitCode == 0) break;
    // Tells the injected exit from a crash or another error in the worker.
    ASSERT_EQ(r.exitCode, test::FaultySyscalls::kExitCode);
    EXPECT_NE(MatchCommit(path, s, r.ended, std::max(r.begun, r.ended)), -1)
        << "acknowledged " << r.ended << ", begun " << r.begun;
    if (HasFailure()) return;
  }
  std::cout << "exit points: " << n - 1 << std::endl;
}

}  // namespace
}  // namespace quarnel
