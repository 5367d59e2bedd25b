// The byte side of a transaction's ordered scans: one cursor per enumeration, which at its
// first advance looks the table up, converts the bounds, reads the value-loading flag and
// opens the trie walk; and the merge of one range over several tables.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionLife.h"
#include "Transactions/TransactionRow.h"
#include "VessaTrie/Iterations/OTrieRowSequence.h"
#include "VessaTrie/Iterations/ScanPlan.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelException.h"
#include "quarnel/Transaction.h"

namespace quarnel {

namespace {

// A committed walk whose root does not hold its commit (a storage without snapshots) reads
// bytes a later commit may rewrite: rather than yield rows of two commits, it stops.
[[noreturn]] void ThrowTableChanged(const std::string& tableName) {
  throw std::runtime_error("Quarnel.Transaction: the table changed during the scan (" + tableName +
                           ")");
}

}  // namespace

// One enumeration of a single-table scan.
class TransactionScanCursor final : public IRowCursor {
 public:
  using eScan = Transaction::eScan;

  TransactionScanCursor(std::shared_ptr<const TransactionLife> life, Transaction::Impl* impl,
                        std::string tableName, std::shared_ptr<const Transaction::ScanArgs> args)
      : life_(std::move(life)),
        impl_(impl),
        tableName_(std::move(tableName)),
        argsHeld_(std::move(args)),
        args_(*argsHeld_) {}

  Item Next() override {
    if (done_) return {};
    // The transaction is reached only while it stands.
    life_->CheckAlive();
    if (!started_) {
      started_ = true;
      if (!Start()) return End();
    }
    std::optional<OTrieRow> row;
    if (!leading_.empty()) {
      // Found nearest first: the farthest comes first.
      row = std::move(leading_.back());
      leading_.pop_back();
    } else {
      if (!walk_) walk_ = table_->Scan(Plan(), view_).OpenCursor();
      row = walk_->Next();
    }
    CheckSameCommit();
    if (!row) return End();
    return Item{TransactionRow::Of(life_, table_, std::move(*row), useCache_), nullptr};
  }

  const std::string& TableName() const { return tableName_; }

 private:
  bool Start() {
    Transaction::Impl::ReadTable slot =
        impl_->GetReadTableFromBuffer(tableName_, args_.asReadVisibilityScope);
    if (!slot) return false;
    table_ = std::move(slot.table);
    useCache_ = slot.root != nullptr;
    const auto root = std::dynamic_pointer_cast<OTrieRootNode>(slot.root);
    mayMix_ = useCache_ && !(root && root->HoldsCommit());
    generation_ = slot.commitGeneration;
    view_ = slot.View();
    if (args_.convert) bounds_ = args_.convert();
    loading_ = impl_->ValuesLazyLoadingIsOn;
    table_->CheckTableIsOperable();
    if (args_.kind == eScan::FromTo && args_.leading >= 1) CollectLeading();
    return true;
  }

  // The rows just before the start key, walked the other way (nearest first).
  void CollectLeading() {
    const eScanDirection other =
        args_.ascending ? eScanDirection::Descending : eScanDirection::Ascending;
    std::unique_ptr<IOTrieRowCursor> before =
        table_->Scan(ScanPlan::StartFrom(other, bounds_.start, false, loading_), view_)
            .OpenCursor();
    while (leading_.size() < static_cast<uint64_t>(args_.leading)) {
      std::optional<OTrieRow> row = before->Next();
      if (!row) break;
      leading_.push_back(std::move(*row));
    }
  }

  ScanPlan Plan() const {
    const eScanDirection d =
        args_.ascending ? eScanDirection::Ascending : eScanDirection::Descending;
    switch (args_.kind) {
      case eScan::All:
        return ScanPlan::All(d, loading_);
      case eScan::StartFrom:
        return ScanPlan::StartFrom(d, bounds_.start, args_.includeStart, loading_);
      case eScan::FromTo:
        return ScanPlan::FromTo(d, bounds_.start, bounds_.stop, args_.includeStart,
                                args_.includeStop, loading_);
      case eScan::Skip:
        return ScanPlan::Skip(d, args_.skip, loading_);
      case eScan::SkipFrom:
        return ScanPlan::SkipFrom(d, bounds_.start, args_.skip, loading_);
      case eScan::StartsWith:
        return ScanPlan::StartsWith(d, bounds_.start, loading_);
      case eScan::Closest:
        return ScanPlan::StartsWithClosestToPrefix(d, bounds_.start, loading_);
    }
    throw std::logic_error("scan of an unknown kind");
  }

  void CheckSameCommit() const {
    if (mayMix_ && table_->CommitGeneration() != generation_) ThrowTableChanged(tableName_);
  }

  Item End() {
    done_ = true;
    walk_.reset();
    leading_.clear();
    table_.reset();
    view_ = TrieView::Writer();
    return {};
  }

  const std::shared_ptr<const TransactionLife> life_;
  Transaction::Impl* const impl_;
  const std::string tableName_;
  const std::shared_ptr<const Transaction::ScanArgs> argsHeld_;
  const Transaction::ScanArgs& args_;
  bool started_ = false;
  bool done_ = false;
  std::shared_ptr<OTrie> table_;
  TrieView view_ = TrieView::Writer();
  bool useCache_ = false;
  bool mayMix_ = false;  // a committed walk whose root does not hold its commit
  uint64_t generation_ = 0;
  Transaction::ScanBounds bounds_;
  ValuesLoading loading_ = ValuesLoading::Lazy;
  std::vector<OTrieRow> leading_;
  std::unique_ptr<IOTrieRowCursor> walk_;
};

namespace {

// One range over several tables: a heap of the tables' current rows ordered by stored key
// bytes, ties by the position of the table in the caller's list.
class MergeCursor final : public IRowCursor {
 public:
  MergeCursor(std::vector<std::unique_ptr<TransactionScanCursor>> sources, bool ascending)
      : sources_(std::move(sources)), ascending_(ascending) {}

  Item Next() override {
    if (done_) return {};
    try {
      if (!started_) {
        started_ = true;
        Start();
      } else if (last_ != kNone) {
        Refill(last_);
      }
      if (heap_.empty()) return End();
      std::pop_heap(heap_.begin(), heap_.end(), Later());
      last_ = heap_.back();
      heap_.pop_back();
      Item out = std::move(currents_[last_]);
      out.tableName = &sources_[last_]->TableName();
      return out;
    } catch (...) {
      End();
      throw;
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  void Start() {
    currents_.resize(sources_.size());
    std::optional<size_t> keyLength;
    for (size_t i = 0; i < sources_.size(); ++i) {
      currents_[i] = sources_[i]->Next();
      if (!currents_[i].core) continue;
      const NBytes& key = currents_[i].core->KeyBytes();
      const size_t length = key ? key->size() : 0;
      if (!keyLength) {
        keyLength = length;
      } else if (*keyLength != length) {
        throw QuarnelException::Throw(
            QuarnelException::eQuarnelExceptions::KEYS_IN_TABLES_HAVE_DIFFERENT_SIZE);
      }
      heap_.push_back(i);
    }
    std::make_heap(heap_.begin(), heap_.end(), Later());
  }

  void Refill(size_t i) {
    currents_[i] = sources_[i]->Next();
    if (!currents_[i].core) return;
    heap_.push_back(i);
    std::push_heap(heap_.begin(), heap_.end(), Later());
  }

  // The heap's order: true when `a` comes after `b` (so the front comes first).
  struct LaterOrder {
    const MergeCursor* m;
    bool operator()(size_t a, size_t b) const {
      const Bytes& ka = *m->currents_[a].core->KeyBytes();
      const Bytes& kb = *m->currents_[b].core->KeyBytes();
      const auto c =
          std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
      if (c != 0) return m->ascending_ ? c > 0 : c < 0;
      return a > b;
    }
  };
  LaterOrder Later() const { return LaterOrder{this}; }

  Item End() {
    done_ = true;
    heap_.clear();
    currents_.clear();
    sources_.clear();
    return {};
  }

  std::vector<std::unique_ptr<TransactionScanCursor>> sources_;
  const bool ascending_;
  bool started_ = false;
  bool done_ = false;
  std::vector<Item> currents_;
  std::vector<size_t> heap_;
  size_t last_ = kNone;
};

}  // namespace

RowCursorFactory Transaction::ScanFactory(std::string tableName, ScanArgs args) {
  Impl* impl = &Checked();
  std::shared_ptr<const TransactionLife> life = impl->Life();
  auto shared = std::make_shared<const ScanArgs>(std::move(args));
  return [life, impl, tableName = std::move(tableName), shared]() -> std::unique_ptr<IRowCursor> {
    return std::make_unique<TransactionScanCursor>(life, impl, tableName, shared);
  };
}

RowCursorFactory Transaction::MergeFactory(std::vector<std::string> tables, ScanArgs args) {
  Impl* impl = &Checked();
  std::shared_ptr<const TransactionLife> life = impl->Life();
  // The caller's order decides ties; a repeated name would yield its rows twice.
  std::vector<std::string> names;
  std::set<std::string, std::less<>> seen;
  for (std::string& name : tables) {
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  const bool ascending = args.ascending;
  auto shared = std::make_shared<const ScanArgs>(std::move(args));
  return
      [life, impl, names = std::move(names), shared, ascending]() -> std::unique_ptr<IRowCursor> {
        std::vector<std::unique_ptr<TransactionScanCursor>> sources;
        sources.reserve(names.size());
        for (const std::string& name : names) {
          sources.push_back(std::make_unique<TransactionScanCursor>(life, impl, name, shared));
        }
        return std::make_unique<MergeCursor>(std::move(sources), ascending);
      };
}

}  // namespace quarnel
