/*
 * Loads and edits the nodes of a vector index through one table, holding edits in memory until a
 * save. A lookup tries changed nodes, then cached ones, then the table, so callers share one
 * object per id and see each other's edits. Changes must be announced through RegisterChanged, or
 * SaveNodes does not write them. Removals are queued as keys and run before the writes. Beside
 * this runs the step record, filled by MakeNode and RegisterChanged, read while centroids are
 * split and reset by EndStep.
 */
#include "VectorLayer/Storage.h"

#include <algorithm>

#include "Utils/Encoding/Compression.h"
#include "VectorLayer/RecordReader.h"
#include "VectorLayer/VectorRecords.h"

namespace quarnel::VectorLayer {

Storage::Storage(IVectorTable& table) : tran(table) {
  NBytes header = tran.Select(VectorRecords::HeaderKey());
  // Without a header the defaults stay: ids of -1, so the first GetNewId returns 0.
  if (!header) return;
  std::optional<VectorStat> stat = VectorStat::PlixoDecode(*header, nullptr);
  if (!stat) RecordReader::Damaged("the header record is empty");
  VStat = *stat;
  VStat.Changed = false;
}

int64_t Storage::GetNewId() {
  VStat.Id += 1;
  VStat.Changed = true;
  return VStat.Id;
}

std::shared_ptr<Node> Storage::MakeNode(Node::eType type) {
  auto n = std::make_shared<Node>();
  n->NodeType = type;
  n->Id = GetNewId();
  // Noted with 0 children, so a new centroid filled past the limit counts as grown in this step.
  NoteInStep(*n, 0);
  return n;
}

std::shared_ptr<Node> Storage::GetEntryNode(bool forInsert) {
  if (EntryNode) return EntryNode;
  if (VStat.EntryNodeId != -1) {
    EntryNode = GetNodeById(VStat.EntryNodeId);
    if (!EntryNode) RecordReader::Damaged("the entry node does not exist");
    return EntryNode;
  }
  if (forInsert) {
    std::shared_ptr<Node> root = MakeNode(Node::eType::Centroid);
    root->HoldsVectors = true;
    SetEntryNode(root);
    RegisterChanged(root);
    return EntryNode;
  }
  // This empty node is not kept in EntryNode, so a later insert still creates a real root.
  return std::make_shared<Node>();
}

void Storage::SetEntryNode(const std::shared_ptr<Node>& node) {
  EntryNode = node;
  EntryNodeChanged = true;
  VStat.EntryNodeId = node->Id;
  VStat.Changed = true;
}

std::shared_ptr<Node> Storage::GetNodeById(int64_t id) {
  if (auto it = ChangedNodes.find(id); it != ChangedNodes.end()) return it->second;
  if (auto it = CachedNodes.find(id); it != CachedNodes.end()) return it->second;
  // The record of a removed node can still be in the table until the queue is flushed; without
  // this test it would be loaded again.
  if (removedIds_.count(id)) return nullptr;
  NBytes record = tran.Select(VectorRecords::NodeKey(id));
  if (!record) return nullptr;
  NBytes plain = Compression::GZip_Decompress(*record);
  std::shared_ptr<Node> node = Node::PlixoDecode(plain, nullptr);
  if (!node) RecordReader::Damaged("a node record is empty");
  if (node->Id != id) RecordReader::Damaged("a node record holds another node's id");
  // WriteNode keeps the vector under its own key; VectorStored tells whether there is one to
  // fetch.
  if (!node->Vector && node->VectorStored) {
    NBytes stored = tran.Select(VectorRecords::StoredVectorKey(id));
    if (!stored) RecordReader::Damaged("a node's stored vector is missing");
    node->Vector = VectorRecords::ReadVectorValue(*stored);
  }
  CachedNodes.emplace(id, node);
  return node;
}

std::shared_ptr<Node> Storage::GetNodeByExternalId(ByteSpan externalId) {
  // A leaf made since the last save has no record yet, so the pending map is asked first.
  if (auto it = pendingExternalIds_.find(Bytes(externalId.begin(), externalId.end()));
      it != pendingExternalIds_.end())
    return GetNodeById(it->second);
  NBytes value = tran.Select(VectorRecords::ExternalIdKey(externalId));
  if (!value) return nullptr;
  return GetNodeById(VectorRecords::ReadNodeIdValue(*value));
}

void Storage::RegisterExternalId(const Node& leaf) {
  if (leaf.ExternalId) pendingExternalIds_[*leaf.ExternalId] = leaf.Id;
}

// Call this before changing ChildNodes: the first call in a step notes the current child count,
// which later decides on a split.
void Storage::RegisterChanged(const std::shared_ptr<Node>& node) {
  ChangedNodes.emplace(node->Id, node);
  if (stepRegistered_.insert(node->Id).second) {
    stepOrder_.push_back(node->Id);
    NoteInStep(*node, node->ChildNodes.size());
  }
}

void Storage::NoteInStep(const Node& node, size_t childCountBefore) {
  // emplace keeps the first count, so the 0 from MakeNode survives a later RegisterChanged.
  stepBefore_.emplace(node.Id, childCountBefore);
}

void Storage::RemoveNode(int64_t id) {
  std::shared_ptr<Node> node = GetNodeById(id);
  if (!node) return;
  ChangedNodes.erase(id);
  CachedNodes.erase(id);
  removedIds_.insert(id);
  if (node->ExternalId) {
    auto it = pendingExternalIds_.find(*node->ExternalId);
    if (it != pendingExternalIds_.end() && it->second == id) pendingExternalIds_.erase(it);
  }
  pendingRemovals_.push_back(VectorRecords::NodeKey(id));
  if (node->ExternalId) pendingRemovals_.push_back(VectorRecords::ExternalIdKey(*node->ExternalId));
  pendingRemovals_.push_back(VectorRecords::StoredVectorKey(id));
}

void Storage::RemoveNodeByExternalId(ByteSpan externalId) {
  if (std::shared_ptr<Node> node = GetNodeByExternalId(externalId)) RemoveNode(node->Id);
}

void Storage::FlushRemovals() {
  for (const Bytes& key : pendingRemovals_) tran.RemoveKey(key);
  pendingRemovals_.clear();
}

void Storage::WriteNode(Node& node) {
  if (node.Vector && !node.VectorStored) {
    tran.Insert(VectorRecords::StoredVectorKey(node.Id), VectorRecords::VectorValue(*node.Vector));
    // Set before the node is encoded below, so the record tells GetNodeById to fetch the vector.
    node.VectorStored = true;
  }
  tran.Insert(VectorRecords::NodeKey(node.Id),
              Compression::GZip_Compress(node.EncodeWithoutVector()));
  if (node.ExternalId)
    tran.Insert(VectorRecords::ExternalIdKey(*node.ExternalId),
                VectorRecords::NodeIdValue(node.Id));
}

void Storage::SaveNodes() {
  // Removals first: a replaced leaf's external-id record must go before the new leaf's
  // record under the same id is written.
  FlushRemovals();
  if (!EntryNode) return;
  if (EntryNodeChanged) {
    RegisterChanged(EntryNode);
    EntryNodeChanged = false;
  }
  if (VStat.Changed) {
    Bytes header = *VStat.PlixoEncoder(nullptr).Encode();
    tran.Insert(VectorRecords::HeaderKey(), header);
    VStat.Changed = false;
  }
  std::vector<int64_t> ids;
  ids.reserve(ChangedNodes.size());
  for (const auto& [id, node] : ChangedNodes) ids.push_back(id);
  // The hash map has no fixed order; sorting makes the writes ascend by id.
  std::sort(ids.begin(), ids.end());
  for (int64_t id : ids) {
    std::shared_ptr<Node>& node = ChangedNodes[id];
    // Kept in the cache, since ChangedNodes is emptied below and later lookups should get the same
    // object.
    CachedNodes[id] = node;
    WriteNode(*node);
  }
  ChangedNodes.clear();
  pendingExternalIds_.clear();
}

std::vector<std::shared_ptr<Node>> Storage::StepCentroidsToExamine() const {
  std::vector<std::shared_ptr<Node>> out;
  for (int64_t id : stepOrder_) {
    auto it = ChangedNodes.find(id);
    if (it == ChangedNodes.end()) continue;
    const Node& n = *it->second;
    if (n.NodeType == Node::eType::Centroid && !n.Restructed) out.push_back(it->second);
  }
  return out;
}

size_t Storage::StepChildCountBefore(const Node& node) const {
  auto it = stepBefore_.find(node.Id);
  // A node the step has not touched reports its current count, so it shows no growth.
  return it == stepBefore_.end() ? node.ChildNodes.size() : it->second;
}

void Storage::EndStep() {
  // Changed nodes outlive the step, so their marks are cleared to let the next step examine them
  // again.
  for (int64_t id : stepOrder_)
    if (auto it = ChangedNodes.find(id); it != ChangedNodes.end()) it->second->Restructed = false;
  stepOrder_.clear();
  stepRegistered_.clear();
  stepBefore_.clear();
}

}  // namespace quarnel::VectorLayer
