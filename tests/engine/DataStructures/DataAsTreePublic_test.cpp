// The data tree through the public header: objects carry their tree from writes and reads,
// a refused batch keeps the ids of what it wrote, refusals pass through with their texts, and
// the tree commits and rolls back with the transaction. The tree's own behaviour is tested in
// DataAsTree_test over both stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnel/Quarnel.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using test::TestDb;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> Names(const DataAsTree::Nodes& nodes) {
  std::vector<std::string> out;
  for (const DataAsTree& n : nodes) out.push_back(n.NodeName);
  return out;
}

TEST(PublicDataTree, ObjectsFromWritesAndReadsCarryTheirTree) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  DataAsTree root("tree", t);
  EXPECT_TRUE(root.HasRootNode());
  EXPECT_EQ(root.QuarnelTableName(), "tree");

  DataAsTree a("Alpha", Text("a"));
  EXPECT_FALSE(a.HasRootNode());
  EXPECT_EQ(&root.AddNode(a), &a);
  EXPECT_EQ(a.NodeId, 1);
  EXPECT_EQ(a.ParentNodeId, 0);
  EXPECT_TRUE(a.HasRootNode());
  EXPECT_TRUE(a.ContentRef);
  DataAsTree b("beta");
  a.AddNode(b);  // a child of a written node
  EXPECT_EQ(b.ParentNodeId, 1);

  // A node produced by a read writes and reads on in its tree.
  DataAsTree read = *root.GetNodeByParentIdAndNodeId(0, 1);
  EXPECT_EQ(read.NodeName, "Alpha");
  EXPECT_EQ(read.NodeContent, std::nullopt);
  EXPECT_EQ(read.GetContent(), Text("a"));
  DataAsTree c("Gamma");
  read.AddNode(c);
  EXPECT_EQ(Names(read.GetChildren()), (std::vector<std::string>{"beta", "Gamma"}));
  EXPECT_EQ(Names(root.ReadOutAllChildrenNodesFromCurrentRecursively()),
            (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
  EXPECT_EQ(Names(root.GetNodesByName("G")), (std::vector<std::string>{"Gamma"}));

  DataAsTree loose("loose");
  root.CopyInternals(loose);
  EXPECT_EQ(Names(loose.GetFirstLevelChildrenNodesByParentId(2)), std::vector<std::string>{});
  root.RemoveNode(read);
  EXPECT_EQ(root.GetNodeByParentIdAndNodeId(0, 1), std::nullopt);
}

TEST(PublicDataTree, RefusalsPassThroughAndARefusedBatchKeepsWhatItWrote) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  DataAsTree root("tree", t);
  auto textOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("not refused");
  };
  EXPECT_EQ(textOf([] { DataAsTree(""); }), "Node name can't be empty");
  EXPECT_EQ(textOf([] { DataAsTree("x").GetChildren(); }), "RootNode or Transaction is null");
  EXPECT_EQ(textOf([&] { root.AddNodes({}); }), "Nodes are not supplied");

  std::vector<DataAsTree> batch{DataAsTree("one"), DataAsTree("two"), DataAsTree("three")};
  batch[2].NodeId = 9;  // an id never issued
  batch[2].ParentNodeId = 8;
  EXPECT_EQ(textOf([&] { root.AddNodes(batch); }),
            "Supplied node.NodeId or node.ParentNodeId don't exist");
  EXPECT_EQ(batch[0].NodeId, 1);
  EXPECT_EQ(batch[1].NodeId, 2);
  EXPECT_TRUE(batch[1].HasRootNode());
  EXPECT_FALSE(batch[2].HasRootNode());
}

TEST(PublicDataTree, CommitsAndRollsBackWithTheTransaction) {
  TestDb db;
  DataAsTree keptPast;
  {
    Transaction t = db.Engine().GetTransaction();
    DataAsTree root("tree", t);
    DataAsTree kept("kept", Text("k"));
    root.AddNode(kept);
    t.Commit();
    DataAsTree dropped("dropped");
    root.AddNode(dropped);
    t.Rollback();
    EXPECT_EQ(Names(root.GetChildren()), std::vector<std::string>{"kept"});
    keptPast = root;
  }
  // Kept past its transaction, the tree refuses instead of reaching it.
  EXPECT_EQ(test::KindOf([&] { Names(keptPast.GetChildren()); }),
            eQuarnelExceptions::TRANSACTION_DOESNT_EXIST);
  keptPast = DataAsTree();
  db.Reopen();
  Transaction t = db.Engine().GetTransaction();
  DataAsTree root("tree", t);
  EXPECT_EQ(Names(root.GetChildren()), std::vector<std::string>{"kept"});
  EXPECT_EQ(root.GetNodeByParentIdAndNodeId(0, 1)->GetContent(), Text("k"));
}

}  // namespace
}  // namespace quarnel
