// The object layer beside SQLite on the same data: objects of 100 incompressible bytes with
// a primary key (the id) and two secondary indexes (a group number and a unique name),
// inserted in batches of one durable commit each, then looked up by the name index with
// their bytes read. Quarnel stores each object once at a fixed address with one index row
// per index; SQLite has a rowid table with two indexes (WAL, synchronous=FULL, one
// transaction per batch). Prints operations per second and Quarnel's rate against SQLite's.
//
//   bench_objects [objects]   (default 20000; QV_BENCH_KEYS overrides too)
//   QV_BENCH_DIR=folder       where the files go (default: the system temp folder)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerSupport.h"
#include "quarnel/Quarnel.h"

namespace fs = std::filesystem;
using qvbench::Fold;
using qvbench::Seconds;

namespace {

constexpr int kBatch = 1000;
constexpr int kGroups = 97;
constexpr size_t kBodySize = 100;

struct Data {
  std::vector<quarnel::Bytes> bodies;
  std::vector<std::string> names;
  std::vector<int32_t> lookups;  // ids in random order
};

Data MakeData(int objects) {
  std::mt19937_64 rng(42);
  Data d;
  for (int id = 0; id < objects; ++id) {
    quarnel::Bytes body(kBodySize);
    for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
    d.bodies.push_back(std::move(body));
    d.names.push_back("name-" + std::to_string(rng() % 1000000000) + "-" + std::to_string(id));
    d.lookups.push_back(id);
  }
  std::shuffle(d.lookups.begin(), d.lookups.end(), rng);
  return d;
}

struct Rates {
  double inserts = 0;
  double lookups = 0;
};

// ---- Quarnel

quarnel::QuarnelObject<quarnel::Bytes> ObjectOf(const Data& d, int32_t id) {
  quarnel::QuarnelIndex primary(1, id);
  primary.PrimaryIndex = true;
  quarnel::QuarnelIndex group(2, int32_t{id % kGroups});  // the id appended: one row each
  quarnel::QuarnelIndex name(3, d.names[id]);
  name.AddPrimaryToTheEnd = false;  // unique by itself
  quarnel::QuarnelObject<quarnel::Bytes> o;
  o.Entity = d.bodies[id];
  o.NewEntity = true;
  o.Indexes = {primary, group, name};
  return o;
}

Rates RunQuarnel(const Data& d, const fs::path& folder) {
  quarnel::QuarnelEngine engine(folder.string());
  const int objects = static_cast<int>(d.bodies.size());
  Rates r;
  const double insert = Seconds([&] {
    quarnel::Transaction t = engine.GetTransaction();
    for (int id = 0; id < objects; ++id) {
      t.ObjectInsert("objects", ObjectOf(d, id));
      if ((id + 1) % kBatch == 0 || id + 1 == objects) t.Commit();
    }
  });
  r.inserts = objects / insert;
  uint64_t sum = 0;
  const double lookup = Seconds([&] {
    quarnel::Transaction t = engine.GetTransaction();
    for (int32_t id : d.lookups) {
      auto row = t.Select<quarnel::Bytes, quarnel::Bytes>(
          "objects", quarnel::BytesProcessing::ToIndex(3, d.names[id]));
      const auto object = row.ObjectGet<quarnel::Bytes>();
      if (!object) throw std::runtime_error("quarnel: object not found");
      sum += Fold(object->Entity);
    }
  });
  if (sum == 0) std::fprintf(stderr, "nothing read\n");
  r.lookups = d.lookups.size() / lookup;
  return r;
}

// ---- SQLite

#ifdef QV_HAVE_SQLITE
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return s;
}

Rates RunSqlite(const Data& d, const fs::path& file) {
  sqlite3* db = qvbench::SqliteOpenWal(file);
  auto Exec = qvbench::SqliteExec;
  Exec(db, "CREATE TABLE objects(id INTEGER PRIMARY KEY, grp INTEGER, name TEXT, body BLOB)");
  Exec(db, "CREATE INDEX objects_grp ON objects(grp)");
  Exec(db, "CREATE UNIQUE INDEX objects_name ON objects(name)");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO objects(id, grp, name, body) VALUES(?,?,?,?)");
  sqlite3_stmt* select = Prepare(db, "SELECT body FROM objects WHERE name = ?");
  const int objects = static_cast<int>(d.bodies.size());
  Rates r;
  const double seconds = Seconds([&] {
    Exec(db, "BEGIN");
    for (int id = 0; id < objects; ++id) {
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_int(insert, 2, id % kGroups);
      sqlite3_bind_text(insert, 3, d.names[id].data(), int(d.names[id].size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert, 4, d.bodies[id].data(), int(kBodySize), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(insert);
      if ((id + 1) % kBatch == 0 || id + 1 == objects) {
        Exec(db, "COMMIT");
        if (id + 1 < objects) Exec(db, "BEGIN");
      }
    }
  });
  r.inserts = objects / seconds;
  uint64_t sum = 0;
  const double lookup = Seconds([&] {
    for (int32_t id : d.lookups) {
      sqlite3_bind_text(select, 1, d.names[id].data(), int(d.names[id].size()), SQLITE_STATIC);
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("sqlite: object not found");
      sum += Fold(static_cast<const uint8_t*>(sqlite3_column_blob(select, 0)),
                  size_t(sqlite3_column_bytes(select, 0)));
      sqlite3_reset(select);
    }
  });
  if (sum == 0) std::fprintf(stderr, "nothing read\n");
  r.lookups = d.lookups.size() / lookup;
  sqlite3_finalize(insert);
  sqlite3_finalize(select);
  sqlite3_close(db);
  return r;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int objects = static_cast<int>(qvbench::Setting(argc, argv, 1, "QV_BENCH_KEYS", 20000));
  const fs::path folder = qvbench::RunFolder("bench_objects");
  const Data d = MakeData(objects);
  std::printf("%d objects of %zu bytes, primary key + 2 secondary indexes, %d per commit\n",
              objects, kBodySize, kBatch);
  std::printf("%-8s %16s %22s\n", "engine", "inserts/s", "lookups by name/s");
  int rc = 0;
  try {
    const Rates q = RunQuarnel(d, folder / "quarnel");
    std::printf("%-8s %16.0f %22.0f\n", "quarnel", q.inserts, q.lookups);
#ifdef QV_HAVE_SQLITE
    const Rates s = RunSqlite(d, folder / "sqlite.db");
    std::printf("%-8s %16.0f %22.0f\n", "sqlite", s.inserts, s.lookups);
    std::printf("%-8s %15.2fx %21.2fx\n", "q/sqlite", q.inserts / s.inserts, q.lookups / s.lookups);
#else
    std::printf("sqlite: not built in (scripts/install-deps --bench)\n");
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    rc = 1;
  }
  fs::remove_all(folder);
  return rc;
}
