/*
 * Forwards the calls of a public handle to the engine object it owns. Operations other than
 * Dispose go through Checked, which raises TRANSACTION_DOESNT_EXIST for a handle left empty by a
 * move, so such a handle never dereferences null. Table names that arrive as views are copied into
 * strings, the type the inner methods take.
 */
#include "quarnel/Transaction.h"

#include "Transactions/TransactionImpl.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

Transaction::Transaction(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transaction::Transaction(Transaction&&) noexcept = default;

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // The transaction held so far ends before its pointer is replaced; the self-check keeps a
    // self-move from ending the transaction it should keep.
    Dispose();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Transaction::~Transaction() { Dispose(); }

void Transaction::Dispose() {
  // An empty handle passes silently, and a repeated call does nothing because the inner Dispose
  // returns once its flag is set.
  if (impl_) impl_->Dispose();
}

Transaction::Impl& Transaction::Checked() { return TransactionAccess::Of(*this); }

void Transaction::SynchronizeTables(std::vector<std::string> tablesNamesPatterns) {
  Checked().SynchronizeTables(tablesNamesPatterns);
}
void Transaction::Commit() { Checked().Commit(); }
void Transaction::Rollback() { Checked().Rollback(); }
uint64_t Transaction::Count(std::string_view tableName) {
  return Checked().Count(std::string(tableName));
}
void Transaction::RemoveAllKeys(std::string_view tableName, bool withFileRecreation) {
  Checked().RemoveAllKeys(std::string(tableName), withFileRecreation);
}
void Transaction::Technical_SetTable_OverwriteIsNotAllowed(std::string_view tableName) {
  Checked().Technical_SetTable_OverwriteIsNotAllowed(std::string(tableName));
}
ValuesLoading Transaction::ValuesLazyLoadingIsOn() { return Checked().ValuesLazyLoadingIsOn; }
void Transaction::ValuesLazyLoadingIsOn(ValuesLoading loading) {
  Checked().ValuesLazyLoadingIsOn = loading;
}
void Transaction::RestoreTableFromTheOtherFile(std::string_view tableName,
                                               std::string newTableFullPath,
                                               bool sourceTableBelongsToEngine) {
  Checked().RestoreTableFromTheOtherFile(std::string(tableName), std::move(newTableFullPath),
                                         sourceTableBelongsToEngine);
}

}  // namespace quarnel
