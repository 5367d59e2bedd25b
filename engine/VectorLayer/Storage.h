// The vector index's records inside the caller's transaction, for one operation.
//
// Reads each node at most once per operation (CachedNodes) and writes nothing until
// SaveNodes, which writes every changed node once, in ascending id, vectors apart from
// their nodes (VectorRecords.h). Removals of records are queued and run at the start of
// the next save or at FlushRemovals, so an insert that fails half-way has written nothing.
//
// Also keeps the bookkeeping of one restructuring step: the nodes registered as changed
// during the step, in the order first registered, and each one's child count when the
// step first touched it (0 for nodes made in the step).
//
// Throws std::runtime_error for damaged records; transaction errors pass through.
// One thread; made fresh for every operation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VectorLayer/IVectorTable.h"
#include "VectorLayer/Node.h"
#include "VectorLayer/VectorStat.h"
#include "quarnel/Bytes.h"

namespace quarnel::VectorLayer {

class Storage {
 public:
  // Reads the header at once (missing: {-1, -1, -1}, not changed).
  explicit Storage(IVectorTable& table);

  VectorStat& GetVectorStat() { return VStat; }
  // Increments VStat.Id, marks the header changed and returns the new id.
  int64_t GetNewId();
  // A new node with a new id, registered as made in the current step (not as changed).
  std::shared_ptr<Node> MakeNode(Node::eType type);

  // The loaded entry node; else the one the header names; else, for an insert, a new
  // leaf-holding root; else a fresh empty centroid that is stored nowhere.
  std::shared_ptr<Node> GetEntryNode(bool forInsert);
  void SetEntryNode(const std::shared_ptr<Node>& node);
  bool HasEntryNode() const { return EntryNode != nullptr; }

  // None when the node record is absent or the node was removed (a removed leaf).
  std::shared_ptr<Node> GetNodeById(int64_t id);
  // The leaf its external-id record names (or that this operation made), or none.
  std::shared_ptr<Node> GetNodeByExternalId(ByteSpan externalId);
  // Records a leaf made in this operation under its external id until the save.
  void RegisterExternalId(const Node& leaf);

  void RegisterChanged(const std::shared_ptr<Node>& node);

  // Takes the node out of both maps and queues the removal of its node, external-id and
  // stored-vector records. Its parent keeps listing it.
  void RemoveNode(int64_t id);
  void RemoveNodeByExternalId(ByteSpan externalId);
  void FlushRemovals();

  void SaveNodes();

  // ---- one restructuring step ----
  // The changed centroids of this step not yet looked at, in the order first registered.
  std::vector<std::shared_ptr<Node>> StepCentroidsToExamine() const;
  // The child count of `node` when the current step first touched it.
  size_t StepChildCountBefore(const Node& node) const;
  // Forgets the step's bookkeeping and clears the Restructed marks it set.
  void EndStep();

 private:
  void NoteInStep(const Node& node, size_t childCountBefore);
  void WriteNode(Node& node);

  IVectorTable& tran;
  VectorStat VStat;
  std::shared_ptr<Node> EntryNode;
  bool EntryNodeChanged = false;
  // Changed since the last save.
  std::unordered_map<int64_t, std::shared_ptr<Node>> ChangedNodes;
  std::unordered_map<int64_t, std::shared_ptr<Node>> CachedNodes;
  std::map<Bytes, int64_t> pendingExternalIds_;
  std::vector<Bytes> pendingRemovals_;
  // Removed in this operation: their records may still stand until the removals run.
  std::unordered_set<int64_t> removedIds_;

  std::vector<int64_t> stepOrder_;
  std::unordered_set<int64_t> stepRegistered_;
  std::unordered_map<int64_t, size_t> stepBefore_;
};

}  // namespace quarnel::VectorLayer
