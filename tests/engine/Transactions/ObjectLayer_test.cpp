// The object layer: the golden keys and record of a two-index object, the insert, update,
// remove and read cases, identities, fixed-address blocks, the plain errors, and one
// fixture per fault the layer guards against (keys formed twice, no lookup key, remove
// then insert in one transaction, reads in the writer's view, short index values, the
// overwrite flag on a failed rewrite, identity wrap-around).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "SchemeInternal/TableStorage.h"
#include "Transactions/TransactionImpl.h"
#include "Utils/Plixo/Dictionaries.h"
#include "VessaTrie/OTrie.h"
#include "quarnel/Quarnel.h"
#include "support/engine/FailingStorage.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

// The first byte is the index number, then come the parts. Int 5 takes four big-endian bytes with
// the top bit set, 80 00 00 05, while text goes in as its plain bytes without a length or an end
// mark. The tests compare against these literal bytes, so a change in key encoding shows up here.
const Bytes kKey1{0x01, 0x80, 0x00, 0x00, 0x05};                 // index 1 on int 5
const Bytes kKey2{0x02, 'a', 'b', 'c', 0x80, 0x00, 0x00, 0x05};  // index 2 on "abc", + 5
const Bytes kKey2New{0x02, 'x', 'y', 0x80, 0x00, 0x00, 0x05};    // index 2 on "xy", + 5

// The flag is set by hand because the constructor gets only the number and the value. The number
// is fixed at 1, so a test that wants a second primary under another number has to overwrite
// IndexNumber.
QuarnelIndex Primary(int32_t id) {
  QuarnelIndex i(1, id);
  i.PrimaryIndex = true;
  return i;
}

// The example object: primary index 1 on 5, index 2 on a text (the primary appended).
QuarnelObject<std::string> Example(std::string entity, std::string second = "abc") {
  QuarnelObject<std::string> o;
  o.Entity = std::move(entity);
  // The secondary index stands first on purpose: the layer has to find the primary by its flag and
  // not by its position. Tests that change the secondary rely on it being Indexes[0].
  o.Indexes = {QuarnelIndex(2, second), Primary(5)};
  return o;
}

// Where an index row leads once committed: its 16-byte value, none when missing.
NBytes RowValue(Transaction& t, const Bytes& key) {
  // This Select does not show rows that are still in the write buffer, so callers commit first
  // when they want to see what an insert or remove did.
  auto row = t.Select<Bytes, Bytes>("o", key);
  if (!row.Exists()) return std::nullopt;
  return row.Value();
}

// Goes one step further than RowValue: it follows the address in the row to the stored object and
// decodes the entity. A missing row gives none, which compares unequal to any expected text.
std::optional<std::string> EntityAt(Transaction& t, const Bytes& key) {
  auto row = t.Select<Bytes, Bytes>("o", key);
  const auto object = row.ObjectGet<std::string>();
  if (!object) return std::nullopt;
  return object->Entity;
}

// Returns the empty text when the call does not throw, so comparing with a non-empty message also
// fails if the expected error is not raised. Anything not derived from std::exception passes
// through and fails the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// ---- the example and the insert cases

TEST(ObjectLayer, TheExampleObjectHasGoldenKeysAndARecordInEntryOrder) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto r = t.ObjectInsert("o", Example("five"));
  ASSERT_TRUE(r.PtrToObject);
  EXPECT_FALSE(r.OldEntityWasFound);
  EXPECT_TRUE(r.EntityWasInserted);
  t.Commit();

  // Both index rows must hold the same 16 bytes. The object is stored once and the keys only point
  // to it, which is why the count is 2 and the object itself adds no row.
  const Bytes address = r.PtrToObject->ToBytes();
  EXPECT_EQ(RowValue(t, kKey1), NBytes(address));
  EXPECT_EQ(RowValue(t, kKey2), NBytes(address));
  EXPECT_EQ(t.Count("o"), 2u);

  const auto object = t.ObjectGetByFixedAddress<std::string>("o", r.PtrToObject);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->Entity, "five");
  // The raw record is decoded here without the layer's own reader, so the stored format is checked
  // and not just a round trip through the same code.
  Plixo::DictUintByteArray record;
  Plixo::Decode_DICT_PROTO_UINT_BYTEARRAY(NByteSpan(object->ExisingEntity), record,
                                          Compression::eCompressionMethod::NoCompression);
  std::vector<std::pair<uint32_t, NBytes>> entries(record.begin(), record.end());
  // Entry 0 is the entity and the other entries are full index keys under their index numbers.
  // Index 1 comes before index 2 although Example supplies them the other way round.
  const std::vector<std::pair<uint32_t, NBytes>> golden{
      {0, Bytes{'f', 'i', 'v', 'e'}}, {1, kKey1}, {2, kKey2}};
  EXPECT_EQ(entries, golden);
  EXPECT_EQ(EntityAt(t, kKey2), "five");
}

TEST(ObjectLayer, ASecondInsertBeforeCommitDropsTheFirstsRowsAndStoresAnew) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto first = t.ObjectInsert("o", Example("one"));
  EXPECT_FALSE((t.Select<Bytes, Bytes>("o", kKey1).Exists()));  // still in the write buffer
  // The first insert's rows are only buffered, so the lookup finds no old object and a second one
  // is stored at a new address. The buffered rows must then be replaced, or the keys would lead to
  // "one" after the commit.
  const auto second = t.ObjectInsert("o", Example("two"));
  EXPECT_FALSE(second.OldEntityWasFound);
  ASSERT_TRUE(second.PtrToObject);
  EXPECT_NE(second.PtrToObject, first.PtrToObject);
  t.Commit();
  EXPECT_EQ(RowValue(t, kKey1), NBytes(second.PtrToObject->ToBytes()));
  EXPECT_EQ(EntityAt(t, kKey2), "two");
}

TEST(ObjectLayer, InsertingTheSameObjectAgainWritesNothing) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.ObjectInsert("o", Example("one"));
  t.Commit();
  // The end of the table's data is noted after the commit. If it is the same after the second
  // insert, nothing was appended, and the pending count of 0 shows that no index row was buffered
  // either.
  const uint64_t end = TransactionAccess::Of(t).GetWriteTableFromBuffer("o")->Cache().DataEnd();
  const auto again = t.ObjectInsert("o", Example("one"));
  EXPECT_FALSE(again.EntityWasInserted);
  EXPECT_TRUE(again.OldEntityWasFound);
  // An unchanged object returns no address although the old one was found, so a caller must check
  // EntityWasInserted before using PtrToObject.
  EXPECT_FALSE(again.PtrToObject);
  EXPECT_EQ(TransactionAccess::Of(t).Sorter().PendingCount("o"), 0);
  EXPECT_EQ(TransactionAccess::Of(t).GetWriteTableFromBuffer("o")->Cache().DataEnd(), end);
}

TEST(ObjectLayer, ChangingOneIndexMovesOnlyItsRowAndKeepsTheAddress) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto first = t.ObjectInsert("o", Example("one"));
  t.Commit();
  // Noting where the primary row's value lies lets the last check tell an untouched row from one
  // rewritten with the same bytes, which comparing values could not do.
  const auto primaryRecord = t.Select<Bytes, Bytes>("o", kKey1).LinkToValue();
  const auto changed = t.ObjectInsert("o", Example("one", "xy"));
  EXPECT_TRUE(changed.OldEntityWasFound);
  EXPECT_EQ(changed.PtrToObject, first.PtrToObject);
  t.Commit();
  // The text went from "abc" to "xy", so the old key must be gone and the new key must lead to the
  // unchanged address. The old key is known only from the stored record, since the caller passes
  // just the new one.
  EXPECT_FALSE(RowValue(t, kKey2));
  EXPECT_EQ(RowValue(t, kKey2New), NBytes(first.PtrToObject->ToBytes()));
  EXPECT_EQ((t.Select<Bytes, Bytes>("o", kKey1).LinkToValue()), primaryRecord);
}

TEST(ObjectLayer, AnIndexWithoutValuesDropsItsRowAndEntry) {
  for (bool nullValue : {false, true}) {
    SCOPED_TRACE(nullValue ? "a null value" : "no values");
    TestDb db;
    Transaction t = db.Engine().GetTransaction();
    t.ObjectInsert("o", Example("one"));
    t.Commit();
    QuarnelObject<std::string> o = Example("one");
    // There are two ways to drop an index: no parts at all, or a null among the parts. In the
    // second case the valid "abc" before the null must not produce a key of its own.
    o.Indexes[0] = nullValue ? QuarnelIndex(2, std::string("abc"), std::nullopt) : QuarnelIndex(2);
    const auto r = t.ObjectInsert("o", o);
    t.Commit();
    EXPECT_FALSE(RowValue(t, kKey2));
    EXPECT_EQ(t.Count("o"), 1u);
    const auto object = t.ObjectGetByFixedAddress<std::string>("o", r.PtrToObject);
    ASSERT_TRUE(object);
    // The entity is the same as before, yet the record has to be rewritten, because entry 2 must
    // leave it together with the row. An entry left behind would name a key that no longer exists.
    EXPECT_EQ(object_detail::EntityOfRecord(object->ExisingEntity), NBytes(Bytes{'o', 'n', 'e'}));
    Plixo::DictUintByteArray record;
    Plixo::Decode_DICT_PROTO_UINT_BYTEARRAY(NByteSpan(object->ExisingEntity), record,
                                            Compression::eCompressionMethod::NoCompression);
    EXPECT_FALSE(record.ContainsKey(2));
  }
}

TEST(ObjectLayer, TheOldEntityComesBackOnlyWhenAskedFor) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.ObjectInsert("o", Example("old"));
  QuarnelObject<std::string> o = Example("new");
  // The insert before this one is not committed, so no old object is found here, and the flag is
  // not set either. The old entity is therefore empty.
  EXPECT_EQ(t.ObjectInsert("o", o).OldEntity, "");
  o.Entity = "newer";
  o.IncludeOldEntityIntoResult = true;
  t.Commit();
  // After the commit the keys lead to "new", the second of the two buffered inserts, so that is
  // the old entity returned and not "old".
  const auto r = t.ObjectInsert("o", o);
  EXPECT_TRUE(r.OldEntityWasFound);
  EXPECT_EQ(r.OldEntity, "new");
}

TEST(ObjectLayer, AnUpdateThatFindsNothingStoresANewObject) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto r = t.ObjectInsert("o", Example("one"));  // NewEntity false
  EXPECT_FALSE(r.OldEntityWasFound);
  EXPECT_TRUE(r.EntityWasInserted);
  t.Commit();
  EXPECT_EQ(EntityAt(t, kKey1), "one");
}

TEST(ObjectLayer, RemoveDropsEveryIndexRowAndTheAddressStillReads) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto r = t.ObjectInsert("o", Example("one"));
  t.Commit();
  // Removing by the secondary key must take the primary row as well. The caller names one key, and
  // the others come from the object's record.
  t.ObjectRemove("o", kKey2);
  t.Commit();
  EXPECT_EQ(t.Count("o"), 0u);
  // Only the index rows are gone. The block at the fixed address keeps its content, so code that
  // holds the address can still read the object and, as a later test shows, bring it back.
  const auto object = t.ObjectGetByFixedAddress<std::string>("o", r.PtrToObject);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->Entity, "one");
  EXPECT_EQ(object->ptrToExisingEntity, r.PtrToObject);
  // Removing what is not there, or from a table that does not exist, does nothing.
  t.ObjectRemove("o", kKey1);
  t.ObjectRemove("none", kKey1);
  t.ObjectRemove("o", std::nullopt);
  t.Commit();
  EXPECT_EQ(t.Count("none"), 0u);
  EXPECT_FALSE(t.ObjectGetByFixedAddress<std::string>("none", r.PtrToObject));
  EXPECT_FALSE(t.ObjectGetByFixedAddress<std::string>("o", std::nullopt));
}

TEST(ObjectLayer, IdentitiesCountOnByTheirStepAndWrapInTheirWidth) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // A step of 0 counts as 1, and a counter that does not exist yet starts from 0, so the first
  // draw gives 1. The second draw comes before any commit and must build on the buffered value to
  // give 2.
  EXPECT_EQ(t.ObjectGetNewIdentity<int64_t>("o", std::nullopt, 0), 1);
  EXPECT_EQ(t.ObjectGetNewIdentity<int64_t>("o", std::nullopt, 0), 2);
  // A key of its own gives an independent counter. With step 10 it runs 10, 20 and, after the
  // commit, 30, unaffected by the counter drawn without a key.
  const NBytes other = Bytes{'c'};
  EXPECT_EQ(t.ObjectGetNewIdentity<uint32_t>("o", other, 10), 10u);
  EXPECT_EQ(t.ObjectGetNewIdentity<uint32_t>("o", other, 10), 20u);
  t.Commit();
  EXPECT_EQ(t.ObjectGetNewIdentity<uint32_t>("o", other, 10), 30u);
  t.Commit();
  db.Reopen();
  Transaction after = db.Engine().GetTransaction();
  // After the reopen both counters go on from their stored values: 2 + 1 = 3 with the default
  // step, and 30 + 1 = 31 although earlier draws used step 10. The step belongs to the call and is
  // not stored.
  EXPECT_EQ(after.ObjectGetNewIdentity<int64_t>("o"), 3);
  EXPECT_EQ(after.ObjectGetNewIdentity<uint32_t>("o", other, 1), 31u);
}

TEST(ObjectLayer, IdentitiesWrapAroundWithoutOverflow) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  // Stores `last` as the counter's current value and draws the next identity from it. The buffered
  // row is enough, because a draw reads what its own transaction has buffered.
  auto from = [&](auto last, uint32_t step) {
    using T = decltype(last);
    // Width and signedness are part of the key, so the six types get separate counters and do not
    // read a value encoded for another type.
    const NBytes key =
        Bytes{'w', static_cast<uint8_t>(sizeof(T)), static_cast<uint8_t>(std::is_signed_v<T>)};
    t.InsertRandomKeySorter("o", *key, Bytes(*DataTypesConvertor::ConvertValue(last)));
    return t.ObjectGetNewIdentity<T>("o", key, step);
  };
  // The results wrap within the width of the type: 32767 + 1 gives -32768, and 65535 + 2 gives 1.
  // Plain signed addition past the maximum is undefined in C++, so the signed int and long cases
  // matter most.
  EXPECT_EQ(from(int16_t{32767}, 1), int16_t{-32768});
  EXPECT_EQ(from(uint16_t{65535}, 2), uint16_t{1});
  EXPECT_EQ(from(std::numeric_limits<int32_t>::max(), 1), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(from(std::numeric_limits<uint32_t>::max(), 1), 0u);
  EXPECT_EQ(from(std::numeric_limits<int64_t>::max(), 3), std::numeric_limits<int64_t>::min() + 2);
  EXPECT_EQ(from(std::numeric_limits<uint64_t>::max(), 1), 0u);
}

TEST(ObjectLayer, AFixedAddressKeepsItsPlaceWhileItsBlockGrows) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const DataBlockRef address = t.InsertDataBlockWithFixedAddress("o", std::nullopt, Bytes(8, 1));
  // Passing an existing address rewrites its block. The new content is shorter, and reading must
  // return exactly 4 bytes with nothing left of the former 8.
  EXPECT_EQ(t.InsertDataBlockWithFixedAddress("o", address, Bytes(4, 2)), address);
  EXPECT_EQ(t.SelectDataBlockWithFixedAddress<Bytes>("o", address), Bytes(4, 2));
  // At 300 bytes the content no longer fits the space of the original 8, so the data has to move
  // while the address stays. Rows that store the address depend on this.
  EXPECT_EQ(t.InsertDataBlockWithFixedAddress("o", address, Bytes(300, 3)), address);
  EXPECT_EQ(t.SelectDataBlockWithFixedAddress<Bytes>("o", address), Bytes(300, 3));
  t.Commit();
  db.Reopen();
  Transaction after = db.Engine().GetTransaction();
  EXPECT_EQ(after.SelectDataBlockWithFixedAddress<Bytes>("o", address), Bytes(300, 3));
  EXPECT_EQ(after.SelectDataBlockWithFixedAddress<std::string>("missing", address), "");
}

TEST(ObjectLayer, ARowCarriesFixedAddressesAtKnownOffsets) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const DataBlockRef a = t.InsertDataBlockWithFixedAddress("o", std::nullopt, std::string("A"));
  const DataBlockRef b = t.InsertDataBlockWithFixedAddress("o", std::nullopt, std::string("B"));
  // The value is two 16-byte addresses in a row, 32 bytes in all: A begins at offset 0 and B at
  // offset 16. Offset 33 lies past the end, and offset 17 leaves only 15 bytes, so both give an
  // empty result instead of an error.
  Bytes value = a.ToBytes();
  const Bytes bb = b.ToBytes();
  value.insert(value.end(), bb.begin(), bb.end());
  t.Insert("o", std::string("k"), value);
  t.Commit();
  auto row = t.Select<std::string, Bytes>("o", "k");
  EXPECT_EQ(row.GetDataBlockWithFixedAddress<std::string>(), "A");
  EXPECT_EQ(row.GetDataBlockWithFixedAddress<std::string>(16), "B");
  EXPECT_EQ(row.GetDataBlockWithFixedAddress<std::string>(33), "");  // beyond the end
  EXPECT_EQ(row.GetDataBlockWithFixedAddress<std::string>(17), "");  // no full address
  EXPECT_EQ((Row<std::string, Bytes>().GetDataBlockWithFixedAddress<std::string>()), "");
  EXPECT_FALSE((Row<std::string, Bytes>().ObjectGet<std::string>()));
}

// ---- the plain errors

TEST(ObjectLayer, EveryMisuseRaisesItsPlainErrorBeforeAnythingIsWritten) {
  // Leaves AddPrimaryToTheEnd at its default, so such an index needs a primary to complete its
  // key. The `plain` helper turns that off and makes an index that stands alone.
  auto secondary = [](uint8_t n) { return QuarnelIndex(n, std::string("s")); };
  auto plain = [](uint8_t n) {
    QuarnelIndex i(n, std::string("p"));
    i.AddPrimaryToTheEnd = false;
    return i;
  };
  struct Case {
    const char* text;
    std::function<void(Transaction&)> call;
  };
  const std::vector<Case> cases{
      {"QuarnelIndex: zero as index number is not allowed!", [](Transaction&) { QuarnelIndex(0); }},
      {"Quarnel.Transaction.InsertObject: indexes are not supplied",
       [](Transaction& t) { t.ObjectInsert("o", QuarnelObject<int>{}); }},
      {"Quarnel.Transaction.ObjectInsert: primary index can be defined only once",
       [](Transaction& t) {
         QuarnelObject<int> o;
         o.Indexes = {Primary(1), Primary(2)};
         // Renumbered so that the two primaries have different index numbers. Otherwise the
         // duplicate-number check could also apply, and the case would not isolate its error.
         o.Indexes[1].IndexNumber = 2;
         t.ObjectInsert("o", o);
       }},
      {"Quarnel.Transaction.ObjectInsert: primary index has to be supplied",
       [&](Transaction& t) {
         QuarnelObject<int> o;
         o.Indexes = {secondary(2)};
         t.ObjectInsert("o", o);
       }},
      {"Quarnel.Transaction.ObjectInsert: index definition is duplicated",
       [&](Transaction& t) {
         QuarnelObject<int> o;
         o.Indexes = {Primary(1), secondary(2), secondary(2)};
         t.ObjectInsert("o", o);
       }},
      {"Quarnel.Transaction.ObjectInsert: Not supplied index helping to grab entity",
       [](Transaction& t) {
         QuarnelObject<int> o;
         // An index without parts gives no key, and no address is set, so nothing can lead to an
         // object. The same kind of index is accepted in a later test, where the address is given.
         o.Indexes = {QuarnelIndex(3)};
         t.ObjectInsert("o", o);
       }},
      {"Quarnel.Transaction.ObjectGetNewIdentity: not acceptable identity type. (Only "
       "(long,ulong,int,uint,short,ushort))",
       [](Transaction& t) { t.ObjectGetNewIdentity<double>("i"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new database for each case means that the count and the write buffer can only show what
    // this one call left behind.
    TestDb db;
    Transaction t = db.Engine().GetTransaction();
    EXPECT_EQ(ErrorOf([&] { c.call(t); }), c.text);
    EXPECT_EQ(t.Count("o"), 0u);
    EXPECT_FALSE(TransactionAccess::Of(t).Sorter().IsUsed());
  }
  // A plain index is a lookup key of its own.
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  QuarnelObject<int> o;
  // No primary is supplied, and none is needed, because the key does not have one appended. This
  // is the counterpart to the "has to be supplied" case above.
  o.Indexes = {plain(2)};
  EXPECT_TRUE(t.ObjectInsert("o", o).PtrToObject);
}

// ---- faults

TEST(ObjectLayerFaults, FormingKeysLeavesTheIndexAsGiven) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  QuarnelObject<std::string> o = Example("one");
  t.ObjectInsert("o", o);
  t.ObjectInsert("o", o);  // the same object, its indexes not grown by the first insert
  t.Commit();
  // The caller's index still holds its single text part. Had the insert appended the primary to
  // it, the second insert would have formed a longer key and left extra rows behind.
  EXPECT_EQ(o.Indexes[0].bts.size(), 1u);
  EXPECT_EQ(t.Count("o"), 2u);
  EXPECT_EQ(EntityAt(t, kKey2), "one");
  QuarnelIndex i(2, std::string("abc"));
  // Forming twice must give the same key: 02 'a' 'b' 'c' 80 00 00 05, with the primary's four
  // bytes present once. IndexNoPrefix is the same key without the leading index number.
  i.FormIndex(Bytes{0x80, 0, 0, 5});
  i.FormIndex(Bytes{0x80, 0, 0, 5});
  EXPECT_EQ(i.IndexFull, NBytes(kKey2));
  EXPECT_EQ(i.IndexNoPrefix, NBytes(Bytes(kKey2.begin() + 1, kKey2.end())));
}

TEST(ObjectLayerFaults, ObjectsWithoutALookupKeyStoreAndUpdateByAddress) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  QuarnelObject<std::string> o;
  o.Entity = "a";
  QuarnelIndex plain(3, std::string("p"));
  plain.AddPrimaryToTheEnd = false;
  o.Indexes = {plain};
  o.NewEntity = true;
  const auto stored = t.ObjectInsert("o", o);
  ASSERT_TRUE(stored.PtrToObject);
  t.Commit();
  // By address only: every index without parts, nothing to look up.
  QuarnelObject<std::string> update;
  update.Entity = "b";
  // Index 3 without parts means that its stored key is to be dropped, so the object can be found
  // only through the address set on the next line.
  update.Indexes = {QuarnelIndex(3)};
  update.ptrToExisingEntity = stored.PtrToObject;
  const auto r = t.ObjectInsert("o", update);
  EXPECT_TRUE(r.OldEntityWasFound);
  EXPECT_EQ(r.PtrToObject, stored.PtrToObject);
  t.Commit();
  // The only index row went with the dropped index 3, leaving the table without rows while the
  // object, now "b", can still be read by its address.
  EXPECT_EQ(t.Count("o"), 0u);
  EXPECT_EQ(t.ObjectGetByFixedAddress<std::string>("o", stored.PtrToObject)->Entity, "b");
}

TEST(ObjectLayerFaults, RemoveThenInsertInOneTransactionKeepsTheObject) {
  for (bool speed : {false, true}) {
    SCOPED_TRACE(speed ? "speed update" : "plain update");
    TestDb db;
    Transaction t = db.Engine().GetTransaction();
    t.ObjectInsert("o", Example("one"));
    t.Commit();
    // The remove is only buffered, so the insert still meets a stored record with the same entity
    // and keys. Treating that as unchanged would write nothing, and the commit would then carry
    // out the remove and lose the object.
    t.ObjectRemove("o", kKey1);
    const auto again = t.ObjectInsert("o", Example("one"), ObjectWriteOptions{speed});
    EXPECT_TRUE(again.EntityWasInserted);
    t.Commit();
    EXPECT_EQ(EntityAt(t, kKey1), "one");
    EXPECT_EQ(EntityAt(t, kKey2), "one");
  }
}

TEST(ObjectLayerFaults, ARemovedObjectComesBackByItsAddress) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto r = t.ObjectInsert("o", Example("one"));
  t.Commit();
  t.ObjectRemove("o", kKey1);
  t.Commit();
  // The copy read back carries its own address. Its entity and keys match the record exactly, but
  // the index rows are gone, so the insert must write them again instead of reporting no change.
  QuarnelObject<std::string> back = *t.ObjectGetByFixedAddress<std::string>("o", r.PtrToObject);
  back.Indexes = Example("one").Indexes;
  EXPECT_TRUE(t.ObjectInsert("o", back).EntityWasInserted);
  t.Commit();
  EXPECT_EQ(EntityAt(t, kKey2), "one");
}

TEST(ObjectLayerFaults, ASecondInsertInOneTransactionNeverRemovesCommittedRows) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.ObjectInsert("o", Example("one"));
  t.Commit();
  // The committed rows for both keys exist while this insert buffers new values for the same keys.
  // When the next insert replaces those, it must not turn them into removes, or the keys would be
  // missing after the commit.
  t.ObjectInsert("o", Example("two"), SpeedUpdate);
  const auto second = t.ObjectInsert("o", Example("three"));
  EXPECT_TRUE(second.OldEntityWasFound);
  t.Commit();
  EXPECT_EQ(EntityAt(t, kKey1), "three");
  EXPECT_EQ(EntityAt(t, kKey2), "three");
}

TEST(ObjectLayerFaults, UpdatesInOneTransactionReadWhatTheTransactionWrote) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto first = t.ObjectInsert("o", Example("one"));
  t.Commit();
  // The secondary text goes "abc", "xy", "z", "v", "w" within this transaction. An update has to
  // drop the key left by the one just before it, which may exist only in the buffer.
  t.ObjectInsert("o", Example("one", "xy"));
  t.ObjectInsert("o", Example("one", "z"));
  // An update by address with the copy read before the updates still reads the record.
  QuarnelObject<std::string> stale = Example("two", "w");
  stale.ptrToExisingEntity = first.PtrToObject;
  // This copy of the record still names the "z" key, but the insert of "v" below replaces it
  // before the copy is used. Relying on the copy would leave the "v" row behind and give 3 rows
  // instead of 2.
  stale.ExisingEntity =
      t.ObjectGetByFixedAddress<std::string>("o", first.PtrToObject)->ExisingEntity;
  t.ObjectInsert("o", Example("one", "v"));
  t.ObjectInsert("o", stale);
  t.Commit();
  const Bytes w{0x02, 'w', 0x80, 0, 0, 5};
  EXPECT_EQ(t.Count("o"), 2u);
  EXPECT_EQ(EntityAt(t, w), "two");
  EXPECT_FALSE(RowValue(t, kKey2));
  EXPECT_FALSE(RowValue(t, kKey2New));
  // Rewritten in place: the committed view still reads the committed object.
  EXPECT_EQ(t.ObjectInsert("o", Example("three", "w")).PtrToObject, first.PtrToObject);
  EXPECT_EQ(t.ObjectGetByFixedAddress<std::string>("o", first.PtrToObject)->Entity, "three");
  // Nothing has been committed since "two", so the read scope must still return it, although the
  // writer already reads "three" at the same address.
  auto committed = t.Select<Bytes, Bytes>("o", w, AsReadVisibilityScope);
  EXPECT_EQ(committed.ObjectGet<std::string>()->Entity, "two");
}

TEST(ObjectLayerFaults, RemovingByAKeyOnlyABufferedUpdateHoldsRemovesTheObject) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  t.ObjectInsert("o", Example("one"));
  t.Commit();
  t.ObjectInsert("o", Example("two", "xy"), SpeedUpdate);
  // The "xy" key is not in the table yet, so the remove must look in the write buffer to find the
  // object. It then has to drop the committed rows of keys 1 and 2 as well, which makes the count
  // 0.
  t.ObjectRemove("o", kKey2New);
  t.Commit();
  EXPECT_EQ(t.Count("o"), 0u);
}

TEST(ObjectLayerFaults, ARollbackDropsTheBufferedRowsOfWhatItRollsBack) {
  TestDb db;
  Transaction t = db.Engine().GetTransaction();
  const auto first = t.ObjectInsert("o", Example("one"));
  t.Commit();
  t.ObjectInsert("o", Example("two", "xy"));  // rewritten in place, rows buffered
  QuarnelObject<std::string> other = Example("new");
  other.Indexes = {Primary(6)};
  t.ObjectInsert("o", other);
  t.InsertRandomKeySorter("o", std::string("user row"), std::string("kept"));
  // The rollback drops the rows that the two object inserts buffered, since they would point to
  // content that was rolled back. A row the user buffered directly stays and is written by the
  // commit that follows.
  t.Rollback();
  t.Commit();
  // Three rows remain: the two committed index rows of "one" and the user row. Primary key 6 and
  // the "xy" key must not be among them.
  EXPECT_EQ(t.Count("o"), 3u);
  EXPECT_EQ(RowValue(t, kKey2), NBytes(first.PtrToObject->ToBytes()));
  EXPECT_EQ(EntityAt(t, kKey2), "one");
  EXPECT_FALSE(RowValue(t, kKey2New));
  EXPECT_EQ((t.Select<std::string, std::string>("o", "user row").Value()), "kept");
}

TEST(ObjectLayerFaults, AnIndexValueThatIsNoFixedAddressIsDamage) {
  const std::string damaged =
      "Quarnel object layer: damaged object index row (its value is not a 16-byte fixed "
      "address)";
  // One value is too short, one has the right length but is all zeros, and one is a byte too long.
  // Insert, remove and read must refuse them with the same error instead of following a bad
  // address.
  for (const Bytes& value : {Bytes{1, 2, 3, 4, 5}, Bytes(16, 0), Bytes(17, 1)}) {
    TestDb db;
    Transaction t = db.Engine().GetTransaction();
    t.Insert("o", kKey1, value);
    t.Commit();
    EXPECT_EQ(ErrorOf([&] { t.ObjectInsert("o", Example("one")); }), damaged);
    EXPECT_EQ(ErrorOf([&] { t.ObjectRemove("o", kKey1); }), damaged);
    EXPECT_EQ(ErrorOf([&] { t.Select<Bytes, Bytes>("o", kKey1).ObjectGet<std::string>(); }),
              damaged);
  }
}

TEST(ObjectLayerFaults, AFailedRewriteLeavesTheOverwriteFlagAsItWas) {
  auto faults = std::make_shared<FaultPlan>();
  TestDb db;
  db.seams.storage = [faults](const std::string& fileName, TrieSettings& settings,
                              StorageConfiguration& configuration) -> std::unique_ptr<IStorage> {
    auto inner = DefaultTableStorage(fileName, settings, configuration);
    // Internal tables keep the plain storage, so the fault plan counts only writes to user tables,
    // and the numbering does not depend on the engine's own bookkeeping.
    if (settings.InternalTable) return inner;
    return std::make_unique<FailingStorage>(std::move(inner), faults);
  };
  // The seam is set after the database was created, so it is reopened to have its tables opened
  // through the wrapper.
  db.Reopen();
  int failures = 0;
  // Round n lets the n-th write after arming fail. Once n exceeds the number of writes in the
  // call, it succeeds, and the flag is checked in that case too.
  for (int64_t n = 1; n <= 6; ++n) {
    Transaction t = db.Engine().GetTransaction();
    const DataBlockRef address = t.InsertDataBlockWithFixedAddress("o", std::nullopt, Bytes(4, 1));
    t.Technical_SetTable_OverwriteIsNotAllowed("o");
    OTrie& table = *TransactionAccess::Of(t).GetWriteTableFromBuffer("o");
    // Armed only now, so that storing the first 4 bytes and forbidding overwrites are not counted.
    // The flag is therefore false just before the rewrite and must be false again afterwards,
    // whether or not the rewrite throws.
    faults->FailAt(n, FaultPlan::Writes);
    try {
      t.InsertDataBlockWithFixedAddress("o", address, Bytes(40, 2));
    } catch (const InjectedStorageFailure&) {
      ++failures;
    }
    // Switched off before the checks, so that ending this transaction and the next round's setup
    // do not run into the injected failure.
    faults->Off();
    EXPECT_FALSE(table.OverWriteIsAllowed.load()) << "failing write " << n;
    table.OverWriteIsAllowed = true;
  }
  // Guards against an empty test: if the faults did not reach the rewrite, the flag checks above
  // would pass without having tried a failure.
  EXPECT_GE(failures, 2);  // the block's write and the address block's rewrite
}

}  // namespace
}  // namespace quarnel
