/*
 * Runs every vector operation on a Vectors object built for that one call, so nothing passes from
 * one operation to the next except through the table. Insert and remove do their work before they
 * return. The two table reads return a sequence instead: its outer function builds the Vectors,
 * and the inner pull function then keeps the position between items.
 */
#include "VectorLayer/VectorsOperations.h"

#include "VectorLayer/Clustering.h"

namespace quarnel::VectorLayer {

void VectorsInsert(IVectorTable& table, int32_t configuredDense, VectorRandom& random,
                   std::span<const VectorPair> vectors, bool /*deferredIndexing*/) {
  Vectors(table, configuredDense).AddVectors(vectors, random);
}

LazySequence<std::pair<int64_t, std::vector<double>>> VectorsGetByExternalDocumentIDs(
    std::shared_ptr<IVectorTable> table, std::vector<Bytes> externalDocumentIDs) {
  using Item = std::pair<int64_t, std::vector<double>>;
  return LazySequence<Item>([table, ids = std::move(externalDocumentIDs)] {
    auto vectors = std::make_shared<Vectors>(*table);
    auto next = std::make_shared<size_t>(0);
    return LazySequence<Item>::Pull([table, ids, vectors, next]() -> std::optional<Item> {
      // The position moves on before the result is tested, so an id without a leaf is passed over
      // and not looked up again. For ids a, b, c where b has no leaf, two pulls give a and c and
      // the third ends the sequence.
      while (*next < ids.size())
        if (auto found = vectors->GetVectorByExternalId(ids[(*next)++])) return found;
      return std::nullopt;
    });
  });
}

void VectorsRemove(IVectorTable& table, std::span<const Bytes> externalDocumentIDs,
                   bool /*activate*/) {
  Vectors(table).RemoveByExternalId(externalDocumentIDs);
}

std::map<int32_t, std::vector<int32_t>> VectorsClusteringKMeans(
    const std::vector<std::vector<double>>& clusterPrototypes,
    const std::vector<std::vector<double>>& itemsToBeClustered) {
  return Clustering::KMeansCluster(clusterPrototypes, itemsToBeClustered);
}

LazySequence<Bytes> VectorsSearchSimilar(std::shared_ptr<IVectorTable> table,
                                         std::vector<double> vectorQuery, int32_t maxReturnQuantity,
                                         std::optional<std::set<Bytes>> excludingDocuments) {
  // Done before the capture, so the cursor gets a positive limit: 0 and -5 become 100, while 1
  // stays 1.
  if (maxReturnQuantity <= 0) maxReturnQuantity = 100;
  return LazySequence<Bytes>([table, query = std::move(vectorQuery), maxReturnQuantity,
                              excluding = std::move(excludingDocuments)] {
    auto vectors = std::make_shared<Vectors>(*table);
    auto cursor = std::make_shared<Vectors::SimilarCursor>(
        vectors->GetSimilar(query, maxReturnQuantity, excluding));
    // The cursor holds only a reference to its Vectors, so the function must own `vectors` as well
    // as `cursor`.
    return LazySequence<Bytes>::Pull([table, vectors, cursor]() -> std::optional<Bytes> {
      std::shared_ptr<Node> leaf = cursor->Next();
      if (!leaf) return std::nullopt;
      // A leaf without an external id gives empty bytes, because returning none would end the
      // sequence early.
      return leaf->ExternalId.value_or(Bytes{});
    });
  });
}

void VectorsDoIndexing(IVectorTable& /*table*/, std::span<const int32_t> /*internalIDs*/) {}

}  // namespace quarnel::VectorLayer
