// What a Transaction handle holds inside the engine. The transaction layer derives its
// transaction from it; Dispose rolls back what was not committed and gives the tables back
// (never throws).
#pragma once

#include "quarnel/Transaction.h"

namespace quarnel {

class Transaction::Impl {
 public:
  virtual ~Impl() = default;
  virtual void Dispose() noexcept = 0;
};

}  // namespace quarnel
