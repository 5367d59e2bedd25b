// Test helpers of the deferred text indexer: a recorder of its notifications, a writer's
// transaction run as the engine's Commit runs it (index, queue, commit the tables, start a
// run), and a model of documents' words (the oracle of seeded scripts).
#pragma once

#include <any>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "TextSearch/TextDeferredIndexer.h"
#include "TextSearch/TextSearchHandler.h"
#include "support/engine/SharedTextStore.h"

namespace quarnel::test {

class NotificationLog {
 public:
  void Record(const std::string& noti, const std::any& obj) {
    std::lock_guard guard(mutex_);
    std::exception_ptr failure;
    if (const auto* e = std::any_cast<std::exception_ptr>(&obj)) failure = *e;
    entries_.push_back({noti, failure, obj.has_value()});
  }
  struct Entry {
    std::string noti;
    std::exception_ptr failure;
    bool hasObject = false;
  };
  std::vector<Entry> Entries() {
    std::lock_guard guard(mutex_);
    return entries_;
  }
  int Count(const std::string& noti) {
    int n = 0;
    for (const auto& e : Entries()) n += e.noti == noti ? 1 : 0;
    return n;
  }
  // Every run that started has finished.
  bool Settled() {
    return Count(TextDeferredIndexer::StartedNotification) ==
           Count(TextDeferredIndexer::FinishedNotification);
  }
  static std::string Message(const std::exception_ptr& e) {
    if (!e) return {};
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    } catch (...) {
    }
    return "?";
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

struct Registration {
  std::string table;
  std::string document;
  std::string words;  // full-match words
  eInsertMode mode = eInsertMode::Insert;
  bool deferred = true;
};

// One writer transaction: the registrations, then Commit as the engine runs it. Returns
// false when the transaction failed (nothing of it committed); `start` false leaves the run
// to the caller.
inline bool RunWriter(SharedTextStore& store, ITextDeferredSink* sink,
                      const std::vector<Registration>& regs, bool start = true) {
  try {
    auto tran = store.Begin();
    TextSearchHandler handler(*tran, sink);
    for (const auto& r : regs) {
      handler.InsertDocumentText(r.table, Bytes(r.document.begin(), r.document.end()), {}, r.words,
                                 r.deferred, 3, r.mode);
    }
    handler.BeforeCommit();
    tran->Commit();
    if (start) {
      handler.AfterCommit();
    } else {
      handler.AfterRollback();  // drops the state without starting anything
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Documents' words as sequential registrations leave them (table -> external id -> words).
class WordsModel {
 public:
  using Words = TextIndexFormat::WordSet;
  void Apply(const Registration& r) {
    const Words given = TextSearchHandler::GetWordsDefinitionFromText({}, r.words, 3, 50);
    auto& docs = tables_[r.table];
    const Bytes id(r.document.begin(), r.document.end());
    auto it = docs.find(id);
    if (it == docs.end()) {
      if (given.empty() || r.mode == eInsertMode::Remove) return;
      docs[id] = given;
      return;
    }
    switch (r.mode) {
      case eInsertMode::Insert:
        it->second = given;
        break;
      case eInsertMode::Append:
        it->second.insert(given.begin(), given.end());
        break;
      case eInsertMode::Remove:
        for (const auto& w : given) it->second.erase(w);
        break;
    }
  }
  const std::map<std::string, std::map<Bytes, Words>>& Tables() const { return tables_; }

 private:
  std::map<std::string, std::map<Bytes, Words>> tables_;
};

// One writer's seeded transactions over its own documents ("w<writer>-<n>") of the tables t0
// and t1: 1 to 3 registrations each, of every mode, mostly deferred.
inline std::vector<std::vector<Registration>> RegistrationScript(uint64_t seed, int writer,
                                                                 int transactions) {
  static const char* const kWords[] = {"alpha",   "beta", "gamma", "delta",
                                       "epsilon", "zeta", "theta"};
  std::mt19937_64 rng(seed * 31 + static_cast<uint64_t>(writer));
  auto R = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::vector<std::vector<Registration>> out;
  for (int t = 0; t < transactions; ++t) {
    std::vector<Registration> regs;
    for (uint32_t n = 1 + R(3); n > 0; --n) {
      Registration r;
      r.table = "t" + std::to_string(R(2));
      r.document = "w" + std::to_string(writer) + "-" + std::to_string(R(6));
      for (uint32_t k = R(4); k > 0; --k) r.words += std::string(kWords[R(7)]) + " ";
      r.mode = static_cast<eInsertMode>(R(3));
      r.deferred = R(4) != 0;
      regs.push_back(r);
    }
    out.push_back(regs);
  }
  return out;
}

}  // namespace quarnel::test
