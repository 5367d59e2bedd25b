// The engine's slot for the registry of live transactions (one per thread): it hands out
// transactions and, at shut-down, stops them all.
//
// Made at start-up after the catalogue (its construction may fail: start-up then fails)
// and kept until the engine is destroyed. GetTransaction runs on the thread that will own
// the transaction and may block; StopEngine may run on any thread, never throws and never
// waits for a transaction: it marks the engine not operable ("TransactionsCoordinator.StopEngine"),
// unregisters every transaction and opens every gate a transaction may wait at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarnel/Transaction.h"
#include "quarnel/eTransactionTablesLockTypes.h"

namespace quarnel {

class ITransactionsCoordinator {
 public:
  virtual ~ITransactionsCoordinator() = default;

  // transactionType 0: no lock session (lockType and tables are ignored); 1: first obtains
  // a lock session of lockType on the table patterns.
  virtual Transaction GetTransaction(int32_t transactionType, eTransactionTablesLockTypes lockType,
                                     std::vector<std::string> tables) = 0;
  virtual void StopEngine() noexcept = 0;
};

}  // namespace quarnel
