// A tree of named nodes, each with optional content bytes, kept in one user table inside
// the caller's transaction (records: DataStructures/DataTreeFormat.h). Nodes are addressed
// by (parent id, node id); a lower-cased name index finds them by name prefix.
//
// One class is both the handle of the whole tree (the root: a table name and a
// transaction; it stands for node id 0 and is never stored) and the value of one node
// (made with a name and content, or read from the table). Every node object that was
// written or read carries its tree's root, so operations work on any of them: AddNode on a
// node adds a child of that node. Copies share the root.
//
// Names are 1 to 255 bytes of UTF-8 (invalid bytes become U+FFFD before they are counted
// and stored), checked at construction and at every write; ids are issued from the last-id
// record and never reused. Reads see this transaction's own writes and are lazy: nothing
// is read before the first item is asked for, then a page at a time as the caller pulls.
// The recursive reads walk with an explicit stack and produce each node id once, so a node
// that was made its own ancestor ends its branch instead of the walk running for ever.
//
// Refusals are std::runtime_error with fixed texts; errors of the transaction pass through.
// A refused write leaves what it already wrote in the caller's transaction (the caller
// rolls back). No locks: a root and its nodes belong to the transaction's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DataStructures/DataTreeFormat.h"
#include "TextSearch/ITextIndexStore.h"
#include "VectorLayer/LazySequence.h"
#include "quarnel/Bytes.h"

namespace quarnel::tree {

// The tree over the text-index seam; quarnel/DataAsTree.h is its public face over a Transaction.
class DataAsTree {
 public:
  using Nodes = VectorLayer::LazySequence<DataAsTree>;
  using ContentRefBytes = DataTreeFormat::ContentRefBytes;

  // The root of the tree in `QuarnelTableName`; with `maximalInsertSpeed` the tree's
  // tables append and never overwrite in place. Refuses a null transaction.
  DataAsTree(std::string QuarnelTableName, std::shared_ptr<ITextTransaction> tran,
             bool maximalInsertSpeed = false);
  // A node to add. Refuses an empty name and one above 255 bytes.
  explicit DataAsTree(std::string name, NBytes content = std::nullopt);
  // An empty node, as reads make them.
  DataAsTree() = default;

  std::string NodeName;      // empty on the root
  int64_t NodeId = 0;        // 0 on the root and on a node not yet stored
  int64_t ParentNodeId = 0;  // 0 for children of the root
  NBytes NodeContent;        // written with the node; reads leave it none (see GetContent)
  std::optional<ContentRefBytes> ContentRef;  // where the stored content is

  // Whether this object belongs to a tree (the root, or a node written or read through it).
  bool HasRootNode() const { return root_ != nullptr; }
  // The tree's user table; empty without a root.
  const std::string& QuarnelTableName() const;

  // Stores `node`: a node with NodeId 0 is new and becomes a child of this object; one
  // with an id is written under its (ParentNodeId, NodeId). Fills the ids, ContentRef and
  // root of `node` and returns it.
  DataAsTree& AddNode(DataAsTree& node);
  // AddNode for each node in order; the last-id record is written once.
  void AddNodes(std::span<DataAsTree> nodes);
  // Removes the node and its name entry; its children and content block stay.
  void RemoveNode(int64_t parentNodeId, int64_t nodeId);
  void RemoveNode(const DataAsTree& node);

  std::optional<DataAsTree> GetNodeByParentIdAndNodeId(int64_t parentNodeId, int64_t nodeId) const;
  // This node's children in ascending id.
  Nodes GetChildren() const;
  Nodes GetFirstLevelChildrenNodesByParentId(int64_t parentId) const;
  // Nodes whose lower-cased name starts with the lower-cased prefix, by name, then in the
  // order they were indexed.
  Nodes GetNodesByName(std::string_view nameStartsWithPart) const;
  // This node's content; none without one.
  NBytes GetContent() const;
  // All descendants of this node, depth first, a parent before its descendants, siblings
  // in ascending id.
  Nodes ReadOutAllChildrenNodesFromCurrentRecursively() const;
  Nodes ReadOutNodes(const DataAsTree& node) const;
  // Makes `node` belong to this object's tree.
  void CopyInternals(DataAsTree& node) const;

  struct Root;  // the tree's table, transaction and handles, shared by its node objects

 private:
  friend struct DataTreeAccess;

  const std::shared_ptr<Root>& CheckedRoot() const;

  std::shared_ptr<Root> root_;
};

}  // namespace quarnel::tree
