// Registrations, several commits and rollbacks per transaction, restarts and deferred drains
// against a brute-force oracle: after each transaction, queries equal the oracle's set algebra
// in id order, and each stored word has a slot of its own holding exactly the oracle's
// documents. The same script runs over the in-memory tables (the text layer alone) and over a
// real engine on disk (its transactions' text operations, its query face, its deferred
// indexer's passes in the engine's own transactions).
#include <gtest/gtest.h>

#include <random>

#include "TextSearch/TextIndexFormat.h"
#include "TextSearch/TextSearchTable.h"
#include "TextSearch/TextWords.h"
#include "TextSearch/WABI.h"
#include "quarnel/Quarnel.h"
#include "support/common/TempDir.h"
#include "support/engine/EngineTextWorld.h"
#include "support/engine/Seeds.h"
#include "support/engine/SharedTextStore.h"
#include "support/engine/TextIndexFixture.h"

namespace F = quarnel::TextIndexFormat;
using namespace quarnel;
using namespace quarnel::test;

namespace {

// The words share prefixes on purpose: "bet" and "gam" are words as well as prefixes of "beta" and
// "gamma", and "alp" begins two words. The last spelling pair differs by case alone, in a letter
// outside ASCII.
const std::vector<std::string> kVocabulary = {"alpha", "alps",  "beta",  "bet",   "gamma",
                                              "gam",   "delta", "école", "ÉCOLE", "eta"};
using DocSet = std::set<int32_t>;

// The expected state, kept as plain sets. The words registered for a document and the words its
// bitmaps show are held apart, because a deferred registration changes the first at commit and the
// second only when drained.
struct Oracle {
  std::map<std::string, int32_t> ids;  // external -> internal
  std::map<int32_t, std::string> external;
  std::map<int32_t, F::WordSet> registered;  // latest committed registration
  std::map<int32_t, F::WordSet> indexed;     // what the bitmaps should say
  // Grows only: a word keeps its row and slot after its last document has dropped it.
  std::set<std::string> everIndexed;
  DocSet pending;  // documents with a pending list

  // Looks at the indexed words, not the registered ones, since queries must not see pending lists.
  DocSet WithWord(const std::function<bool(const std::string&)>& match) const {
    DocSet out;
    for (const auto& [d, words] : indexed)
      for (const auto& w : words)
        if (match(w)) {
          out.insert(d);
          break;
        }
    return out;
  }
  // Does what an indexing run should do for one document: the pending mark goes, and the latest
  // registered words replace the indexed ones.
  void Index(int32_t d) {
    pending.erase(d);
    indexed[d] = registered[d];
    everIndexed.insert(indexed[d].begin(), indexed[d].end());
  }
};

// ---- the stores the model runs on. Each gives sessions (a transaction with the six text
// operations, committed or rolled back several times), drains of the deferred registrations,
// restarts, a reader of the committed tables and a query object.

class MemoryStore {
 public:
  explicit MemoryStore(TextSearchSettings settings) : settings_(std::move(settings)) {}

  // Both stores' sessions offer Text, Commit and Rollback, so the model can be written once as a
  // template.
  struct Session {
    TextSession s;
    TextSearchHandler& Text() { return *s.handler; }
    void Commit() { s.Commit(); }
    void Rollback() { s.Rollback(); }
  };
  std::unique_ptr<Session> Begin() {
    return std::make_unique<Session>(Session{TextSession(db_, sink_, settings_)});
  }
  void Drain() { DrainBatches(db_, sink_, settings_); }
  void Restart() {}  // nothing outlives a transaction here but the tables
  std::shared_ptr<ITextTransaction> Reader() {
    return std::make_shared<MemoryTextTransaction>(db_, settings_);
  }
  struct Query {
    std::shared_ptr<textquery::TextSearchTable> q;
    textquery::TextSearchTable& operator*() { return *q; }
  };
  Query Search() { return {textquery::TextSearchTable::Create(Reader(), "t")}; }

 private:
  TextSearchSettings settings_;
  MemoryTextDatabase db_;
  RecordingSink sink_;
};

class EngineStore {
 public:
  explicit EngineStore(TextSearchSettings settings)
      : world_(dir_.File("db"), std::move(settings), /*gated=*/true) {}

  struct Session {
    Transaction t;
    Transaction& Text() { return t; }
    void Commit() { t.Commit(); }
    void Rollback() { t.Rollback(); }
  };
  std::unique_ptr<Session> Begin() {
    return std::make_unique<Session>(Session{world_.Engine().GetTransaction()});
  }
  // ASSERT_TRUE merely returns from this function. The model notices the failure later through
  // HasFatalFailure.
  void Drain() { ASSERT_TRUE(world_.Drain()) << world_.LastFailure(); }
  void Restart() { world_.Restart(); }
  std::shared_ptr<ITextTransaction> Reader() { return world_.Reader(); }
  struct Query {
    // Declared before q, so that q is destroyed first. It lives on the heap so that the
    // transaction stays at one address when the Query is moved.
    std::unique_ptr<Transaction> t;
    std::optional<TextSearchTable> q;
    TextSearchTable& operator*() { return *q; }
  };
  Query Search() {
    Query out{std::make_unique<Transaction>(world_.Engine().GetTransaction()), std::nullopt};
    out.q.emplace(out.t->TextSearch("t"));
    return out;
  }

 private:
  // Must stay ahead of world_, which is built from its path and has to be shut down before the
  // directory goes.
  qvtest::TempDir dir_;
  EngineTextWorld world_;
};

// A random query: the block and the oracle's document set.
template <class Block>
struct Expr {
  // The block type differs between the two stores, so the functions below name it through decltype
  // of BlockAnd.
  Block block;
  DocSet docs;
  std::string text;  // printed when a query differs
};

template <class Store>
class Model {
 public:
  // The script's random choices, queries included, draw from this one generator, so a seed replays
  // the same run.
  explicit Model(uint64_t seed) : rng_(seed), store_(Settings()) {}

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      Transaction();
      if (rng_() % 3 == 0) Drain();
      if (rng_() % 10 == 0) {
        Trace("restart");
        store_.Restart();
      }
      Check();
      // A failed ASSERT in a helper ends just that helper, so the run has to be stopped here.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Registrations still deferred after the last step are indexed and checked too.
    Drain();
    Check();
  }

 private:
  static TextSearchSettings Settings() {
    TextSearchSettings s;
    // Small enough to make blocks fill up: the nine distinct lowercase vocabulary words alone need
    // three blocks. Check relies on the same 4 as its upper limit for slots.
    s.QuantityOfWordsInBlock = 4;
    return s;
  }
  static void Trace(const std::string& line) {
    // Set QV_TRACE in the environment to print the script, for following a failing seed.
    if (std::getenv("QV_TRACE")) std::cerr << line << "\n";
  }

  // Gives zero to maxWords words, so empty texts and repeated words occur as well.
  std::string RandomText(int maxWords) {
    std::string t;
    const int n = static_cast<int>(rng_() % (maxWords + 1));
    for (int i = 0; i < n; ++i) t += kVocabulary[rng_() % kVocabulary.size()] + " ";
    return t;
  }

  // One transaction: rounds of registrations, each committed or rolled back.
  void Transaction() {
    auto session = store_.Begin();
    for (int rounds = 1 + static_cast<int>(rng_() % 3); rounds > 0; --rounds) {
      Round(*session);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  template <class Session>
  void Round(Session& s) {
    // The round is played on a copy, which replaces oracle_ only after a commit. A rollback just
    // drops it.
    Oracle local = oracle_;
    DocSet immediate;
    const int ops = 1 + static_cast<int>(rng_() % 5);
    for (int i = 0; i < ops; ++i) {
      const std::string ext = "doc" + std::to_string(rng_() % 12);
      const bool isDeferred = rng_() % 3 == 0;
      std::string contains = rng_() % 2 ? RandomText(2) : "";
      const std::string full = RandomText(3);
      // Mode 0 comes up half the time (1/4 + 3/4 * 1/3) and modes 1 and 2 a quarter each.
      const auto mode = static_cast<eInsertMode>(rng_() % 4 == 3 ? 0 : rng_() % 3);
      const bool removeAll = rng_() % 8 == 0;
      if (mode == eInsertMode::Remove) contains.clear();  // removal takes full-match words
      // The expected words come from the same splitter the library offers, and the limits 3 and 50
      // must agree with those the stores apply.
      F::WordSet words = TextWords::GetWordsDefinitionFromText(contains, full, 3, 50);
      const Bytes id = B(ext);
      if (removeAll) {
        s.Text().TextRemoveAll("t", id, isDeferred);
        words.clear();
      } else if (mode == eInsertMode::Insert) {
        s.Text().TextInsert("t", id, contains, full, isDeferred);
      } else if (mode == eInsertMode::Append) {
        s.Text().TextAppend("t", id, contains, full, isDeferred);
      } else {
        s.Text().TextRemove("t", id, full, isDeferred);
      }
      // Remove-all counts as an insert of no words. That also takes it past the next check, which
      // ignores an append or removal with two empty texts.
      const eInsertMode m = removeAll ? eInsertMode::Insert : mode;
      Trace(ext + " mode " + std::to_string(static_cast<int>(m)) + (removeAll ? " all" : "") +
            (isDeferred ? " deferred" : "") + " c:" + contains + " f:" + full);
      // The oracle's view of the same registration.
      if (m != eInsertMode::Insert && contains.empty() && full.empty()) continue;
      auto known = local.ids.find(ext);
      int32_t d;
      if (known == local.ids.end()) {
        // A document first gets an id when it is registered with at least one word, and a removal
        // does not create one.
        if (words.empty() || m == eInsertMode::Remove) continue;
        // Ids run from 1 without gaps. An id given in a rolled-back round is free again, because
        // the copy is discarded.
        d = static_cast<int32_t>(local.ids.size()) + 1;
        local.ids[ext] = d;
        local.external[d] = ext;
        local.registered[d] = words;
      } else {
        d = known->second;
        // An append is compared as it stands, not after merging: adding "beta" to {alpha, beta}
        // still counts as a registration and makes the document pending.
        F::WordSet& set = local.registered[d];
        // The same words as the base: no change, and nothing to index unless pending.
        if (m != eInsertMode::Remove && words == set && !local.pending.count(d)) continue;
        if (m == eInsertMode::Insert) set = words;
        if (m == eInsertMode::Append) set.insert(words.begin(), words.end());
        if (m == eInsertMode::Remove)
          for (const auto& w : words) set.erase(w);
      }
      // One immediate registration is enough to have the document indexed at this commit, with its
      // latest words, even if other calls in the round were deferred.
      if (!isDeferred) immediate.insert(d);
      local.pending.insert(d);
    }
    if (rng_() % 5 == 0) {
      Trace("rollback");
      s.Rollback();
      return;
    }
    Trace("commit");
    s.Commit();
    // Documents touched only by deferred calls stay pending, and their bitmaps keep the old words
    // until a drain.
    for (int32_t d : immediate) local.Index(d);
    oracle_ = std::move(local);
  }

  void Drain() {
    Trace("drain");
    store_.Drain();
    // A copy is needed because Index erases from oracle_.pending while the loop runs.
    const DocSet pending = oracle_.pending;
    for (int32_t d : pending) oracle_.Index(d);
  }

  // Draws one or two words and builds the query block and the expected document set side by side.
  template <class Query>
  auto WordBlock(Query& q) -> Expr<decltype(q.BlockAnd("", ""))> {
    const bool andBlock = rng_() % 2;
    const int n = 1 + static_cast<int>(rng_() % 2);
    std::vector<std::string> words;
    std::vector<bool> full;
    std::string fullText, containsText;
    for (int i = 0; i < n; ++i) {
      std::string w = kVocabulary[rng_() % kVocabulary.size()];
      // substr counts bytes, and an accented letter takes two in UTF-8, so "école" is cut to "éc",
      // a piece of only two letters.
      if (rng_() % 2) w = w.substr(0, 3);  // a prefix, or a word of its own ("bet", "gam")
      const bool f = rng_() % 2;
      (f ? fullText : containsText) += w + " ";
      // The piece stays in the text given to the query but adds nothing to the expectation, so the
      // query has to drop it as well.
      if (TextWords::Length(w) <= 2) continue;  // query texts keep longer pieces only
      words.push_back(TextWords::LowerCase(w));
      full.push_back(f);
    }
    // A word given both ways in one block counts as contains.
    std::map<std::string, bool> flags;
    // The order does not matter: full then contains turns the flag to false, and contains then
    // full leaves it false.
    for (size_t i = 0; i < words.size(); ++i) {
      auto [at, added] = flags.try_emplace(words[i], full[i]);
      if (!added && !full[i]) at->second = false;
    }
    DocSet docs;
    bool first = true;
    for (const auto& [w, f] : flags) {
      const std::string word = w;
      const bool isFull = f;
      // A contains word matches as a prefix of a stored word, so "bet" finds "bet" and "beta". A
      // full word must be equal.
      DocSet these = oracle_.WithWord([&](const std::string& stored) {
        return isFull ? stored == word : stored.rfind(word, 0) == 0;
      });
      if (andBlock) {
        // The first word has to fill the set, because intersecting with the empty start would
        // always give nothing. If no word is left, the set stays empty.
        if (first) {
          docs = these;
        } else {
          // set_intersection may not write into its own input, so the result goes through a
          // temporary set.
          DocSet t;
          std::set_intersection(docs.begin(), docs.end(), these.begin(), these.end(),
                                std::inserter(t, t.end()));
          docs = t;
        }
      } else {
        docs.insert(these.begin(), these.end());
      }
      first = false;
    }
    return {andBlock ? q.BlockAnd(containsText, fullText) : q.BlockOr(containsText, fullText), docs,
            std::string(andBlock ? "And" : "Or") + "(c:" + containsText + "f:" + fullText + ")"};
  }

  template <class Query>
  auto RandomExpr(Query& q, int depth) -> Expr<decltype(q.BlockAnd("", ""))> {
    // The depth bounds the tree, at most eight word blocks for depth 3, and a third of the inner
    // nodes end early.
    if (depth == 0 || rng_() % 3 == 0) return WordBlock(q);
    // Two separate statements fix the order in which the operands draw random numbers, which a
    // single expression would not.
    auto l = RandomExpr(q, depth - 1);
    auto r = RandomExpr(q, depth - 1);
    DocSet out;
    switch (rng_() % 4) {
      case 0:
        std::set_intersection(l.docs.begin(), l.docs.end(), r.docs.begin(), r.docs.end(),
                              std::inserter(out, out.end()));
        return {l.block.And(r.block), out, "(" + l.text + " AND " + r.text + ")"};
      case 1:
        std::set_union(l.docs.begin(), l.docs.end(), r.docs.begin(), r.docs.end(),
                       std::inserter(out, out.end()));
        return {l.block.Or(r.block), out, "(" + l.text + " OR " + r.text + ")"};
      case 2:
        std::set_symmetric_difference(l.docs.begin(), l.docs.end(), r.docs.begin(), r.docs.end(),
                                      std::inserter(out, out.end()));
        return {l.block.Xor(r.block), out, "(" + l.text + " XOR " + r.text + ")"};
      // The one operation here where the sides are not interchangeable: documents of the left
      // block that are not in the right.
      default:
        std::set_difference(l.docs.begin(), l.docs.end(), r.docs.begin(), r.docs.end(),
                            std::inserter(out, out.end()));
        return {l.block.Exclude(r.block), out, "(" + l.text + " EXCLUDE " + r.text + ")"};
    }
  }

  void Check() {
    // Every word ever indexed has one slot of its own with exactly the oracle's bits.
    {
      auto reader = store_.Reader();
      const auto words = CommittedRows(*reader, "t", F::KeyWords);
      const auto blocks = CommittedRows(*reader, "t", F::KeyBlocks);
      std::set<std::string> stored;
      std::set<std::pair<uint32_t, uint32_t>> slots;
      for (const auto& [k, v] : words) {
        const std::string w(k.begin(), k.end());
        stored.insert(w);
        const F::WordSlot s = F::ParseWordSlot(v);
        // Two words sharing a block and slot would share a bitmap, so each pair may turn up once.
        ASSERT_TRUE(slots.insert({s.block, s.slot}).second) << "slot shared by " << w;
        ASSERT_GE(s.slot, 1u);
        ASSERT_LE(s.slot, 4u);
        ASSERT_TRUE(blocks.count(F::U32Bytes(s.block))) << w;
        const F::BlockDictionary d = F::DecodeBlockValue(blocks.at(F::U32Bytes(s.block)));
        const NBytes* bm = d.Find(s.slot);
        ASSERT_TRUE(bm) << w;
        WABI bits(*bm);
        DocSet have;
        for (int i = 0; i < static_cast<int>(bits.GetUncompressedByteArray().size() * 8); ++i)
          if (bits.Contains(i)) have.insert(i);
        // Equality catches both missing and leftover bits, and a word that has lost its documents
        // must have an empty bitmap.
        ASSERT_EQ(have, oracle_.WithWord([&](const std::string& x) { return x == w; })) << w;
      }
      // Words seen only in rolled-back or still pending registrations must not have a row yet.
      ASSERT_EQ(stored, oracle_.everIndexed);
    }
    auto query = store_.Search();
    for (int i = 0; i < 8; ++i) {
      auto e = RandomExpr(*query, 3);
      std::vector<std::string> expected;
      // Query results are expected from the highest internal id to the lowest, so the ordered set
      // is walked backwards.
      for (auto it = e.docs.rbegin(); it != e.docs.rend(); ++it)
        expected.push_back(oracle_.external[*it]);
      std::vector<std::string> got;
      for (const Bytes& id : e.block.GetDocumentIDs()) got.emplace_back(id.begin(), id.end());
      ASSERT_EQ(got, expected) << "query " << i << ": " << e.text;
    }
  }

  std::mt19937_64 rng_;
  Store store_;
  Oracle oracle_;
};

TEST(TextSearchModel, QueriesAndBitmapsFollowTheOracle) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("text search model", seed);
    Model<MemoryStore>(seed).Run(60);
    // Stopping at the first failure leaves the failing seed as the last one printed.
    if (HasFatalFailure()) return;
  }
}

TEST(TextSearchModel, OnARealEngineQueriesAndBitmapsFollowTheOracle) {
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("text search model on an engine", seed);
    // Fewer seeds and steps than in memory, with the same model and the same checks.
    Model<EngineStore>(seed).Run(40);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
