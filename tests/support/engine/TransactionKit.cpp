/*
 * Reads and writes string keys and values through a transaction's table buffers, turns raised
 * engine errors into values a test can compare, and keeps an engine over a temporary folder.
 * Numbers travel as decimal text on top of the string calls. The database helper rebuilds its
 * configuration at each open, so the same folder and settings come back after a reopen.
 */
#include "support/engine/TransactionKit.h"

#include <gtest/gtest.h>

#include "VessaTrie/OTrie.h"

namespace quarnel::test {

namespace {
NBytes Bytes_(const std::string& s) { return Bytes(s.begin(), s.end()); }
}  // namespace

void Put(Transaction& t, const std::string& table, const std::string& key,
         const std::string& value) {
  TransactionAccess::Of(t).GetWriteTableFromBuffer(table)->Add(Bytes_(key), Bytes_(value));
}

std::optional<std::string> Get(Transaction& t, const std::string& table, const std::string& key,
                               bool asForRead) {
  const Transaction::Impl::ReadTable r =
      TransactionAccess::Of(t).GetReadTableFromBuffer(table, asForRead);
  if (!r) return std::nullopt;
  // The row is loaded lazily, so the value is fetched only by GetFullValue below, once the key is
  // known to exist.
  OTrieRow row = r.table->GetKey(Bytes_(key), r.View(), ValuesLoading::Lazy);
  if (!row.Exists()) return std::nullopt;
  const NBytes v = row.GetFullValue(r.root != nullptr);
  // A stored null value comes back as "", so nullopt means only a missing table or key.
  return v ? std::string(v->begin(), v->end()) : std::string();
}

int64_t GetNumber(Transaction& t, const std::string& table, const std::string& key) {
  const std::optional<std::string> v = Get(t, table, key);
  return v && !v->empty() ? std::stoll(*v) : 0;
}

void PutNumber(Transaction& t, const std::string& table, const std::string& key, int64_t value) {
  Put(t, table, key, std::to_string(value));
}

std::optional<QuarnelException::eQuarnelExceptions> KindOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QuarnelException& e) {
    return e.kind();
  }
  return std::nullopt;
}

std::string InnerText(const std::function<void()>& call) {
  try {
    call();
  } catch (const QuarnelException& e) {
    if (!e.innerException()) return "";
    try {
      std::rethrow_exception(e.innerException());
    } catch (const std::exception& inner) {
      // An inner error not derived from std::exception is not caught here and leaves the function.
      return inner.what();
    }
  }
  return "";
}

// folder_ is built from dir_, which works because dir_ is declared first; it is also destroyed
// after the engine.
TestDb::TestDb(std::function<void(QuarnelConfiguration&)> configure)
    : folder_(dir_.File("db")), configure_(std::move(configure)) {
  Open();
}

QuarnelConfiguration TestDb::Configuration() const {
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = folder_;
  if (configure_) configure_(c);
  return c;
}

void TestDb::Open() { engine_ = EngineAccess::Open(Configuration(), seams); }

void TestDb::Reopen() {
  // The old engine must be gone before the new one opens the same folder; assigning directly would
  // build the second while the first still lives.
  engine_.reset();
  Open();
}

}  // namespace quarnel::test
