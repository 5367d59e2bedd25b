// Transactions for tests, before the typed operations exist: byte keys and values written
// through a transaction's write entry step and read through its read entry step, in the view
// that step chooses. Plus a database folder that opens, closes and reopens its engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Engine/EngineAccess.h"
#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionsCoordinator.h"
#include "quarnel/QuarnelEngine.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"

namespace quarnel::test {

void Put(Transaction& t, const std::string& table, const std::string& key,
         const std::string& value);
// None when the key (or the table) is missing.
std::optional<std::string> Get(Transaction& t, const std::string& table, const std::string& key,
                               bool asForRead = false);
// The value as a number ("" and missing: 0).
int64_t GetNumber(Transaction& t, const std::string& table, const std::string& key);
void PutNumber(Transaction& t, const std::string& table, const std::string& key, int64_t value);

// The kind of the QuarnelException that `call` raises; none when it raises nothing (another
// error type fails the test).
std::optional<QuarnelException::eQuarnelExceptions> KindOf(const std::function<void()>& call);
// The inner error's text of the QuarnelException that `call` raises.
std::string InnerText(const std::function<void()>& call);

// A database folder on disk.
class TestDb {
 public:
  explicit TestDb(std::function<void(QuarnelConfiguration&)> configure = {});
  QuarnelEngine& Engine() { return *engine_; }
  TransactionsCoordinator& Coordinator() { return *EngineAccess::Coordinator(*engine_); }
  void Reopen();
  void Close() { engine_.reset(); }
  void Open();
  QuarnelConfiguration Configuration() const;
  const std::string& Folder() const { return folder_; }

  EngineSeams seams;

 private:
  qvtest::TempDir dir_;
  std::string folder_;
  std::function<void(QuarnelConfiguration&)> configure_;
  std::unique_ptr<QuarnelEngine> engine_;
};

}  // namespace quarnel::test
