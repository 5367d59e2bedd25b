// The table catalogue: numbering, locations, open counts, deleting, renaming, listing, and
// the faults it must not have (counts given back by name, a rename onto itself, names the
// journal cannot carry, a memory engine deleting files, unchecked records, a read that
// creates, two engines on one folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "SchemeInternal/OpenTable.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/QuarnelEngine.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/EngineTestKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;
using Kind = eQuarnelExceptions;

// Owns one engine and hands out its catalogue. Tests that reopen a folder keep the first Db in an
// inner block, so that its engine is destroyed before the next one opens the same files. Tables
// taken from scheme() belong to that engine.
struct Db {
  explicit Db(QuarnelConfiguration c) : engine(EngineAccess::Open(std::move(c), {})) {}
  SchemeImpl& scheme() { return *EngineAccess::Catalogue(*engine); }
  std::unique_ptr<QuarnelEngine> engine;
};

QuarnelConfiguration DiskAt(const std::string& folder) {
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = folder;
  // An empty folder for a pattern means that its tables live in memory; other names go to the data
  // folder.
  c.AlternativeTablesLocations = {{"mem_*", ""}};
  return c;
}

// Gives the file names expected on disk, three for each table number: 10000001 stands for
// 10000001, 10000001.rol and 10000001.rhp.
std::set<std::string> Files(std::initializer_list<uint64_t> numbers) {
  std::set<std::string> out;
  for (uint64_t n : numbers) {
    const std::string s = std::to_string(n);
    out.insert({s, s + ".rol", s + ".rhp"});
  }
  return out;
}

// Commits at once because Get reads the committed view and would not see a value that was just
// added.
void Put(const std::shared_ptr<OpenTable>& table, const std::string& value) {
  table->Trie()->Add(Bytes{'k'}, Bytes(value.begin(), value.end()));
  table->Trie()->Commit();
}

std::string Get(const std::shared_ptr<OpenTable>& table) {
  OTrieRow row = table->Trie()->GetKey(Bytes{'k'}, TrieView::Committed(), ValuesLoading::Eager);
  if (!row.Exists()) return "";
  // The row may come with its value already loaded; if not, it is fetched here. A missing key and
  // a null value both end as "".
  NBytes v = row.ValueIsReadOut ? row.Value : row.GetFullValue(true);
  return v ? std::string(v->begin(), v->end()) : "";
}

// Returns the outer error's kind. A call that throws nothing is recorded as a failure and gives
// UNKNOWN; exceptions of other types pass through to the test.
Kind KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const QuarnelException& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return Kind::UNKNOWN;
}

Kind InnerKindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const QuarnelException& e) {
    try {
      // The inner error is held as an exception pointer, so it has to be thrown again before its
      // type and kind can be looked at. An inner error of another type ends at the failure below.
      std::rethrow_exception(e.innerException());
    } catch (const QuarnelException& inner) {
      return inner.kind();
    } catch (...) {
    }
  }
  ADD_FAILURE() << "no inner QuarnelException";
  return Kind::UNKNOWN;
}

TEST(Scheme, FreshFolderNumbersFromTenMillionAndOneAndContinuesAfterRestart) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  {
    Db d(DiskAt(db));
    auto a = d.scheme().GetTable("a");
    EXPECT_EQ(d.scheme().GetTablePathFromTableName("a"), db + "/10000001");
    EXPECT_EQ(TableFiles(db), Files({10000001}));
    d.scheme().GetTable("b");
    EXPECT_EQ(d.scheme().LastFileNumber(), 10000002u);
    d.scheme().DeleteTable("b");
  }
  Db d(DiskAt(db));
  // "b" had the highest number and is gone, so the counter must be stored by itself and not worked
  // out from the tables that remain.
  EXPECT_EQ(d.scheme().LastFileNumber(), 10000002u);
  d.scheme().GetTable("c");  // a deleted table's number is never given again
  EXPECT_EQ(d.scheme().GetTablePathFromTableName("c"), db + "/10000003");
  EXPECT_EQ(TableFiles(db), Files({10000001, 10000003}));
}

TEST(Scheme, MemoryPatternTablesHaveARecordNoFilesStayOpenAndAreEmptyAfterRestart) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  {
    Db d(DiskAt(db));
    OpenTableCounts counts;
    auto mem = d.scheme().GetTable("mem_a");
    counts.Add(mem);
    Put(mem, "kept in memory");
    d.scheme().CloseTables(counts);
    EXPECT_FALSE(mem->IsClosed());  // memory tables are never closed by CloseTables
    EXPECT_EQ(d.scheme().GetTablePathFromTableName("mem_a"), "MEMORY");
    EXPECT_EQ(Get(d.scheme().GetTable("mem_a")), "kept in memory");
    EXPECT_TRUE(TableFiles(db).empty());
    d.scheme().GetTable("mem_");  // "*" needs one more character: a disk table
    // The number is 10000002 because "mem_a" has used up 10000001, although it has no files.
    EXPECT_EQ(TableFiles(db), Files({10000002}));
  }
  Db d(DiskAt(db));
  // The record outlives the restart while the contents do not: the table is known, and opens
  // empty.
  EXPECT_TRUE(d.scheme().IfUserTableExists("mem_a"));
  EXPECT_EQ(Get(d.scheme().GetTable("mem_a")), "");
}

TEST(Scheme, CountsOfTwoOpensCloseWithTwoNotOne) {
  qvtest::TempDir dir;
  Db d(DiskAt(dir.File("db")));
  auto first = d.scheme().GetTable("t");
  auto second = d.scheme().GetTable("t");
  // Both opens give the same instance with a count of 2. Each OpenTableCounts below gives back
  // one, so the first CloseTables leaves the table open and the second closes it.
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->Count(), 2u);
  OpenTableCounts one;
  one.Add(first);
  d.scheme().CloseTables(one);
  EXPECT_FALSE(first->IsClosed());
  OpenTableCounts another;
  another.Add(first);
  d.scheme().CloseTables(another);
  EXPECT_TRUE(first->IsClosed());
  EXPECT_EQ(d.scheme().FindOpenTable("t"), nullptr);
}

// T1 opens X, X is deleted, T2 creates X anew: T1's counts must not close T2's table.
TEST(Scheme, CountsGoBackToTheInstanceTheyCameFromNotToTheName) {
  qvtest::TempDir dir;
  Db d(DiskAt(dir.File("db")));
  OpenTableCounts t1, t2;
  auto old = d.scheme().GetTable("x");
  t1.Add(old);
  d.scheme().DeleteTable("x");
  auto fresh = d.scheme().GetTable("x");
  t2.Add(fresh);
  // The test rests on two separate instances under one name. If t1's count were given back by
  // name, it would take the fresh table's only count and close it.
  ASSERT_NE(old, fresh);
  d.scheme().CloseTables(t1);
  EXPECT_FALSE(fresh->IsClosed());
  EXPECT_EQ(fresh->Count(), 1u);
  Put(fresh, "still usable");
  EXPECT_EQ(Get(fresh), "still usable");
  EXPECT_THROW(Get(old), TableNotOperableException);
}

TEST(Scheme, RenameOntoItselfKeepsTheTable) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  Db d(DiskAt(db));
  Put(d.scheme().GetTable("a"), "data");
  // A rename deletes an existing target first. Without a check for equal names, "a" would be
  // deleted as its own target and the data lost.
  d.scheme().RenameTable("a", "a");
  EXPECT_TRUE(d.scheme().IfUserTableExists("a"));
  EXPECT_EQ(Get(d.scheme().GetTable("a")), "data");
  EXPECT_EQ(TableFiles(db), Files({10000001}));
}

TEST(Scheme, NamesTheJournalCannotCarryAreRefusedAndSpendNothing) {
  qvtest::TempDir dir;
  Db d(DiskAt(dir.File("db")));
  // The length 4 is needed for the third name: without it the string would end at the zero
  // character and become plain "n", which is allowed.
  for (const std::string& name :
       std::vector<std::string>{"a\nb", "tab\t", std::string("n\0ul", 4), "del\x7F"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KindOf([&] { d.scheme().GetTable(name); }), Kind::SCHEME_GET_TABLE_WRITE_FAILED);
    EXPECT_EQ(InnerKindOf([&] { d.scheme().GetTable(name); }),
              Kind::TABLE_NAMES_TABLENAMECANT_CONTAINRESERVEDSYMBOLS);
  }
  d.scheme().GetTable("ok");
  // The refused names were tried eight times, twice each, yet "ok" gets the first number: the name
  // has to be checked before a number is taken.
  EXPECT_EQ(d.scheme().LastFileNumber(), 10000001u);
  EXPECT_EQ(KindOf([&] { d.scheme().RenameTable("ok", "bad\nname"); }),
            Kind::SCHEME_TABLE_RENAME_FAILED);
  EXPECT_TRUE(d.scheme().IfUserTableExists("ok"));
}

TEST(Scheme, AMemoryEngineOnADiskDatabasesFolderLeavesItsFilesAlone) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  {
    Db disk(DiskAt(db));
    Put(disk.scheme().GetTable("a"), "on disk");
  }
  // The list is compared after the memory engine has created and deleted a table. Its "b" has the
  // same number as the disk table "a", so deleting files by number in this folder would remove the
  // files of "a".
  const auto before = TableFiles(db);
  QuarnelConfiguration c = DiskAt(db);
  c.Storage = QuarnelConfiguration::eStorage::MEMORY;
  {
    Db memory(c);
    // The memory catalogue starts empty, so its first table is 10000001 too.
    auto t = memory.scheme().GetTable("b");
    EXPECT_EQ(memory.scheme().GetTablePathFromTableName("b"), "MEMORY");
    memory.scheme().DeleteTable("b");
  }
  EXPECT_EQ(TableFiles(db), before);
  Db disk(DiskAt(db));
  EXPECT_EQ(Get(disk.scheme().GetTable("a")), "on disk");
}

TEST(Scheme, AMemoryEngineWithoutAFolderTouchesNoFile) {
  qvtest::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back below. With no data
  // folder given, a relative path would end up in this directory.
  std::filesystem::current_path(dir.Path());
  {
    // The file has the number that the engine's first table gets, so creating, opening or clearing
    // files by number would hit it. The temporary stream closes it at the end of the statement,
    // before the engine opens.
    std::ofstream(dir.File("10000001")) << "not a table";
    QuarnelConfiguration c;
    c.Storage = QuarnelConfiguration::eStorage::MEMORY;
    Db memory(c);
    memory.scheme().GetTable("a");
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(TableFiles(dir.Path().string()), std::set<std::string>{"10000001"});
}

TEST(Scheme, CatalogueValuesOfTheWrongSizeAreUnknownProtocol) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  {
    Db d(DiskAt(db));
    d.scheme().GetTable("good");
  }
  // Write bad records straight into the catalogue file.
  {
    QuarnelConfiguration config;
    // Opens the catalogue's own file without an engine, to store records that the catalogue itself
    // would not write. The engine above is already destroyed, and Dispose below releases the file
    // before the next one opens it.
    auto trie = OpenTableTrie(DefaultTableStorage,
                              {db + "/_QuarnelSchema", "Quarnel.Scheme", true, {}}, config);
    // The key is "@ut" followed by the table name, so these three are the records of tables "s",
    // "p" and "n". The first value is 11 bytes long, the second 10, and the third is null.
    trie->Add(Bytes{'@', 'u', 't', 's'}, Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 7});  // 11 bytes
    trie->Add(Bytes{'@', 'u', 't', 'p'}, Bytes{0, 2, 0, 0, 0, 0, 0, 0x98, 0x96, 0x81});
    trie->Add(Bytes{'@', 'u', 't', 'n'}, std::nullopt);
    trie->Commit();
    trie->Dispose();
  }
  Db d(DiskAt(db));
  for (const std::string name : {"s", "p", "n"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KindOf([&] { d.scheme().GetTable(name); }), Kind::SCHEME_GET_TABLE_WRITE_FAILED);
    EXPECT_EQ(InnerKindOf([&] { d.scheme().GetTable(name); }),
              Kind::SCHEME_FILE_PROTOCOL_IS_UNKNOWN);
    EXPECT_EQ(KindOf([&] { d.scheme().GetTablePathFromTableName(name); }),
              Kind::SCHEME_FILE_PROTOCOL_IS_UNKNOWN);
  }
  // A failed open or path lookup leaves the engine usable, and "good" still opens. The failed
  // delete below is different: it makes the engine inoperable and records the place as the reason.
  EXPECT_TRUE(d.engine->DBisOperable());
  EXPECT_NO_THROW(d.scheme().GetTable("good"));
  EXPECT_EQ(KindOf([&] { d.scheme().DeleteTable("s"); }), Kind::SCHEME_TABLE_DELETE_FAILED);
  EXPECT_EQ(d.engine->DBisOperableReason(), "GetPhysicalPathToTheUserTable");
}

TEST(Scheme, OpenIfExistsNeverCreates) {
  qvtest::TempDir dir;
  Db d(DiskAt(dir.File("db")));
  EXPECT_EQ(d.scheme().GetTableIfExists("ghost"), nullptr);
  EXPECT_FALSE(d.scheme().IfUserTableExists("ghost"));
  // Still the starting value, one below the first table's number: looking for "ghost" has not used
  // up a number.
  EXPECT_EQ(d.scheme().LastFileNumber(), 10000000u);
  auto made = d.scheme().GetTable("real");
  auto found = d.scheme().GetTableIfExists("real");
  EXPECT_EQ(found, made);
  // Finding an open table counts as an open, so it has to be given back like one from GetTable.
  EXPECT_EQ(made->Count(), 2u);
  d.scheme().DeleteTable("real");
  EXPECT_EQ(d.scheme().GetTableIfExists("real"), nullptr);
}

TEST(Scheme, EdgeCasesOfDeleteRenameAndListing) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  QuarnelConfiguration c = DiskAt(db);
  c.AlternativeTablesLocations.push_back({"far/*", dir.File("far/away")});
  Db d(c);
  SchemeImpl& s = d.scheme();
  s.DeleteTable("never");     // no record: nothing happens
  s.GetTable("Orders/2024");  // "/" is allowed
  s.GetTable("b");
  Put(s.GetTable("a"), "A");
  // Names come in byte order, so the capital "O" sorts before "a".
  EXPECT_EQ(s.GetUserTableNamesStartingWith(""),
            (std::vector<std::string>{"Orders/2024", "a", "b"}));
  EXPECT_EQ(s.GetUserTableNamesStartingWith("Or"), (std::vector<std::string>{"Orders/2024"}));

  // A pattern's folder is made at the first open.
  s.GetTable("far/t");
  EXPECT_TRUE(std::filesystem::exists(dir.File("far/away/10000004")));

  // Onto an existing table: that one goes first, files included.
  OpenTableCounts counts;
  auto a = s.GetTable("a");
  counts.Add(a);
  s.CloseTables(counts);
  s.CloseTables(counts);
  // Gives back as many counts as the table has, until it is no longer found open. The GetTable
  // calls above left counts that nobody returned, and RenameTable would wait for them for ever on
  // this single thread.
  auto closeAll = [&](const char* name) {
    while (auto t = s.FindOpenTable(name)) {
      OpenTableCounts c2;
      for (uint64_t i = t->Count(); i > 0; --i) c2.Add(t);
      s.CloseTables(c2);
    }
  };
  closeAll("a");
  closeAll("b");
  s.RenameTable("a", "b");
  EXPECT_FALSE(s.IfUserTableExists("a"));
  EXPECT_EQ(Get(s.GetTable("b")), "A");
  // A rename keeps the number and files of the source. "Orders/2024", "b" and "a" were numbered 1
  // to 3 after ten million, so "b" now lies at 10000003 and the old 10000002 is gone.
  EXPECT_EQ(s.GetTablePathFromTableName("b"), db + "/10000003");
  EXPECT_FALSE(std::filesystem::exists(db + "/10000002"));

  // A missing source still deletes the target.
  s.GetTable("c");
  closeAll("c");
  s.RenameTable("nothing", "c");
  EXPECT_FALSE(s.IfUserTableExists("c"));

  // A table with files never moves to another location (its files would stay behind).
  closeAll("b");
  EXPECT_EQ(KindOf([&] { s.RenameTable("b", "far/b"); }), Kind::SCHEME_TABLE_RENAME_FAILED);
  EXPECT_EQ(KindOf([&] { s.RenameTable("b", "mem_b"); }), Kind::SCHEME_TABLE_RENAME_FAILED);
  EXPECT_TRUE(s.IfUserTableExists("b"));

  // An open memory table is renamed at once and keeps its contents.
  Put(s.GetTable("mem_x"), "X");
  s.RenameTable("mem_x", "mem_y");
  EXPECT_EQ(Get(s.GetTable("mem_y")), "X");
}

TEST(Scheme, RenameOfAnOpenDiskTableWaitsUntilItIsClosed) {
  qvtest::TempDir dir;
  Db d(DiskAt(dir.File("db")));
  SchemeImpl& s = d.scheme();
  OpenTableCounts counts;
  auto t = s.GetTable("busy");
  counts.Add(t);
  std::atomic<bool> renamed{false};
  std::thread renamer([&] {
    s.RenameTable("busy", "free");
    renamed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The sleep cannot make a correct rename fail, because it has to wait as long as the count is
  // held. On a slow machine the thread may not have started yet, and the check then shows less.
  EXPECT_FALSE(renamed.load());
  // Gives back the table's one count, which lets the rename go on. The test still holds the
  // pointer t, so the wait goes by counts and not by pointers.
  s.CloseTables(counts);
  renamer.join();
  EXPECT_TRUE(s.IfUserTableExists("free"));
  EXPECT_FALSE(s.IfUserTableExists("busy"));
}

TEST(Scheme, DeletingAnOpenTableClosesItForEveryHolder) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  Db d(DiskAt(db));
  auto t = d.scheme().GetTable("t");
  auto again = d.scheme().GetTable("t");
  // Two counts are still out, yet the delete does not wait for them as a rename does; it closes
  // the instance under its holders, whose next use throws.
  d.scheme().DeleteTable("t");
  EXPECT_TRUE(t->IsClosed());
  EXPECT_THROW(t->Trie()->Count(TrieView::Writer()), TableNotOperableException);
  EXPECT_TRUE(TableFiles(db).empty());
}

}  // namespace
}  // namespace quarnel
