/*
 * These tests run text search end to end on an in-memory database. Register commits documents,
 * Query opens a search over that database, and blocks of words, alone or joined by AND, OR, XOR
 * and EXCLUDE, are turned into external ids by Ids. Results come in descending order unless a test
 * changes it, so the document registered last stands first in the expected lists. Settings such as
 * Descending, NoisyQuantity or the id range belong to one query and are set before its blocks are
 * enumerated.
 */
#include "TextSearch/TextSearchTable.h"

#include <gtest/gtest.h>

#include "TextSearch/TextIndexFormat.h"
#include "quarnel/BytesProcessing.h"
#include "support/engine/TextIndexFixture.h"

namespace F = quarnel::TextIndexFormat;
using namespace quarnel;
using namespace quarnel::textquery;
using namespace quarnel::test;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty database and
// must register what it searches.
class TextSearchTableTest : public ::testing::Test {
 protected:
  MemoryTextDatabase db;
  RecordingSink sink;

  // Registers (external id, contains, full-match) in one committed transaction.
  void Register(const std::vector<std::tuple<std::string, std::string, std::string>>& docs) {
    TextSession s(db, sink);
    // The order of the vector matters: documents inserted later come first in a descending result.
    for (const auto& [id, c, f] : docs) s->TextInsert("t", B(id), c, f);
    s.Commit();
  }
  std::shared_ptr<TextSearchTable> Query() {
    // Each call makes a separate search table, so flags set on one query do not carry over to the
    // next.
    return TextSearchTable::Create(std::make_shared<MemoryTextTransaction>(db), "t");
  }
  static std::vector<std::string> Ids(SBlock b) {
    std::vector<std::string> out;
    for (const Bytes& id : b.GetDocumentIDs()) out.emplace_back(id.begin(), id.end());
    return out;
  }
  using V = std::vector<std::string>;
};

TEST_F(TextSearchTableTest, FullMatchAndContainsWords) {
  Register({{"c-hello", "hello", ""}, {"f-hello", "", "hello"}, {"f-ell", "", "ell"}});
  auto q = Query();
  // The second argument looks for whole stored words. Both documents match, because a text
  // registered for "contains" stores the full word beside its suffixes.
  EXPECT_EQ(Ids(q->BlockAnd("", "hello")), (V{"f-hello", "c-hello"}));
  // "hello" registered for "contains" stores "hello", "ello" and "llo". None of them equals "ell",
  // so c-hello is absent here.
  EXPECT_EQ(Ids(q->BlockAnd("", "ell")), (V{"f-ell"}));
  // The first argument matches the beginnings of stored words: "ell" begins "ello" of c-hello and
  // is the word of f-ell. f-hello stored only "hello", which does not begin with it.
  EXPECT_EQ(Ids(Query()->BlockAnd("ell")), (V{"f-ell", "c-hello"}));
  EXPECT_EQ(Ids(Query()->BlockAnd("HEL")), (V{"f-hello", "c-hello"}));
}

TEST_F(TextSearchTableTest, ShortQueryWordsAndUnknownWords) {
  Register({{"a", "", "ab abc"}, {"b", "", "xyz"}});
  // Text forms keep pieces longer than 2 units; "ab" was never stored either (min 3).
  EXPECT_EQ(Ids(Query()->BlockOr("", "ab abc")), (V{"a"}));
  // A collection keeps a two-letter word.
  auto q = Query();
  // The word lists are given as vectors here, not as one text to be cut into pieces. The word is
  // parsed, yet it finds nothing because the index has no "ab".
  const SBlock two = q->BlockAnd(std::vector<std::string>{}, {"ab"});
  EXPECT_EQ(two.ParsedWords().size(), 1u);
  EXPECT_EQ(Ids(two), V{});
  // Under AND one word without documents empties the result, while under OR it adds nothing and
  // "abc" still finds its document.
  EXPECT_EQ(Ids(Query()->BlockAnd("", "abc unknown")), V{});
  EXPECT_EQ(Ids(Query()->BlockOr("", "abc unknown")), (V{"a"}));
  EXPECT_EQ(Ids(Query()->BlockOr("", "unknown")), V{});
}

TEST_F(TextSearchTableTest, NonAsciiWordsMatchWhateverTheirCase) {
  Register({{"x", "", "ÉCOLE Москва"}, {"y", "École", ""}});
  EXPECT_EQ(Ids(Query()->BlockAnd("", "école")), (V{"y", "x"}));
  EXPECT_EQ(Ids(Query()->BlockAnd("МОСК")), (V{"x"}));
  // Only y was registered for "contains" and so has the suffix "cole". x holds "école" as a whole
  // word.
  EXPECT_EQ(Ids(Query()->BlockAnd("cole")), (V{"y"}));
}

TEST_F(TextSearchTableTest, OrderAndIdRange) {
  // The single letter of d1 is below the minimal word length, so it is not found by any of the
  // searches for "www".
  Register({{"d1", "", "w"},
            {"d2", "", "www"},
            {"d3", "", "www"},
            {"d4", "", "www"},
            {"d5", "", "www"}});
  EXPECT_EQ(Ids(Query()->BlockAnd("", "www")), (V{"d5", "d4", "d3", "d2"}));
  auto up = Query();
  up->Descending = false;
  EXPECT_EQ(Ids(up->BlockAnd("", "www")), (V{"d2", "d3", "d4", "d5"}));
  auto range = Query();
  // Start is where the scan begins in its own direction. Descending, it is therefore the later
  // document: from d4 down to d3, both included.
  range->ExternalDocumentIdStart = B("d4");
  range->ExternalDocumentIdStop = B("d3");
  EXPECT_EQ(Ids(range->BlockAnd("", "www")), (V{"d4", "d3"}));
  auto rangeUp = Query();
  // Ascending, the bounds swap roles: the earlier document is the start, and both ends are again
  // included.
  rangeUp->Descending = false;
  rangeUp->ExternalDocumentIdStart = B("d2");
  rangeUp->ExternalDocumentIdStop = B("d3");
  EXPECT_EQ(Ids(rangeUp->BlockAnd("", "www")), (V{"d2", "d3"}));
}

TEST_F(TextSearchTableTest, LogicalBlocks) {
  Register({{"one", "", "aaa both"}, {"two", "", "bbb both"}});
  auto q = Query();
  SBlock both = q->BlockOr("", "aaa bbb");
  SBlock two = q->BlockAnd("", "bbb");
  EXPECT_EQ(Ids(both.Exclude(two)), (V{"one"}));
  EXPECT_EQ(Ids(both.Exclude(q->BlockAnd("", "nothing"))), (V{"two", "one"}));
  // "aaa" gives {one} and "both" gives {one, two}. XOR keeps what is on one side only, which is
  // two.
  EXPECT_EQ(Ids(q->BlockAnd("", "aaa").Xor(q->BlockAnd("", "both"))), (V{"two"}));
  EXPECT_EQ(Ids(q->BlockAnd("", "aaa").Or(q->BlockAnd("", "bbb"))), (V{"two", "one"}));
  EXPECT_EQ(Ids(q->BlockAnd("", "aaa").And("", "both")), (V{"one"}));
  // This BlockOr is made without a table and joins the query through And. It finds {two}, which
  // shares nothing with {one}.
  EXPECT_EQ(Ids(q->BlockAnd("", "aaa").And(BlockOr("", "bbb zzz"))), V{});
  // One block as a side of two logical blocks gives both the same side result.
  SBlock x = both.And(two);
  SBlock y = both.Or(q->BlockAnd("", "nothing"));
  EXPECT_EQ(Ids(x), (V{"two"}));
  EXPECT_EQ(Ids(y), (V{"two", "one"}));
  EXPECT_EQ(Ids(x), (V{"two"}));  // enumerating again searches afresh
}

TEST_F(TextSearchTableTest, EmptyBlocksDropOutAsTheyShould) {
  Register({{"one", "", "aaa"}, {"two", "", "bbb"}});
  auto q = Query();
  SBlock x = q->BlockAnd("", "aaa");
  // An ignored left side joins by OR: the result is x alone.
  EXPECT_EQ(Ids(q->BlockAnd("", "", true).And(x)), (V{"one"}));
  // A block with words is no empty block, whoever made it.
  EXPECT_EQ(Ids(x.And(q->BlockOr("bbb ccc"), true)), V{});
  // Empty parameters with ignoreOnEmptyParameters give this block back.
  EXPECT_EQ(x.And("", "", true, true).BlockId(), x.BlockId());
  // The same holds when the empty side is a block object: the id is unchanged because no new
  // logical block is made.
  EXPECT_EQ(x.And(q->BlockAnd("", "", true), true).BlockId(), x.BlockId());
  // An ignored left side of EXCLUDE leaves nothing.
  EXPECT_EQ(Ids(q->BlockAnd("", "", true).Exclude(q->BlockAnd("", "bbb"))), V{});
}

TEST_F(TextSearchTableTest, NoisyContainsWord) {
  std::string words;
  // Starting at 100 gives every number three digits, so the words sort as text in numeric order
  // and pre114 is the last of them.
  for (int i = 0; i < 15; ++i) words += "pre" + std::to_string(100 + i) + " ";
  Register({{"all", "", words}, {"last", "", "pre114"}});
  auto q = Query();
  q->NoisyQuantity = 10;
  // The limit of 10 ends the collecting of words before pre114, the fifteenth. "last" has no other
  // word and is missed, while "all" is found through the earlier ones.
  EXPECT_EQ(Ids(q->BlockAnd("pre")), (V{"all"}));
  EXPECT_TRUE(q->SearchCriteriaIsNoisy);
  auto exact = Query();
  exact->NoisyQuantity = 15;  // 15 stored words begin with "pre1": exactly the quantity
  // Reaching the quantity exactly already raises the flag, although no document is lost: both are
  // still found.
  EXPECT_EQ(Ids(exact->BlockAnd("pre1")), (V{"last", "all"}));
  EXPECT_TRUE(exact->SearchCriteriaIsNoisy);
  auto quiet = Query();
  EXPECT_EQ(Ids(quiet->BlockAnd("pre1")), (V{"last", "all"}));
  EXPECT_FALSE(quiet->SearchCriteriaIsNoisy);
}

TEST_F(TextSearchTableTest, ErrorsAndMissingIndex) {
  try {
    TextSearchTable::Create(nullptr, "t");
    // FAIL records the failure and returns from the test, so the catch below cannot swallow it.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "Quarnel.TextSearch.TextSearchTable constructor: transaction or tableName is not supplied");
  }
  EXPECT_THROW(TextSearchTable::Create(std::make_shared<MemoryTextTransaction>(db), ""),
               std::runtime_error);
  // A block made without a table can be built, but it can neither take another block nor be
  // enumerated until it has joined a query.
  BlockAnd loose("aaa");
  try {
    loose.And(BlockOr("bbb"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Quarnel.Exception: first search block must be added via TextSearchTable");
  }
  try {
    loose.GetDocumentIDs();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "Quarnel.TextSearch.TextSearchTable.ComputeWordsOrigin: transaction is not initialzed");
  }
  EXPECT_EQ(Ids(Query()->BlockAnd("aaa")), V{});  // no index at all
  // A block joining a query belongs to it afterwards.
  Register({{"one", "", "aaa"}});
  auto q = Query();
  SBlock joined = BlockAnd("", "aaa");
  // "zzz" finds nothing, so the result comes from the joined block alone.
  EXPECT_EQ(Ids(q->BlockOr("", "zzz").Or(joined)), (V{"one"}));
  EXPECT_EQ(Ids(joined), (V{"one"}));
}

TEST_F(TextSearchTableTest, DamagedIndexRaises) {
  Register({{"one", "", "aaa"}});
  auto& blocks = *db.committed["t"].nested.at({F::ByteKey(F::KeyBlocks), 0});
  Bytes& v = blocks.rows.at(F::U32Bytes(1));
  // The row begins with a four-byte big-endian length, and the stream of l bytes follows. The byte
  // flipped below is the sixth from its end: with l = 20 the stream fills bytes 4 to 23 and byte
  // 18 changes.
  const int32_t l = BytesProcessing::To_Int32_BigEndian(ByteSpan(v).first(4));
  v[static_cast<size_t>(4 + l - 6)] ^= 0xFF;  // inside the stream's checksum
  db.writer = db.committed;
  EXPECT_THROW(Ids(Query()->BlockAnd("", "aaa")), std::runtime_error);
  auto& words = *db.writer["t"].nested.at({F::ByteKey(F::KeyWords), 0});
  words.rows.at(B("aaa")) = {1, 2, 3};
  EXPECT_THROW(Ids(Query()->BlockAnd("aaa")), std::runtime_error);
}

TEST_F(TextSearchTableTest, LongChainsNeedNoDeepStack) {
  Register({{"one", "", "aaa"}});
  auto q = Query();
  SBlock b = q->BlockAnd("", "aaa");
  // OR reduces each side to one bitmap, so a long chain costs linear time.
  for (int i = 0; i < 20000; ++i)
    b = (i % 2 ? b.Or(q->BlockOr("", "aaa")) : b.Xor(q->BlockAnd("", "zzz")));
  // XOR with the empty "zzz" and OR with the same "aaa" both leave {one}, so the answer is the
  // same however long the chain is.
  EXPECT_EQ(Ids(b), (V{"one"}));
}

TEST_F(TextSearchTableTest, ResultsAreLazy) {
  std::vector<std::tuple<std::string, std::string, std::string>> docs;
  for (int i = 0; i < 50; ++i) docs.emplace_back("d" + std::to_string(100 + i), "", "www");
  Register(docs);
  auto ids = Query()->BlockAnd("", "www").GetDocumentIDs();
  // The range stays in a variable while its iterator is in use. Only two of the fifty documents
  // are read from it.
  auto it = ids.begin();
  ASSERT_NE(it, ids.end());
  EXPECT_EQ(*it, B("d149"));
  ++it;
  EXPECT_EQ(*it, B("d148"));
  static_assert(std::ranges::input_range<TextDocumentIds>);
}

}  // namespace
