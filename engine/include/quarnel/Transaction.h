// One unit of work of one thread on the engine: a move-only handle bound to the thread
// that made it. Its destructor is Dispose (never throws). The typed operations arrive with
// the transaction layer; the engine hands transactions out through GetTransaction.
#pragma once

#include <memory>

namespace quarnel {

class Transaction {
 public:
  // What a transaction is inside the engine; private to the library.
  class Impl;

  explicit Transaction(std::unique_ptr<Impl> impl);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  // Rolls back what was not committed and gives the tables back; later calls do nothing.
  void Dispose();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel
