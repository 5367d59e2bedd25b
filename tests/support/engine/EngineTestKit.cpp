/*
 * Runs seeded random operations on the table catalogue of a real engine, repeats them on a plain
 * model and compares the two after every step. The engine's storages are wrapped so that an armed
 * fault makes one catalogue write or one table open throw. The model keeps tables by name and
 * opened instances by index. Names and transactions both refer to those indexes, so a rename moves
 * a name while the transactions' records stay valid.
 */
#include "support/engine/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "Storage/ForwardingStorage.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"

namespace quarnel::test {

// ---- injected storage failures

class FaultyStorage final : public ForwardingStorage {
 public:
  FaultyStorage(std::unique_ptr<IStorage> inner, StorageFaults& faults, bool catalogue)
      : ForwardingStorage(std::move(inner)), faults_(faults), catalogue_(catalogue) {}

  void Commit() override {
    MaybeFail();
    ForwardingStorage::Commit();
  }
  void Table_WriteByOffset(int64_t offset, ByteSpan data) override {
    MaybeFail();
    ForwardingStorage::Table_WriteByOffset(offset, data);
  }
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) override {
    MaybeFail();
    ForwardingStorage::Table_WriteByOffset(offsetPointer, data);
  }
  Bytes Table_WriteToTheEnd(ByteSpan data) override {
    MaybeFail();
    return ForwardingStorage::Table_WriteToTheEnd(data);
  }

 private:
  // Runs before the forwarded call, so a failing write never reaches the inner storage. The
  // exchange disarms the fault as it fires: exactly one write throws, and storages of other tables
  // cannot use it up because catalogue_ is tested first.
  void MaybeFail() {
    if (catalogue_ && faults_.catalogueWrite_.exchange(false)) {
      throw std::runtime_error("injected: catalogue write failed");
    }
  }
  StorageFaults& faults_;
  const bool catalogue_;
};

// The returned function captures this object, which must outlive every engine that uses the
// factory.
TableStorageFactory StorageFaults::Factory() {
  return [this](const std::string& fileName, TrieSettings& settings,
                StorageConfiguration& configuration) -> std::unique_ptr<IStorage> {
    const bool catalogue = fileName.ends_with(SchemeImpl::SchemaFileName);
    // Internal tables do not touch the flag, so an armed fault waits for a user table. The throw
    // comes before DefaultTableStorage is called.
    if (!settings.InternalTable && tableOpen_.exchange(false)) {
      throw std::runtime_error("injected: table open failed");
    }
    return std::make_unique<FaultyStorage>(DefaultTableStorage(fileName, settings, configuration),
                                           *this, catalogue);
  };
}

std::set<std::string> TableFiles(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // With an error code the iterator does not throw for a missing folder; the result is then an
  // empty set.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("_Quarnel")) names.insert(name);
  }
  return names;
}

// ---- the catalogue model

namespace {

enum class Where { Main, Alt, Memory };

// The size test asks for at least one character after the prefix: "mem_a" is in memory, while
// "mem_" alone has size 4 and belongs to the main folder.
Where Locate(const std::string& name) {
  if (name.starts_with("mem_") && name.size() > 4) return Where::Memory;
  if (name.starts_with("alt/") && name.size() > 4) return Where::Alt;
  return Where::Main;
}

// The pool is small so that repeated opens, deletes of open tables and renames onto existing names
// come up often.
const std::vector<std::string> kNames = {"t0",    "t1",    "t2",    "mem_a",
                                         "mem_b", "alt/x", "alt/y", "mem_"};

// hasFiles turns true when a new instance is opened under a disk name. A memory table renamed to a
// disk name therefore has no files until it is opened afresh.
struct TableM {
  uint64_t number = 0;
  std::string marker;  // the committed value of key "v"; "" for none
  bool hasFiles = false;
};

// Entries are marked closed but never erased, which keeps the indexes in openByName_ and in the
// transactions valid.
struct InstanceM {
  std::string name;
  std::shared_ptr<OpenTable> real;
  uint64_t count = 1;
  bool closed = false;
};

// Both members record the same opens, counts for the engine and held for the model, so they must
// grow together.
struct TxnM {
  OpenTableCounts counts;
  std::map<size_t, uint64_t> held;  // instance -> opens
};

class CatalogueModel {
 public:
  CatalogueModel(uint64_t seed, const CatalogueModelWorld& world) : rng_(seed), world_(world) {
    seams_.storage = faults_.Factory();
    Open();
  }
  // Transactions give their tables back through the catalogue, so they end before the engine is
  // disposed.
  ~CatalogueModel() {
    EndAll();
    if (engine_) engine_->Dispose();
  }

  void Step(int i) {
    // The thresholds are cumulative: a draw of 60 is past 54 and below 64, so it deletes, which
    // happens in 10 of 100 draws.
    const int op = Pick(100);
    std::string what;
    if (op < 30) {
      what = OpOpen(false);
    } else if (op < 42) {
      what = OpWrite();
    } else if (op < 54) {
      what = OpEndTxn();
    } else if (op < 64) {
      what = OpDelete();
    } else if (op < 76) {
      what = OpRename();
    } else if (op < 83) {
      what = OpRestart();
    } else if (op < 88) {
      what = OpCatalogueFault();
    } else if (op < 93) {
      what = OpOpen(true);
    } else {
      what = OpBadName();
    }
    SCOPED_TRACE("step " + std::to_string(i) + ": " + what);
    Check();
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  const std::string& AnyName() { return kNames[Pick(static_cast<int>(kNames.size()))]; }
  SchemeImpl& Catalogue() { return *EngineAccess::Catalogue(*engine_); }

  void Open() {
    engine_ = world_.open(world_.configuration(), seams_);
    // Numbers spent on failed creations are given out again after a restart: with 5 stored and 7
    // reached in the old run, the next new table gets 6.
    lastInRun_ = lastStored_;
  }

  std::string Marker(const std::shared_ptr<OpenTable>& table) {
    OTrieRow row = table->Trie()->GetKey(Bytes{'v'}, TrieView::Committed(), ValuesLoading::Eager);
    if (!row.Exists()) return "";
    const NBytes value = row.ValueIsReadOut ? row.Value : row.GetFullValue(true);
    return value ? std::string(value->begin(), value->end()) : "";
  }

  // Adds a transaction when there is none, or one time in four while fewer than three exist. The
  // pick afterwards is over all of them, so an older one may be returned.
  TxnM& AnyTxn() {
    if (txns_.empty() || (txns_.size() < 3 && Pick(4) == 0)) {
      txns_.push_back(std::make_unique<TxnM>());
    }
    return *txns_[Pick(static_cast<int>(txns_.size()))];
  }

  std::string OpOpen(bool failStorage) {
    const std::string name = AnyName();
    TxnM& txn = AnyTxn();
    const auto open = openByName_.find(name);
    const bool isNew = tables_.count(name) == 0;
    // Only a table that is neither open nor in memory has to open a storage. For other names the
    // step goes on as a plain open with no fault armed.
    if (failStorage && open == openByName_.end() && Locate(name) != Where::Memory) {
      faults_.FailNextTableOpen();
      EXPECT_THROW(Catalogue().GetTable(name), QuarnelException);
      faults_.Disarm();
      if (isNew) {
        tables_[name].number = ++lastInRun_;  // the record is committed before the open
        lastStored_ = lastInRun_;
      }
      return "open " + name + " with a failing storage";
    }
    std::shared_ptr<OpenTable> real = Catalogue().GetTable(name);
    txn.counts.Add(real);
    // A second open must return the same object. Opened twice by one transaction and once by
    // another, it has count 3, with 2 and 1 held.
    if (open != openByName_.end()) {
      InstanceM& inst = instances_[open->second];
      EXPECT_EQ(real, inst.real) << name;
      ++inst.count;
      ++txn.held[open->second];
      return "open " + name + " again";
    }
    if (isNew) {
      tables_[name].number = ++lastInRun_;
      lastStored_ = lastInRun_;
    }
    TableM& table = tables_[name];
    if (Locate(name) != Where::Memory) table.hasFiles = true;
    // After a close or a restart, a fresh instance must show the last marker the model recorded.
    EXPECT_EQ(Marker(real), table.marker) << "data of " << name;
    instances_.push_back({name, real, 1, false});
    openByName_[name] = instances_.size() - 1;
    ++txn.held[instances_.size() - 1];
    return "open " + name + (isNew ? " (new)" : "");
  }

  std::string OpWrite() {
    if (openByName_.empty()) return "write: nothing open";
    auto it = openByName_.begin();
    std::advance(it, Pick(static_cast<int>(openByName_.size())));
    InstanceM& inst = instances_[it->second];
    const std::string marker = inst.name + "#" + std::to_string(++writes_);
    inst.real->Trie()->Add(Bytes{'v'}, Bytes(marker.begin(), marker.end()));
    inst.real->Trie()->Commit();
    tables_.at(inst.name).marker = marker;
    return "write " + marker;
  }

  void EndTxn(size_t index) {
    TxnM& txn = *txns_[index];
    Catalogue().CloseTables(txn.counts);
    for (const auto& [instIndex, count] : txn.held) {
      InstanceM& inst = instances_[instIndex];
      // Tables kept in memory stay open with their count unchanged. An instance closed earlier by
      // a delete is no longer counted either.
      if (inst.closed || Locate(inst.name) == Where::Memory || inst.real->KeptInMemory()) continue;
      inst.count -= count;
      if (inst.count == 0) Close(instIndex);
    }
    txns_.erase(txns_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void EndAll() {
    while (!txns_.empty()) EndTxn(txns_.size() - 1);
  }

  std::string OpEndTxn() {
    if (txns_.empty()) return "end: no transaction";
    EndTxn(static_cast<size_t>(Pick(static_cast<int>(txns_.size()))));
    return "end a transaction";
  }

  void Close(size_t instIndex) {
    InstanceM& inst = instances_[instIndex];
    inst.closed = true;
    const auto open = openByName_.find(inst.name);
    // The name is dropped only if it still points to this instance, not to another one opened
    // under it.
    if (open != openByName_.end() && open->second == instIndex) openByName_.erase(open);
  }

  // Closes the instance at once even if transactions still hold it; EndTxn later skips it because
  // it is closed.
  void DeleteInModel(const std::string& name) {
    const auto open = openByName_.find(name);
    if (open != openByName_.end()) Close(open->second);
    tables_.erase(name);
  }

  std::string OpDelete() {
    const std::string name = AnyName();
    Catalogue().DeleteTable(name);
    DeleteInModel(name);
    return "delete " + name;
  }

  std::string OpRename() {
    const std::string from = AnyName();
    const std::string to = Pick(5) == 0 ? from : AnyName();
    const auto open = openByName_.find(from);
    // An open disk table is renamed once no transaction uses it: end them all first.
    if (open != openByName_.end() && !instances_[open->second].real->KeptInMemory()) EndAll();
    // Files are never moved: a table with files keeps its location.
    const bool moves = from != to && tables_.count(from) != 0 && Locate(from) != Where::Memory &&
                       Locate(from) != Locate(to);
    // For example, "alt/x" to "t0" is refused, while "mem_a" to "t0" goes through. After a refusal
    // the model stays as it was.
    if (moves) {
      try {
        Catalogue().RenameTable(from, to);
        ADD_FAILURE() << "a rename that moves a table with files must fail";
      } catch (const QuarnelException& e) {
        EXPECT_EQ(e.kind(), eQuarnelExceptions::SCHEME_TABLE_RENAME_FAILED);
      }
      return "rename " + from + " -> " + to + " (refused: other location)";
    }
    Catalogue().RenameTable(from, to);
    if (from == to) return "rename " + from + " onto itself";
    // The target goes even when the source does not exist: renaming a missing name onto an
    // existing one leaves neither.
    DeleteInModel(to);
    if (tables_.count(from) != 0) {
      tables_[to] = tables_[from];
      tables_.erase(from);
    }
    // Looked up again because EndAll and DeleteInModel may have erased entries, which makes the
    // earlier iterator unusable.
    const auto stillOpen = openByName_.find(from);
    if (stillOpen != openByName_.end()) {
      openByName_[to] = stillOpen->second;
      instances_[stillOpen->second].name = to;
      openByName_.erase(from);
    }
    return "rename " + from + " -> " + to;
  }

  std::string OpRestart() {
    EndAll();
    // What lived in memory is gone (a memory table renamed to a disk name included).
    for (const auto& [name, index] : openByName_) {
      // The table keeps its number and loses only its data. This must precede the loop below,
      // where Close empties openByName_.
      if (instances_[index].real->KeptInMemory()) tables_.at(name).marker.clear();
    }
    engine_->Dispose();
    engine_.reset();
    for (size_t i = 0; i < instances_.size(); ++i) {
      if (!instances_[i].closed) Close(i);
      EXPECT_TRUE(instances_[i].real->IsClosed());
    }
    Open();
    return "restart";
  }

  std::string OpCatalogueFault() {
    std::string name;
    // The loop does not stop at a match, so the last unused name is taken. It must be unused,
    // since creating a table is what writes to the catalogue.
    for (const std::string& candidate : kNames) {
      if (tables_.count(candidate) == 0) name = candidate;
    }
    if (name.empty()) return "catalogue fault: every name exists";
    faults_.FailNextCatalogueWrite();
    EXPECT_THROW(Catalogue().GetTable(name), QuarnelException);
    faults_.Disarm();
    ++lastInRun_;  // spent for this run; the stored number stays
    return "create " + name + " with a failing catalogue";
  }

  // The model is not touched, so the following check also proves that the refused name spent no
  // number.
  std::string OpBadName() {
    try {
      Catalogue().GetTable("bad\nname");
      ADD_FAILURE() << "a name with a line feed must be refused";
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), eQuarnelExceptions::SCHEME_GET_TABLE_WRITE_FAILED);
    }
    return "create a name with a line feed";
  }

  // With number 12, "alt/x" gives the file 12 inside altFolder, and "t0" gives mainPathPrefix
  // directly followed by 12, so the prefix must bring its own separator.
  std::string ExpectedPath(const std::string& name, uint64_t number) {
    switch (Locate(name)) {
      case Where::Memory:
        return "MEMORY";
      case Where::Alt:
        return (std::filesystem::path(world_.altFolder) / std::to_string(number)).string();
      case Where::Main:
        break;
    }
    return world_.mainPathPrefix + std::to_string(number);
  }

  void Check() {
    SchemeImpl& scheme = Catalogue();
    EXPECT_EQ(scheme.LastFileNumber(), lastInRun_);
    std::vector<std::string> names;
    for (const auto& [name, table] : tables_) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(scheme.GetUserTableNamesStartingWith(""), names);
    for (const std::string& name : kNames) {
      const auto table = tables_.find(name);
      EXPECT_EQ(scheme.IfUserTableExists(name), table != tables_.end()) << name;
      EXPECT_EQ(scheme.GetTablePathFromTableName(name),
                table == tables_.end() ? "" : ExpectedPath(name, table->second.number))
          << name;
      const auto open = openByName_.find(name);
      EXPECT_EQ(scheme.FindOpenTable(name),
                open == openByName_.end() ? nullptr : instances_[open->second].real)
          << name;
    }
    for (const InstanceM& inst : instances_) {
      EXPECT_EQ(inst.real->IsClosed(), inst.closed) << inst.name;
      // The model stops tracking the count once an instance is closed.
      if (!inst.closed) {
        EXPECT_EQ(inst.real->Count(), inst.count) << inst.name;
      }
    }
    std::set<std::string> mainFiles, altFiles;
    for (const auto& [name, table] : tables_) {
      if (!table.hasFiles) continue;
      std::set<std::string>& into = Locate(name) == Where::Alt ? altFiles : mainFiles;
      const std::string n = std::to_string(table.number);
      // Table 12 needs exactly 12, 12.rol and 12.rhp. Comparing whole sets also finds files that a
      // delete left behind.
      into.insert({n, n + ".rol", n + ".rhp"});
    }
    EXPECT_EQ(TableFiles(world_.mainFilesFolder), mainFiles);
    EXPECT_EQ(TableFiles(world_.altFolder), altFiles);
  }

  std::mt19937_64 rng_;
  const CatalogueModelWorld& world_;
  // Declared before engine_ and so destroyed after it, which keeps the pointer captured by the
  // factory valid.
  StorageFaults faults_;
  EngineSeams seams_;
  std::unique_ptr<QuarnelEngine> engine_;
  std::map<std::string, TableM> tables_;
  std::vector<InstanceM> instances_;
  std::map<std::string, size_t> openByName_;
  std::vector<std::unique_ptr<TxnM>> txns_;
  uint64_t lastInRun_ = SchemeImpl::NoTablesYet;
  uint64_t lastStored_ = SchemeImpl::NoTablesYet;
  uint64_t writes_ = 0;
};

}  // namespace

void RunCatalogueModel(uint64_t seed, int steps, const CatalogueModelWorld& world) {
  CatalogueModel model(seed, world);
  // Stops at the first failure, since later steps would start from a model that no longer matches
  // the engine.
  for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) model.Step(i);
}

}  // namespace quarnel::test
