// Random adds (single and batched, some batches refused part-way), renames, placements of
// existing ids under other parents (cycles included), removes, reads, commits and
// rollbacks against a map of (parent, id) -> node and a name multimap. After every step
// the stored name index and last id equal the model; reads equal the model's answers.
#include <gtest/gtest.h>

#include <random>

#include "DataStructures/DataAsTree.h"
#include "support/engine/DataTreeFixture.h"
#include "support/engine/Seeds.h"

namespace F = quarnel::DataTreeFormat;
using namespace quarnel;
using namespace quarnel::test;

namespace {

using Key = std::pair<int64_t, int64_t>;  // (parent, id)

struct MNode {
  std::string name;
  NBytes content;
};

struct Model {
  std::map<Key, MNode> nodes;
  std::map<Bytes, std::vector<Key>> names;  // lower-cased name -> keys, in indexing order
  int64_t lastId = 0;

  // Drops the whole entry with its last key. The stored index does the same, and CheckStored
  // compares the two maps whole, so an empty list left here would count as a difference.
  void Unindex(const std::string& name, Key k) {
    auto it = names.find(F::NameIndexKey(name));
    if (it == names.end()) return;
    std::erase(it->second, k);
    if (it->second.empty()) names.erase(it);
  }
  // Writes a record as the tree should. A name that differs only in letter case keeps its place in
  // the index ("Ab" to "ab"); another name takes the key out of the old entry and appends it to
  // the end of the new one.
  void Put(Key k, const std::string& name, NBytes content) {
    auto it = nodes.find(k);
    if (it == nodes.end()) {
      names[F::NameIndexKey(name)].push_back(k);
    } else if (F::NameIndexKey(it->second.name) != F::NameIndexKey(name)) {
      Unindex(it->second.name, k);
      names[F::NameIndexKey(name)].push_back(k);
    }
    // Content is replaced even by none: a node written back without content loses what it had.
    nodes[k] = {name, std::move(content)};
  }
  void Remove(Key k) {
    auto it = nodes.find(k);
    if (it == nodes.end()) return;
    Unindex(it->second.name, k);
    nodes.erase(it);
  }
  // Keys sort by parent, then id, so the children of one parent are a contiguous run, in id order.
  std::vector<Key> Children(int64_t parent) const {
    std::vector<Key> out;
    for (auto it = nodes.lower_bound({parent, INT64_MIN});
         it != nodes.end() && it->first.first == parent; ++it)
      out.push_back(it->first);
    return out;
  }
  // Depth first with a stack of its own, each parent before its children. Seeding the set with the
  // start ends cycles: with 1 -> 2 -> 3 -> 1, a walk from 2 gives 3 and 1, and stops on meeting 2
  // again.
  std::vector<Key> Descendants(int64_t from) const {
    std::vector<Key> out;
    std::set<int64_t> produced{from};
    std::vector<std::pair<std::vector<Key>, size_t>> stack{{Children(from), 0}};
    while (!stack.empty()) {
      auto& [kids, at] = stack.back();
      if (at == kids.size()) {
        stack.pop_back();
        continue;
      }
      // Copied, because emplace_back below may move the stack's elements and leave kids and at
      // dangling.
      const Key k = kids[at++];
      // An id met before is neither produced nor descended into, so an id under two parents
      // appears once, where the walk reaches it first.
      if (!produced.insert(k.second).second) continue;
      out.push_back(k);
      stack.emplace_back(Children(k.second), 0);
    }
    return out;
  }
  // The map is sorted, so names with the prefix lie together and the first one without it ends the
  // scan. Keys of one name come in indexing order, and an empty prefix matches every name.
  std::vector<Key> ByName(std::string_view prefix) const {
    const Bytes p = F::NameIndexKey(prefix);
    std::vector<Key> out;
    for (auto it = names.lower_bound(p); it != names.end(); ++it) {
      if (it->first.size() < p.size() || !std::equal(p.begin(), p.end(), it->first.begin())) break;
      for (const Key& k : it->second)
        if (nodes.count(k)) out.push_back(k);
    }
    return out;
  }
};

// Few names, several equal but for letter case, so that index entries often hold more than one
// key. The split literals keep the hex digits a and B from being read as part of the escape before
// them.
const char* const kNames[] = {"Ab",
                              "ab",
                              "abc",
                              "ABD",
                              "b",
                              "\xC3\x89"
                              "a",
                              "\xC3\xA9"
                              "B",
                              "x",
                              "Zz"};

class TreeRun {
 public:
  TreeRun(uint64_t seed, TreeStore store) : rng_(seed), db_(store) {
    session_ = std::make_unique<TreeSession>(db_);
  }

  // Of 100 steps about 22 add one node, 10 add a batch, 18 rename, 6 place, 12 remove, 27 read, 3
  // commit and 2 roll back.
  void Step() {
    const int op = Pick(100);
    if (op < 22)
      AddOne();
    else if (op < 32)
      AddBatch();
    else if (op < 50)
      Rename();
    else if (op < 56)
      Place();
    else if (op < 68)
      RemoveOne();
    else if (op < 95)
      Read();
    else if (op < 98)
      Commit();
    else
      Rollback();
    CheckStored();
  }

  // Reads back each node the model knows, the whole walk from the root and the whole name index.
  void CheckAll() {
    for (const auto& [k, n] : model_.nodes) CheckNode(k);
    EXPECT_EQ(Keys(Root().ReadOutAllChildrenNodesFromCurrentRecursively()), model_.Descendants(0));
    EXPECT_EQ(Keys(Root().GetNodesByName("")), model_.ByName(""));
  }

 private:
  DataAsTree& Root() { return session_->root; }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string Name() {
    std::string n = kNames[Pick(std::size(kNames))];
    if (Chance(50)) n += std::to_string(Pick(3));
    return n;
  }
  // A quarter none, a quarter empty, the rest 1 to 40 random bytes: none and empty must stay
  // distinct through the store.
  NBytes Content() {
    const int c = Pick(4);
    if (c == 0) return std::nullopt;
    if (c == 1) return Bytes{};
    Bytes b(Pick(40) + 1);
    for (auto& x : b) x = static_cast<uint8_t>(Pick(256));
    return b;
  }
  // A key of the model, or none when it is empty.
  std::optional<Key> AnyKey() {
    if (model_.nodes.empty()) return std::nullopt;
    auto it = model_.nodes.begin();
    std::advance(it, Pick(static_cast<int>(model_.nodes.size())));
    return it->first;
  }
  // The object to call AddNode on: the root or a node read from the tree.
  DataAsTree Parent() {
    auto k = AnyKey();
    if (!k || Chance(30)) return Root();
    auto n = Root().GetNodeByParentIdAndNodeId(k->first, k->second);
    EXPECT_TRUE(n);
    return *n;
  }

  void AddOne() {
    DataAsTree parent = Parent();
    DataAsTree n(Name(), Content());
    parent.AddNode(n);
    // The check itself advances the model's last id; gtest evaluates the argument once.
    ASSERT_EQ(n.NodeId, ++model_.lastId);
    ASSERT_EQ(n.ParentNodeId, parent.NodeId);
    model_.Put({n.ParentNodeId, n.NodeId}, n.NodeName, n.NodeContent);
  }

  void AddBatch() {
    DataAsTree parent = Parent();
    std::vector<DataAsTree> batch;
    const int count = Pick(8) + 1;
    const int refuseAt = Chance(20) ? Pick(count) : -1;
    for (int i = 0; i < count; ++i) {
      batch.emplace_back(Name(), Content());
      if (i == refuseAt) {
        // The elements before it issue at most 7 ids, so an id 100 above the last is still unknown
        // when its turn comes.
        batch.back().NodeId = model_.lastId + 100;
        batch.back().ParentNodeId = parent.NodeId;
      }
    }
    if (refuseAt >= 0)
      EXPECT_THROW(parent.AddNodes(batch), std::runtime_error);
    else
      parent.AddNodes(batch);
    // With 5 elements and the third refused (refuseAt 2), the first two stay written and keep
    // their ids, and the last id grows by 2.
    const int written = refuseAt >= 0 ? refuseAt : count;
    for (int i = 0; i < written; ++i) {
      ASSERT_EQ(batch[i].NodeId, ++model_.lastId);
      model_.Put({parent.NodeId, batch[i].NodeId}, batch[i].NodeName, batch[i].NodeContent);
    }
  }

  void Rename() {
    auto k = AnyKey();
    if (!k) return;
    DataAsTree n = *Root().GetNodeByParentIdAndNodeId(k->first, k->second);
    if (Chance(30)) {
      // Under the default C locale toupper changes ASCII letters only, so the bytes of é stay
      // whole.
      for (char& c : n.NodeName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      n.NodeName = Name();
    }
    // A node that was read has no NodeContent, so half of the renames also drop the stored
    // content.
    n.NodeContent = Chance(50) ? Content() : std::nullopt;
    Root().AddNode(n);
    model_.Put(*k, n.NodeName, n.NodeContent);
  }

  // An existing id written under another parent: a new record, perhaps a cycle. Ids above
  // the last one are refused and change nothing.
  void Place() {
    auto k = AnyKey();
    auto p = AnyKey();
    if (!k || !p) return;
    DataAsTree n(Name(), Content());
    n.NodeId = k->second;
    n.ParentNodeId = Chance(20) ? 0 : p->second;
    if (Chance(10)) n.NodeId = model_.lastId + 1;
    // A node under its own id is a refusal of another kind, so such a draw is skipped.
    if (n.NodeId == n.ParentNodeId) return;
    if (n.NodeId > model_.lastId) {
      EXPECT_THROW(Root().AddNode(n), std::runtime_error);
      return;
    }
    Root().AddNode(n);
    model_.Put({n.ParentNodeId, n.NodeId}, n.NodeName, n.NodeContent);
  }

  void RemoveOne() {
    Key k{Pick(5), Pick(static_cast<int>(model_.lastId) + 2)};
    // The other draws mostly name a record that doesn't exist; removing that must change nothing.
    if (auto any = AnyKey(); any && Chance(80)) k = *any;
    Root().RemoveNode(k.first, k.second);
    model_.Remove(k);
  }

  void Read() {
    switch (Pick(4)) {
      case 0: {
        Key k{Pick(4), Pick(static_cast<int>(model_.lastId) + 2)};
        if (auto any = AnyKey(); any && Chance(70)) k = *any;
        CheckNode(k);
        break;
      }
      case 1: {
        // Any issued id will do, also one whose own record was removed: its children can still be
        // read.
        const int64_t parent = Pick(static_cast<int>(model_.lastId) + 1);
        EXPECT_EQ(Keys(Root().GetFirstLevelChildrenNodesByParentId(parent)),
                  model_.Children(parent));
        break;
      }
      case 2: {
        // The cut counts bytes, 0 to 3 of them, so it may fall inside a two-byte letter.
        std::string prefix = Name().substr(0, Pick(4));
        if (Chance(50))
          for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(Keys(Root().GetNodesByName(prefix)), model_.ByName(prefix)) << prefix;
        break;
      }
      default: {
        const int64_t from = Chance(30) ? 0 : Pick(static_cast<int>(model_.lastId) + 1);
        // Only the id is set: the walk needs no record of the node it starts from.
        DataAsTree at;
        at.NodeId = from;
        EXPECT_EQ(Keys(Root().ReadOutNodes(at)), model_.Descendants(from)) << from;
      }
    }
  }

  void CheckNode(Key k) {
    auto n = Root().GetNodeByParentIdAndNodeId(k.first, k.second);
    auto m = model_.nodes.find(k);
    ASSERT_EQ(n.has_value(), m != model_.nodes.end());
    if (!n) return;
    EXPECT_EQ(n->NodeName, m->second.name);
    EXPECT_EQ(n->GetContent(), m->second.content);
  }

  void Commit() {
    session_->tran->Commit();
    committed_ = model_;
    // One transaction per thread: the old one goes first.
    session_.reset();
    // Now and then the store closes and opens: the commit reads back the same.
    if (Pick(8) == 0) db_.Restart();
    session_ = std::make_unique<TreeSession>(db_);
  }
  void Rollback() {
    session_->tran->Rollback();
    // The last id goes back as well, so ids issued since the commit are issued again.
    model_ = committed_;
    session_.reset();
    session_ = std::make_unique<TreeSession>(db_);
  }

  // The stored name index and last-id record, entry for entry.
  void CheckStored() {
    const MemTable* names = NameIndex(db_);
    std::map<Bytes, std::vector<Key>> stored;
    // Before the first write there is no index table, which must match an empty model.
    if (names)
      for (const auto& [key, value] : names->rows)
        for (const auto& nk : F::SplitNameEntry(value))
          stored[key].emplace_back(F::ParentIdOf(nk), F::NodeIdOf(nk));
    // Compares the order of the keys within a name too, not just which keys are there.
    ASSERT_EQ(stored, model_.names);
    int64_t lastId = 0;
    if (const MemTable* user = UserTable(db_)) {
      if (auto it = user->rows.find(Bytes{F::KeyLastId}); it != user->rows.end())
        lastId = F::ReadLong(it->second);
    }
    ASSERT_EQ(lastId, model_.lastId);
  }

  std::mt19937_64 rng_;
  TreeDb db_;
  // Declared after db_, so it is destroyed before the store it works on.
  std::unique_ptr<TreeSession> session_;
  // committed_ starts empty: a rollback before the first commit returns to an empty tree.
  Model model_, committed_;
};

class DataTreeModel : public ::testing::TestWithParam<TreeStore> {};
INSTANTIATE_TEST_SUITE_P(Stores, DataTreeModel,
                         ::testing::Values(TreeStore::Memory, TreeStore::Engine), StoreName);

TEST_P(DataTreeModel, RandomOperationsMatchTheModel) {
  // The engine's runs are the slower ones (files, under the sanitizer): one seed per run.
  for (uint64_t seed : Seeds(GetParam() == TreeStore::Memory ? 4 : 1)) {
    PrintSeed("DataTreeModel", seed);
    SCOPED_TRACE(seed);
    TreeRun run(seed, GetParam());
    for (int step = 0; step < 1500; ++step) {
      run.Step();
      // An ASSERT leaves only the function it stands in, so the run has to be stopped here.
      if (::testing::Test::HasFatalFailure()) return;
      if (step % 100 == 99) run.CheckAll();
    }
    run.CheckAll();
  }
}

}  // namespace
