// Where a transaction's text handler hands the ids it registered for deferred indexing: the
// engine's TextDeferredIndexer. Add and AddVectors store one batch durably before they return
// (they may block on the queue file and raise its failures); StartDefferedIndexing starts a
// background run unless one is active and never throws. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace quarnel {

// Internal ids of documents per table name.
using TextDocIdsByTable = std::map<std::string, std::set<uint32_t>>;

class ITextDeferredSink {
 public:
  virtual ~ITextDeferredSink() = default;
  virtual void Add(const TextDocIdsByTable& defferedDocIds) = 0;
  virtual void AddVectors(const TextDocIdsByTable& defferedDocIds) = 0;
  virtual void StartDefferedIndexing() = 0;
};

}  // namespace quarnel
