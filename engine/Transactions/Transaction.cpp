#include "quarnel/Transaction.h"

#include "Transactions/TransactionImpl.h"

namespace quarnel {

Transaction::Transaction(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transaction::Transaction(Transaction&&) noexcept = default;

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    Dispose();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Transaction::~Transaction() { Dispose(); }

void Transaction::Dispose() {
  if (impl_) impl_->Dispose();
}

}  // namespace quarnel
