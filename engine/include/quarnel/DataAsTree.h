// A tree of named nodes, each with optional content bytes, kept in one user table inside
// the caller's transaction. Nodes are addressed by (parent id, node id); a lower-cased name
// index finds them by name prefix.
//
// One class is both the handle of the whole tree (the root: made with a table name and a
// Transaction; it stands for node id 0 and is never stored) and the value of one node (made
// with a name and content, or read from the tree). Every node object that was written or
// read carries its tree, so operations work on any of them: AddNode on a node adds a child of
// that node.
//
//   quarnel::DataAsTree root("docs", tran);
//   quarnel::DataAsTree chapter("Chapter 1", quarnel::Bytes{'h', 'i'});
//   root.AddNode(chapter);                       // chapter.NodeId == 1, ParentNodeId == 0
//   for (const quarnel::DataAsTree& n : root.GetNodesByName("chap")) { ... }
//   tran.Commit();
//
// Names are 1 to 255 bytes of UTF-8 (invalid bytes become U+FFFD before they are counted),
// checked at construction and at every write; ids are never reused. Reads see the
// transaction's own writes and are lazy: nothing is read before the first node is asked for.
// The recursive reads produce each node once, so a node made its own ancestor ends its branch.
//
// Refusals are std::runtime_error with fixed texts; errors of the transaction pass through. A
// refused write leaves what it already wrote in the transaction (roll it back). A tree and
// its nodes belong to the transaction's thread; kept past the transaction they raise
// TRANSACTION_DOESNT_EXIST.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarnel/Bytes.h"

namespace quarnel {

class Transaction;

class DataAsTree {
 public:
  // Where a node's stored content lies (a data block of the tree's node table).
  using ContentRefBytes = std::array<uint8_t, 16>;

  // A lazily read sequence of nodes; each begin() reads anew (below).
  class Nodes;

  // The root of the tree in table `QuarnelTableName`; with `maximalInsertSpeed` the tree's
  // tables append and never overwrite in place.
  DataAsTree(std::string QuarnelTableName, Transaction& tran, bool maximalInsertSpeed = false);
  // A node to add. Refuses an empty name and one above 255 bytes.
  explicit DataAsTree(std::string name, NBytes content = std::nullopt);
  // An empty node.
  DataAsTree();
  ~DataAsTree();
  DataAsTree(const DataAsTree&);
  DataAsTree& operator=(const DataAsTree&);
  DataAsTree(DataAsTree&&) noexcept;
  DataAsTree& operator=(DataAsTree&&) noexcept;

  std::string NodeName;      // empty on the root
  int64_t NodeId = 0;        // 0 on the root and on a node not yet stored
  int64_t ParentNodeId = 0;  // 0 for children of the root
  NBytes NodeContent;        // written with the node; reads leave it none (see GetContent)
  std::optional<ContentRefBytes> ContentRef;  // where the stored content is

  // Whether this object belongs to a tree (the root, or a node written or read through it).
  bool HasRootNode() const;
  // The tree's user table; empty without a tree.
  std::string QuarnelTableName() const;

  // Stores `node`: a node with NodeId 0 is new and becomes a child of this object; one with
  // an id is written under its (ParentNodeId, NodeId). Fills the ids and ContentRef of
  // `node`, makes it belong to this tree and returns it.
  DataAsTree& AddNode(DataAsTree& node);
  // AddNode for each node in order.
  void AddNodes(std::span<DataAsTree> nodes);
  // Removes the node and its name entry; its children and content stay.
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
  // All descendants of this node, depth first, a parent before its descendants, siblings in
  // ascending id.
  Nodes ReadOutAllChildrenNodesFromCurrentRecursively() const;
  Nodes ReadOutNodes(const DataAsTree& node) const;
  // Makes `node` belong to this object's tree.
  void CopyInternals(DataAsTree& node) const;

  struct Tree;  // the tree behind the objects, shared by them

 private:
  std::shared_ptr<Tree> tree_;
};

// A lazily read sequence of nodes: nothing is read before begin(), and each begin() reads
// anew. Errors of the reads reach the caller at begin() or ++.
class DataAsTree::Nodes {
 public:
  using Pull = std::function<std::optional<DataAsTree>()>;
  explicit Nodes(std::function<Pull()> start) : start_(std::move(start)) {}

  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using value_type = DataAsTree;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const DataAsTree& operator*() const { return *state_->current; }
    const DataAsTree* operator->() const { return &*state_->current; }
    iterator& operator++() {
      state_->current = state_->pull();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) {
      return !it.state_ || !it.state_->current;
    }

   private:
    friend class Nodes;
    struct State {
      Pull pull;
      std::optional<DataAsTree> current;
    };
    std::shared_ptr<State> state_;
  };

  iterator begin() const {
    iterator it;
    it.state_ = std::make_shared<iterator::State>();
    it.state_->pull = start_();
    it.state_->current = it.state_->pull();
    return it;
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::function<Pull()> start_;
};

}  // namespace quarnel
