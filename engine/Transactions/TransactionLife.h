// What a transaction's rows (and later its scans) share with it: whether the transaction and
// its engine still stand. Rows hold this instead of the transaction, so they keep nothing
// open; a row checks it before every read of the table and raises TRANSACTION_DOESNT_EXIST
// once the transaction is disposed or the engine stopped.
//
// The flag is written by the transaction's Dispose and read by its rows (same thread in
// ordinary use; atomic so that a row used elsewhere reads a settled value).
#pragma once

#include <atomic>
#include <memory>

namespace quarnel {

class TransactionsCoordinator;

class TransactionLife {
 public:
  explicit TransactionLife(std::shared_ptr<TransactionsCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  void MarkDisposed() { disposed_.store(true); }
  // Raises TRANSACTION_DOESNT_EXIST when the transaction or its engine is gone.
  void CheckAlive() const;

 private:
  std::atomic<bool> disposed_{false};
  const std::shared_ptr<TransactionsCoordinator> coordinator_;
};

}  // namespace quarnel
