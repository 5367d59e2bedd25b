#include "DataStructures/DataAsTree.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "unicode/Utf.h"

namespace quarnel::tree {

namespace F = DataTreeFormat;

namespace {

// A refusal of the tree itself, as opposed to an error of the transaction under it.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kTransactionIsNull = "Transaction is null";
constexpr const char* kNoRoot = "RootNode or Transaction is null";
constexpr const char* kNameEmpty = "Node name can't be empty";
constexpr const char* kNameTooLong = "Node name can't be longer than 255 bytes in UTF-8";
constexpr const char* kNodesNotSupplied = "Nodes are not supplied";
constexpr const char* kIdEqualsParent = "node.NodeId can't be equal to node.ParentNodeId";
constexpr const char* kIdsDontExist = "Supplied node.NodeId or node.ParentNodeId don't exist";

// Rows read per scan step of a lazy read.
constexpr size_t kPageRows = 128;

// The name as it is stored: valid UTF-8 of 1 to 255 bytes.
std::string CheckedName(std::string_view name) {
  if (name.empty()) throw Refusal(kNameEmpty);
  std::string stored = utf::SanitizeUtf8(name);
  if (stored.size() > F::MaxNameBytes) throw Refusal(kNameTooLong);
  return stored;
}

const Bytes kLastIdKey{F::KeyLastId};
const Bytes kNodeTableKey{F::KeyNodeTable};
const Bytes kNameIndexKey{F::KeyNameIndex};

// The smallest key above `key`.
Bytes After(ByteSpan key) {
  Bytes next(key.begin(), key.end());
  next.push_back(0);
  return next;
}

Bytes KeyBytes(const F::NodeKey& key) { return Bytes(key.begin(), key.end()); }

bool StartsWith(ByteSpan key, ByteSpan prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

// ---- the root's handles ------------------------------------------------------------------

struct DataAsTree::Root {
  std::string tableName;
  std::shared_ptr<ITextTransaction> tran;
  bool maximalInsertSpeed = false;

  // Opened at the first write and kept: from then on reads go through them too, so they
  // see what this root wrote.
  std::shared_ptr<ITextTable> userWrite, nt2Write, nt3Write;
  // Opened at a read before any write; kept only once the tables exist, so a tree that is
  // made later in the transaction (or committed by another) is found.
  std::shared_ptr<ITextTable> nt2Read, nt3Read;

  void OpenForWrite() {
    if (!userWrite) {
      auto user = tran->WriteTable(tableName);
      auto nodes = user->InsertTable(kNodeTableKey, 0);
      auto names = user->InsertTable(kNameIndexKey, 0);
      userWrite = std::move(user);
      nt2Write = std::move(nodes);
      nt3Write = std::move(names);
    }
    if (maximalInsertSpeed) {
      nt2Write->Technical_SetTable_OverwriteIsNotAllowed();
      nt3Write->Technical_SetTable_OverwriteIsNotAllowed();
    }
  }

  std::shared_ptr<ITextTable> ReadHandle(std::shared_ptr<ITextTable>& kept, const Bytes& key) {
    if (!kept) {
      if (auto user = tran->ReadTable(tableName)) kept = user->SelectTable(key, 0);
    }
    return kept;
  }

  // The node table and the name index as reads see them; null while they do not exist.
  std::shared_ptr<ITextTable> NodeTable() {
    return nt2Write ? nt2Write : ReadHandle(nt2Read, kNodeTableKey);
  }
  std::shared_ptr<ITextTable> NameIndex() {
    return nt3Write ? nt3Write : ReadHandle(nt3Read, kNameIndexKey);
  }
};

using Root = DataAsTree::Root;

// Nodes made here get their root through this one door.
struct DataTreeAccess {
  static void Attach(DataAsTree& node, const std::shared_ptr<Root>& root) { node.root_ = root; }

  static DataAsTree FromRow(ByteSpan key, ByteSpan value, const std::shared_ptr<Root>& root) {
    const F::NodeKey k = F::ParseNodeKey(key);
    F::NodeValue v = F::DecodeNodeValue(value);
    DataAsTree node;
    node.ParentNodeId = F::ParentIdOf(k);
    node.NodeId = F::NodeIdOf(k);
    node.NodeName = std::move(v.name);
    node.ContentRef = v.contentRef;
    node.root_ = root;
    return node;
  }
};

namespace {

// A lazy ascending range over one of the tree's tables, read a page at a time from the
// key after the last one seen, so writes between pulls neither break nor repeat it.
class PagedRange {
 public:
  using TableFn = std::shared_ptr<ITextTable> (Root::*)();

  PagedRange(std::shared_ptr<Root> root, TableFn table, Bytes start, Bytes stop, Bytes prefix)
      : root_(std::move(root)),
        table_(table),
        next_(std::move(start)),
        stop_(std::move(stop)),
        prefix_(std::move(prefix)) {}

  // The next row, none at the end.
  std::optional<std::pair<Bytes, Bytes>> Next() {
    if (at_ == page_.size()) Fill();
    if (at_ == page_.size()) return std::nullopt;
    return std::move(page_[at_++]);
  }

 private:
  void Fill() {
    page_.clear();
    at_ = 0;
    if (done_) return;
    auto table = ((*root_).*table_)();
    if (!table) {
      done_ = true;
      return;
    }
    table->SelectForwardFromTo(
        next_, stop_, TextReadView::Transaction, [&](ByteSpan key, ByteSpan value) {
          if (!StartsWith(key, prefix_)) {
            done_ = true;
            return false;
          }
          page_.emplace_back(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
          return page_.size() < kPageRows;
        });
    if (page_.size() < kPageRows) done_ = true;
    if (!page_.empty()) next_ = After(page_.back().first);
  }

  std::shared_ptr<Root> root_;
  TableFn table_;
  Bytes next_, stop_, prefix_;
  std::vector<std::pair<Bytes, Bytes>> page_;
  size_t at_ = 0;
  bool done_ = false;
};

// The children of one parent, in ascending node id.
class ChildCursor {
 public:
  ChildCursor(std::shared_ptr<Root> root, int64_t parentId)
      : root_(root),
        range_(std::move(root), &Root::NodeTable,
               KeyBytes(F::MakeNodeKey(parentId, std::numeric_limits<int64_t>::min())),
               KeyBytes(F::MakeNodeKey(parentId, std::numeric_limits<int64_t>::max())), {}) {}

  std::optional<DataAsTree> Next() {
    auto row = range_.Next();
    if (!row) return std::nullopt;
    return DataTreeAccess::FromRow(row->first, row->second, root_);
  }

 private:
  std::shared_ptr<Root> root_;
  PagedRange range_;
};

std::optional<DataAsTree> SelectNode(const std::shared_ptr<Root>& root, const F::NodeKey& key) {
  auto table = root->NodeTable();
  if (!table) return std::nullopt;
  NBytes value = table->Select(key, TextReadView::Transaction);
  if (!value) return std::nullopt;
  return DataTreeAccess::FromRow(key, *value, root);
}

DataAsTree::Nodes Children(std::shared_ptr<Root> root, int64_t parentId) {
  return DataAsTree::Nodes([root = std::move(root), parentId]() -> DataAsTree::Nodes::Pull {
    auto cursor = std::make_shared<ChildCursor>(root, parentId);
    return [cursor] { return cursor->Next(); };
  });
}

// Depth first below `fromId` with an explicit stack: a node id already produced (the start
// included) is neither produced nor entered again, which ends any cycle.
DataAsTree::Nodes Descendants(std::shared_ptr<Root> root, int64_t fromId) {
  return DataAsTree::Nodes([root = std::move(root), fromId]() -> DataAsTree::Nodes::Pull {
    struct Walk {
      std::vector<ChildCursor> stack;
      std::unordered_set<int64_t> produced;
    };
    auto walk = std::make_shared<Walk>();
    walk->produced.insert(fromId);
    walk->stack.emplace_back(root, fromId);
    return [root, walk]() -> std::optional<DataAsTree> {
      while (!walk->stack.empty()) {
        std::optional<DataAsTree> next = walk->stack.back().Next();
        if (!next) {
          walk->stack.pop_back();
          continue;
        }
        if (!walk->produced.insert(next->NodeId).second) continue;
        walk->stack.emplace_back(root, next->NodeId);
        return next;
      }
      return std::nullopt;
    };
  });
}

// ---- writes ------------------------------------------------------------------------------

void RemoveFromNameIndex(Root& root, std::string_view name, const F::NodeKey& key) {
  if (name.empty()) return;  // a record of another version has no name and no entry
  const Bytes entryKey = F::NameIndexKey(name);
  NBytes entry = root.nt3Write->Select(entryKey, TextReadView::Transaction);
  if (!entry) return;
  std::vector<F::NodeKey> keys = F::SplitNameEntry(*entry);
  std::erase(keys, key);
  if (keys.empty())
    root.nt3Write->RemoveKey(entryKey);
  else
    root.nt3Write->Insert(entryKey, F::JoinNameEntry(keys));
}

void AddToNameIndex(Root& root, std::string_view name, const F::NodeKey& key) {
  const Bytes entryKey = F::NameIndexKey(name);
  Bytes entry = root.nt3Write->Select(entryKey, TextReadView::Transaction).value_or(Bytes{});
  entry.insert(entry.end(), key.begin(), key.end());
  root.nt3Write->Insert(entryKey, entry);
}

// One node of an AddNode/AddNodes call; `lastId` is the call's id counter.
void WriteNode(const std::shared_ptr<Root>& root, int64_t callerNodeId, DataAsTree& node,
               int64_t& lastId) {
  // The name is checked before anything of this node is written.
  std::string name = CheckedName(node.NodeName);

  bool indexName = true;
  std::optional<DataAsTree::ContentRefBytes> storedRef;
  if (node.NodeId == 0) {
    node.NodeId = ++lastId;
    node.ParentNodeId = callerNodeId;
  } else {
    if (node.NodeId == node.ParentNodeId) throw Refusal(kIdEqualsParent);
    const F::NodeKey key = F::MakeNodeKey(node.ParentNodeId, node.NodeId);
    if (NBytes value = root->nt2Write->Select(key, TextReadView::Transaction)) {
      F::NodeValue stored = F::DecodeNodeValue(*value);
      storedRef = stored.contentRef;
      if (!stored.name.empty() && F::NameIndexKey(stored.name) == F::NameIndexKey(name))
        indexName = false;
      else
        RemoveFromNameIndex(*root, stored.name, key);
    } else if (node.NodeId > lastId || node.ParentNodeId > lastId) {
      throw Refusal(kIdsDontExist);
    }
  }
  const F::NodeKey key = F::MakeNodeKey(node.ParentNodeId, node.NodeId);

  // New content goes over the block this record held, never over a block named by the
  // caller's object, which may belong to another node.
  if (node.NodeContent) {
    const NBytes replace =
        storedRef ? NBytes(Bytes(storedRef->begin(), storedRef->end())) : std::nullopt;
    const Bytes ref = root->nt2Write->InsertDataBlock(replace, node.NodeContent);
    if (ref.size() != F::ContentRefSize)
      throw std::runtime_error("Data tree: a data block reference is not 16 bytes long");
    node.ContentRef.emplace();
    std::copy(ref.begin(), ref.end(), node.ContentRef->begin());
    if (std::all_of(ref.begin(), ref.begin() + 8, [](uint8_t b) { return b == 0; }))
      node.ContentRef.reset();
  } else {
    node.ContentRef.reset();
  }

  node.NodeName = std::move(name);
  DataTreeAccess::Attach(node, root);
  root->nt2Write->Insert(key, F::EncodeNodeValue(node.NodeName, node.ContentRef));
  if (indexName) AddToNameIndex(*root, node.NodeName, key);
}

}  // namespace

// ---- DataAsTree --------------------------------------------------------------------------

DataAsTree::DataAsTree(std::string QuarnelTableName, std::shared_ptr<ITextTransaction> tran,
                       bool maximalInsertSpeed) {
  if (!tran) throw Refusal(kTransactionIsNull);
  root_ = std::make_shared<Root>();
  root_->tableName = std::move(QuarnelTableName);
  root_->tran = std::move(tran);
  root_->maximalInsertSpeed = maximalInsertSpeed;
}

DataAsTree::DataAsTree(std::string name, NBytes content)
    : NodeName(CheckedName(name)), NodeContent(std::move(content)) {}

const std::string& DataAsTree::QuarnelTableName() const {
  static const std::string kNone;
  return root_ ? root_->tableName : kNone;
}

const std::shared_ptr<DataAsTree::Root>& DataAsTree::CheckedRoot() const {
  if (!root_ || !root_->tran) throw Refusal(kNoRoot);
  return root_;
}

DataAsTree& DataAsTree::AddNode(DataAsTree& node) {
  AddNodes(std::span<DataAsTree>(&node, 1));
  return node;
}

void DataAsTree::AddNodes(std::span<DataAsTree> nodes) {
  const auto& root = CheckedRoot();
  if (nodes.empty()) throw Refusal(kNodesNotSupplied);
  root->OpenForWrite();
  const NBytes stored = root->userWrite->Select(kLastIdKey, TextReadView::Transaction);
  const int64_t firstLastId = stored ? F::ReadLong(*stored) : 0;
  // One counter for the whole call, written once at its end.
  int64_t lastId = firstLastId;
  try {
    for (DataAsTree& node : nodes) WriteNode(root, NodeId, node, lastId);
  } catch (const Refusal&) {
    // The nodes before the refused one keep their ids: record them, so that no later
    // call issues those ids again should the caller commit anyway.
    if (lastId != firstLastId) root->userWrite->Insert(kLastIdKey, F::LongKey(lastId));
    throw;
  }
  root->userWrite->Insert(kLastIdKey, F::LongKey(lastId));
}

void DataAsTree::RemoveNode(int64_t parentNodeId, int64_t nodeId) {
  const auto& root = CheckedRoot();
  root->OpenForWrite();
  const F::NodeKey key = F::MakeNodeKey(parentNodeId, nodeId);
  if (NBytes value = root->nt2Write->Select(key, TextReadView::Transaction))
    RemoveFromNameIndex(*root, F::DecodeNodeValue(*value).name, key);
  root->nt2Write->RemoveKey(key);
}

void DataAsTree::RemoveNode(const DataAsTree& node) { RemoveNode(node.ParentNodeId, node.NodeId); }

std::optional<DataAsTree> DataAsTree::GetNodeByParentIdAndNodeId(int64_t parentNodeId,
                                                                 int64_t nodeId) const {
  return SelectNode(CheckedRoot(), F::MakeNodeKey(parentNodeId, nodeId));
}

DataAsTree::Nodes DataAsTree::GetChildren() const { return Children(CheckedRoot(), NodeId); }

DataAsTree::Nodes DataAsTree::GetFirstLevelChildrenNodesByParentId(int64_t parentId) const {
  return Children(CheckedRoot(), parentId);
}

DataAsTree::Nodes DataAsTree::GetNodesByName(std::string_view nameStartsWithPart) const {
  Bytes prefix = F::NameIndexKey(nameStartsWithPart);
  return Nodes([root = CheckedRoot(), prefix = std::move(prefix)]() -> Nodes::Pull {
    // Index keys are valid UTF-8, which never holds 0xFF: prefix + FF bounds them all. No
    // key is empty, so the empty prefix may start at 00.
    Bytes stop = prefix;
    stop.push_back(0xFF);
    Bytes start = prefix.empty() ? Bytes{0} : prefix;
    struct State {
      PagedRange entries;
      std::vector<F::NodeKey> keys;
      size_t at = 0;
    };
    auto st = std::make_shared<State>(State{
        PagedRange(root, &Root::NameIndex, std::move(start), std::move(stop), prefix), {}, 0});
    return [root, st]() -> std::optional<DataAsTree> {
      for (;;) {
        while (st->at < st->keys.size()) {
          if (auto node = SelectNode(root, st->keys[st->at++])) return node;
        }
        auto entry = st->entries.Next();
        if (!entry) return std::nullopt;
        st->keys = F::SplitNameEntry(entry->second);
        st->at = 0;
      }
    };
  });
}

NBytes DataAsTree::GetContent() const {
  const auto& root = CheckedRoot();
  if (!ContentRef) return std::nullopt;
  auto table = root->NodeTable();
  if (!table) return std::nullopt;
  return table->SelectDataBlock(*ContentRef, TextReadView::Transaction);
}

DataAsTree::Nodes DataAsTree::ReadOutAllChildrenNodesFromCurrentRecursively() const {
  return Descendants(CheckedRoot(), NodeId);
}

DataAsTree::Nodes DataAsTree::ReadOutNodes(const DataAsTree& node) const {
  return Descendants(CheckedRoot(), node.NodeId);
}

void DataAsTree::CopyInternals(DataAsTree& node) const { node.root_ = CheckedRoot(); }

}  // namespace quarnel::tree
