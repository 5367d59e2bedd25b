// What a Transaction handle holds inside the engine: one thread's unit of work.
//
// Every typed operation starts with one of two entry steps. The write step reserves and opens
// the table for this transaction (waiting for other transactions, failing on a deadlock) and
// keeps it in the write buffer; the read step answers a table with a read root (the committed
// view) or without one (the writer's view: only for a table this transaction reserved, read
// by its own thread without the read-visibility scope). A kept read root is reused while the
// table's commit generation is unchanged.
//
// Threads: the owning thread for everything but reads, which any thread may make (they take
// the committed view and never touch the buffers). Writes and buffered reads check that the
// thread is the owner (TRANSACTION_CANBEUSED_FROM_ONE_THREAD) and that the unit is alive and
// this transaction's (TRANSACTION_DOESNT_EXIST), so a stale transaction never writes a table
// it no longer holds. Dispose never throws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Transactions/ITransactionTextHandler.h"
#include "Transactions/RandomKeySorter.h"
#include "Transactions/TransactionLife.h"
#include "Tries/ITrieRootNode.h"
#include "Tries/TrieView.h"
#include "quarnel/Transaction.h"
#include "quarnel/eTransactionTablesLockTypes.h"

namespace quarnel {

class OTrie;
class TransactionUnit;
class TransactionsCoordinator;
namespace VectorLayer {
class VectorRandom;
}

class Transaction::Impl final : public ITransactionWriteTables {
 public:
  // A table and the view to read it in: with a root the committed view, without one the
  // writer's view. No table: it does not exist (or the engine is not operable).
  struct ReadTable {
    std::shared_ptr<OTrie> table;
    std::shared_ptr<ITrieRootNode> root;
    // The table's commit generation when the root was taken (with a root only).
    uint64_t commitGeneration = 0;
    explicit operator bool() const { return table != nullptr; }
    TrieView View() const { return TrieView::At(root); }
  };

  Impl(std::shared_ptr<TransactionsCoordinator> coordinator, std::shared_ptr<TransactionUnit> unit);
  ~Impl() override;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- entry steps
  std::shared_ptr<OTrie> GetWriteTableFromBuffer(const std::string& tableName) override;
  ReadTable GetReadTableFromBuffer(const std::string& tableName, bool AsForRead = false);

  // ---- operations
  void SynchronizeTables(const std::vector<std::string>& tablesNamesPatterns);
  void Commit();
  void Rollback();
  uint64_t Count(const std::string& tableName);
  void RemoveAllKeys(const std::string& tableName, bool withFileRecreation);
  void Technical_SetTable_OverwriteIsNotAllowed(const std::string& tableName);
  void RestoreTableFromTheOtherFile(const std::string& tableName, std::string newTableFullPath,
                                    bool sourceTableBelongsToEngine);
  void Dispose() noexcept;

  int32_t ManagedThreadId() const { return ManagedThreadId_; }
  int64_t CreatedUdt() const { return CreatedUdt_; }
  bool Disposed() const { return disposed; }
  RandomKeySorter& Sorter() { return RandomKeySorter_; }
  // The text handler, made by `make` at the first text operation (owning thread only).
  ITransactionTextHandler& TextHandler(
      const std::function<std::unique_ptr<ITransactionTextHandler>()>& make);
  // Tests put a handler of their own in place.
  void TextHandler(std::unique_ptr<ITransactionTextHandler> handler) { tsh = std::move(handler); }
  const std::shared_ptr<TransactionUnit>& Unit() const { return _transactionUnit; }
  TransactionsCoordinator& Coordinator() const { return *coordinator_; }
  // Index keys the object layer buffered since the last commit, per table: a rollback
  // forgets them, as it rolls back the records they lead to.
  std::map<std::string, std::set<Bytes>>& ObjectLayerKeys() { return objectLayerKeys_; }
  // Shared with the rows this transaction hands out.
  const std::shared_ptr<TransactionLife>& Life() const { return life_; }

  // ---- what the vector operations take from the engine (VectorOperations.cpp)
  int32_t VectorDense() const;
  // This transaction's k-means++ source, made at its first use from the configured seed.
  VectorLayer::VectorRandom& VectorRandomSource();

  // Set only by the application.
  bool ReadVisibilityScopeModifier_GenerateNewTableForRead = false;
  // Reads of the owning thread that would take a fresh root read live instead. Reads of
  // other threads always take the committed view: the live trie belongs to its writer.
  bool ReadVisibilityScopeModifier_DirtyRead = false;
  ValuesLoading ValuesLazyLoadingIsOn = ValuesLoading::Lazy;

 private:
  struct Rtbe {
    std::shared_ptr<OTrie> Otrie;
    uint64_t commitGeneration = 0;
    int64_t dtTableFixed = 0;
    std::shared_ptr<ITrieRootNode> ReadRoot;
  };

  bool OwnThread() const;
  // Owner thread and live unit, else the error of the kind that says why.
  void CheckOwnerAndUnit();
  ReadTable UnbufferedRead(const std::string& tableName, bool ownThread);
  std::shared_ptr<OTrie> OpenForRead(const std::string& tableName);

  const std::shared_ptr<TransactionsCoordinator> coordinator_;
  const int32_t ManagedThreadId_;
  const std::shared_ptr<TransactionUnit> _transactionUnit;
  bool disposed = false;
  const int64_t CreatedUdt_;
  std::unique_ptr<ITransactionTextHandler> tsh;
  RandomKeySorter RandomKeySorter_;
  bool syncroTablesIsDone = false;
  std::map<std::string, std::shared_ptr<OTrie>, std::less<>> transactionWriteTables;
  std::map<std::string, Rtbe, std::less<>> transactionReadTables;
  const std::shared_ptr<TransactionLife> life_;
  std::map<std::string, std::set<Bytes>> objectLayerKeys_;
  std::shared_ptr<VectorLayer::VectorRandom> vectorRandom_;
};

// The engine's own layers and tests reach a handle's transaction through this.
class TransactionAccess {
 public:
  // TRANSACTION_DOESNT_EXIST for a handle that holds none (moved from).
  static Transaction::Impl& Of(Transaction& transaction);
};

}  // namespace quarnel
