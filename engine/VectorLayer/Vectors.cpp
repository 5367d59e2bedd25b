/*
 * Keeps vectors as leaves of a tree of centroids, adding, searching and removing them through
 * Storage. An insert checks the whole batch, then for each vector drops the older leaf, walks down
 * to the closest leaf-holding centroid, adds the new leaf and splits centroids that grew too full;
 * one save at the end writes the result. A search walks the tree depth first with its own stack
 * and yields one leaf per call to Next. Removal leaves ids behind in parents, so walks accept
 * children that no longer load.
 */
#include "VectorLayer/Vectors.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "VectorLayer/Clustering.h"
#include "VectorLayer/RecordReader.h"

namespace quarnel::VectorLayer {

namespace {

void RequireFinite(std::span<const double> v, const char* what) {
  for (double x : v)
    if (!std::isfinite(x))
      throw std::invalid_argument(std::string(what) + " holds a value that is not finite");
}

// An expected length of none, as for an index without vectors, accepts any length.
void RequireLength(size_t length, std::optional<size_t> expected, const char* what) {
  if (expected && length != *expected)
    throw std::invalid_argument(std::string(what) + " has " + std::to_string(length) +
                                " elements, the index holds vectors of " +
                                std::to_string(*expected));
}

}  // namespace

Vectors::Vectors(IVectorTable& tran, int32_t configuredDense)
    : dense_(std::clamp(configuredDense, MinDense, MaxDense)), storage_(tran) {}

std::optional<size_t> Vectors::StoredDimension() {
  std::shared_ptr<Node> node = storage_.GetEntryNode(false);
  // The first root and every root made by a split carry no vector; their first live child
  // does. Centroids below the root always carry one, so this looks at most two levels down.
  std::unordered_set<int64_t> seen;
  while (node && !node->Vector) {
    if (!seen.insert(node->Id).second) RecordReader::Damaged("the tree holds a cycle");
    std::shared_ptr<Node> child;
    for (int64_t id : node->ChildNodes)
      if ((child = storage_.GetNodeById(id))) break;
    node = child;
  }
  if (!node) return std::nullopt;
  return node->Vector->size();
}

void Vectors::ValidateInsert(std::span<const VectorPair> vectors) {
  std::optional<size_t> dimension = StoredDimension();
  for (const auto& [externalId, vector] : vectors) {
    if (vector.empty()) throw std::invalid_argument("Vectors.AddVectors: a vector is empty");
    RequireFinite(vector, "Vectors.AddVectors: a vector");
    RequireLength(vector.size(), dimension, "Vectors.AddVectors: a vector");
    // In an empty index the first vector of the batch sets the length for the rest.
    if (!dimension) dimension = vector.size();
  }
}

void Vectors::AddVectors(std::span<const VectorPair> vectors, VectorRandom& random) {
  if (vectors.empty()) return;
  // Checked before anything changes, so a bad vector in the middle of a batch leaves the index as
  // it was.
  ValidateInsert(vectors);
  for (const auto& [externalId, vector] : vectors) {
    // One leaf per external id: the older leaf goes as a removal would take it.
    storage_.RemoveNodeByExternalId(externalId);
    // Fetched for each vector, because a split in the previous round may have put a new root on
    // top.
    AddVectorInternal(storage_.GetEntryNode(true), externalId, vector);
    // Restructure as soon as a centroid passes Dense, so a large batch never clusters
    // more than a few times Dense children at once.
    RestructGraph(random);
    storage_.EndStep();
  }
  storage_.SaveNodes();
}

std::shared_ptr<Node> Vectors::AddVectorInternal(const std::shared_ptr<Node>& entryNode,
                                                 const Bytes& externalId,
                                                 const std::vector<double>& vector) {
  std::shared_ptr<Node> node = entryNode;
  std::unordered_set<int64_t> seen;
  while (!node->HoldsVectors) {
    if (!seen.insert(node->Id).second) RecordReader::Damaged("the tree holds a cycle");
    std::shared_ptr<Node> best = node->GetClosestNode(vector, storage_).best;
    if (!best) RecordReader::Damaged("a centroid has no live child");
    node = std::move(best);
  }
  if (node->NodeType != Node::eType::Centroid)
    RecordReader::Damaged("a leaf is listed as a centroid");
  std::shared_ptr<Node> leaf = storage_.MakeNode(Node::eType::Vector);
  leaf->Vector = vector;
  leaf->ExternalId = externalId;
  node->AddNode(leaf, storage_);
  // Lets a repeat of the same external id later in the batch find this leaf and replace it before
  // the save.
  storage_.RegisterExternalId(*leaf);
  return leaf;
}

size_t Vectors::Level(size_t childCount) const {
  const size_t dense = static_cast<size_t>(dense_);
  // With dense = 100: 100 children give 0, 101 to 200 give 1, 201 gives 2. So growing from 100 to
  // 101 triggers Split, from 101 to 150 does not.
  return childCount <= dense ? 0 : (childCount - 1) / dense;
}

void Vectors::RestructGraph(VectorRandom& random) {
  // A split can add centroids and enlarge the parent, so the list is taken again until nothing is
  // left to examine.
  for (;;) {
    std::vector<std::shared_ptr<Node>> snapshot = storage_.StepCentroidsToExamine();
    if (snapshot.empty()) return;
    for (const std::shared_ptr<Node>& n : snapshot) {
      // A centroid is split when this step carried its child count past Dense, 2 Dense,
      // ...: a node whose children could not be parted is not clustered again for every
      // insert under it, only after it has grown by another Dense.
      if (Level(n->ChildNodes.size()) > Level(storage_.StepChildCountBefore(*n))) Split(*n, random);
      n->Restructed = true;
    }
  }
}

void Vectors::Split(Node& n, VectorRandom& random) {
  // The live children, once: their count, the k-means input and the member mapping all
  // come from this one list. Removed leaves still listed are dropped from the node.
  std::vector<std::shared_ptr<Node>> live;
  live.reserve(n.ChildNodes.size());
  for (int64_t id : n.ChildNodes) {
    std::shared_ptr<Node> child = storage_.GetNodeById(id);
    if (!child) continue;
    if (!child->Vector) RecordReader::Damaged("a child node has no vector");
    live.push_back(std::move(child));
  }
  if (live.size() < n.ChildNodes.size()) {
    n.ChildNodes.clear();
    for (const auto& child : live) n.ChildNodes.push_back(child->Id);
  }
  if (live.size() <= static_cast<size_t>(dense_)) return;

  // Rounded up: 101 live children with dense 100 give k = 2, 250 give 3.
  const int32_t k =
      static_cast<int32_t>(std::ceil(static_cast<float>(live.size()) / static_cast<float>(dense_)));
  std::vector<VectorView> items;
  items.reserve(live.size());
  for (const auto& child : live) items.emplace_back(*child->Vector);
  std::map<int32_t, Clustering::Cluster> clusters = Clustering::KMeansCluster(items, k, random);
  const auto nonEmpty = std::count_if(clusters.begin(), clusters.end(),
                                      [](const auto& c) { return !c.second.positions.empty(); });
  // Identical children make one cluster: the node stays as it is, and no new root is made.
  if (nonEmpty < 2) return;

  std::shared_ptr<Node> parent = n.GetParentNode(storage_);
  // A node without a parent gets a new root above it, and the tree grows by one level. The root
  // starts with n as its child; the new siblings join below.
  if (!parent) {
    parent = storage_.MakeNode(Node::eType::Centroid);
    parent->HoldsVectors = false;
    parent->ChildNodes = {n.Id};
    storage_.SetEntryNode(parent);
    storage_.RegisterChanged(parent);
  }
  bool first = true;
  // The first non-empty cluster stays in n, whose id the parent already lists, so its members keep
  // their ParentNodeId. Each further non-empty cluster gets a new centroid. Positions index live,
  // not ChildNodes, so clearing that list loses nothing.
  for (auto& [index, cluster] : clusters) {
    if (cluster.positions.empty()) continue;
    if (first) {
      first = false;
      n.Vector = std::move(cluster.centroid);
      // Makes WriteNode store the new centroid; with the flag left set, the old vector would
      // remain in the table.
      n.VectorStored = false;
      n.ParentNodeId = parent->Id;
      n.ChildNodes.clear();
      for (int32_t p : cluster.positions) n.ChildNodes.push_back(live[static_cast<size_t>(p)]->Id);
      continue;
    }
    std::shared_ptr<Node> c = storage_.MakeNode(Node::eType::Centroid);
    c->Vector = std::move(cluster.centroid);
    c->HoldsVectors = true;
    c->ParentNodeId = parent->Id;
    // Registered before the push, so the count noted for the step is the one before growth.
    storage_.RegisterChanged(parent);
    parent->ChildNodes.push_back(c->Id);
    // The parent may have been examined already in this step; clearing the mark has its new size
    // tested again.
    parent->Restructed = false;
    for (int32_t p : cluster.positions) {
      const std::shared_ptr<Node>& member = live[static_cast<size_t>(p)];
      member->ParentNodeId = c->Id;
      storage_.RegisterChanged(member);
      c->ChildNodes.push_back(member->Id);
    }
    // When n held centroids, its new sibling does too; the first member's type tells which, and
    // the insert walk relies on this flag.
    if (live[static_cast<size_t>(cluster.positions.front())]->NodeType == Node::eType::Centroid)
      c->HoldsVectors = false;
    storage_.RegisterChanged(c);
  }
}

// ---- search ----

Vectors::SimilarCursor Vectors::GetSimilar(std::vector<double> queryVector, int32_t maxReturn,
                                           std::optional<std::set<Bytes>> excludingDocuments) {
  return SimilarCursor(*this, std::move(queryVector), maxReturn, std::move(excludingDocuments));
}

Vectors::SimilarCursor::SimilarCursor(Vectors& owner, std::vector<double> queryVector,
                                      int32_t maxReturn,
                                      std::optional<std::set<Bytes>> excludingDocuments)
    : owner_(owner),
      query_(std::move(queryVector)),
      MaxReturn(maxReturn),
      ExcludingDocuments(std::move(excludingDocuments)) {}

void Vectors::SimilarCursor::Enter(const std::shared_ptr<Node>& node) {
  // The path is tested before the visited set: a node on the current path is also visited, so in
  // the other order a cycle would pass as a second listing.
  if (!onPath_.insert(node->Id).second) RecordReader::Damaged("the tree holds a cycle");
  if (!visited_.insert(node->Id).second) {
    onPath_.erase(node->Id);
    return;  // listed under two centroids: walked once
  }
  Frame f{node->Id, node->HoldsVectors, node->GetClosestNode(query_, owner_.storage_).ordered};
  stack_.push_back(std::move(f));
}

std::shared_ptr<Node> Vectors::SimilarCursor::Next() {
  if (Returned >= MaxReturn) return nullptr;
  // The query is checked here, on the first call, not when the cursor is made.
  if (!started_) {
    started_ = true;
    RequireFinite(query_, "Vectors.GetSimilar: the query");
    std::shared_ptr<Node> entry = owner_.storage_.GetEntryNode(false);
    RequireLength(query_.size(), owner_.StoredDimension(), "Vectors.GetSimilar: the query");
    Enter(entry);
  }
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.next == f.children.size()) {
      onPath_.erase(f.nodeId);
      stack_.pop_back();
      continue;
    }
    std::shared_ptr<Node> child = f.children[f.next++].node;
    if (!f.holdsVectors) {
      // f is not used after Enter, which pushes onto the stack that f refers into.
      Enter(child);
      continue;
    }
    if (child->NodeType != Node::eType::Vector)
      RecordReader::Damaged("a centroid is listed as a leaf");
    if (!visited_.insert(child->Id).second) continue;
    // Excluded leaves are skipped before counting, so they do not use up MaxReturn.
    if (ExcludingDocuments && child->ExternalId && ExcludingDocuments->contains(*child->ExternalId))
      continue;
    ++Returned;
    return child;
  }
  return nullptr;
}

// ---- reads by id and removal ----

std::optional<std::pair<int64_t, std::vector<double>>> Vectors::GetVectorByExternalId(
    ByteSpan externalId) {
  std::shared_ptr<Node> node = storage_.GetNodeByExternalId(externalId);
  if (!node) return std::nullopt;
  if (!node->Vector) RecordReader::Damaged("a leaf has no vector");
  return std::make_pair(node->Id, *node->Vector);
}

void Vectors::RemoveByExternalId(std::span<const Bytes> externalIDs) {
  for (const Bytes& id : externalIDs) storage_.RemoveNodeByExternalId(id);
  // No tree node is rewritten: parents go on listing the removed ids until a split drops them.
  storage_.FlushRemovals();
}

}  // namespace quarnel::VectorLayer
