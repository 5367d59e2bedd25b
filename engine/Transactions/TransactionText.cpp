/*
 * Connects the public text methods of Transaction to the text search layer. Each method passes
 * Checked() and then reaches TextOf, which finds or makes the transaction's handler; that object
 * holds the table view, the sink and the TextSearchHandler working on both. Searches take their
 * tables from the same handler as the writes, so both go through one view. Deferred work leaves
 * through the sink to the coordinator's indexer. A deferred pass takes another path:
 * EngineTextTransactions wraps a new engine transaction in PassTransaction and builds its view
 * directly, without TextOf.
 */
#include "Transactions/TransactionText.h"

#include "TextSearch/TextSearchHandler.h"
#include "TextSearch/TextSearchTableFace.h"
#include "Transactions/TransactionTextTables.h"
#include "Transactions/TransactionsCoordinator.h"
#include "quarnel/QuarnelEngine.h"

namespace quarnel {

namespace {

// The engine's deferred indexer, looked up at each call: a transaction may outlive its engine.
class EngineTextSink final : public ITextDeferredSink {
 public:
  explicit EngineTextSink(TransactionsCoordinator& coordinator) : coordinator_(coordinator) {}
  void Add(const TextDocIdsByTable& ids) override { Indexer().Add(ids); }
  void AddVectors(const TextDocIdsByTable& ids) override { Indexer().AddVectors(ids); }
  // Unlike the two adds, a missing indexer is skipped here without an error: this runs after the
  // tables have committed, when raising could no longer stop the commit.
  void StartDefferedIndexing() override {
    if (ITextDeferredSink* indexer = coordinator_.DeferredIndexer())
      indexer->StartDefferedIndexing();
  }

 private:
  ITextDeferredSink& Indexer() {
    ITextDeferredSink* indexer = coordinator_.DeferredIndexer();
    // Must not return: the next line dereferences the pointer. Raised from Add or AddVectors,
    // which run before the tables commit, the error reaches the caller while the changes are still
    // uncommitted.
    if (!indexer) coordinator_.ThrowNotOperable();
    return *indexer;
  }
  TransactionsCoordinator& coordinator_;  // outlives the handler: its transaction holds it
};

class TransactionTextHandler final : public ITransactionTextHandler {
 public:
  explicit TransactionTextHandler(Transaction::Impl& tran)
      : tables_(MakeTextTransaction(tran)), sink_(tran.Coordinator()), handler_(*tables_, &sink_) {}

  bool InsertWasPerformed() const override { return handler_.InsertWasPerformed; }
  void BeforeCommit() override { handler_.BeforeCommit(); }
  void AfterCommit() override { handler_.AfterCommit(); }
  void AfterRollback() override { handler_.AfterRollback(); }

  TextSearchHandler& Handler() { return handler_; }
  // Shared, so a search table can keep the view after this handler is destroyed; calls on it then
  // raise once the transaction is disposed.
  const std::shared_ptr<ITextTransaction>& Tables() const { return tables_; }

 private:
  // The order of these three members matters: handler_ is built from *tables_ and &sink_, so both
  // must be initialised before it, and reverse destruction takes handler_ down first.
  const std::shared_ptr<ITextTransaction> tables_;
  EngineTextSink sink_;
  TextSearchHandler handler_;
};

TransactionTextHandler& TextOf(Transaction::Impl& tran) {
  ITransactionTextHandler& h =
      tran.TextHandler([&tran]() -> std::unique_ptr<ITransactionTextHandler> {
        // Capturing tran by reference is enough, as the factory is used during the TextHandler
        // call, while tran is in scope.
        return std::make_unique<TransactionTextHandler>(tran);
      });
  // The slot is typed by the interface, so the concrete type is tested; the pointer form of the
  // cast gives null on a mismatch, which becomes the logic_error below.
  auto* text = dynamic_cast<TransactionTextHandler*>(&h);
  if (!text)
    throw std::logic_error("Quarnel.Transaction: the transaction has another text handler");
  return *text;
}

// A pass's transaction with the text index's view of it; the view goes first.
class PassTransaction final : public ITextTransaction {
 public:
  // The view is built from the member transaction_, not from the parameter, which has been moved
  // from by then. This needs transaction_ to be declared before tables_.
  explicit PassTransaction(Transaction transaction)
      : transaction_(std::move(transaction)),
        tables_(MakeTextTransaction(TransactionAccess::Of(transaction_))) {}
  ~PassTransaction() override {
    // Members would be destroyed only after this body, so without the explicit reset the view
    // would still exist while its transaction is being disposed.
    tables_.reset();
    transaction_.Dispose();
  }
  std::shared_ptr<ITextTable> WriteTable(std::string_view name) override {
    return tables_->WriteTable(name);
  }
  std::shared_ptr<ITextTable> ReadTable(std::string_view name) override {
    return tables_->ReadTable(name);
  }
  bool TableExists(std::string_view name) override { return tables_->TableExists(name); }
  void SynchronizeTables(const std::vector<std::string>& names) override {
    tables_->SynchronizeTables(names);
  }
  // Commit and Rollback go through the view, which checks that the transaction still stands before
  // calling it.
  void Commit() override { tables_->Commit(); }
  void Rollback() override { tables_->Rollback(); }
  const TextSearchSettings& TextSettings() const override { return tables_->TextSettings(); }

 private:
  Transaction transaction_;
  std::unique_ptr<ITextTransaction> tables_;
};

}  // namespace

TextSearchHandler& TransactionTextSearch(Transaction::Impl& tran) { return TextOf(tran).Handler(); }

std::shared_ptr<ITextTransaction> TransactionTextTables(Transaction::Impl& tran) {
  return TextOf(tran).Tables();
}

std::unique_ptr<ITextTransaction> EngineTextTransactions(QuarnelEngine& engine) {
  // Ownership of the new transaction moves into the returned object, so the caller ends it by
  // dropping that object.
  return std::make_unique<PassTransaction>(engine.GetTransaction());
}

// ---- the text operations of Transaction

void Transaction::TextInsert(std::string_view tableName, const NBytes& documentId,
                             std::string_view containsWords, std::string_view fullMatchWords,
                             bool deferredIndexing, int containsMinimalLength) {
  // Checked() is evaluated before the handler is looked up, so a failed check raises without
  // making a handler. The same holds for the methods below.
  TransactionTextSearch(Checked()).TextInsert(tableName, documentId, containsWords, fullMatchWords,
                                              deferredIndexing, containsMinimalLength);
}

void Transaction::TextAppend(std::string_view tableName, const NBytes& documentId,
                             std::string_view containsWords, std::string_view fullMatchWords,
                             bool deferredIndexing, int containsMinimalLength) {
  TransactionTextSearch(Checked()).TextAppend(tableName, documentId, containsWords, fullMatchWords,
                                              deferredIndexing, containsMinimalLength);
}

void Transaction::TextRemove(std::string_view tableName, const NBytes& documentId,
                             std::string_view fullMatchWords, bool deferredIndexing,
                             int containsMinimalLength) {
  TransactionTextSearch(Checked()).TextRemove(tableName, documentId, fullMatchWords,
                                              deferredIndexing, containsMinimalLength);
}

void Transaction::TextRemoveAll(std::string_view tableName, const NBytes& documentId,
                                bool deferredIndexing) {
  TransactionTextSearch(Checked()).TextRemoveAll(tableName, documentId, deferredIndexing);
}

std::map<Bytes, std::set<std::string>> Transaction::TextGetDocumentsSearchables(
    std::string_view tableName, const std::set<Bytes>& documentIds) {
  return TransactionTextSearch(Checked()).GetDocumentsSearchables(tableName, documentIds);
}

TextSearchTable Transaction::TextSearch(std::string_view tableName) {
  Impl& tran = Checked();
  // A transaction that only searches gets a handler here too, because the tables come from it. The
  // name is copied, so the result does not depend on the caller's string_view.
  return MakeTextSearchTable(TransactionTextTables(tran), std::string(tableName), tran.Life());
}

}  // namespace quarnel
