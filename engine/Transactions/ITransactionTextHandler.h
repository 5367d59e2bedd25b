// The text-index state of one transaction, as its commit sees it: documents its text
// operations registered are indexed before the tables commit, and documents marked for
// deferred indexing are handed to the engine's deferred indexer after. A transaction has none
// until its first text operation makes one.
//
// Owning thread only; DoIndexing writes tables of the transaction, AfterCommit may queue work.
#pragma once

namespace quarnel {

class ITransactionTextHandler {
 public:
  virtual ~ITransactionTextHandler() = default;
  virtual bool InsertWasPerformed() const = 0;
  virtual void DoIndexing() = 0;
  virtual void AfterCommit() = 0;
};

}  // namespace quarnel
