// Round trips through the incremental backup.
//
// Killed runs: a worker (this program, started again with QV_RT_WORKER set) runs
// a script over three tables with the backup active; the test kills it (SIGKILL
// after a random number of operations, or _exit at the n-th mutating call, also
// inside recovery at open), works out from copies of the live files which commit
// each table is at, and starts the next run on the same files. The last run ends
// cleanly. The backup is then restored into an empty folder, and every restored
// table must equal its live table at its last commit.
//
// Cut backups: the backup of an in-process run, cut at every byte, restores to a
// state every table of which is the commit it had when that byte was written
// (or the one being made then).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/Backup/Backup.h"
#include "Storage/Backup/BackupRestorer.h"
#include "Storage/FSR.h"
#include "Storage/PosixFile.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/SimulatedDisk.h"
#include "support/engine/StorageModel.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using namespace quarnel::test;

const char* const kTables[] = {"1", "2", "_QuarnelSchema"};
constexpr size_t kTableCount = std::size(kTables);

FSRThresholds Small() {
  FSRThresholds th;
  th.seqBufCapacity = 300;
  th.maxRandomBufferSize = 200;
  th.maxRandomElementsCount = 4;
  th.MaxRollbackFileSize = 1024;
  return th;
}

struct TableOp {
  uint8_t table;
  ScriptOp op;
};

bool IsCommit(const ScriptOp& op) {
  return op.kind == ScriptOp::Commit || op.kind == ScriptOp::TwoPhaseCommit;
}

// ---- scripts on disk: table, kind, expectError, offset (8), length (4), data

void PutInt(Bytes& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t GetInt(const Bytes& in, size_t& at, int width) {
  if (at + static_cast<size_t>(width) > in.size()) throw std::runtime_error("script cut");
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | in[at++];
  return v;
}

void WriteScript(const std::string& path, const std::vector<TableOp>& script) {
  Bytes out;
  for (const auto& s : script) {
    out.push_back(s.table);
    out.push_back(static_cast<uint8_t>(s.op.kind));
    out.push_back(s.op.expectError ? 1 : 0);
    PutInt(out, static_cast<uint64_t>(s.op.offset), 8);
    PutInt(out, s.op.data.size(), 4);
    out.insert(out.end(), s.op.data.begin(), s.op.data.end());
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

std::vector<TableOp> ReadScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<TableOp> script;
  for (size_t at = 0; at < bytes.size();) {
    TableOp s{};
    s.table = static_cast<uint8_t>(GetInt(bytes, at, 1));
    s.op.kind = static_cast<ScriptOp::Kind>(GetInt(bytes, at, 1));
    s.op.expectError = GetInt(bytes, at, 1) != 0;
    s.op.offset = static_cast<int64_t>(GetInt(bytes, at, 8));
    size_t n = GetInt(bytes, at, 4);
    if (at + n > bytes.size() || s.table >= kTableCount) throw std::runtime_error("script cut");
    s.op.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    script.push_back(std::move(s));
  }
  return script;
}

// Runs one op; false when it did not fail or succeed as the model said.
bool Execute(IStorage& s, const ScriptOp& op) {
  switch (op.kind) {
    case ScriptOp::Append:
      s.Table_WriteToTheEnd(op.data);
      return true;
    case ScriptOp::Overwrite:
      if (!op.expectError) {
        s.Table_WriteByOffset(op.offset, op.data);
        return true;
      }
      try {
        s.Table_WriteByOffset(op.offset, op.data);
      } catch (const std::runtime_error&) {
        return true;
      }
      return false;
    case ScriptOp::Commit:
      s.Commit();
      return true;
    case ScriptOp::Rollback:
      s.Rollback();
      return true;
    case ScriptOp::TwoPhaseCommit:
      s.TransactionalCommit();
      s.TransactionalCommitIsFinished();
      return true;
    case ScriptOp::TwoPhaseAbort:
      s.TransactionalCommit();
      s.TransactionalRollback();
      return true;
    case ScriptOp::Check:
      return true;
  }
  return false;
}

std::vector<TableOp> MakeScript(std::vector<StorageModel> models, std::mt19937_64& rng, int ops) {
  std::vector<TableOp> script;
  for (int i = 0; i < ops; ++i) {
    auto t = static_cast<uint8_t>(rng() % kTableCount);
    ScriptOp op = models[t].Generate(rng);
    models[t].Apply(op);
    script.push_back({t, std::move(op)});
  }
  return script;
}

// ---- the worker

// Arguments: "LIVE|BACKUP|SCRIPT|CLOCK_TICKS"; reports on QV_RT_PIPE: O (opened), B (a commit
// begins), I (an op is done), N (mutating calls made, under a fault injector), D (all closed).
int WorkerMain(const std::string& args) {
  int fd = qvtest::ReportPipe("QV_RT_PIPE");
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t bar = args.find('|', from);
    parts.push_back(args.substr(from, bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (parts.size() != 4) return 5;
  auto faults = FaultySyscalls::FromEnvironment();
  auto fileSystem = std::make_shared<PosixFileSystem>(faults);
  DateTime now(std::stoll(parts[3]), DateTime::Kind::Utc);
  QuarnelConfiguration config;
  auto backup = std::make_shared<Backup>(parts[1], fileSystem, [now] { return now; });
  backup->IncrementalBackupFileIntervalMin(5);
  config.Backup(backup);
  auto script = ReadScript(parts[2]);
  TrieSettings settings[kTableCount];
  std::vector<std::unique_ptr<FSR>> tables;
  for (size_t t = 0; t < kTableCount; ++t) {
    tables.push_back(std::make_unique<FSR>((fs::path(parts[0]) / kTables[t]).string(), settings[t],
                                           config, fileSystem, Small()));
  }
  qvtest::ReportLine(fd, 'O', 0);
  for (size_t i = 0; i < script.size(); ++i) {
    if (IsCommit(script[i].op)) qvtest::ReportLine(fd, 'B', i);
    if (!Execute(*tables[script[i].table], script[i].op)) return 2;
    qvtest::ReportLine(fd, 'I', i);
  }
  tables.clear();
  backup->Dispose();
  if (faults) qvtest::ReportLine(fd, 'N', faults->MutatingCalls());
  qvtest::ReportLine(fd, 'D', 0);
  return 0;
}

// Runs before main: a worker never reaches the test runner.
const int kWorker = qvtest::RunIfWorker("QV_RT_WORKER", WorkerMain);

struct WorkerResult {
  int exitCode = -1;  // -1: killed by a signal
  size_t done = 0;    // ops finished
  uint64_t mutatingCalls = 0;
};

// Starts a worker; SIGKILLs it once `killAfterLines` lines arrived (0: never).
WorkerResult RunWorker(const std::string& args, const std::string& fault, size_t killAfterLines) {
  WorkerResult result;
  size_t lines = 0;
  result.exitCode = qvtest::RunWorker({{"QV_RT_WORKER", args}, {"QV_FSR_FAULT", fault}},
                                      "QV_RT_PIPE", [&](const std::string& line) {
                                        if (line[0] == 'I') ++result.done;
                                        if (line[0] == 'N')
                                          result.mutatingCalls = std::stoull(line.substr(1));
                                        return ++lines == killAfterLines;
                                      });
  return result;
}

// A restored table equals `expected` wherever the model knows its bytes. It may end early
// only where nothing is known: appended bytes that a crash left unmirrored were never
// reachable.
void ExpectSameTable(IStorage& restored, const Image& expected, const std::string& what) {
  Bytes got = restored.Table_Read(true, 0, static_cast<int32_t>(expected.bytes.size() + 100));
  ASSERT_LE(got.size(), expected.bytes.size()) << what;
  for (size_t i = 0; i < expected.bytes.size(); ++i) {
    if (!expected.known[i]) continue;
    ASSERT_LT(i, got.size()) << what << ": ends before the known byte " << i;
    ASSERT_EQ(got[i], expected.bytes[i]) << what << ": byte " << i;
  }
}

// Live tables with the backup active, run by workers one after another, and the model of
// each table as the runs leave it.
class KilledRuns {
 public:
  KilledRuns() : models_(kTableCount, StorageModel(Small())) { fs::create_directories(live_); }

  const std::vector<StorageModel>& Models() const { return models_; }

  // One worker run of `script`; returns whether it was killed. Afterwards every model is at
  // the commit its live table is at.
  bool Run(const std::vector<TableOp>& script, const std::string& fault, size_t killAfter,
           int64_t clockTicks, uint64_t* mutatingCalls = nullptr) {
    WriteScript(dir_.File("script"), script);
    std::string args = live_.string() + "|" + ibp_.string() + "|" + dir_.File("script") + "|" +
                       std::to_string(clockTicks);
    WorkerResult r = RunWorker(args, fault, killAfter);
    if (mutatingCalls) *mutatingCalls = r.mutatingCalls;
    bool killed = r.exitCode == -1 || r.exitCode == FaultySyscalls::kExitCode;
    if (!killed) {
      EXPECT_EQ(r.exitCode, 0);
    }
    EXPECT_LE(r.done, script.size());
    for (size_t i = 0; i < r.done && i < script.size(); ++i)
      models_[script[i].table].Apply(script[i].op);
    const TableOp* inFlight = killed && r.done < script.size() ? &script[r.done] : nullptr;
    for (size_t t = 0; t < kTableCount; ++t) Adopt(t, inFlight);
    return killed;
  }

  // Restores the backup into an empty folder; every table must equal its live one.
  void RestoreAndCheck() {
    BackupRestorer restorer;
    restorer.DataBaseFolder = dir_.File("restored");
    restorer.BackupFolder = ibp_.string();
    restorer.StartRestoration();
    for (size_t t = 0; t < kTableCount; ++t) {
      QuarnelConfiguration quiet;
      TrieSettings settings;
      FSR restored((fs::path(dir_.File("restored")) / kTables[t]).string(), settings, quiet);
      ExpectSameTable(restored, models_[t].Commits().back(), kTables[t]);
    }
  }

 private:
  // Which commit table t is at: a copy of its files, opened where nothing mirrors.
  void Adopt(size_t t, const TableOp* inFlight) {
    StorageModel after = models_[t];
    size_t last = models_[t].Commits().size() - 1, candidates = last;
    if (inFlight && inFlight->table == t && IsCommit(inFlight->op)) {
      after.Apply(inFlight->op);
      candidates = last + 1;
    }
    qvtest::TempDir copy;
    for (const char* suffix : {"", ".rol", ".rhp"}) {
      fs::path from = live_ / (std::string(kTables[t]) + suffix);
      if (fs::exists(from)) fs::copy_file(from, copy.Path() / (std::string(kTables[t]) + suffix));
    }
    QuarnelConfiguration quiet;
    TrieSettings settings;
    FSR reopened(copy.File(kTables[t]), settings, quiet, nullptr, Small());
    int k = MatchCommit(reopened, after.Commits(), last, candidates);
    ASSERT_NE(k, -1) << "table " << kTables[t];
    if (static_cast<size_t>(k) > last) models_[t] = after;
    models_[t].AdoptReopened(static_cast<size_t>(k), reopened.Length());
  }

  qvtest::TempDir dir_;
  const fs::path live_ = dir_.Path() / "live", ibp_ = dir_.Path() / "ibp";
  std::vector<StorageModel> models_;
};

const int64_t kMorning = DateTime(2026, 12, 20, 9, 0, 0, 0, DateTime::Kind::Utc).Ticks();
constexpr int64_t kFiveMinutes = 5 * 60 * DateTime::TicksPerSecond;

TEST(BackupRoundTrip, KilledRunsRestoreEveryTableToItsLastCommit) {
  const int segments = 7, ops = 120;
  int kills = 0;
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("BackupRoundTrip kills", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    KilledRuns runs;
    for (int s = 0; s < segments; ++s) {
      SCOPED_TRACE("run " + std::to_string(s));
      auto script = MakeScript(runs.Models(), rng, ops);
      std::string fault;
      size_t killAfter = 0;
      if (s < segments - 1) {  // the last run ends cleanly
        switch (rng() % 4) {
          case 0:
          case 1:
            killAfter = 1 + rng() % (ops + 40);
            break;
          case 2:
            fault = "exit@" + std::to_string(1 + rng() % 400);
            break;
          default:
            break;  // a clean run in between
        }
      }
      // Two runs per backup file: one continues the file a killed run left behind.
      if (runs.Run(script, fault, killAfter, kMorning + (s / 2) * kFiveMinutes)) ++kills;
      if (::testing::Test::HasFailure()) return;
    }
    runs.RestoreAndCheck();
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "killed runs: " << kills << std::endl;
}

TEST(BackupRoundTrip, AnExitAtEveryCallOfAScriptStillRestoresTheLastCommit) {
  // Overwrites, commits of both kinds, an abandoned second phase and a rollback on one table;
  // the next run only appends and commits, so it writes no helper file of its own. While the
  // first calls create the table, also a next run that starts with overwrites.
  auto op = [](ScriptOp::Kind kind, int64_t offset = 0, size_t length = 0, uint8_t fill = 0) {
    return TableOp{0, ScriptOp{kind, offset, Bytes(length, fill), false}};
  };
  const std::vector<TableOp> script = {
      op(ScriptOp::Append, 64, 400, 1),
      op(ScriptOp::Commit),
      op(ScriptOp::Overwrite, 0, 64, 2),
      op(ScriptOp::Overwrite, 100, 30, 3),
      op(ScriptOp::Commit),
      op(ScriptOp::Overwrite, 90, 50, 4),
      op(ScriptOp::TwoPhaseCommit),
      op(ScriptOp::Overwrite, 200, 10, 5),
      op(ScriptOp::TwoPhaseAbort),
      op(ScriptOp::Overwrite, 300, 20, 6),
      op(ScriptOp::Rollback),
      op(ScriptOp::Append, 464, 10, 7),
      op(ScriptOp::Commit),
  };
  const std::vector<TableOp> appendOnly = {op(ScriptOp::Append, 0, 20, 8), op(ScriptOp::Commit)};
  // Five spans flush the random buffer before anything else touches the data file; the run
  // ends without a commit, so the restored helper must hold the count.
  std::vector<TableOp> overwriteFirst;
  for (int64_t at : {0, 2, 4, 6, 8}) overwriteFirst.push_back(op(ScriptOp::Overwrite, at, 1, 9));
  uint64_t calls = 0;
  {
    KilledRuns counting;
    counting.Run(script, "exit@1000000000", 0, kMorning, &calls);
  }
  ASSERT_GT(calls, 10u);
  for (uint64_t n = 1; n <= calls; ++n) {
    const std::vector<TableOp>* const continuations[] = {&appendOnly, &overwriteFirst};
    for (const std::vector<TableOp>* next : continuations) {
      if (next == &overwriteFirst && n > 8) break;
      SCOPED_TRACE("exit@" + std::to_string(n) +
                   (next == &appendOnly ? ", then appends" : ", then overwrites"));
      KilledRuns runs;
      EXPECT_TRUE(runs.Run(script, "exit@" + std::to_string(n), 0, kMorning));
      auto continued = *next;
      for (auto& c : continued) {
        if (c.op.kind == ScriptOp::Append)
          c.op.offset = static_cast<int64_t>(runs.Models()[0].Writer().bytes.size());
      }
      runs.Run(continued, "", 0, kMorning);
      runs.RestoreAndCheck();
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "exits: " << calls << std::endl;
}

// ---- cut backups

struct CommitMark {
  int64_t begins, ends;  // backup bytes written before the commit began and after it ended
};

TEST(BackupRoundTrip, ABackupCutAtAnyByteRestoresAPrefixOfTheHistory) {
  for (uint64_t seed : Seeds(1)) {
    PrintSeed("BackupRoundTrip cuts", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    qvtest::TempDir dir;
    fs::create_directories(dir.Path() / "live");
    const std::string ibp = dir.File("ibp");
    const DateTime now(2026, 12, 20, 9, 0, 0, 0, DateTime::Kind::Utc);
    QuarnelConfiguration config;
    config.Backup(std::make_shared<Backup>(ibp, nullptr, [now] { return now; }));
    const fs::path backupFile =
        fs::path(ibp) / Backup::BackupFileName(Backup::IntervalStamp(now, 1440));
    auto backupSize = [&] {
      return fs::exists(backupFile) ? static_cast<int64_t>(fs::file_size(backupFile)) : 0;
    };

    TrieSettings settings[kTableCount];
    std::vector<StorageModel> models(kTableCount, StorageModel(Small()));
    std::vector<std::vector<CommitMark>> marks(kTableCount);  // marks[t][c - 1] for commit c
    std::vector<std::vector<Image>> history(kTableCount);     // history[t][c]: commit c as made
    for (size_t t = 0; t < kTableCount; ++t) history[t].push_back(models[t].Commits().back());
    std::vector<std::unique_ptr<FSR>> tables;
    auto open = [&](size_t t) {
      return std::make_unique<FSR>(dir.File("live/" + std::string(kTables[t])), settings[t], config,
                                   nullptr, Small());
    };
    for (size_t t = 0; t < kTableCount; ++t) tables.push_back(open(t));
    for (int i = 0; i < 90; ++i) {
      auto t = static_cast<size_t>(rng() % kTableCount);
      if (rng() % 12 == 0) {
        // Closed with flushed overwrites and an unfinished first phase: undone at the open.
        if (rng() % 2) tables[t]->TransactionalCommit();
        tables[t].reset();
        tables[t] = open(t);
        models[t].AdoptReopened(models[t].Commits().size() - 1, tables[t]->Length());
        continue;
      }
      ScriptOp op = models[t].Generate(rng);
      int64_t begins = backupSize();
      ASSERT_TRUE(Execute(*tables[t], op)) << op.Describe();
      models[t].Apply(op);
      if (IsCommit(op)) {
        marks[t].push_back({begins, backupSize()});
        history[t].push_back(models[t].Commits().back());
      }
    }
    tables.clear();
    config.Backup()->Dispose();

    const Bytes whole = [&] {
      std::ifstream in(backupFile, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(in), {});
    }();
    std::cout << "backup bytes: " << whole.size() << std::endl;
    // One copy, cut shorter and shorter.
    qvtest::TempDir d;
    const fs::path cutFolder = d.Path() / "ibp", cutFile = cutFolder / backupFile.filename();
    fs::create_directories(cutFolder);
    fs::copy_file(backupFile, cutFile);
    for (size_t cut = whole.size() + 1; cut-- > 0;) {
      fs::resize_file(cutFile, cut);
      auto disk = std::make_shared<SimulatedDisk>();
      BackupRestorer restorer(disk);
      restorer.DataBaseFolder = "/db";
      restorer.BackupFolder = cutFolder.string();
      restorer.StartRestoration();  // a cut never makes a malformed element
      for (size_t t = 0; t < kTableCount; ++t) {
        size_t c = 0;  // commits whose last byte lies before the cut
        while (c < marks[t].size() && marks[t][c].ends <= static_cast<int64_t>(cut)) ++c;
        size_t upTo =
            c < marks[t].size() && marks[t][c].begins < static_cast<int64_t>(cut) ? c + 1 : c;
        QuarnelConfiguration quiet;
        TrieSettings ts;
        FSR restored("/db/" + std::string(kTables[t]), ts, quiet, disk, Small());
        ASSERT_NE(MatchCommit(restored, history[t], c, upTo), -1)
            << "cut at " << cut << ", table " << kTables[t] << ", commits " << c << ".." << upTo;
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
