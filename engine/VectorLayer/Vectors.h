// The vector index of one table: vectors under external ids, grouped into a tree of
// centroids that splits by k-means when a centroid passes `Dense` live children, and a
// lazy best-first search by |1 - dot product|.
//
// Made fresh for every operation over the caller's transaction (IVectorTable); keeps no
// state between operations. An insert validates every vector before anything is written,
// replaces the leaf of an external id that has one (one leaf per id), restructures after
// each pair and saves once at the end, so one call of n pairs builds the tree that n calls
// of one pair build with the same random source. Damaged records throw std::runtime_error,
// bad vectors std::invalid_argument; transaction errors pass through. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "VectorLayer/IVectorTable.h"
#include "VectorLayer/Node.h"
#include "VectorLayer/Storage.h"
#include "VectorLayer/VectorRandom.h"
#include "quarnel/Bytes.h"

namespace quarnel::VectorLayer {

using VectorPair = std::pair<Bytes, std::vector<double>>;

class Vectors {
 public:
  static constexpr int32_t MinDense = 50;
  static constexpr int32_t MaxDense = 5000;
  static constexpr int32_t DefaultDense = 1000;

  // `configuredDense` is clamped to [MinDense, MaxDense]. Reads the header.
  Vectors(IVectorTable& tran, int32_t configuredDense = DefaultDense);

  int32_t Dense() const { return dense_; }
  Storage& GetStorage() { return storage_; }

  // Pairs in the given order; a later pair of the same external id replaces the earlier.
  void AddVectors(std::span<const VectorPair> vectors, VectorRandom& random);

  // The search's state: leaves nearest first within each centroid, centroids entered
  // nearest first, at most maxReturn leaves, excluded external ids skipped uncounted.
  class SimilarCursor {
   public:
    SimilarCursor(Vectors& owner, std::vector<double> queryVector, int32_t maxReturn,
                  std::optional<std::set<Bytes>> excludingDocuments);
    // The next leaf, or none at the end.
    std::shared_ptr<Node> Next();

   private:
    struct Frame {
      int64_t nodeId;
      bool holdsVectors;
      std::vector<Node::ChildAtDistance> children;
      size_t next = 0;
    };
    void Enter(const std::shared_ptr<Node>& node);

    Vectors& owner_;
    std::vector<double> query_;
    int32_t MaxReturn;
    int32_t Returned = 0;
    std::optional<std::set<Bytes>> ExcludingDocuments;
    bool started_ = false;
    std::vector<Frame> stack_;
    std::set<int64_t> onPath_;
    std::set<int64_t> visited_;
  };
  SimilarCursor GetSimilar(std::vector<double> queryVector, int32_t maxReturn,
                           std::optional<std::set<Bytes>> excludingDocuments);

  // (node id, vector) of the leaf of an external id; none when it has no leaf.
  std::optional<std::pair<int64_t, std::vector<double>>> GetVectorByExternalId(ByteSpan externalId);

  void RemoveByExternalId(std::span<const Bytes> externalIDs);

  // The length of the stored vectors; none while the index holds no vector.
  std::optional<size_t> StoredDimension();

 private:
  std::shared_ptr<Node> AddVectorInternal(const std::shared_ptr<Node>& entryNode,
                                          const Bytes& externalId,
                                          const std::vector<double>& vector);
  void RestructGraph(VectorRandom& random);
  void Split(Node& n, VectorRandom& random);
  size_t Level(size_t childCount) const;
  void ValidateInsert(std::span<const VectorPair> vectors);

  int32_t dense_;
  Storage storage_;
};

}  // namespace quarnel::VectorLayer
