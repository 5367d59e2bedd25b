// Transaction's vector operations: the vector layer's free functions over an IVectorTable
// of (this transaction, table name), with the configured Dense and the transaction's own
// random source.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionLife.h"
#include "Transactions/TransactionsCoordinator.h"
#include "VectorLayer/IVectorTable.h"
#include "VectorLayer/VectorRandom.h"
#include "VectorLayer/VectorsOperations.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"
#include "quarnel/Transaction.h"

namespace quarnel {

namespace {

// The index's one table inside a transaction. It holds the transaction's life rather than
// the transaction, so a lazy result that outlives its transaction raises
// TRANSACTION_DOESNT_EXIST instead of reaching a transaction that is gone.
class TransactionVectorTable final : public VectorLayer::IVectorTable {
 public:
  TransactionVectorTable(Transaction::Impl& impl, std::string tableName)
      : impl_(&impl), life_(impl.Life()), tableName_(std::move(tableName)) {}

  // Reads take a fresh committed root whenever the table was committed since the last
  // read, so each record is read whole from one commit.
  NBytes Select(ByteSpan key) override {
    life_->CheckAlive();
    const Transaction::Impl::ReadTable t = impl_->GetReadTableFromBuffer(tableName_, false);
    if (!t) return std::nullopt;
    OTrieRow row = t.table->GetKey(Bytes(key.begin(), key.end()), t.View(), ValuesLoading::Eager);
    if (!row.Exists()) return std::nullopt;
    return std::move(row.Value);
  }
  void Insert(ByteSpan key, ByteSpan value) override {
    Write().Add(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()), false);
  }
  void RemoveKey(ByteSpan key) override { Write().Remove(Bytes(key.begin(), key.end()), false); }

  // Takes the table for writing (waiting for its holder): an index that will be changed is
  // read only after the reservation, never from a commit another writer is about to replace.
  OTrie& Write() {
    life_->CheckAlive();
    std::shared_ptr<OTrie> table = impl_->GetWriteTableFromBuffer(tableName_);
    if (!table)
      throw QuarnelException::Throw(QuarnelException::eQuarnelExceptions::DB_IS_NOT_OPERABLE);
    return *table;
  }
  // Whether this transaction sees the table at all (a read: creates nothing).
  bool Exists() { return static_cast<bool>(impl_->GetReadTableFromBuffer(tableName_, false)); }

 private:
  Transaction::Impl* impl_;
  std::shared_ptr<const TransactionLife> life_;
  std::string tableName_;
};

}  // namespace

int32_t Transaction::Impl::VectorDense() const { return coordinator_->VectorLayer().Dense; }

VectorLayer::VectorRandom& Transaction::Impl::VectorRandomSource() {
  if (!vectorRandom_) {
    const std::optional<uint64_t>& seed = coordinator_->VectorLayer().RandomSeed;
    vectorRandom_ = std::make_shared<VectorLayer::VectorRandom>(
        seed ? VectorLayer::VectorRandom(*seed) : VectorLayer::VectorRandom::FromEntropy());
  }
  return *vectorRandom_;
}

void Transaction::VectorsInsert(std::string_view tableName, std::span<const VectorPair> vectors,
                                bool deferredIndexing) {
  if (vectors.empty()) return;
  Impl& impl = Checked();
  TransactionVectorTable table(impl, std::string(tableName));
  table.Write();
  VectorLayer::VectorsInsert(table, impl.VectorDense(), impl.VectorRandomSource(), vectors,
                             deferredIndexing);
}

void Transaction::VectorsInsert(std::string_view tableName,
                                const std::map<Bytes, std::vector<double>>& vectors,
                                bool deferredIndexing) {
  const std::vector<VectorPair> pairs(vectors.begin(), vectors.end());
  VectorsInsert(tableName, std::span<const VectorPair>(pairs), deferredIndexing);
}

LazySequence<std::pair<int64_t, std::vector<double>>> Transaction::VectorsGetByExternalDocumentIDs(
    std::string_view tableName, std::vector<Bytes> externalDocumentIDs) {
  return VectorLayer::VectorsGetByExternalDocumentIDs(
      std::make_shared<TransactionVectorTable>(Checked(), std::string(tableName)),
      std::move(externalDocumentIDs));
}

void Transaction::VectorsRemove(std::string_view tableName,
                                const std::vector<Bytes>& externalDocumentIDs, bool activate) {
  if (externalDocumentIDs.empty()) return;
  TransactionVectorTable table(Checked(), std::string(tableName));
  // Nothing to remove from a table this transaction does not see; removing from one it
  // sees reserves it first.
  if (!table.Exists()) return;
  table.Write();
  VectorLayer::VectorsRemove(table, externalDocumentIDs, activate);
}

std::map<int32_t, std::vector<int32_t>> Transaction::VectorsClusteringKMeans(
    const std::vector<std::vector<double>>& clusterPrototypes,
    const std::vector<std::vector<double>>& itemsToBeClustered) {
  return VectorLayer::VectorsClusteringKMeans(clusterPrototypes, itemsToBeClustered);
}

LazySequence<Bytes> Transaction::VectorsSearchSimilar(
    std::string_view tableName, std::vector<double> vectorQuery, int32_t maxReturnQuantity,
    std::optional<std::set<Bytes>> excludingDocuments) {
  return VectorLayer::VectorsSearchSimilar(
      std::make_shared<TransactionVectorTable>(Checked(), std::string(tableName)),
      std::move(vectorQuery), maxReturnQuantity, std::move(excludingDocuments));
}

void Transaction::VectorsDoIndexing(std::string_view tableName,
                                    const std::vector<int32_t>& internalIDs) {
  TransactionVectorTable table(Checked(), std::string(tableName));
  VectorLayer::VectorsDoIndexing(table, internalIDs);
}

}  // namespace quarnel
