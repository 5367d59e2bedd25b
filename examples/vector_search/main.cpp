// The vector index through the public interface only: store unit vectors under external
// ids in one transaction, search the most similar ones and read a vector back by its id.
// Usage: quarnel_example_vector_search [folder]   (default: ./example-vectors-db)
#include <quarnel/Quarnel.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<double> Unit(std::vector<double> v) {
  double norm = 0;
  for (double x : v) norm += x * x;
  for (double& x : v) x /= std::sqrt(norm);
  return v;
}

quarnel::Bytes Id(const std::string& name) { return quarnel::Bytes(name.begin(), name.end()); }

std::string Name(const quarnel::Bytes& id) { return std::string(id.begin(), id.end()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "example-vectors-db";
  try {
    quarnel::QuarnelConfiguration config;
    config.QuarnelDataFolderName = folder;
    config.VectorLayerConfig.Dense = 100;  // a centroid splits past 100 children
    quarnel::QuarnelEngine engine(config);

    quarnel::Transaction tx = engine.GetTransaction();
    tx.VectorsInsert("fruit", {{Id("apple"), Unit({0.9, 0.1, 0.0})},
                               {Id("pear"), Unit({0.8, 0.3, 0.1})},
                               {Id("lemon"), Unit({0.1, 0.9, 0.2})}});
    tx.Commit();

    std::cout << "nearest to a red fruit:";
    for (const quarnel::Bytes& id : tx.VectorsSearchSimilar("fruit", Unit({1.0, 0.0, 0.0}), 2))
      std::cout << " " << Name(id);
    std::cout << "\n";
    for (const auto& [nodeId, vector] : tx.VectorsGetByExternalDocumentIDs("fruit", {Id("lemon")}))
      std::cout << "lemon is node " << nodeId << " of " << vector.size() << " dimensions\n";
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
