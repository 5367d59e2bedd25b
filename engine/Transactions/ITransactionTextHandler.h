// The text-index state of one transaction, as its commit and rollback see it (the text layer's
// TextSearchHandler behind an adapter): BeforeCommit indexes the documents the text
// operations registered and queues those marked for deferred indexing, before the tables
// commit; AfterCommit hands the queue to the engine's deferred indexer; AfterRollback drops
// the table state the handler held. A transaction has none until its first text operation
// makes one.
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
