// The public data tree: each object carries its fields and the tree it belongs to; every
// operation runs on the tree's own node object made from those fields, over the text
// tables of the caller's transaction.
#include <memory>
#include <string>
#include <vector>

#include "DataStructures/DataAsTree.h"
#include "Transactions/TransactionImpl.h"
#include "Transactions/TransactionTextTables.h"
#include "quarnel/DataAsTree.h"
#include "quarnel/Transaction.h"

namespace quarnel {

// The state a handle and its copies share through tree_: one inner root, from which operations
// attach a freshly built inner node. The handle's own fields are not kept here, so a changed
// NodeId takes effect at the next call.
struct DataAsTree::Tree {
  explicit Tree(tree::DataAsTree r) : root(std::move(r)) {}
  tree::DataAsTree root;

  // `n` as a node object of the tree `t` (none: of no tree).
  static tree::DataAsTree Inner(const DataAsTree& n, const std::shared_ptr<Tree>& t) {
    tree::DataAsTree in;
    in.NodeName = n.NodeName;
    in.NodeId = n.NodeId;
    in.ParentNodeId = n.ParentNodeId;
    in.NodeContent = n.NodeContent;
    in.ContentRef = n.ContentRef;
    // With a null `t` the copy stays outside any tree, which is how nodes passed as arguments are
    // handed over.
    if (t) t->root.CopyInternals(in);
    return in;
  }
  static void Fill(DataAsTree& out, const tree::DataAsTree& in, const std::shared_ptr<Tree>& t) {
    out.NodeName = in.NodeName;
    out.NodeId = in.NodeId;
    out.ParentNodeId = in.ParentNodeId;
    out.NodeContent = in.NodeContent;
    out.ContentRef = in.ContentRef;
    out.tree_ = t;
  }
  static DataAsTree Outer(const tree::DataAsTree& in, const std::shared_ptr<Tree>& t) {
    DataAsTree out;
    Fill(out, in, t);
    return out;
  }
  // Converts an item when it is pulled. The captured `t` keeps the Tree alive as long as the
  // sequence, even when the handle that started the read is gone.
  static Nodes Wrap(tree::DataAsTree::Nodes seq, std::shared_ptr<Tree> t) {
    return Nodes([seq = std::move(seq), t]() -> Nodes::Pull {
      // Position and flag sit behind shared pointers, so copies of the pull function continue one
      // walk; calling the outer lambda again begins a new one.
      auto it = std::make_shared<tree::DataAsTree::Nodes::iterator>(seq.begin());
      auto started = std::make_shared<bool>(false);
      return [it, started, t]() -> std::optional<DataAsTree> {
        // The step forward waits for the next pull: the first delivers item 1 without moving, the
        // second moves and delivers item 2. A caller who stops there has not advanced the inner
        // walk to item 3.
        if (*started) ++*it;
        *started = true;
        if (*it == std::default_sentinel) return std::nullopt;
        return Outer(**it, t);
      };
    });
  }
};

using Tree = DataAsTree::Tree;

DataAsTree::DataAsTree(std::string QuarnelTableName, Transaction& tran, bool maximalInsertSpeed)
    : tree_(std::make_shared<Tree>(tree::DataAsTree(
          std::move(QuarnelTableName),
          std::shared_ptr<ITextTransaction>(MakeTextTransaction(TransactionAccess::Of(tran))),
          maximalInsertSpeed))) {}

// The result belongs to no tree until it is added or CopyInternals gives it one.
DataAsTree::DataAsTree(std::string name, NBytes content) {
  // The tree's node checks the name and keeps it as it will be stored.
  Tree::Fill(*this, tree::DataAsTree(std::move(name), std::move(content)), nullptr);
}

DataAsTree::DataAsTree() = default;
DataAsTree::~DataAsTree() = default;
DataAsTree::DataAsTree(const DataAsTree&) = default;
DataAsTree& DataAsTree::operator=(const DataAsTree&) = default;
DataAsTree::DataAsTree(DataAsTree&&) noexcept = default;
DataAsTree& DataAsTree::operator=(DataAsTree&&) noexcept = default;

bool DataAsTree::HasRootNode() const { return tree_ != nullptr; }

std::string DataAsTree::QuarnelTableName() const {
  return tree_ ? tree_->root.QuarnelTableName() : std::string();
}

// Works on inner copies and fills `node` after the write has returned, so a refusal leaves the
// caller's object as it was. This object's NodeId decides the parent: under a handle with NodeId
// 5, a new node comes back with ParentNodeId 5 and its issued id.
DataAsTree& DataAsTree::AddNode(DataAsTree& node) {
  tree::DataAsTree in = Tree::Inner(node, nullptr);
  Tree::Inner(*this, tree_).AddNode(in);
  Tree::Fill(node, in, tree_);
  return node;
}

void DataAsTree::AddNodes(std::span<DataAsTree> nodes) {
  std::vector<tree::DataAsTree> in;
  in.reserve(nodes.size());
  // Built without a tree, so that having a root afterwards marks a node as written; copyBack
  // relies on this.
  for (const DataAsTree& n : nodes) in.push_back(Tree::Inner(n, nullptr));
  tree::DataAsTree self = Tree::Inner(*this, tree_);
  // The nodes written before a refused one keep their ids, as they stay in the transaction.
  auto copyBack = [&] {
    // Index i is the same node in both lists. If the third of three is refused, the first two are
    // filled and the third keeps its old fields.
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (in[i].HasRootNode()) Tree::Fill(nodes[i], in[i], tree_);
    }
  };
  try {
    self.AddNodes(in);
  } catch (...) {
    copyBack();
    throw;
  }
  copyBack();
}

void DataAsTree::RemoveNode(int64_t parentNodeId, int64_t nodeId) {
  Tree::Inner(*this, tree_).RemoveNode(parentNodeId, nodeId);
}

void DataAsTree::RemoveNode(const DataAsTree& node) {
  Tree::Inner(*this, tree_).RemoveNode(Tree::Inner(node, nullptr));
}

std::optional<DataAsTree> DataAsTree::GetNodeByParentIdAndNodeId(int64_t parentNodeId,
                                                                 int64_t nodeId) const {
  std::optional<tree::DataAsTree> n =
      Tree::Inner(*this, tree_).GetNodeByParentIdAndNodeId(parentNodeId, nodeId);
  if (!n) return std::nullopt;
  return Tree::Outer(*n, tree_);
}

DataAsTree::Nodes DataAsTree::GetChildren() const {
  // The inner node is a temporary, gone before the caller pulls an item, so the inner sequence has
  // to carry what it needs itself.
  return Tree::Wrap(Tree::Inner(*this, tree_).GetChildren(), tree_);
}

DataAsTree::Nodes DataAsTree::GetFirstLevelChildrenNodesByParentId(int64_t parentId) const {
  return Tree::Wrap(Tree::Inner(*this, tree_).GetFirstLevelChildrenNodesByParentId(parentId),
                    tree_);
}

DataAsTree::Nodes DataAsTree::GetNodesByName(std::string_view nameStartsWithPart) const {
  return Tree::Wrap(Tree::Inner(*this, tree_).GetNodesByName(nameStartsWithPart), tree_);
}

NBytes DataAsTree::GetContent() const { return Tree::Inner(*this, tree_).GetContent(); }

DataAsTree::Nodes DataAsTree::ReadOutAllChildrenNodesFromCurrentRecursively() const {
  return Tree::Wrap(Tree::Inner(*this, tree_).ReadOutAllChildrenNodesFromCurrentRecursively(),
                    tree_);
}

DataAsTree::Nodes DataAsTree::ReadOutNodes(const DataAsTree& node) const {
  return Tree::Wrap(Tree::Inner(*this, tree_).ReadOutNodes(Tree::Inner(node, nullptr)), tree_);
}

void DataAsTree::CopyInternals(DataAsTree& node) const {
  tree::DataAsTree probe;
  Tree::Inner(*this, tree_).CopyInternals(probe);  // refuses an object of no tree
  // Comes after the check, so a refusal leaves `node` in its former tree.
  node.tree_ = tree_;
}

}  // namespace quarnel
