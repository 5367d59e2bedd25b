// The text operations of a real engine's transactions: the defaults of the six operations,
// the handler's state across commits and rollbacks of one transaction, the commit order with
// the deferred queue (a failing queue fails the commit and rolls it back), deferred passes on
// the engine's own tables, and the query face's errors and lifetime.
#include "Transactions/TransactionText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Engine/EngineAccess.h"
#include "TextSearch/TextIndexFormat.h"
#include "quarnel/Quarnel.h"
#include "support/common/TempDir.h"
#include "support/engine/EngineTextWorld.h"
#include "support/engine/SharedTextStore.h"
#include "support/engine/TextIndexFixture.h"

namespace F = quarnel::TextIndexFormat;
using namespace quarnel;
using namespace quarnel::test;

namespace {

using V = std::vector<std::string>;
using Words = std::set<std::string>;

V Ids(SBlock block) {
  V out;
  for (const Bytes& id : block.GetDocumentIDs()) out.emplace_back(id.begin(), id.end());
  return out;
}

class TransactionTextTest : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  // Declared after dir and so destroyed before it: the engine is gone by the time the directory's
  // destructor runs.
  std::unique_ptr<EngineTextWorld> world = std::make_unique<EngineTextWorld>(dir.File("db"));

  QuarnelEngine& Engine() { return world->Engine(); }
  // Each registered document's indexed words, checked against the bitmaps.
  std::map<Bytes, F::WordSet> Indexed(const std::string& table = "t") {
    auto reader = world->Reader();
    return IndexedDocuments(*reader, table);
  }
  // Searches the external-to-internal rows of table "t" through a fresh reader, so registrations
  // still pending in a transaction do not show. An id that is not registered gives nullopt.
  NBytes InternalId(const std::string& external) {
    auto reader = world->Reader();
    for (const auto& [k, v] : CommittedRows(*reader, "t", F::KeyE2I))
      if (k == B(external)) return v;
    return std::nullopt;
  }
};

// One transaction may commit several times, and the numbering must carry on: A takes internal id 1
// in the first commit, B and C take 2 and 3 in the second, and the append in the third goes to A's
// existing document.
TEST_F(TransactionTextTest, CommitsOfOneTransactionContinueTheIdsAndTheSlots) {
  {
    Transaction t = Engine().GetTransaction();
    t.TextInsert("t", B("A"), "", "alpha");
    t.Commit();
    t.TextInsert("t", B("B"), "", "alpha beta");
    t.TextInsert("t", B("C"), "", "beta");
    t.Commit();
    t.TextAppend("t", B("A"), "", "gamma");
    t.Commit();
    // Results come highest internal id first by default, so B (2) stands before A (1) although A
    // was touched last.
    EXPECT_EQ(Ids(t.TextSearch("t").BlockAnd("", "alpha")), (V{"B", "A"}));
  }
  EXPECT_EQ(InternalId("B"), F::DocumentIdBytes(2));
  EXPECT_EQ(InternalId("C"), F::DocumentIdBytes(3));
  // One slot per word, with every commit's documents (IndexedDocuments checks the bitmaps).
  EXPECT_EQ(Indexed(),
            (std::map<Bytes, F::WordSet>{
                {B("A"), {"alpha", "gamma"}}, {B("B"), {"alpha", "beta"}}, {B("C"), {"beta"}}}));
  auto reader = world->Reader();
  EXPECT_EQ(CommittedRows(*reader, "t", F::KeyWords).size(), 3u);
}

TEST_F(TransactionTextTest, ARollbackDropsTheRegistrationsAndTheNextCommitStartsClean) {
  {
    Transaction t = Engine().GetTransaction();
    t.TextInsert("t", B("A"), "", "alpha");
    t.Commit();
    t.TextInsert("t", B("B"), "", "beta");
    t.TextAppend("t", B("A"), "", "beta");
    t.Rollback();
    t.TextInsert("t", B("C"), "", "beta");
    t.Commit();
  }
  EXPECT_EQ(InternalId("B"), std::nullopt);
  // C gets 2, the number B would have had: a registration that is rolled back uses up no internal
  // id.
  EXPECT_EQ(InternalId("C"), F::DocumentIdBytes(2));
  EXPECT_EQ(Indexed(), (std::map<Bytes, F::WordSet>{{B("A"), {"alpha"}}, {B("C"), {"beta"}}}));
}

TEST_F(TransactionTextTest, TheOperationsAndTheirDefaults) {
  {
    Transaction t = Engine().GetTransaction();
    t.TextInsert("t", B("a"), "Hello", "");        // contains: the word and its suffixes
    t.TextInsert("t", B("b"), "", "Hello World");  // full-match only, lower-cased
    t.TextInsert("t", B("c"), "ab", "");           // no word long enough: no document
    t.TextInsert("t", std::nullopt, "", "ignored");
    t.TextInsert("", B("d"), "", "ignored");
    t.Commit();
  }
  // Suffixes end at three letters, so "Hello" gives hello, ello and llo but not "lo". The insert
  // without a document id and the one without a table name are skipped without an error.
  EXPECT_EQ(Indexed(), (std::map<Bytes, F::WordSet>{{B("a"), {"ello", "hello", "llo"}},
                                                    {B("b"), {"hello", "world"}}}));
  Transaction t = Engine().GetTransaction();
  t.TextRemove("t", B("b"), "world");
  t.TextRemove("t", B("x"), "world");  // unknown: nothing
  t.TextRemoveAll("t", B("a"));
  // Same-transaction registrations are not what the index shows yet.
  EXPECT_EQ(
      t.TextGetDocumentsSearchables("t", {B("a"), B("b"), B("x")}),
      (std::map<Bytes, Words>{{B("a"), {"ello", "hello", "llo"}}, {B("b"), {"hello", "world"}}}));
  t.Commit();
  // After TextRemoveAll document a is still known, with an empty word set, while x, which was
  // never inserted, has no entry at all.
  EXPECT_EQ(t.TextGetDocumentsSearchables("t", {B("a"), B("b"), B("x")}),
            (std::map<Bytes, Words>{{B("a"), {}}, {B("b"), {"hello"}}}));
  EXPECT_TRUE(t.TextGetDocumentsSearchables("t", {}).empty());
  EXPECT_TRUE(t.TextGetDocumentsSearchables("nothing", {B("a")}).empty());
}

TEST_F(TransactionTextTest, QueriesThroughThePublicFace) {
  // Document 1 is stored with the suffixes of hello, 2 with the whole word alone, 3 with the words
  // ell and world. The first argument of a block matches beginnings of stored words, the second
  // matches whole words.
  Transaction t = Engine().GetTransaction();
  t.TextInsert("t", B("1"), "hello", "");
  t.TextInsert("t", B("2"), "", "hello");
  t.TextInsert("t", B("3"), "", "ell world");
  t.Commit();
  TextSearchTable q = t.TextSearch("t");
  EXPECT_EQ(Ids(q.BlockAnd("ell")), (V{"3", "1"}));  // "ell" itself, and "hello"'s "ello"
  EXPECT_EQ(Ids(q.BlockAnd("", "ell")), (V{"3"}));
  EXPECT_EQ(Ids(q.BlockOr("", "hello world")), (V{"3", "2", "1"}));
  // The contains search for hello finds document 2 as well, because its stored whole word matches
  // too, so both documents are excluded and nothing remains.
  EXPECT_EQ(Ids(q.BlockAnd("", "hello").Exclude(q.BlockAnd("hello"))), (V{}));
  EXPECT_EQ(Ids(q.BlockOr("", "hello").Exclude("", "world")), (V{"2", "1"}));
  // An empty block made with ignoreOnEmptyParameters drops out, on either side.
  EXPECT_EQ(Ids(q.BlockAnd("", "", true).And("", "world")), (V{"3"}));
  EXPECT_EQ(Ids(q.BlockAnd("", "world").And(BlockOr("", ""), true)), (V{"3"}));
  EXPECT_EQ(Ids(q.BlockAnd(V{"hello"}, V{}).Xor(BlockAnd("", "world"))), (V{"3", "2", "1"}));

  TextSearchTable ascending = t.TextSearch("t");
  ascending.Descending(false);
  EXPECT_EQ(Ids(ascending.BlockOr("", "hello world")), (V{"1", "2", "3"}));
  // "hel" matches one stored word, hello, which is enough to count as noisy at a quantity of 1.
  // The flag does not empty the result: both documents still come back.
  ascending.NoisyQuantity(1);
  EXPECT_EQ(Ids(ascending.BlockAnd("hel")), (V{"1", "2"}));
  EXPECT_TRUE(ascending.SearchCriteriaIsNoisy());

  TextSearchTable bounded = t.TextSearch("t");
  // In descending order the start is the newer document and the stop the older one. Both ends are
  // included, so 2 and 1 remain and 3 is cut off.
  bounded.ExternalDocumentIdStart(B("2"));
  bounded.ExternalDocumentIdStop(B("1"));
  EXPECT_EQ(Ids(bounded.BlockOr("", "hello world")), (V{"2", "1"}));
}

TEST_F(TransactionTextTest, QueryErrorsAndATableWithoutAnIndex) {
  Transaction t = Engine().GetTransaction();
  // FAIL() returns from the test body, so when nothing is thrown the test ends there and the later
  // checks do not run.
  try {
    t.TextSearch("");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Quarnel.TextSearch.TextSearchTable constructor: transaction or tableName is not "
                 "supplied");
  }
  try {
    // A block from the free function has no table behind it. It can be an argument in a chain, as
    // in the queries above, but not the block that starts one.
    BlockAnd("alpha").And(BlockOr("beta"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Quarnel.Exception: first search block must be added via TextSearchTable");
  }
  // This makes "plain" a real table without a text index, while "missing" is no table at all. Both
  // answer a query with no documents instead of raising.
  t.Insert<std::string, std::string>("plain", "k", "v");
  t.Commit();
  EXPECT_EQ(Ids(t.TextSearch("plain").BlockAnd("alpha")), (V{}));
  EXPECT_EQ(Ids(t.TextSearch("missing").BlockOr("alpha")), (V{}));
}

TEST_F(TransactionTextTest, AQueryKeptPastItsTransactionRaisesAndDropsCleanly) {
  std::optional<TextSearchTable> kept;
  std::optional<SBlock> block;
  {
    Transaction t = Engine().GetTransaction();
    t.TextInsert("t", B("1"), "", "hello");
    t.Commit();
    kept.emplace(t.TextSearch("t"));
    block.emplace(kept->BlockAnd("", "hello"));
    // Reads the block once while the transaction is open, so the failure below comes from the
    // transaction's end and not from the query itself.
    EXPECT_EQ(Ids(*block), (V{"1"}));
  }
  try {
    Ids(*block);
    FAIL();
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(), QuarnelException::eQuarnelExceptions::TRANSACTION_DOESNT_EXIST);
  }
  // These destructors run with the transaction already gone. Destructors are noexcept by default,
  // so one that threw would terminate the test program.
  block.reset();
  kept.reset();
}

TEST_F(TransactionTextTest, TextOperationsBelongToTheOwningThread) {
  Transaction t = Engine().GetTransaction();
  // An exception that leaves a thread's function terminates the process, so it is carried out in
  // this pointer. The join() orders the write before the read below.
  std::exception_ptr failure;
  std::thread([&] {
    try {
      t.TextInsert("t", B("1"), "", "hello");
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const QuarnelException& e) {
    EXPECT_EQ(e.kind(),
              QuarnelException::eQuarnelExceptions::TRANSACTION_CANBEUSED_FROM_ONE_THREAD);
  }
}

TEST_F(TransactionTextTest, DeferredRegistrationsAreIndexedByThePassesOnTheEngine) {
  {
    Transaction t = Engine().GetTransaction();
    t.SynchronizeTables({"t", "u"});
    t.TextInsert("t", B("1"), "", "alpha", true);
    t.TextInsert("u", B("2"), "", "beta", true);
    t.Commit();
    t.TextAppend("t", B("1"), "", "gamma", true);
    t.Commit();
  }
  ASSERT_TRUE(world->Drain());
  EXPECT_EQ(Indexed("t"), (std::map<Bytes, F::WordSet>{{B("1"), {"alpha", "gamma"}}}));
  EXPECT_EQ(Indexed("u"), (std::map<Bytes, F::WordSet>{{B("2"), {"beta"}}}));
  // One pass may serve both commits or several may run, so the count has a lower bound and no
  // exact value.
  EXPECT_GE(world->log.Count(TextDeferredIndexer::FinishedNotification), 1);
  for (const auto& e : world->log.Entries())
    EXPECT_FALSE(e.failure) << NotificationLog::Message(e.failure);
}

TEST_F(TransactionTextTest, APassLeavesATableDeletedBeforeItAlone) {
  // The first engine has to close before another opens the same folder. A single assignment would
  // build the new world before destroying the old one.
  world = nullptr;
  world = std::make_unique<EngineTextWorld>(dir.File("db"), TextSearchSettings{}, /*gated=*/true);
  {
    Transaction t = Engine().GetTransaction();
    t.TextInsert("t", B("1"), "", "alpha", true);
    t.Commit();
  }
  // The table goes after the commit has queued its document and before the drain. The pass must
  // then skip that document, since writing its words would create the table again.
  Engine().Scheme().DeleteTable("t");
  ASSERT_TRUE(world->Drain());
  EXPECT_FALSE(Engine().Scheme().IfUserTableExists("t"));
}

// The queue's record is stored before the tables commit; when it cannot be, the commit fails
// and leaves nothing of the transaction.
class RefusingIndexer final : public IDeferredTextIndexer {
 public:
  explicit RefusingIndexer(std::unique_ptr<IDeferredTextIndexer> inner)
      : inner_(std::move(inner)) {}
  // Add is the one call that fails. The others reach the real indexer, so the engine starts and
  // stops as usual.
  void Add(const TextDocIdsByTable&) override { throw std::runtime_error("queue full"); }
  void AddVectors(const TextDocIdsByTable& ids) override { inner_->AddVectors(ids); }
  void StartDefferedIndexing() override { inner_->StartDefferedIndexing(); }
  void EngineStarted() noexcept override { inner_->EngineStarted(); }
  void StopBackgroundPasses() noexcept override { inner_->StopBackgroundPasses(); }
  void Dispose() noexcept override { inner_->Dispose(); }

 private:
  std::unique_ptr<IDeferredTextIndexer> inner_;
};

TEST(TransactionTextQueue, AFailingQueueFailsTheCommitAndRollsItBack) {
  qvtest::TempDir dir;
  EngineSeams seams;
  seams.deferredIndexer = [](QuarnelEngine& e) -> std::unique_ptr<IDeferredTextIndexer> {
    return std::make_unique<RefusingIndexer>(EngineSeams{}.WithDefaults().deferredIndexer(e));
  };
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = dir.File("db");
  // The transaction writes "t" and "other" without SynchronizeTables; with the notice on, the
  // second table could be refused before the queue is ever reached.
  c.NotifyAhead_WhenWriteTablePossibleDeadlock = false;
  auto engine = EngineAccess::Open(std::move(c), seams);
  {
    Transaction t = engine->GetTransaction();
    t.TextInsert("t", B("1"), "", "alpha");
    t.Insert<std::string, std::string>("other", "k", "v");
    // This deferred insert is what brings the commit to Add(). The two writes before it show that
    // directly indexed text and plain rows are undone along with it.
    t.TextInsert("t", B("2"), "", "beta", true);
    EXPECT_THROW(t.Commit(), std::runtime_error);
    // Nothing of it is left to reach a later commit.
    t.Commit();
    EXPECT_EQ(t.Count("t"), 0u);
    EXPECT_EQ(t.Count("other"), 0u);
    t.TextInsert("t", B("3"), "", "gamma");
    t.Commit();
    // Document 1 is asked for and has no entry: its registration went with the failed commit and
    // was not carried into this one.
    EXPECT_EQ(t.TextGetDocumentsSearchables("t", {B("1"), B("3")}),
              (std::map<Bytes, Words>{{B("3"), {"gamma"}}}));
  }
  engine->Dispose();
}

}  // namespace
