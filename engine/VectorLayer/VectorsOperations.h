// The vector operations of a transaction, over the seam the transaction offers
// (IVectorTable: the index's one table inside the transaction). Transaction's
// VectorsInsert, VectorsSearchSimilar, ... forward here with an adapter of their table,
// the configured Dense and the transaction's random source.
//
// Each operation builds a fresh Vectors; the lazy ones build it when the caller first
// pulls and keep the table adapter alive while they are enumerated. On the transaction's
// thread only; errors as in Vectors.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "VectorLayer/IVectorTable.h"
#include "VectorLayer/LazySequence.h"
#include "VectorLayer/VectorRandom.h"
#include "VectorLayer/Vectors.h"
#include "quarnel/Bytes.h"

namespace quarnel::VectorLayer {

// Indexes at once; `deferredIndexing` is accepted and ignored.
void VectorsInsert(IVectorTable& table, int32_t configuredDense, VectorRandom& random,
                   std::span<const VectorPair> vectors, bool deferredIndexing);

// (node id, vector) for each external id that has a leaf, in list order.
LazySequence<std::pair<int64_t, std::vector<double>>> VectorsGetByExternalDocumentIDs(
    std::shared_ptr<IVectorTable> table, std::vector<Bytes> externalDocumentIDs);

// `activate` is accepted and ignored.
void VectorsRemove(IVectorTable& table, std::span<const Bytes> externalDocumentIDs, bool activate);

// The prototype-seeded k-means; touches no table.
std::map<int32_t, std::vector<int32_t>> VectorsClusteringKMeans(
    const std::vector<std::vector<double>>& clusterPrototypes,
    const std::vector<std::vector<double>>& itemsToBeClustered);

// External ids of the most similar leaves, as the search hands them out; a
// `maxReturnQuantity` of 0 or less means 100.
LazySequence<Bytes> VectorsSearchSimilar(std::shared_ptr<IVectorTable> table,
                                         std::vector<double> vectorQuery, int32_t maxReturnQuantity,
                                         std::optional<std::set<Bytes>> excludingDocuments);

// Does nothing: vectors are always indexed at insert.
void VectorsDoIndexing(IVectorTable& table, std::span<const int32_t> internalIDs);

}  // namespace quarnel::VectorLayer
