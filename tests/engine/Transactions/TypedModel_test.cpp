// Seeded random typed operations of one transaction against a model: inserts, partial
// inserts, removes, key changes, sorted-buffer inserts and removes, commits, rollbacks and
// reopens. After every step each key's Select agrees with the model in the writer's and the
// committed view, lazily and eagerly, and each commit gives every key the effect of its last
// sorted-buffer operation.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "quarnel/Quarnel.h"
#include "support/engine/Seeds.h"
#include "support/engine/TransactionKit.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

// Three maps mirror what one transaction can see: working is the writer's view, committed is what
// AsReadVisibilityScope reads, and sorted holds buffered operations that show in neither view
// until a commit. A key has at most one entry in sorted, so a later buffered operation replaces
// the earlier one.
struct TypedModel {
  std::map<int32_t, Bytes> committed;
  std::map<int32_t, Bytes> working;
  std::map<int32_t, std::optional<Bytes>> sorted;  // none: a pending remove

  // The buffer goes into working before the copy, or its effects would miss the committed view. A
  // buffered operation also beats a direct write made after it: with sorted[3] = x and then an
  // Insert of y at key 3, the commit leaves x.
  void Commit() {
    for (auto& [k, v] : sorted) {
      if (v) {
        working[k] = *v;
      } else {
        working.erase(k);
      }
    }
    sorted.clear();
    committed = working;
  }
};

void Check(Transaction& t, const TypedModel& m, int step) {
  SCOPED_TRACE("step " + std::to_string(step));
  for (int32_t k = 0; k < 12; ++k) {
    for (bool committedView : {false, true}) {
      const auto& expected = committedView ? m.committed : m.working;
      const auto it = expected.find(k);
      // The third argument picks the committed view; without it the transaction reads its own
      // uncommitted work.
      auto row = committedView ? t.Select<int32_t, Bytes>("m", k, AsReadVisibilityScope)
                               : t.Select<int32_t, Bytes>("m", k);
      ASSERT_EQ(row.Exists(), it != expected.end()) << "key " << k << " view " << committedView;
      if (it == expected.end()) continue;
      ASSERT_EQ(row.Key(), k);
      // The part is asked for before Value(), so a lazy row has to answer it without a held value.
      // Both bounds are clamped: six bytes give bytes 1 to 3, two bytes give only byte 1, and an
      // empty value gives an empty part.
      ASSERT_EQ(row.GetValuePart(1, 3),
                (NBytes(Bytes(it->second.begin() + std::min<size_t>(1, it->second.size()),
                              it->second.begin() + std::min<size_t>(4, it->second.size())))));
      ASSERT_EQ(row.Value(), it->second) << "key " << k << " view " << committedView;
      // SelectDirect reads in the writer's view, where a committed record may be rewritten.
      if (!committedView) {
        ASSERT_EQ((t.SelectDirect<int32_t, Bytes>("m", *row.LinkToValue()).Value()), it->second);
      }
    }
  }
  // The count follows the writer's view, so uncommitted changes are in it and buffered ones are
  // not.
  EXPECT_EQ(t.Count("m"), m.working.size());
}

void RunModel(uint64_t seed) {
  PrintSeed("typed model", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  TestDb db;
  TypedModel m;
  // Held by pointer so that the reopen step can end the transaction before its engine goes away.
  auto t = std::make_unique<Transaction>(db.Engine().GetTransaction());
  auto value = [&] {
    Bytes v(rng() % 6);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  for (int step = 0; step < 250; ++step) {
    const int32_t k = static_cast<int32_t>(rng() % 12);
    switch (rng() % 16) {
      case 0:
      case 1:
      case 2: {
        const Bytes v = value();
        t->Insert("m", k, v);
        m.working[k] = v;
        break;
      }
      case 3: {
        const Bytes v = value();
        const uint32_t start = static_cast<uint32_t>(rng() % 8);
        if (v.empty()) break;
        t->InsertPart("m", k, v, start);
        Bytes& stored = m.working[k];
        // A missing key starts here as an empty value. Two stored bytes and a three-byte part at
        // start 5 give eight bytes, with 2 to 4 zero; a part that ends earlier leaves the tail as
        // it was.
        if (stored.size() < start + v.size()) stored.resize(start + v.size(), 0);
        std::copy(v.begin(), v.end(), stored.begin() + start);
        break;
      }
      case 4:
      case 5: {
        const RemoveResult r = t->RemoveKey("m", k, RetrieveDeletedValue);
        const auto it = m.working.find(k);
        ASSERT_EQ(r.wasRemoved, it != m.working.end());
        if (it != m.working.end()) {
          ASSERT_EQ(r.deletedValue, NBytes(it->second));
          m.working.erase(it);
        }
        break;
      }
      case 6: {
        const int32_t to = static_cast<int32_t>(rng() % 12);
        const ChangeKeyResult r = t->ChangeKey("m", k, to);
        const auto it = m.working.find(k);
        ASSERT_EQ(r.wasChanged, it != m.working.end());
        if (it != m.working.end()) {
          // The value is copied before the erase, which also makes a change of a key onto itself
          // come out unchanged.
          const Bytes v = it->second;
          m.working.erase(it);
          m.working[to] = v;
        }
        break;
      }
      case 7:
      case 8: {
        const Bytes v = value();
        t->InsertRandomKeySorter("m", k, v);
        m.sorted[k] = v;
        break;
      }
      case 9:
        t->RemoveRandomKeySorter("m", k);
        m.sorted[k] = std::nullopt;
        break;
      case 10:
      case 11:
        t->Commit();
        m.Commit();
        break;
      case 12:
        // Pending sorted operations survive a rollback.
        t->Rollback();
        m.working = m.committed;
        break;
      case 13:
        t->ValuesLazyLoadingIsOn(t->ValuesLazyLoadingIsOn() == ValuesLoading::Lazy
                                     ? ValuesLoading::Eager
                                     : ValuesLoading::Lazy);
        break;
      case 14:
        // Passes in about one of 64 steps, some four times per run, as a reopen is slow next to
        // the other operations.
        if (rng() % 4 != 0) break;
        t.reset();  // dropped uncommitted work and the buffer
        db.Reopen();
        t = std::make_unique<Transaction>(db.Engine().GetTransaction());
        m.working = m.committed;
        m.sorted.clear();
        break;
      default:
        break;
    }
    Check(*t, m, step);
    // A fatal assertion returns only from Check, so the loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(TypedModel, RandomOperationsAgreeWithTheModelInBothViews) {
  for (uint64_t seed : Seeds(3)) {
    RunModel(seed);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quarnel
