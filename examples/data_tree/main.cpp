// A tree of named nodes with contents in one user table, through the public interface only:
// nodes added under the root and under other nodes, a batch, reads by name prefix and depth
// first, a rename, a removal, and what a rollback leaves.
// Usage: quarnel_example_data_tree [folder]   (default: ./example-tree-db)
#include <quarnel/Quarnel.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

quarnel::Bytes Text(const std::string& s) { return quarnel::Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "example-tree-db";
  try {
    quarnel::QuarnelEngine engine(folder);
    quarnel::Transaction tx = engine.GetTransaction();
    tx.SynchronizeTables({"notes"});

    quarnel::DataAsTree root("notes", tx);
    quarnel::DataAsTree trips("Trips");
    root.AddNode(trips);  // id 1 under the root (id 0)
    quarnel::DataAsTree rome("Rome", Text("Colosseum at 9, then lunch in Trastevere"));
    trips.AddNode(rome);  // a child of "Trips"
    std::vector<quarnel::DataAsTree> batch{quarnel::DataAsTree("Rotterdam"),
                                           quarnel::DataAsTree("Recipes")};
    root.AddNodes(batch);
    tx.Commit();

    for (const quarnel::DataAsTree& n : root.GetNodesByName("ro")) {  // any letter case
      std::cout << "by name: " << n.NodeName << " (id " << n.NodeId << ", parent "
                << n.ParentNodeId << ")\n";
    }
    if (auto stored = root.GetNodeByParentIdAndNodeId(trips.NodeId, rome.NodeId)) {
      const quarnel::NBytes content = stored->GetContent();
      std::cout << "Rome: " << std::string(content->begin(), content->end()) << "\n";
    }

    rome.NodeName = "Roma";  // written again under its ids: renamed, content replaced
    rome.NodeContent = Text("Colosseo");
    root.AddNode(rome);
    root.RemoveNode(batch[1]);
    for (const quarnel::DataAsTree& n : root.ReadOutAllChildrenNodesFromCurrentRecursively()) {
      std::cout << "tree: " << n.NodeName << "\n";
    }
    tx.Rollback();  // the rename and the removal go; the commit stays
    int count = 0;
    for (const quarnel::DataAsTree& n : root.ReadOutAllChildrenNodesFromCurrentRecursively()) {
      (void)n;
      ++count;
    }
    std::cout << "after rollback: " << count << " nodes\n";
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
