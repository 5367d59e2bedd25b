// The text-index state of one transaction, as its commit and rollback see it (the text layer's
// TextSearchHandler behind an adapter, Transactions/TransactionText.h): BeforeCommit indexes
// the documents the text operations registered and stores those marked for deferred indexing
// in the indexer's queue, before the tables commit; AfterCommit starts a deferred run;
// AfterRollback drops the table state the handler held. Commit calls BeforeCommit and then
// AfterCommit, or AfterRollback when anything failed, at every commit. A transaction has none
// until its first text operation makes one.
//
// Owning thread only; BeforeCommit writes tables of the transaction, AfterCommit may start
// background work.
#pragma once

namespace quarnel {

class ITransactionTextHandler {
 public:
  virtual ~ITransactionTextHandler() = default;
  virtual bool InsertWasPerformed() const = 0;
  virtual void BeforeCommit() = 0;
  virtual void AfterCommit() = 0;
  virtual void AfterRollback() = 0;
};

}  // namespace quarnel
