// What the transaction coordinator requires of an open table: single and
// two-phase commit and rollback, the table's name and its modifying thread.
// Called by the one transaction that writes the table, on its thread.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

class ITransactable {
 public:
  virtual ~ITransactable() = default;

  virtual void SingleCommit() = 0;
  virtual void SingleRollback() = 0;
  // First phase of a commit over several tables: written bytes durable, undo kept.
  virtual void ITRCommit() = 0;
  // Second phase: the undo information is given up.
  virtual void ITRCommitFinished() = 0;
  virtual void ITRRollBack() = 0;
  // At the end of the transaction; never throws.
  virtual void TransactionIsFinished(int32_t transactionThreadId) = 0;
  virtual std::string TableName() const = 0;
  virtual void TableName(std::string name) = 0;
  virtual void ModificationThreadId(int32_t transactionThreadId) = 0;
};

}  // namespace quarnel
