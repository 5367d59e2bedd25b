// The text index beside SQLite FTS5 on the same corpus: documents of 20-100 lower-case ASCII
// words drawn from a Zipf distribution (s = 1) over a generated vocabulary, blank-separated so
// both tokenisers agree; fixed seed. Loads go in transactions of 1,000 documents with durable
// commits on both sides (the engine's commit; SQLite synchronous=FULL):
//   quarnel full      full-match words, indexed at each commit      vs FTS5 unicode61
//   quarnel deferred  the same, registered deferred; time to drain  vs FTS5 unicode61
//   quarnel contains  contains words (every suffix from 3 letters)  vs FTS5 trigram
// Then queries of words drawn like the corpus: one word, AND, OR, NOT (full-match) and a
// 4-letter substring (contains), each for the first 10 results (newest first) and for all;
// p50 and p99 per query kind. Full-match results are checked against a brute-force oracle and
// against FTS5's. Prints the figures and the ratios quarnel / FTS5.
//
//   bench_text [documents...]   (default 10000; QV_BENCH_LARGE=1 adds 100000)
//   QV_BENCH_DIR=folder         where the databases go (default: the system temp folder)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Engine/EngineAccess.h"
#include "TextSearch/TextDeferredIndexer.h"
#include "quarnel/Quarnel.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace fs = std::filesystem;
using quarnel::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

// The word numbers in Corpus::docs index this many distinct words. The Zipf weights follow the
// same numbers, so word 0 is the most frequent and the last one the rarest.
constexpr size_t kVocabulary = 20000;
// Both sides commit after the same number of documents, so their load times include equally many
// durable commits: 10 for 10,000 documents.
constexpr size_t kPerTransaction = 1000;
// This counts queries per kind. With five kinds it makes 1,000 queries, and each "kind limit" pair
// in Timings gets 200 samples.
constexpr int kQueries = 200;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The documents and the words to query for, from fixed seeds. Documents are kept as word numbers,
// which lets the oracle test whole words without parsing text.
struct Corpus {
  std::vector<std::string> vocabulary;
  std::vector<std::vector<uint32_t>> docs;  // word numbers per document
  std::discrete_distribution<uint32_t> zipf;
  // The constructor draws the documents from this generator and Word() goes on from where it
  // stopped. The queries therefore depend on the corpus size and on the order of the calls.
  std::mt19937_64 rng{20261227};

  // The vocabulary has a generator of its own, so it is the same whatever n is; only the documents
  // and later draws vary with n.
  explicit Corpus(size_t n) {
    std::mt19937_64 gen(7);
    std::set<std::string> seen;
    while (vocabulary.size() < kVocabulary) {
      std::string w;
      // The length is drawn once, in the loop's initialiser: 3 + (0..7) gives 3 to 10 letters.
      // Three is also the shortest text a trigram index can match.
      for (size_t len = 3 + gen() % 8; w.size() < len;) w += static_cast<char>('a' + gen() % 26);
      // A word drawn twice is dropped and the outer loop draws again, so each word has one number
      // and equal text means an equal word.
      if (seen.insert(w).second) vocabulary.push_back(w);
    }
    std::vector<double> weights(kVocabulary);
    // Word i weighs 1/(i+1): 1 for word 0, 0.5 for word 1, 0.1 for word 9. The distribution
    // normalises the weights itself.
    for (size_t i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    zipf = std::discrete_distribution<uint32_t>(weights.begin(), weights.end());
    docs.resize(n);
    for (auto& d : docs)
      for (size_t k = 20 + rng() % 81; k > 0; --k) d.push_back(zipf(rng));
  }
  // Both Build methods call this inside their timed part, so the cost of composing the text is in
  // both load times.
  std::string Text(size_t d) const {
    std::string t;
    for (uint32_t w : docs[d]) t += vocabulary[w] + " ";
    return t;
  }
  std::string Word() { return vocabulary[zipf(rng)]; }
};

// The document's 1-based number as four big-endian bytes, so that byte order is number order.
// Document 255 becomes 256, stored as 00 00 01 00. The FTS5 rowids and the oracle use the same d +
// 1, which makes the results comparable.
Bytes IdOf(size_t d) {
  const auto v = static_cast<uint32_t>(d + 1);
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// The inverse of IdOf; id must hold at least four bytes. Widening to 64 bits before the shift
// keeps a high first byte from reaching a sign bit.
int64_t NumberOf(const Bytes& id) {
  return (int64_t{id[0]} << 24) | (int64_t{id[1]} << 16) | (int64_t{id[2]} << 8) | id[3];
}

// Takes a folder (the engine's database) or a single file (SQLite's). It adds up file lengths, not
// allocated blocks, and throws when the path does not exist.
uint64_t FolderBytes(const fs::path& p) {
  uint64_t n = 0;
  if (fs::is_regular_file(p)) return fs::file_size(p);
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// A query as both sides spell it, with the oracle's answer for full-match kinds.
struct Query {
  // One of "one", "and", "or", "not" and "contains". Both Run methods and the oracle choose the
  // query form by this text, and Measure builds its timing keys from it.
  std::string kind;
  // b is filled for every kind but matters only for "and", "or" and "not".
  std::string a, b;
};

struct Timings {
  std::map<std::string, std::vector<double>> us;  // "kind first10" / "kind all" -> microseconds
  void Add(const std::string& k, Clock::time_point s, Clock::time_point e) {
    us[k].push_back(std::chrono::duration<double, std::micro>(e - s).count());
  }
  // Takes the samples by value because it sorts them; the caller's stay in the order measured.
  static double Pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // With 200 samples, p = 0.5 takes index 100 and p = 0.99 index 198, the second largest. The
    // min keeps p = 1 on the last sample instead of one past it.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  }
};

struct Load {
  double seconds = 0;
  uint64_t bytes = 0;
};

// ---- quarnel

class QuarnelSide {
 public:
  QuarnelSide(const fs::path& folder) : folder_(folder) {
    // The old folder has to go before the engine opens it, or documents of an earlier run would be
    // counted and found.
    fs::remove_all(folder);
    engine_ = std::make_unique<quarnel::QuarnelEngine>(folder.string());
  }
  // Loads the corpus and returns the time and size. `contains` decides which text argument of
  // TextInsert gets the words, and Run must search through the matching argument.
  Load Build(const Corpus& c, bool contains, bool deferred) {
    const auto start = Clock::now();
    for (size_t d = 0; d < c.docs.size(); d += kPerTransaction) {
      quarnel::Transaction t = engine_->GetTransaction();
      // The min cuts the last batch short: 2,500 documents go in as 1,000, 1,000 and 500.
      for (size_t i = d; i < std::min(c.docs.size(), d + kPerTransaction); ++i) {
        const std::string text = c.Text(i);
        if (contains) {
          t.TextInsert("docs", IdOf(i), text, "", deferred);
        } else {
          t.TextInsert("docs", IdOf(i), "", text, deferred);
        }
      }
      t.Commit();
    }
    // Deferred indexing goes on after the commits. Waiting here puts it into the load time and
    // lets the size and the later queries see the finished index.
    if (deferred) {
      auto& indexer = dynamic_cast<quarnel::TextDeferredIndexer&>(
          *quarnel::EngineAccess::DeferredIndexer(*engine_));
      // Both conditions are needed: the queue can be empty while a run is still working on what it
      // took.
      while (indexer.QueuedRecords() > 0 || indexer.RunActive())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Load l;
    // The clock is read before the folder is walked, so measuring the size does not count as
    // loading.
    l.seconds = Seconds(start, Clock::now());
    l.bytes = FolderBytes(folder_);
    return l;
  }
  // Returns document numbers in the order the engine yields them, unsorted. RunSize compares whole
  // vectors, so a wrong order fails the check just as a wrong document does.
  std::vector<int64_t> Run(const Query& q, size_t limit) {
    quarnel::Transaction t = engine_->GetTransaction();
    quarnel::TextSearchTable s = t.TextSearch("docs");
    quarnel::SBlock block = q.kind == "one"   ? s.BlockAnd("", q.a)
                            : q.kind == "and" ? s.BlockAnd("", q.a + " " + q.b)
                            : q.kind == "or"  ? s.BlockOr("", q.a + " " + q.b)
                            : q.kind == "not" ? s.BlockAnd("", q.a).Exclude("", q.b)
                                              : s.BlockAnd(q.a);  // contains
    std::vector<int64_t> out;
    for (const Bytes& id : block.GetDocumentIDs()) {
      out.push_back(NumberOf(id));
      // Stops the engine's iteration early, which is what the first-10 timing measures. The test
      // follows the push, so limit must be at least 1; SIZE_MAX means all.
      if (out.size() == limit) break;
    }
    return out;
  }

 private:
  fs::path folder_;
  std::unique_ptr<quarnel::QuarnelEngine> engine_;
};

// ---- SQLite FTS5

#ifdef QV_HAVE_SQLITE
class Fts5Side {
 public:
  Fts5Side(const fs::path& file, const char* tokenizer) : file_(file) {
    fs::remove(file);
    // A rollback journal left by an interrupted run could otherwise be taken for one belonging to
    // the new file.
    fs::remove(file.string() + "-journal");
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("PRAGMA synchronous=FULL");
    Exec(std::string("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='") + tokenizer + "')");
  }
  ~Fts5Side() { sqlite3_close(db_); }
  Load Build(const Corpus& c) {
    const auto start = Clock::now();
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO docs(rowid, body) VALUES(?, ?)", -1, &ins, nullptr);
    for (size_t d = 0; d < c.docs.size(); d += kPerTransaction) {
      // Without an explicit transaction each INSERT would be a durable commit of its own.
      Exec("BEGIN");
      for (size_t i = d; i < std::min(c.docs.size(), d + kPerTransaction); ++i) {
        const std::string text = c.Text(i);
        sqlite3_bind_int64(ins, 1, static_cast<int64_t>(i + 1));
        // SQLITE_TRANSIENT makes SQLite copy the text, which lives only for this iteration.
        sqlite3_bind_text(ins, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(ins);
      }
      Exec("COMMIT");
    }
    // sqlite3_close refuses to close a connection that still has unfinalised statements, so this
    // must come before the destructor.
    sqlite3_finalize(ins);
    Load l;
    l.seconds = Seconds(start, Clock::now());
    l.bytes = FolderBytes(file_);
    return l;
  }
  std::vector<int64_t> Run(const Query& q, size_t limit) {
    // FTS5 knows its operators only in capitals, so the lower-case words cannot be read as AND, OR
    // or NOT. The quotes make the "contains" text one string, which the trigram tokeniser matches
    // as a substring.
    const std::string match = q.kind == "one"   ? q.a
                              : q.kind == "and" ? q.a + " AND " + q.b
                              : q.kind == "or"  ? q.a + " OR " + q.b
                              : q.kind == "not" ? q.a + " NOT " + q.b
                                                : "\"" + q.a + "\"";
    // Newest first, the order in which the oracle walks the documents.
    std::string sql = "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rowid DESC";
    // SIZE_MAX stands for no limit and does not fit SQLite's signed 64-bit integers, so the clause
    // is left out.
    if (limit != SIZE_MAX) sql += " LIMIT " + std::to_string(limit);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<int64_t> out;
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return out;
  }

 private:
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases it.
      const std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(e);
    }
  }
  fs::path file_;
  sqlite3* db_ = nullptr;
};
#endif

// The oracle: documents (newest first) whose words satisfy the full-match query.
std::vector<int64_t> Oracle(const Corpus& c, const Query& q, size_t limit) {
  std::vector<int64_t> out;
  // d is compared before it is decremented, so the unsigned counter visits size - 1 down to 0, and
  // an empty corpus skips the loop.
  for (size_t d = c.docs.size(); d-- > 0 && out.size() < limit;) {
    bool a = false, b = false;
    for (uint32_t w : c.docs[d]) {
      a = a || c.vocabulary[w] == q.a;
      b = b || c.vocabulary[w] == q.b;
    }
    // Any kind but the first three is answered as "not", so callers must keep "contains" queries
    // away.
    const bool hit = q.kind == "one"   ? a
                     : q.kind == "and" ? a && b
                     : q.kind == "or"  ? a || b
                                       : a && !b;
    if (hit) out.push_back(static_cast<int64_t>(d + 1));
  }
  return out;
}

// Takes the corpus non-const because each Word() advances its generator. The two words of a query
// may be equal; "not" then matches nothing.
std::vector<Query> Queries(Corpus& c) {
  std::vector<Query> qs;
  for (const char* kind : {"one", "and", "or", "not", "contains"}) {
    for (int i = 0; i < kQueries; ++i) {
      Query q{kind, c.Word(), c.Word()};
      // Takes four letters from the second on, so the match lies inside the word: "planet" gives
      // "lane". A four-letter word is used whole, and a three-letter one stays at three.
      if (q.kind == "contains") q.a = q.a.substr(q.a.size() > 4 ? 1 : 0, 4);
      qs.push_back(q);
    }
  }
  return qs;
}

// Works with any side that has Run(query, limit). containsIndex says which index the side was
// built with, and queries of the other sort are skipped.
template <class Side>
Timings Measure(Side& side, const std::vector<Query>& qs, bool containsIndex) {
  Timings t;
  for (const Query& q : qs) {
    if ((q.kind == "contains") != containsIndex) continue;
    // The limited run comes first, so each "all" run follows a run of the same query.
    for (const size_t limit : {size_t{10}, SIZE_MAX}) {
      const auto s = Clock::now();
      side.Run(q, limit);
      t.Add(q.kind + (limit == 10 ? " first10" : " all"), s, Clock::now());
    }
  }
  return t;
}

// Ratios are quarnel over FTS5, so below 1 means faster or smaller. Without a peer only the
// engine's own figures are printed.
void PrintLoad(const char* what, size_t n, const Load& mine, const Load* peer) {
  std::printf("  load %-9s %7.2f s %8.0f B/doc", what, mine.seconds,
              static_cast<double>(mine.bytes) / static_cast<double>(n));
  if (peer) {
    std::printf("   fts5 %7.2f s %8.0f B/doc   ratio time %.2f bytes %.2f", peer->seconds,
                static_cast<double>(peer->bytes) / static_cast<double>(n),
                mine.seconds / peer->seconds, static_cast<double>(mine.bytes) / peer->bytes);
  }
  std::printf("\n");
}

void PrintQueries(const Timings& mine, const Timings* peer) {
  for (const auto& [k, v] : mine.us) {
    const double p50 = Timings::Pct(v, 0.5), p99 = Timings::Pct(v, 0.99);
    std::printf("  query %-16s p50 %9.1f us p99 %9.1f us", k.c_str(), p50, p99);
    // A query kind the peer has no samples for is printed without a ratio.
    if (peer && peer->us.count(k)) {
      const double f50 = Timings::Pct(peer->us.at(k), 0.5),
                   f99 = Timings::Pct(peer->us.at(k), 0.99);
      std::printf("   fts5 p50 %9.1f p99 %9.1f   ratio %.2f / %.2f", f50, f99, p50 / f50,
                  p99 / f99);
    }
    std::printf("\n");
  }
}

void RunSize(size_t n, const fs::path& base) {
  std::printf("== %zu documents\n", n);
  Corpus corpus(n);
  const std::vector<Query> queries = Queries(corpus);

  QuarnelSide full(base / "quarnel-full");
  const Load qFull = full.Build(corpus, false, false);
  PrintLoad("full", n, qFull, nullptr);
  QuarnelSide deferred(base / "quarnel-deferred");
  const Load qDeferred = deferred.Build(corpus, false, true);
  PrintLoad("deferred", n, qDeferred, nullptr);
  QuarnelSide contains(base / "quarnel-contains");
  const Load qContains = contains.Build(corpus, true, false);
  PrintLoad("contains", n, qContains, nullptr);

  // Full-match answers: the engine equals the oracle.
  int checked = 0;
  for (const Query& q : queries) {
    if (q.kind == "contains") continue;
    // The full index is checked on complete answers, the deferred one on the first 10, which also
    // covers stopping early.
    if (full.Run(q, SIZE_MAX) != Oracle(corpus, q, SIZE_MAX) ||
        deferred.Run(q, 10) != Oracle(corpus, q, 10))
      throw std::runtime_error("quarnel differs from the oracle on " + q.kind + " " + q.a + " " +
                               q.b);
    ++checked;
  }

#ifdef QV_HAVE_SQLITE
  Fts5Side fts(base / "fts5-unicode61.db", "unicode61");
  const Load fFull = fts.Build(corpus);
  Fts5Side tri(base / "fts5-trigram.db", "trigram");
  const Load fTri = tri.Build(corpus);
  for (const Query& q : queries) {
    if (q.kind == "contains") {
      // The oracle compares whole words only, so substring answers are checked between the two
      // engines instead.
      if (contains.Run(q, SIZE_MAX) != tri.Run(q, SIZE_MAX))
        throw std::runtime_error("quarnel differs from FTS5 trigram on " + q.a);
    } else if (fts.Run(q, SIZE_MAX) != Oracle(corpus, q, SIZE_MAX)) {
      throw std::runtime_error("FTS5 differs from the oracle on " + q.kind + " " + q.a);
    }
  }
  std::printf(
      "  results agree: %d full-match queries with the oracle and FTS5, %d contains with "
      "FTS5 trigram\n",
      checked, kQueries);
  std::printf("  beside FTS5:\n");
  PrintLoad("full", n, qFull, &fFull);
  // The deferred load is set against the same unicode61 load as the full one.
  PrintLoad("deferred", n, qDeferred, &fFull);
  PrintLoad("contains", n, qContains, &fTri);
  const Timings tf = Measure(fts, queries, false), tt = Measure(tri, queries, true);
  const Timings* peerFull = &tf;
  const Timings* peerTri = &tt;
#else
  std::printf("  results agree: %d full-match queries with the oracle (FTS5 not built)\n", checked);
  const Timings* peerFull = nullptr;
  const Timings* peerTri = nullptr;
#endif
  // The checks above have already run these full-match queries on this index, so the timings are
  // not first reads.
  PrintQueries(Measure(full, queries, false), peerFull);
  PrintQueries(Measure(contains, queries, true), peerTri);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run shows each figure as it comes
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) {
    // Loads grow faster than the corpus: 100k documents take tens of minutes, so on request.
    sizes = {10000};
    const char* large = std::getenv("QV_BENCH_LARGE");
    // An empty value or one starting with 0 leaves the large run off.
    if (large && *large && *large != '0') sizes.push_back(100000);
    else std::printf("(QV_BENCH_LARGE=1 adds 100000 documents)\n");
  }
  const char* dir = std::getenv("QV_BENCH_DIR");
  // A subfolder of its own, because the whole of base is removed at the end and QV_BENCH_DIR may
  // hold other things.
  const fs::path base = fs::path(dir ? dir : fs::temp_directory_path().string()) / "bench_text";
  try {
    fs::create_directories(base);
    for (size_t n : sizes) RunSize(n, base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_text: %s\n", e.what());
    // Unwinding out of RunSize has already destroyed the engines and closed the databases when the
    // folder is removed.
    fs::remove_all(base);
    return 1;
  }
  fs::remove_all(base);
  return 0;
}
