/*
 * Fixes the behaviour of the data tree over the in-memory store and the engine alike. Tests open a
 * store and a session on it, write nodes through the session's root or through nodes already in
 * the tree, then check either what the tree reads back or the raw rows of its node table, name
 * index and last-id record. Edge cases and refusals are tables of lambdas, each run on a fresh
 * store; the longer tests after them cover batches, cycles, deep chains, content blocks, lazy
 * reads and transactions. Ids count up from 1 in each new tree, and the expected numbers rest on
 * that.
 */
#include "DataStructures/DataAsTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "support/engine/DataTreeFixture.h"

namespace F = quarnel::DataTreeFormat;
using namespace quarnel;
using namespace quarnel::test;

namespace {

using Pairs = std::vector<std::pair<int64_t, int64_t>>;
using IdList = std::vector<int64_t>;

// The parent's bytes come first, so in byte order the children of one parent lie next to each
// other.
Bytes KeyOf(int64_t parent, int64_t id) {
  const F::NodeKey k = F::MakeNodeKey(parent, id);
  return Bytes(k.begin(), k.end());
}

// The stored name index entry of a lower-cased name, as (parent, id) pairs; none: no entry.
std::optional<Pairs> Entry(TreeDb& db, const std::string& lowerName) {
  const MemTable* names = NameIndex(db);
  // No index table yet means the same to a test as no entry for the name.
  if (!names) return std::nullopt;
  auto it = names->rows.find(B(lowerName));
  if (it == names->rows.end()) return std::nullopt;
  Pairs out;
  for (const auto& k : F::SplitNameEntry(it->second))
    out.emplace_back(F::ParentIdOf(k), F::NodeIdOf(k));
  return out;
}

// Call it only once the tree has written something: the table has to exist by then. A table
// without the record counts as 0.
int64_t LastIdRecord(TreeDb& db) {
  const MemTable* user = UserTable(db);
  auto it = user->rows.find(Bytes{F::KeyLastId});
  return it == user->rows.end() ? 0 : F::ReadLong(it->second);
}

// Adds a new node named `name` under `parent` and returns it.
DataAsTree Add(DataAsTree& parent, const std::string& name, NBytes content = std::nullopt) {
  // AddNode fills in the ids and ties the object to its tree, so the returned node can serve as a
  // parent for further adds.
  DataAsTree n(name, std::move(content));
  parent.AddNode(n);
  return n;
}

const auto kStores = ::testing::Values(TreeStore::Memory, TreeStore::Engine);

// A case table's row name with its store.
template <class Info>
std::string CaseName(const Info& info) {
  // gtest takes only letters, digits and underscores in a parameter's name and wants each one
  // unique, so row names are plain identifiers and the store is appended.
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == TreeStore::Memory ? "_Memory" : "_Engine");
}

// Every test below runs over both stores.
class DataTreeFault : public ::testing::TestWithParam<TreeStore> {};
class DataTree : public ::testing::TestWithParam<TreeStore> {};
INSTANTIATE_TEST_SUITE_P(Stores, DataTreeFault, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, DataTree, kStores, StoreName);

// ---- the edge cases, one row each ---------------------------------------------------------

struct EdgeCase {
  const char* name;
  // Gets the store, to look at raw rows, and the session, to work through the tree.
  std::function<void(TreeDb&, TreeSession&)> run;
};

// Each row starts with an empty store, so the first node added in it has id 1.
const EdgeCase kEdgeCases[] = {
    {"FirstAddNodeStoresId1UnderRootAndIndexesLowerCasedName",
     [](TreeDb& db, TreeSession& s) {
       DataAsTree n = Add(s.root, "Alpha", B("c"));
       EXPECT_EQ(n.NodeId, 1);
       EXPECT_EQ(n.ParentNodeId, 0);
       EXPECT_EQ(UserTable(db)->rows.at(Bytes{F::KeyLastId}), Hex("80 00 00 00 00 00 00 01"));
       // The record is a version byte of 1, a 16-byte content reference, the length of the name in
       // one byte, then the name: 1 + 16 + 1 + 5 = 23 bytes for "Alpha".
       const Bytes& v = NodeTable(db)->rows.at(KeyOf(0, 1));
       ASSERT_EQ(v.size(), 18u + 5);
       EXPECT_EQ(v[0], 1);
       EXPECT_EQ(Bytes(v.begin() + 1, v.begin() + 17),
                 Bytes(n.ContentRef->begin(), n.ContentRef->end()));
       EXPECT_EQ(v[17], 5);
       EXPECT_EQ(Bytes(v.begin() + 18, v.end()), B("Alpha"));
       // Two 8-byte numbers, high byte first and with the top bit set for these values: parent 0,
       // then id 1.
       EXPECT_EQ(KeyOf(0, 1), Hex("80 00 00 00 00 00 00 00 80 00 00 00 00 00 00 01"));
       EXPECT_EQ(Entry(db, "alpha"), (Pairs{{0, 1}}));
       // A single row: the name is indexed in lower case only, not as written too.
       EXPECT_EQ(NameIndex(db)->rows.size(), 1u);
     }},
    {"AddNodeOnANodeReadFromTheTableAddsItsChild",
     [](TreeDb&, TreeSession& s) {
       Add(s.root, "parent");
       DataAsTree read = *s.root.GetNodeByParentIdAndNodeId(0, 1);
       DataAsTree child = Add(read, "child");
       EXPECT_EQ(child.ParentNodeId, 1);
       EXPECT_EQ(child.NodeId, 2);
       EXPECT_EQ(Keys(read.GetChildren()), (Pairs{{1, 2}}));
     }},
    {"RewriteInOtherLetterCaseKeepsTheIndexAnotherNameMovesTheKey",
     [](TreeDb& db, TreeSession& s) {
       Add(s.root, "Apple");
       Add(s.root, "apple");
       DataAsTree n = *s.root.GetNodeByParentIdAndNodeId(0, 1);
       n.NodeName = "APPLE";
       // "APPLE" lower-cases to the entry the key is already in, so the index stays as it is and
       // only the record changes.
       s.root.AddNode(n);
       EXPECT_EQ(Entry(db, "apple"), (Pairs{{0, 1}, {0, 2}}));  // order kept, no repeat
       EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1)->NodeName, "APPLE");
       n.NodeName = "Pear";
       s.root.AddNode(n);
       EXPECT_EQ(Entry(db, "apple"), (Pairs{{0, 2}}));
       EXPECT_EQ(Entry(db, "pear"), (Pairs{{0, 1}}));
       DataAsTree two = *s.root.GetNodeByParentIdAndNodeId(0, 2);
       two.NodeName = "pear";
       s.root.AddNode(two);
       EXPECT_EQ(Entry(db, "apple"), std::nullopt);  // the last key took the entry with it
       EXPECT_EQ(Entry(db, "pear"), (Pairs{{0, 1}, {0, 2}}));
     }},
    {"SuppliedIdsAboveTheLastIdAreRefusedOthersStoredAsGiven",
     [](TreeDb& db, TreeSession& s) {
       // Issues ids 1 to 5 for the names n0 to n4, so id 4 is the node called n3.
       for (int i = 0; i < 5; ++i) Add(s.root, "n" + std::to_string(i));
       DataAsTree seven("seven", std::nullopt);
       seven.NodeId = 7;
       seven.ParentNodeId = 3;
       try {
         s.root.AddNode(seven);
         ADD_FAILURE() << "NodeId 7 was stored";
       } catch (const std::runtime_error& e) {
         EXPECT_STREQ(e.what(), "Supplied node.NodeId or node.ParentNodeId don't exist");
       }
       // Id 4 is known, so it may be stored under parent 3 as well. The key (3, 4) is a second
       // record and the one at (0, 4) stays as it was.
       DataAsTree four("four", std::nullopt);
       four.NodeId = 4;
       four.ParentNodeId = 3;
       s.root.AddNode(four);
       EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(3, 4)->NodeName, "four");
       EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 4)->NodeName, "n3");
       // Storing a supplied id issues none, so the last id doesn't move.
       EXPECT_EQ(LastIdRecord(db), 5);
     }},
    {"NameOf255BytesIsStoredWhole256IsRefused",
     [](TreeDb&, TreeSession& s) {
       std::string euro85;
       for (int i = 0; i < 85; ++i) euro85 += "\xE2\x82\xAC";  // 85 x 3 bytes
       Add(s.root, euro85);
       Add(s.root, std::string(255, 'x'));
       EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1)->NodeName, euro85);
       EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 2)->NodeName, std::string(255, 'x'));
       EXPECT_THROW(DataAsTree(std::string(256, 'x'), std::nullopt), std::runtime_error);
       // 86 characters but 256 bytes: the limit counts bytes.
       EXPECT_THROW(DataAsTree(euro85 + "y", std::nullopt), std::runtime_error);
     }},
    {"WrittenBackWithoutContentLosesTheReferenceTheBlockStays",
     [](TreeDb&, TreeSession& s) {
       Add(s.root, "doc", B("body"));
       DataAsTree n = *s.root.GetNodeByParentIdAndNodeId(0, 1);
       ASSERT_TRUE(n.ContentRef);
       EXPECT_FALSE(n.NodeContent);  // reads do not fill it
       EXPECT_EQ(n.GetContent(), B("body"));
       const auto oldRef = *n.ContentRef;
       // NodeContent is still empty after the read, and writing the node like this stores it
       // without a reference.
       s.root.AddNode(n);
       DataAsTree again = *s.root.GetNodeByParentIdAndNodeId(0, 1);
       EXPECT_FALSE(again.ContentRef);
       EXPECT_EQ(again.GetContent(), std::nullopt);
       // The saved reference still leads to the old bytes: the write dropped the link to the
       // block, not the block.
       again.ContentRef = oldRef;
       EXPECT_EQ(again.GetContent(), B("body"));
     }},
    {"NamesByPrefixInLowerCasedKeyOrderAnyLetterCaseOfThePrefix",
     [](TreeDb&, TreeSession& s) {
       Add(s.root, "abd");
       Add(s.root, "Abc");
       Add(s.root, "b");
       Add(s.root, "ABC");
       // The index holds abc with 2 and 4, abd with 1 and b with 3. Results follow that order of
       // names, and within a name the order in which the nodes were added.
       EXPECT_EQ(Ids(s.root.GetNodesByName("ab")), (IdList{2, 4, 1}));
       EXPECT_EQ(Ids(s.root.GetNodesByName("Ab")), (IdList{2, 4, 1}));
       EXPECT_EQ(Ids(s.root.GetNodesByName("abd")), (IdList{1}));
       EXPECT_EQ(Ids(s.root.GetNodesByName("abcd")), IdList{});
       EXPECT_EQ(Ids(s.root.GetNodesByName("")), (IdList{2, 4, 1, 3}));
     }},
    {"ReadOutFromTheRootIsDepthFirstParentsFirst",
     [](TreeDb&, TreeSession& s) {
       // Node 1 gets the children 2 and 3, and node 2 gets the child 4. The walk finishes the
       // branch of 2 before it turns to 3, which gives 1, 2, 4, 3.
       DataAsTree one = Add(s.root, "1");
       DataAsTree two = Add(one, "2");
       Add(one, "3");
       Add(two, "4");
       EXPECT_EQ(Ids(s.root.ReadOutAllChildrenNodesFromCurrentRecursively()), (IdList{1, 2, 4, 3}));
       // The node a walk starts from is not part of its result.
       EXPECT_EQ(Ids(s.root.ReadOutNodes(two)), (IdList{4}));
       EXPECT_EQ(Ids(one.ReadOutAllChildrenNodesFromCurrentRecursively()), (IdList{2, 4, 3}));
     }},
    {"RemovingANodeLeavesItsChildrenReachableUnderItsId",
     [](TreeDb& db, TreeSession& s) {
       DataAsTree one = Add(s.root, "one");
       Add(one, "a");
       Add(one, "b");
       // Removing a node doesn't touch the records below it. They can still be read by parent id
       // 1, but a walk from the root no longer finds a way to them.
       s.root.RemoveNode(one);
       EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1), std::nullopt);
       EXPECT_EQ(Entry(db, "one"), std::nullopt);
       EXPECT_EQ(Keys(s.root.GetFirstLevelChildrenNodesByParentId(1)), (Pairs{{1, 2}, {1, 3}}));
       EXPECT_EQ(Ids(s.root.ReadOutAllChildrenNodesFromCurrentRecursively()), IdList{});
       Add(s.root, "next");
       EXPECT_EQ(LastIdRecord(db), 4);  // ids are not reused
     }},
};

class DataTreeEdgeCase : public ::testing::TestWithParam<std::tuple<EdgeCase, TreeStore>> {};

TEST_P(DataTreeEdgeCase, Holds) {
  TreeDb db(std::get<1>(GetParam()));
  TreeSession s(db);
  std::get<0>(GetParam()).run(db, s);
}

INSTANTIATE_TEST_SUITE_P(Part, DataTreeEdgeCase,
                         ::testing::Combine(::testing::ValuesIn(kEdgeCases), kStores),
                         [](const auto& info) { return CaseName(info); });

// ---- refusals -----------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::function<void(TreeSession&)> run;
  // Compared with the message of the exception as a whole, so rewording a refusal means changing
  // its row here.
  const char* text;
};

// Builds a node with both ids set by hand and stores nothing. Tests use it to place an existing id
// under another parent or to provoke a refusal.
DataAsTree Supplied(int64_t parent, int64_t id) {
  DataAsTree n("x", std::nullopt);
  n.ParentNodeId = parent;
  n.NodeId = id;
  return n;
}

// Names are checked when a node is built and again when it is written. In the row with 100 invalid
// bytes each byte turns into the three-byte U+FFFD, so the name is measured as 300 bytes, not 100.
const RefusalCase kRefusals[] = {
    {"NullTransaction", [](TreeSession&) { DataAsTree("t", nullptr); }, "Transaction is null"},
    {"EmptyNameAtConstruction", [](TreeSession&) { DataAsTree("", B("c")); },
     "Node name can't be empty"},
    {"EmptyNameAtWrite",
     [](TreeSession& s) {
       // The default constructor takes no name, so the empty one is first noticed by the write.
       DataAsTree n;
       s.root.AddNode(n);
     },
     "Node name can't be empty"},
    {"LongNameAtConstruction",
     [](TreeSession&) { DataAsTree(std::string(256, 'a'), std::nullopt); },
     "Node name can't be longer than 255 bytes in UTF-8"},
    {"LongNameAtWrite",
     [](TreeSession& s) {
       DataAsTree n("short", std::nullopt);
       // The field can be changed freely after construction, which is why the write has to check
       // the length again.
       n.NodeName = std::string(300, 'a');
       s.root.AddNode(n);
     },
     "Node name can't be longer than 255 bytes in UTF-8"},
    {"LongNameAfterInvalidBytesBecomeReplacementCharacters",
     [](TreeSession&) { DataAsTree(std::string(100, '\xFF'), std::nullopt); },
     "Node name can't be longer than 255 bytes in UTF-8"},
    {"EmptySequence", [](TreeSession& s) { s.root.AddNodes({}); }, "Nodes are not supplied"},
    {"IdEqualToParent",
     [](TreeSession& s) {
       Add(s.root, "a");
       // Node 1 exists, so the ids are known and only their being equal can be the reason for the
       // refusal.
       DataAsTree n = Supplied(1, 1);
       s.root.AddNode(n);
     },
     "node.NodeId can't be equal to node.ParentNodeId"},
    {"UnknownParent",
     [](TreeSession& s) {
       // No id has been issued yet, so parent 1 is above the last id of 0, while -5 is not.
       DataAsTree n = Supplied(1, -5);
       s.root.AddNode(n);
     },
     "Supplied node.NodeId or node.ParentNodeId don't exist"},
    {"NodeWithoutTreeAdds",
     [](TreeSession&) {
       DataAsTree loose("loose", std::nullopt);
       DataAsTree child("child", std::nullopt);
       loose.AddNode(child);
     },
     "RootNode or Transaction is null"},
    {"NodeWithoutTreeReads", [](TreeSession&) { DataAsTree().GetChildren(); },
     "RootNode or Transaction is null"},
    {"NodeWithoutTreeRemoves", [](TreeSession&) { DataAsTree().RemoveNode(0, 1); },
     "RootNode or Transaction is null"},
    {"NodeWithoutTreeContent", [](TreeSession&) { DataAsTree().GetContent(); },
     "RootNode or Transaction is null"},
};

class DataTreeRefusal : public ::testing::TestWithParam<std::tuple<RefusalCase, TreeStore>> {};

TEST_P(DataTreeRefusal, CarriesItsText) {
  TreeDb db(std::get<1>(GetParam()));
  TreeSession s(db);
  const RefusalCase& c = std::get<0>(GetParam());
  try {
    c.run(s);
    // Reached only if the row didn't throw.
    ADD_FAILURE() << "not refused";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, DataTreeRefusal,
                         ::testing::Combine(::testing::ValuesIn(kRefusals), kStores),
                         [](const auto& info) { return CaseName(info); });

// ---- the three faults ---------------------------------------------------------------------

TEST_P(DataTreeFault, AddNodesGivesEachNewNodeItsOwnIdAndWritesTheRecordOnce) {
  TreeDb db(GetParam());
  TreeSession s(db);
  Add(s.root, "first");
  // Forgets the write made for "first", so that the count below is that of the batch alone.
  s.tran->lastIdWrites = 0;
  std::vector<DataAsTree> batch;
  for (int i = 0; i < 5; ++i)
    batch.emplace_back("b" + std::to_string(i), B("c" + std::to_string(i)));
  s.root.AddNodes(batch);
  EXPECT_EQ(s.tran->lastIdWrites, 1);
  EXPECT_EQ(LastIdRecord(db), 6);
  for (int i = 0; i < 5; ++i) {
    // "first" took id 1, so the batch gets 2 to 6, and 6 is what the record must hold after its
    // single write.
    EXPECT_EQ(batch[i].NodeId, i + 2);
    auto stored = s.root.GetNodeByParentIdAndNodeId(0, i + 2);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->NodeName, "b" + std::to_string(i));
    EXPECT_EQ(stored->GetContent(), B("c" + std::to_string(i)));
  }
  EXPECT_EQ(Ids(s.root.GetChildren()), (IdList{1, 2, 3, 4, 5, 6}));
}

TEST_P(DataTreeFault, ARefusedBatchElementLeavesTheIssuedIdsRecorded) {
  TreeDb db(GetParam());
  TreeSession s(db);
  std::vector<DataAsTree> batch;
  batch.emplace_back("a", std::nullopt);
  batch.emplace_back("b", std::nullopt);
  // Ids 8 and 9 were never issued, so the batch stops here, after a and b have been written with
  // ids 1 and 2.
  batch.push_back(Supplied(9, 8));
  batch.emplace_back("never", std::nullopt);
  EXPECT_THROW(s.root.AddNodes(batch), std::runtime_error);
  EXPECT_EQ(LastIdRecord(db), 2);
  // Elements after the refused one aren't touched: this one still has the id 0 of a new node.
  EXPECT_EQ(batch[3].NodeId, 0);
  // Should the caller commit anyway, the next node does not land on an issued id.
  DataAsTree next = Add(s.root, "c");
  EXPECT_EQ(next.NodeId, 3);
  EXPECT_EQ(Ids(s.root.GetChildren()), (IdList{1, 2, 3}));
}

TEST_P(DataTreeFault, ReadsOfAFreshTreeSeeLaterWritesOfTheTransaction) {
  TreeDb db(GetParam());
  TreeSession s(db);
  // These reads come before the tree has any tables. A root that remembered them as missing would
  // not see alpha below.
  EXPECT_EQ(Ids(s.root.GetChildren()), IdList{});
  EXPECT_EQ(Ids(s.root.GetNodesByName("a")), IdList{});
  EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1), std::nullopt);
  Add(s.root, "alpha");
  EXPECT_EQ(Ids(s.root.GetChildren()), IdList{1});
  EXPECT_EQ(Ids(s.root.GetNodesByName("a")), IdList{1});
  EXPECT_TRUE(s.root.GetNodeByParentIdAndNodeId(0, 1));

  // A second root on the same table that only read before: it finds what the first wrote.
  DataAsTree reader("tree", s.tran);
  EXPECT_EQ(Ids(reader.GetChildren()), IdList{1});
  // The same with two objects: fresh has looked for its tables in vain, then another root creates
  // them, and fresh must find them on its next read.
  DataAsTree fresh("other", s.tran);
  EXPECT_EQ(Ids(fresh.GetChildren()), IdList{});
  DataAsTree writer("other", s.tran);
  Add(writer, "x");
  EXPECT_EQ(Ids(fresh.GetChildren()), IdList{1});
  EXPECT_EQ(Ids(fresh.GetNodesByName("x")), IdList{1});
}

TEST_P(DataTreeFault, ANodeMadeItsOwnAncestorEndsItsBranch) {
  TreeDb db(GetParam());
  TreeSession s(db);
  DataAsTree one = Add(s.root, "1");
  DataAsTree two = Add(one, "2");
  Add(two, "3");
  // Store node 1 again under its own grandchild: 1 -> 2 -> 3 -> 1 -> ...
  DataAsTree loop = Supplied(3, 1);
  s.root.AddNode(loop);
  EXPECT_EQ(Ids(s.root.ReadOutAllChildrenNodesFromCurrentRecursively(), 10), (IdList{1, 2, 3}));
  // From 2 the walk gives 3, then 1 in its place under 3. The child of 1 is 2, where the walk
  // began, so it ends there.
  EXPECT_EQ(Ids(two.ReadOutAllChildrenNodesFromCurrentRecursively(), 10), (IdList{3, 1}));
  EXPECT_EQ(Ids(one.ReadOutAllChildrenNodesFromCurrentRecursively(), 10), (IdList{2, 3}));
  // An id under two parents is produced once.
  DataAsTree twice = Supplied(0, 3);
  s.root.AddNode(twice);
  EXPECT_EQ(Keys(s.root.GetChildren()), (Pairs{{0, 1}, {0, 3}}));
  // The walk reaches 3 by way of 1 and 2 first, so it is reported under parent 2 and the record
  // under the root is passed over.
  EXPECT_EQ(Keys(s.root.ReadOutAllChildrenNodesFromCurrentRecursively(), 10),
            (Pairs{{0, 1}, {1, 2}, {2, 3}}));
}

TEST_P(DataTreeFault, AHundredThousandDeepChainReadsOutOnTheDefaultStack) {
  constexpr int64_t kDepth = 100000;
  TreeDb db(GetParam());
  TreeSession s(db);
  DataAsTree at = s.root;
  // Each new node becomes the parent of the next. A walk that called itself once per level would
  // need 100000 nested calls to reach the last one.
  for (int64_t i = 1; i <= kDepth; ++i) at = Add(at, "n" + std::to_string(i));
  int64_t expected = 1;
  for (const DataAsTree& n : s.root.ReadOutAllChildrenNodesFromCurrentRecursively()) {
    ASSERT_EQ(n.NodeId, expected);
    ASSERT_EQ(n.ParentNodeId, expected - 1);
    ++expected;
  }
  EXPECT_EQ(expected, kDepth + 1);
}

// ---- content, laziness, transactions ------------------------------------------------------

TEST_P(DataTree, ContentIsReplacedInItsBlockAndAppendedAtMaximalInsertSpeed) {
  for (bool maximal : {false, true}) {
    TreeDb db(GetParam());
    TreeSession s(db, "tree", maximal);
    DataAsTree n = Add(s.root, "doc", B("long content"));
    // Kept aside because the next AddNode may put another reference into the node.
    const auto first = *n.ContentRef;
    n.NodeContent = B("short");
    s.root.AddNode(n);
    EXPECT_EQ(n.GetContent(), B("short"));
    EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1)->GetContent(), B("short"));
    // Compares the first 8 of the reference's 16 bytes. They stay the same when the block is
    // written over, and change when maximal insert speed has the content appended instead.
    const bool samePlace = std::equal(first.begin(), first.begin() + 8, n.ContentRef->begin());
    EXPECT_EQ(samePlace, !maximal) << "maximalInsertSpeed " << maximal;
    if (db.IsMemory()) {
      EXPECT_EQ(NodeTable(db)->overwriteAllowed, !maximal);
      EXPECT_EQ(NameIndex(db)->overwriteAllowed, !maximal);
    }
  }
}

TEST_P(DataTree, ANodeCopiedAsNewGetsABlockOfItsOwn) {
  TreeDb db(GetParam());
  TreeSession s(db);
  Add(s.root, "original", B("original content"));
  DataAsTree copy = *s.root.GetNodeByParentIdAndNodeId(0, 1);
  // Id 0 makes it a new node, but the object still carries the reference it was read with. Writing
  // through that reference would overwrite the content of node 1.
  copy.NodeId = 0;
  copy.NodeContent = B("copy");
  s.root.AddNode(copy);
  EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1)->GetContent(), B("original content"));
  EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 2)->GetContent(), B("copy"));
  // Also a record under a new parent does not write into the block of the other record.
  DataAsTree moved = *s.root.GetNodeByParentIdAndNodeId(0, 1);
  // The id stays 1 but the key becomes (2, 1), a record that doesn't exist yet, so its content
  // needs a block of its own too.
  moved.ParentNodeId = 2;
  moved.NodeContent = B("moved");
  s.root.AddNode(moved);
  EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1)->GetContent(), B("original content"));
  EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(2, 1)->GetContent(), B("moved"));
}

TEST_P(DataTree, EmptyContentIsContentNoneIsNot) {
  TreeDb db(GetParam());
  TreeSession s(db);
  // Empty content comes back as empty bytes, a node without content as nullopt; the two must not
  // be mixed up.
  EXPECT_EQ(Add(s.root, "empty", Bytes{}).GetContent(), Bytes{});
  EXPECT_EQ(Add(s.root, "none").GetContent(), std::nullopt);
}

TEST_P(DataTree, ReadsStartAtTheFirstPullAndPageThroughWideParents) {
  TreeDb db(GetParam());
  TreeSession s(db);
  // These three are made while the tree is empty and first read after the 1000 nodes are in. They
  // find them because a read does nothing until it is iterated.
  DataAsTree::Nodes children = s.root.GetChildren();
  DataAsTree::Nodes byName = s.root.GetNodesByName("w");
  DataAsTree::Nodes all = s.root.ReadOutAllChildrenNodesFromCurrentRecursively();
  std::vector<DataAsTree> batch;
  // All share one name, so a single index entry has to hold 1000 keys.
  for (int i = 0; i < 1000; ++i) batch.emplace_back("w", std::nullopt);
  s.root.AddNodes(batch);
  IdList expected;
  for (int64_t i = 1; i <= 1000; ++i) expected.push_back(i);
  EXPECT_EQ(Ids(children), expected);
  EXPECT_EQ(Ids(byName), expected);
  EXPECT_EQ(Ids(all), expected);

  // Writes between pulls: the scan reads on after the last key it read, a page at a time.
  IdList seen;
  // Iterates the same object a second time, which starts the read over.
  for (const DataAsTree& n : children) {
    seen.push_back(n.NodeId);
    if (n.NodeId == 500) {
      // Node 900 still lies ahead of the scan and must not turn up. Node 2 is already behind it,
      // so its removal changes nothing in what was seen.
      s.root.RemoveNode(0, 900);
      s.root.RemoveNode(0, 2);
    }
  }
  // Position 899 holds id 900.
  expected.erase(expected.begin() + 899);
  EXPECT_EQ(seen, expected);
}

TEST_P(DataTree, CommittedTreeIsFoundByAnotherTransactionRolledBackOneLeavesNothing) {
  TreeDb db(GetParam());
  {
    // Each session gets a scope of its own, because a thread can have one transaction at a time.
    TreeSession s(db);
    Add(s.root, "kept", B("k"));
    s.tran->Commit();
  }
  {
    TreeSession s(db);
    Add(s.root, "dropped");
    s.tran->Rollback();
  }
  TreeSession s(db);
  auto nodes = s.root.GetNodesByName("");
  ASSERT_EQ(Ids(nodes), IdList{1});
  EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1)->GetContent(), B("k"));
  // The id given to "dropped" was rolled back with it, so 2 is issued again.
  EXPECT_EQ(Add(s.root, "next").NodeId, 2);
}

TEST_P(DataTree, ATreeReadsTheSameInAnotherTransactionAndAfterARestart) {
  TreeDb db(GetParam());
  // (parent, id, name, content) of every node, depth first.
  auto readOut = [](TreeSession& s) {
    std::vector<std::tuple<int64_t, int64_t, std::string, NBytes>> out;
    for (const DataAsTree& n : s.root.ReadOutAllChildrenNodesFromCurrentRecursively())
      out.emplace_back(n.ParentNodeId, n.NodeId, n.NodeName, n.GetContent());
    return out;
  };
  // The type of what the lambda returns, without spelling out the tuple again.
  decltype(readOut(std::declval<TreeSession&>())) written;
  {
    TreeSession s(db);
    // Ids in order of adding: Alpha 1, beta 2, gamma 3, "alpha two" 4. The prefix "alpha"
    // therefore finds 1 and 4, from two different parents.
    DataAsTree a = Add(s.root, "Alpha", B("a"));
    Add(a, "beta", B(std::string(5000, 'b')));
    Add(s.root, "gamma");
    Add(a, "alpha two", Bytes{});
    s.tran->Commit();
    // Taken before the uncommitted node is added, so it holds just what the commit holds.
    written = readOut(s);
    ASSERT_EQ(written.size(), 4u);
    Add(s.root, "uncommitted");
    // Another transaction, while this one still writes, reads the commit (the in-memory
    // tables have one writer's state that every transaction reads).
    if (!db.IsMemory())
      std::thread([&] {
        // Runs on a thread of its own because this one already has a transaction, and is joined
        // before the writing session ends.
        TreeSession other(db);
        EXPECT_EQ(readOut(other), written);
        EXPECT_EQ(Ids(other.root.GetNodesByName("alpha")), (IdList{1, 4}));
      }).join();
  }
  db.Restart();
  TreeSession s(db);
  EXPECT_EQ(readOut(s), written);
  EXPECT_EQ(Ids(s.root.GetNodesByName("alpha")), (IdList{1, 4}));
  EXPECT_EQ(Add(s.root, "next").NodeId, 5);  // the uncommitted node and its id are gone
}

TEST_P(DataTree, InvalidUtf8NamesAreStoredWithReplacementCharacters) {
  TreeDb db(GetParam());
  TreeSession s(db);
  DataAsTree n = Add(s.root, "a\xFFz");
  EXPECT_EQ(n.NodeName, "a\xEF\xBF\xBDz");
  EXPECT_EQ(s.root.GetNodeByParentIdAndNodeId(0, 1)->NodeName, "a\xEF\xBF\xBDz");
  // The prefix goes through the same replacement as the stored name; a raw FF byte would match
  // nothing.
  EXPECT_EQ(Ids(s.root.GetNodesByName("a\xFF")), IdList{1});
}

TEST_P(DataTree, ARecordOfAnotherVersionReadsWithoutNameAndContent) {
  TreeDb db(GetParam());
  TreeSession s(db);
  Add(s.root, "x", B("c"));
  // Writes straight into the node table, past the tree, to plant records the tree itself would not
  // write.
  std::shared_ptr<ITextTable> nodes =
      s.tran->WriteTable("tree")->InsertTable(Bytes{F::KeyNodeTable}, 0);
  // The version byte is 2 instead of 1, so the bytes after it aren't read as a reference and a
  // name.
  nodes->Insert(KeyOf(0, 1), Hex("02 00 00 00 00 00 00 00 01"));
  DataAsTree n = *s.root.GetNodeByParentIdAndNodeId(0, 1);
  EXPECT_EQ(n.NodeName, "");
  EXPECT_FALSE(n.ContentRef);
  // Version 1 again, but with one byte after it where the reference and the name length need 17:
  // too short to read, so it throws instead of giving an empty node.
  nodes->Insert(KeyOf(0, 1), Hex("01 00"));
  EXPECT_THROW(s.root.GetNodeByParentIdAndNodeId(0, 1), std::runtime_error);
}

}  // namespace
