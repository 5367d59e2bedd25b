// Setting up the peer engines the benchmarks compare against: errors as exceptions, the
// usual opening steps. Each part is there when its program was built with that peer
// (bench/Peers.cmake).
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef QV_HAVE_LMDB
#include <lmdb.h>
#endif
#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace qvbench {

#ifdef QV_HAVE_LMDB
inline void LmdbCheck(int rc) {
  if (rc != MDB_SUCCESS) throw std::runtime_error(std::string("lmdb: ") + mdb_strerror(rc));
}

// An environment in `dir` with a map of mapSize bytes and room for maxDbs named databases
// (0: the main database only); it syncs on every commit.
inline MDB_env* LmdbOpen(const std::filesystem::path& dir, size_t mapSize, unsigned maxDbs = 0) {
  MDB_env* env = nullptr;
  LmdbCheck(mdb_env_create(&env));
  if (maxDbs > 0) LmdbCheck(mdb_env_set_maxdbs(env, maxDbs));
  LmdbCheck(mdb_env_set_mapsize(env, mapSize));
  LmdbCheck(mdb_env_open(env, dir.c_str(), 0, 0664));
  return env;
}
#endif

#ifdef QV_HAVE_SQLITE
inline void SqliteCheck(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

inline void SqliteExec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = std::string("sqlite: ") + (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

// A connection to `file` in WAL mode with synchronous=FULL: every commit durable.
inline sqlite3* SqliteOpenWal(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    const std::string text = std::string("sqlite: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(text);
  }
  SqliteExec(db, "PRAGMA journal_mode=WAL");
  SqliteExec(db, "PRAGMA synchronous=FULL");
  return db;
}
#endif

}  // namespace qvbench
