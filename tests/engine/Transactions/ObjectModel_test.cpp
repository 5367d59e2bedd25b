// Seeded random object-layer work against a model of entities and index maps: entities
// with two to four indexes inserted, updated by lookup or by fixed address (with and
// without speed updates, indexes changed, dropped or left out), removed and brought back,
// identities drawn, commits, rollbacks and reopens. After every step each index key leads,
// in the transaction's view (its buffered rows over the table) and in the committed view,
// to the entity that holds it and to nothing once dropped, and every fixed address holds
// the record the model expects.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Transactions/TransactionImpl.h"
#include "Utils/Plixo/Dictionaries.h"
#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

constexpr const char* kTable = "objects";
constexpr int32_t kEntities = 8;

struct Entity {
  std::string value;
  std::map<uint8_t, Bytes> keys;  // index number -> full key
  DataBlockRef address;
};

struct State {
  std::map<int32_t, Entity> alive;
  std::map<int32_t, Entity> removed;  // the last record of a removed entity
};

// The index keys of entity `id` for value choice v, built as the layer documents them.
Bytes KeyOf(int32_t id, uint8_t n, int32_t v) {
  Bytes key{n};
  auto append = [&key](const NBytes& b) { key.insert(key.end(), b->begin(), b->end()); };
  switch (n) {
    case 1:
      append(DataTypesConvertor::ConvertValue(id));
      break;
    case 2:  // int part, the primary appended
      append(DataTypesConvertor::ConvertValue(v));
      append(DataTypesConvertor::ConvertValue(id));
      break;
    case 3:  // a plain text index, unique by itself
      append(DataTypesConvertor::ConvertValue("n" + std::to_string(id) + "." + std::to_string(v)));
      break;
    default:  // text part, the primary appended
      append(DataTypesConvertor::ConvertValue("s" + std::to_string(v)));
      append(DataTypesConvertor::ConvertValue(id));
      break;
  }
  return key;
}

QuarnelIndex IndexOf(int32_t id, uint8_t n, std::optional<int32_t> v) {
  if (n == 1) {
    QuarnelIndex i(1, id);
    i.PrimaryIndex = true;
    return i;
  }
  if (!v) return QuarnelIndex(n);  // no parts: drops the index
  if (n == 2) return QuarnelIndex(2, *v);
  if (n == 3) {
    QuarnelIndex i(3, "n" + std::to_string(id) + "." + std::to_string(*v));
    i.AddPrimaryToTheEnd = false;
    return i;
  }
  return QuarnelIndex(n, "s" + std::to_string(*v));
}

std::map<uint8_t, Bytes> RecordKeys(const NBytes& record) {
  Plixo::DictUintByteArray d;
  Plixo::Decode_DICT_PROTO_UINT_BYTEARRAY(NByteSpan(record), d,
                                          Compression::eCompressionMethod::NoCompression);
  std::map<uint8_t, Bytes> keys;
  for (const auto& [n, key] : d) {
    if (n != 0) keys[static_cast<uint8_t>(n)] = *key;
  }
  return keys;
}

// Where a key leads in the transaction's own view: its buffered insert, nothing while a
// remove is buffered, else the table's row.
NBytes Leads(Transaction& t, const Bytes& key) {
  const RandomKeySorter& sorter = TransactionAccess::Of(t).Sorter();
  if (const NBytes* pending = sorter.PendingInsert(kTable, key)) return *pending;
  if (sorter.RemoveIsPending(kTable, key)) return std::nullopt;
  auto row = t.Select<Bytes, Bytes>(kTable, key);
  if (!row.Exists()) return std::nullopt;
  return row.Value();
}

class ObjectModel {
 public:
  explicit ObjectModel(uint64_t seed) : rng_(seed) {
    for (int32_t id = 0; id < kEntities; ++id) indexCount_[id] = 2 + static_cast<int>(rng_() % 3);
    t_ = std::make_unique<Transaction>(db_.Engine().GetTransaction());
  }

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const uint64_t op = rng_() % 20;
      if (op < 9) {
        Upsert(static_cast<int32_t>(rng_() % kEntities));
      } else if (op < 12) {
        Remove(static_cast<int32_t>(rng_() % kEntities));
      } else if (op < 13) {
        Identity();
      } else if (op < 17) {
        t_->Commit();
        committed_ = working_;
        if (pendingIdentity_) committedIdentity_ = *pendingIdentity_;
        pendingIdentity_.reset();
        touched_.clear();
      } else if (op < 19) {
        t_->Rollback();  // the buffered identity stays, the objects' buffered rows go
        working_ = committed_;
        touched_.clear();
      } else {
        t_.reset();  // disposed without commit: the write buffer goes with it
        db_.Reopen();
        t_ = std::make_unique<Transaction>(db_.Engine().GetTransaction());
        working_ = committed_;
        pendingIdentity_.reset();
        touched_.clear();
      }
      if (::testing::Test::HasFatalFailure()) return;
      Check();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  void Upsert(int32_t id) {
    const bool isAlive = working_.alive.contains(id);
    const bool untouched = !touched_.contains(id);
    const bool wasRemoved = !isAlive && working_.removed.contains(id);
    // An entity this transaction already wrote is updated by its address, which names the
    // version this transaction sees; by lookup it would replace the buffered version.
    enum { ByLookup, ByAddress, AsNew } mode = ByLookup;
    if (!untouched && isAlive) {
      mode = ByAddress;
    } else if ((isAlive || wasRemoved) && rng_() % 4 == 0) {
      mode = ByAddress;
    } else if (!isAlive && rng_() % 3 == 0) {
      mode = AsNew;
    }
    const bool speed = rng_() % 3 == 0;
    const bool includeOld = rng_() % 2 == 0;

    QuarnelObject<std::string> o;
    o.Entity = "v" + std::to_string(rng_() % 4);
    o.IncludeOldEntityIntoResult = includeOld;
    o.NewEntity = mode == AsNew;
    const Entity* base = nullptr;
    if (mode == ByAddress) {
      base = isAlive ? &working_.alive.at(id) : &working_.removed.at(id);
      o.ptrToExisingEntity = base->address;
    } else if (mode == ByLookup && isAlive) {
      base = &working_.alive.at(id);
    }

    Entity next;
    next.value = o.Entity;
    if (base) next.keys = base->keys;
    o.Indexes.push_back(IndexOf(id, 1, std::nullopt));
    next.keys[1] = KeyOf(id, 1, 0);
    for (uint8_t n = 2; n <= indexCount_.at(id); ++n) {
      const uint64_t choice = rng_() % 10;
      if (choice == 0) continue;  // left out: the stored key stays
      std::optional<int32_t> v;
      if (choice > 1) v = static_cast<int32_t>(rng_() % 4);
      o.Indexes.push_back(IndexOf(id, n, v));
      if (v) {
        next.keys[n] = KeyOf(id, n, *v);
        universe_.insert(next.keys[n]);
      } else {
        next.keys.erase(n);
      }
    }
    universe_.insert(next.keys[1]);
    if (rng_() % 2 == 0) std::swap(o.Indexes.front(), o.Indexes.back());  // order is free

    const auto r = t_->ObjectInsert(kTable, o, ObjectWriteOptions{speed});
    ASSERT_EQ(r.OldEntityWasFound, base != nullptr) << "entity " << id;
    if (base && includeOld) {
      ASSERT_EQ(r.OldEntity, base->value);
    } else {
      ASSERT_EQ(r.OldEntity, "");
    }
    // A removed entity's rows are gone: bringing it back by its address writes them.
    const bool same =
        isAlive && base && next.value == base->value && next.keys == base->keys && !speed;
    // Unchanged writes nothing, unless rows of this transaction's must be written again.
    if (!same || untouched) {
      ASSERT_EQ(r.EntityWasInserted, !same) << "entity " << id;
    }
    if (!r.EntityWasInserted) {
      ASSERT_TRUE(same);
      ASSERT_FALSE(r.PtrToObject);
      next.address = base->address;
    } else {
      ASSERT_TRUE(r.PtrToObject);
      if (base && !speed) {
        ASSERT_EQ(*r.PtrToObject, base->address);
      } else if (base) {
        ASSERT_NE(*r.PtrToObject, base->address);
      }
      next.address = *r.PtrToObject;
    }
    working_.removed.erase(id);
    working_.alive[id] = next;
    touched_.insert(id);
  }

  void Remove(int32_t id) {
    const bool speed = rng_() % 4 == 0;
    const auto it = working_.alive.find(id);
    if (it == working_.alive.end()) {
      // Nothing leads anywhere from the keys of a removed or never stored entity.
      t_->ObjectRemove(kTable, KeyOf(id, 1, 0), ObjectWriteOptions{speed});
      return;
    }
    const auto& keys = it->second.keys;
    auto pick = keys.begin();
    std::advance(pick, static_cast<std::ptrdiff_t>(rng_() % keys.size()));
    t_->ObjectRemove(kTable, pick->second, ObjectWriteOptions{speed});
    working_.removed[id] = it->second;
    working_.alive.erase(it);
    touched_.insert(id);
  }

  void Identity() {
    const uint32_t seed = static_cast<uint32_t>(rng_() % 4);
    const int64_t last = pendingIdentity_.value_or(committedIdentity_);
    const int64_t next = last + (seed == 0 ? 1 : seed);
    ASSERT_EQ(t_->ObjectGetNewIdentity<int64_t>(kTable, std::nullopt, seed), next);
    pendingIdentity_ = next;
  }

  void Check() {
    std::map<Bytes, int32_t> owner, committedOwner;
    for (const auto& [id, e] : working_.alive) {
      for (const auto& [n, key] : e.keys) owner[key] = id;
    }
    for (const auto& [id, e] : committed_.alive) {
      for (const auto& [n, key] : e.keys) committedOwner[key] = id;
    }
    for (const Bytes& key : universe_) {
      const auto o = owner.find(key);
      const NBytes leads = Leads(*t_, key);
      if (o == owner.end()) {
        ASSERT_FALSE(leads) << "a dropped key still leads somewhere";
      } else {
        ASSERT_EQ(leads, NBytes(working_.alive.at(o->second).address.ToBytes()))
            << "entity " << o->second;
      }
      auto row = t_->Select<Bytes, Bytes>(kTable, key, AsReadVisibilityScope);
      const auto c = committedOwner.find(key);
      const auto object = row.ObjectGet<std::string>();
      if (c == committedOwner.end()) {
        ASSERT_FALSE(object) << "committed view";
      } else {
        ASSERT_TRUE(object) << "committed view, entity " << c->second;
        ASSERT_EQ(object->Entity, committed_.alive.at(c->second).value);
      }
    }
    for (const auto* entities : {&working_.alive, &working_.removed}) {
      for (const auto& [id, e] : *entities) {
        const auto object = t_->ObjectGetByFixedAddress<std::string>(kTable, e.address);
        ASSERT_TRUE(object) << "entity " << id;
        ASSERT_EQ(object->Entity, e.value) << "entity " << id;
        ASSERT_EQ(RecordKeys(object->ExisingEntity), e.keys) << "entity " << id;
      }
    }
  }

  std::mt19937_64 rng_;
  TestDb db_;
  std::unique_ptr<Transaction> t_;
  std::map<int32_t, int> indexCount_;
  State committed_, working_;
  std::set<int32_t> touched_;  // written by the open transaction since its last commit
  int64_t committedIdentity_ = 0;
  std::optional<int64_t> pendingIdentity_;
  std::set<Bytes> universe_;  // every index key ever used
};

TEST(ObjectModel, RandomObjectWorkAgreesWithTheModelInBothViews) {
  for (uint64_t seed : Seeds(3)) {
    PrintSeed("object model", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    ObjectModel model(seed);
    model.Run(300);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quarnel
