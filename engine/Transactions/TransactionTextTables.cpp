#include "Transactions/TransactionTextTables.h"

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionLife.h"
#include "Transactions/TransactionRow.h"
#include "Transactions/TransactionUnit.h"
#include "Transactions/TransactionsCoordinator.h"
#include "VessaTrie/NestedTables/NestedTable.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/DataBlockRef.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

using Path = std::vector<NestedPathStep>;

Bytes ToBytes(ByteSpan b) { return Bytes(b.begin(), b.end()); }

ByteSpan SpanOf(const NBytes& b) { return b ? ByteSpan(*b) : ByteSpan(); }

int64_t UtcTicksNow() {
  // 100-ns ticks since 0001-01-01; the Unix epoch is 621355968000000000 of them.
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return 621355968000000000 +
         std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
}

// Eager loading reads most values with their keys, not all.
NBytes ValueOf(OTrieRow& row, bool useCache) {
  return row.ValueIsReadOut ? row.Value : row.GetFullValue(useCache);
}

// The nested table at `path` below `top`, read-only or writable (then made when missing).
std::shared_ptr<NestedTable> OpenChain(const std::shared_ptr<OTrie>& top, const Path& path,
                                       bool writable) {
  std::shared_ptr<NestedTable> t = top->GetTable(path[0].key, path[0].slot, writable);
  for (size_t i = 1; i < path.size(); ++i) t = t->GetTable(path[i].key, path[i].slot);
  return t;
}

// What the handles of one text transaction share.
struct TextState {
  explicit TextState(Transaction::Impl& t) : tran_(t), life_(t.Life()) {}
  // The transaction, once it is known to stand: a handle kept past it raises
  // TRANSACTION_DOESNT_EXIST instead of reaching a transaction that is gone.
  Transaction::Impl& Tran() const {
    life_->CheckAlive();
    return tran_;
  }
  // Tables whose writes append, by table name and path. The switch lives on an open trie,
  // which the engine may close and open again (a nested one closes with its last handle),
  // so every opening for write sets it again.
  std::set<std::pair<std::string, std::vector<std::pair<Bytes, uint32_t>>>> appendOnly;

 private:
  Transaction::Impl& tran_;
  const std::shared_ptr<TransactionLife> life_;
};

class EngineTextTable final : public ITextTable {
 public:
  EngineTextTable(std::shared_ptr<TextState> state, std::string name, Path path, bool writable)
      : state_(std::move(state)),
        name_(std::move(name)),
        path_(std::move(path)),
        writable_(writable) {}

  NBytes Select(ByteSpan key, TextReadView view) override {
    const Source s = ForRead(view);
    if (!s) return std::nullopt;
    if (s.nested) {
      NestedRow row = s.nested->Select(ToBytes(key), s.committed);
      return row.Exists() ? row.Value() : std::nullopt;
    }
    OTrieRow row = s.top->GetKey(ToBytes(key), TrieView::At(s.root), ValuesLoading::Eager);
    return row.Exists() ? ValueOf(row, s.root != nullptr) : std::nullopt;
  }

  void Insert(ByteSpan key, ByteSpan value) override {
    const Target w = ForWrite();
    if (w.nested) {
      w.nested->Insert(ToBytes(key), ToBytes(value));
    } else {
      w.top->Add(ToBytes(key), ToBytes(value));
    }
  }

  void RemoveKey(ByteSpan key) override {
    const Target w = ForWrite();
    if (w.nested) {
      w.nested->RemoveKey(ToBytes(key));
    } else {
      w.top->Remove(ToBytes(key));
    }
  }

  NBytes MaxKey(TextReadView view) override {
    const Source s = ForRead(view);
    if (!s) return std::nullopt;
    if (s.nested) {
      for (NestedRow& row : s.nested->SelectBackward(s.committed)) return row.Key();
      return std::nullopt;
    }
    OTrieRow row = s.top->IterateBackwardForMaximal(TrieView::At(s.root), ValuesLoading::Lazy);
    return row.Exists() ? row.Key : std::nullopt;
  }

  void SelectForwardStartsWith(ByteSpan prefix, TextReadView view, const RowFn& fn) override {
    const Source s = ForRead(view);
    if (!s) return;
    // Every key begins with the empty prefix (the trie's prefix walk yields nothing for it).
    const Bytes p = ToBytes(prefix);
    if (s.nested) {
      Emit(p.empty() ? s.nested->SelectForward(s.committed)
                     : s.nested->SelectForwardStartsWith(p, s.committed),
           fn);
    } else {
      const TrieView v = TrieView::At(s.root);
      Emit(p.empty() ? s.top->IterateForward(v, ValuesLoading::Eager)
                     : s.top->IterateForwardStartsWith(p, v, ValuesLoading::Eager),
           s.root != nullptr, fn);
    }
  }

  void SelectForwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                           const RowFn& fn) override {
    const Source s = ForRead(view);
    if (!s) return;
    const Bytes a = ToBytes(startKey), b = ToBytes(stopKey);
    if (s.nested) {
      Emit(s.nested->SelectForwardFromTo(a, true, b, true, s.committed), fn);
    } else {
      Emit(
          s.top->IterateForwardFromTo(a, b, true, true, TrieView::At(s.root), ValuesLoading::Eager),
          s.root != nullptr, fn);
    }
  }

  void SelectBackwardFromTo(ByteSpan startKey, ByteSpan stopKey, TextReadView view,
                            const RowFn& fn) override {
    const Source s = ForRead(view);
    if (!s) return;
    const Bytes a = ToBytes(startKey), b = ToBytes(stopKey);
    if (s.nested) {
      Emit(s.nested->SelectBackwardFromTo(a, true, b, true, s.committed), fn);
    } else {
      Emit(s.top->IterateBackwardFromTo(a, b, true, true, TrieView::At(s.root),
                                        ValuesLoading::Eager),
           s.root != nullptr, fn);
    }
  }

  Bytes InsertDataBlock(const NBytes& initialRef, const NBytes& data) override {
    const Target w = ForWrite();
    NBytes initial;
    // As the trie takes it: a reference of another size is no block yet.
    if (initialRef && initialRef->size() == DataBlockRef::SIZE) {
      const DataBlockRef ref = DataBlockRef::Parse(*initialRef);
      if (!ref.IsEmpty()) initial = w.nested ? ref.ToBytes() : RewriteRefInside(*w.top, ref);
    }
    if (!w.nested) return w.top->InsertDataBlock(initial, data);
    NBytes ref = w.nested->InsertDataBlock(initial, data);
    if (!ref) throw std::logic_error("InsertDataBlock: the nested table wrote no block");
    return std::move(*ref);
  }

  NBytes SelectDataBlock(ByteSpan ref, TextReadView view) override {
    if (ref.size() != DataBlockRef::SIZE) return std::nullopt;
    const DataBlockRef r = DataBlockRef::Parse(ref);
    if (r.IsEmpty() || r.isNull) return std::nullopt;
    const Source s = ForRead(view);
    if (!s) return std::nullopt;
    if (s.nested) return s.nested->SelectDataBlock(r.ToBytes(), s.committed);
    return ReadDataBlock(*s.top, r, s.root != nullptr);
  }

  void Technical_SetTable_OverwriteIsNotAllowed() override {
    state_->appendOnly.emplace(name_, PathKey());
  }

  std::shared_ptr<ITextTable> InsertTable(ByteSpan key, uint32_t tableIndex) override {
    const Target w = ForWrite();
    if (w.nested) {
      w.nested->GetTable(ToBytes(key), tableIndex);
    } else {
      w.top->GetTable(ToBytes(key), tableIndex, true);
    }
    return std::make_shared<EngineTextTable>(state_, name_, ChildPath(key, tableIndex), true);
  }

  std::shared_ptr<ITextTable> SelectTable(ByteSpan key, uint32_t tableIndex,
                                          TextReadView view) override {
    auto child =
        std::make_shared<EngineTextTable>(state_, name_, ChildPath(key, tableIndex), false);
    if (!child->ForRead(view)) return nullptr;
    return child;
  }

 private:
  // The table found for one read: none when it does not exist.
  struct Source {
    std::shared_ptr<OTrie> top;
    std::shared_ptr<ITrieRootNode> root;  // top table: none reads the writer's view
    std::shared_ptr<NestedTable> nested;  // a nested table's handle
    bool committed = false;               // the nested table read through committed slots
    explicit operator bool() const { return top != nullptr; }
  };
  // The table found for one write.
  struct Target {
    std::shared_ptr<OTrie> top;
    std::shared_ptr<NestedTable> nested;
  };

  Source ForRead(TextReadView view) {
    Transaction::Impl::ReadTable t =
        state_->Tran().GetReadTableFromBuffer(name_, view == TextReadView::Committed);
    Source s;
    if (!t) return s;
    s.top = std::move(t.table);
    s.root = std::move(t.root);
    if (path_.empty()) return s;
    s.committed = s.root != nullptr;
    if (s.committed) {
      s.nested = NestedTable::OpenCommitted(s.top, path_);
    } else {
      // The writer's view without a read root is not always the holder's (a dirty read).
      if (state_->Tran().Unit()->If_TableIsReservedForWrite(name_)) {
        NestedTable::BecomeWriterThread(*s.top);
      }
      // The table this handle writes reads through the same live table.
      s.nested = Kept(written_, s.top) ? written_ : OpenChain(s.top, path_, false);
    }
    if (!s.nested->Exists()) return {};
    return s;
  }

  Target ForWrite() {
    if (!writable_) {
      throw QuarnelException::Throw(
          QuarnelException::eQuarnelExceptions::DBINTABLE_CHANGEDATA_FROMSELECTVIEW);
    }
    Target w;
    w.top = state_->Tran().GetWriteTableFromBuffer(name_);
    const bool appendOnly = state_->appendOnly.contains({name_, PathKey()});
    if (path_.empty()) {
      if (appendOnly) w.top->OverWriteIsAllowed = false;
      return w;
    }
    NestedTable::BecomeWriterThread(*w.top);
    if (!Kept(written_, w.top)) {
      written_.reset();
      // Only InsertTable makes tables: a handle whose table went with its parent key raises.
      if (!OpenChain(w.top, path_, false)->Exists()) {
        throw std::runtime_error("Quarnel.TextTable: the nested table of table " + name_ +
                                 " no longer exists (its parent key was removed)");
      }
      written_ = OpenChain(w.top, path_, true);
    }
    w.nested = written_;
    if (appendOnly) w.nested->Technical_SetTable_OverwriteIsNotAllowed();
    return w;
  }

  static void Emit(const NestedRowSequence& rows, const RowFn& fn) {
    for (NestedRow& row : rows) {
      const NBytes value = row.Value();
      if (!fn(SpanOf(row.Key()), SpanOf(value))) return;
    }
  }
  static void Emit(const OTrieRowSequence& rows, bool useCache, const RowFn& fn) {
    for (OTrieRow& row : rows) {
      const NBytes value = ValueOf(row, useCache);
      if (!fn(SpanOf(row.Key), SpanOf(value))) return;
    }
  }

  Path ChildPath(ByteSpan key, uint32_t tableIndex) const {
    Path p = path_;
    p.push_back({ToBytes(key), tableIndex});
    return p;
  }

  std::vector<std::pair<Bytes, uint32_t>> PathKey() const {
    std::vector<std::pair<Bytes, uint32_t>> out;
    for (const NestedPathStep& s : path_) out.emplace_back(s.key, s.slot);
    return out;
  }

  // Whether a live handle kept from an earlier call still names this table: of the table
  // the transaction holds now, and not gone with its parent value.
  static bool Kept(const std::shared_ptr<NestedTable>& t, const std::shared_ptr<OTrie>& top) {
    return t && t->Master() == top && !t->Detached();
  }

  const std::shared_ptr<TextState> state_;
  const std::string name_;
  const Path path_;
  const bool writable_;
  // The writable handle of the nested table, kept between calls: opening one walks the
  // path twice (to refuse a table that is gone, then for writing).
  std::shared_ptr<NestedTable> written_;
};

class EngineTextTransaction final : public ITextTransaction {
 public:
  explicit EngineTextTransaction(Transaction::Impl& tran)
      : state_(std::make_shared<TextState>(tran)) {
    const QuarnelConfiguration::TextSearchConfiguration c = tran.Coordinator().TextSearchConfig();
    settings_.QuantityOfWordsInBlock = c.QuantityOfWordsInBlock;
    settings_.MinimalBlockReservInBytes = c.MinimalBlockReservInBytes;
    settings_.MaximalWordSize = c.MaximalWordSize;
    settings_.UtcNowTicks = UtcTicksNow;
  }

  std::shared_ptr<ITextTable> WriteTable(std::string_view tableName) override {
    std::string name(tableName);
    state_->Tran().GetWriteTableFromBuffer(name);
    return std::make_shared<EngineTextTable>(state_, std::move(name), Path{}, true);
  }

  std::shared_ptr<ITextTable> ReadTable(std::string_view tableName) override {
    if (!TableExists(tableName)) return nullptr;
    return std::make_shared<EngineTextTable>(state_, std::string(tableName), Path{}, false);
  }

  bool TableExists(std::string_view tableName) override {
    return static_cast<bool>(state_->Tran().GetReadTableFromBuffer(std::string(tableName), false));
  }

  void SynchronizeTables(const std::vector<std::string>& tableNames) override {
    state_->Tran().SynchronizeTables(tableNames);
  }
  void Commit() override { state_->Tran().Commit(); }
  void Rollback() override { state_->Tran().Rollback(); }
  const TextSearchSettings& TextSettings() const override { return settings_; }

 private:
  const std::shared_ptr<TextState> state_;
  TextSearchSettings settings_;
};

}  // namespace

std::unique_ptr<ITextTransaction> MakeTextTransaction(Transaction::Impl& tran) {
  return std::make_unique<EngineTextTransaction>(tran);
}

}  // namespace quarnel
