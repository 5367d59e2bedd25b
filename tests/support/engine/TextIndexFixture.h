// Test helpers of the text index over the in-memory tables: a recording deferred sink, a
// transaction with its handler, commit and rollback as the engine's Commit runs them, and
// a drain that indexes queued batches as deferred passes do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TextSearch/TextSearchHandler.h"
#include "support/engine/MemoryTextStore.h"

namespace quarnel::test {

struct RecordingSink : ITextDeferredSink {
  std::vector<TextDocIdsByTable> batches;
  int starts = 0;
  int commitsAtLastAdd = -1;
  MemoryTextDatabase* db = nullptr;
  void Add(const TextDocIdsByTable& ids) override {
    batches.push_back(ids);
    if (db) commitsAtLastAdd = db->commits;
  }
  void AddVectors(const TextDocIdsByTable&) override {}
  void StartDefferedIndexing() override { ++starts; }
};

struct TextSession {
  MemoryTextDatabase& db;
  RecordingSink& sink;
  std::shared_ptr<MemoryTextTransaction> tran;
  std::unique_ptr<TextSearchHandler> handler;

  TextSession(MemoryTextDatabase& d, RecordingSink& s, TextSearchSettings settings = {})
      : db(d),
        sink(s),
        tran(std::make_shared<MemoryTextTransaction>(d, std::move(settings))),
        handler(std::make_unique<TextSearchHandler>(*tran, &sink)) {
    sink.db = &d;
  }
  TextSearchHandler* operator->() { return handler.get(); }

  // The transaction's Commit: index, queue, commit the tables, hand on.
  void Commit() {
    try {
      handler->BeforeCommit();
      tran->Commit();
    } catch (...) {
      Rollback();
      throw;
    }
    handler->AfterCommit();
  }
  void Rollback() {
    tran->Rollback();
    handler->AfterRollback();
  }
};

// Indexes the recorded batches in order, each in a transaction of its own, and forgets them.
inline void DrainBatches(MemoryTextDatabase& db, RecordingSink& sink,
                         TextSearchSettings settings = {}) {
  for (const auto& batch : sink.batches) {
    MemoryTextTransaction tran(db, settings);
    TextSearchHandler handler(tran);
    ITSByTable map;
    for (const auto& [table, ids] : batch)
      for (uint32_t id : ids) map[table].ChangedDocIds.insert(static_cast<int32_t>(id));
    try {
      handler.DoIndexing(tran, map, true);
      tran.Commit();
    } catch (...) {
      tran.Rollback();
      throw;
    }
  }
  sink.batches.clear();
}

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace quarnel::test
