// The resource store against a model: seeded random single and batch inserts under every
// combination of the four write settings, removes, selects, walks and restarts, with
// injected storage failures. The model keeps what the file must hold (the last value written
// with HoldOnDisk, or nothing once removed) and what memory must answer (the last value
// inserted with HoldInMemory, dropped by an insert without it or by a remove); a select sees
// memory first, then the file. After every restart each name selects to the model's file.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine/ResourceStoreFixture.h"
#include "support/engine/Seeds.h"

namespace quarnel::test {
namespace {

using Settings = QuarnelResources::Settings;

const std::vector<std::string> kNames = {"a", "ab", "abc", "b", "ba", "bé", "c", "cc", "ccc", "d"};
const std::vector<std::string> kPrefixes = {"a", "ab", "b", "c", "cc", "z"};

struct Model {
  std::map<std::string, NBytes> file;
  std::map<std::string, NBytes> memory;

  NBytes Expected(const std::string& name) const {
    if (auto it = memory.find(name); it != memory.end()) return it->second;
    auto it = file.find(name);
    return it == file.end() ? std::nullopt : it->second;
  }
  void Insert(const std::string& name, const NBytes& value, const Settings& s) {
    if (s.HoldOnDisk) file[name] = value;
    if (s.HoldInMemory) {
      memory[name] = value;
    } else {
      memory.erase(name);
    }
  }
  void Remove(const std::string& name, bool succeeded) {
    memory.erase(name);  // the cache entry goes before the file is written
    if (succeeded) file.erase(name);
  }
};

class ModelRun {
 public:
  explicit ModelRun(uint64_t seed) : rng_(seed) {}

  void Go(int steps) {
    for (step_ = 0; step_ < steps && !::testing::Test::HasFailure(); ++step_) {
      const bool inject = Chance(12);
      if (inject) {
        const int sorts = Pick({FaultPlan::Writes, FaultPlan::Commits, FaultPlan::Reads,
                                FaultPlan::Writes | FaultPlan::Commits | FaultPlan::Reads});
        f_.Faults().FailAt(1 + Below(6), sorts);
      }
      const int op = static_cast<int>(Below(100));
      if (op < 35) {
        SingleInsert();
      } else if (op < 50) {
        BatchInsert();
      } else if (op < 58) {
        RemoveOne();
      } else if (op < 62) {
        RemoveMany();
      } else if (op < 77) {
        SelectOne();
      } else if (op < 84) {
        SelectMany();
      } else if (op < 93) {
        WalkPrefix();
      } else {
        Restart();
      }
      f_.Faults().Off();
    }
    Restart();
  }

 private:
  // ---- operations

  void SingleInsert() {
    const std::string name = Name();
    const NBytes value = Value();
    const Settings s = WriteSettings();
    Trace("Insert " + name + " " + Show(value) + " " + Show(s));
    if (Attempt([&] { f_.Store().InsertBytes(name, value, s); })) model_.Insert(name, value, s);
  }

  void BatchInsert() {
    std::map<std::string, NBytes> batch;
    for (uint64_t i = 1 + Below(4); i > 0; --i) batch[Name()] = Value();
    if (Chance(10)) batch[""] = Value();  // skipped
    const Settings s = WriteSettings();
    Trace("Insert batch of " + std::to_string(batch.size()) + " " + Show(s));
    if (!Attempt([&] { f_.Store().Insert(batch, s); })) return;
    for (const auto& [name, value] : batch) {
      if (!name.empty()) model_.Insert(name, value, s);
    }
  }

  void RemoveOne() {
    const std::string name = Name();
    Trace("Remove " + name);
    const bool ok = Attempt([&] { f_.Store().Remove(name); });
    model_.Remove(name, ok);
  }

  void RemoveMany() {
    std::vector<std::string> names;
    for (uint64_t i = 1 + Below(3); i > 0; --i) names.push_back(Name());
    Trace("Remove batch of " + std::to_string(names.size()));
    const bool ok = Attempt([&] { f_.Store().Remove(names); });
    for (const std::string& name : names) model_.Remove(name, ok);
  }

  void SelectOne() {
    const std::string name = Name();
    Settings s;
    s.HoldInMemory = Chance(50);
    Trace("Select " + name);
    NBytes got;
    if (Attempt([&] { got = f_.Store().SelectBytes(name, s); })) {
      EXPECT_EQ(got, model_.Expected(name)) << Where();
    }
  }

  void SelectMany() {
    std::vector<std::string> names;
    for (uint64_t i = 1 + Below(4); i > 0; --i) names.push_back(Name());
    Settings s;
    s.HoldInMemory = Chance(50);
    Trace("Select list");
    std::map<std::string, NBytes> got;
    if (!Attempt([&] { got = f_.Store().SelectBytes(names, s); })) return;
    std::map<std::string, NBytes> expected;
    for (const std::string& name : names) expected[name] = model_.Expected(name);
    EXPECT_EQ(got, expected) << Where();
  }

  // A walk yields the names the file holds with the prefix, each with what a select answers.
  // A name whose last disk write was null may or may not have a record (an insert of null
  // where the file had nothing writes nothing), so it may be yielded or not.
  void WalkPrefix() {
    const std::string prefix = Pick(kPrefixes);
    Settings s;
    s.HoldInMemory = Chance(50);
    s.SortingAscending = Chance(50);
    Trace("Walk " + prefix);
    std::vector<std::pair<std::string, NBytes>> got;
    try {
      auto walk = f_.Store().SelectStartsWith<NBytes>(prefix, s);
      for (auto& row : walk) got.push_back(row);
    } catch (const InjectedStorageFailure&) {
      return;
    }
    std::vector<std::string> names;
    for (auto& [name, value] : got) {
      names.push_back(name);
      EXPECT_EQ(value, model_.Expected(name)) << Where() << " name " << name;
      auto it = model_.file.find(name);
      EXPECT_TRUE(it != model_.file.end()) << Where() << " not in the file: " << name;
    }
    for (const auto& [name, value] : model_.file) {
      if (name.rfind(prefix, 0) == 0 && value) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << Where() << " " << name;
      }
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    if (!s.SortingAscending) std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted) << Where();
  }

  void Restart() {
    Trace("Restart");
    f_.Restart();
    model_.memory.clear();
    for (const std::string& name : kNames) {
      Settings s;
      s.HoldInMemory = Chance(50);
      EXPECT_EQ(f_.Store().SelectBytes(name, s), model_.Expected(name))
          << Where() << " after restart, name " << name;
    }
  }

  // ---- helpers

  // Runs a call that may meet an injected failure: true when it succeeded. A failure must be
  // the store's error kind around the injected one.
  template <class Call>
  bool Attempt(Call&& call) {
    try {
      call();
      return true;
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), eQuarnelExceptions::QUARNEL_RESOURCES_CONCERNING) << Where();
      const auto chain = MessageChain(std::current_exception());
      EXPECT_EQ(chain.back(), "injected storage failure") << Where();
      return false;
    }
  }

  Settings WriteSettings() {
    Settings s;
    s.HoldInMemory = Chance(50);
    s.HoldOnDisk = Chance(50);
    s.FastUpdates = Chance(50);
    s.InsertWithVerification = Chance(50);
    return s;
  }
  NBytes Value() {
    switch (Below(6)) {
      case 0:
        return std::nullopt;
      case 1:
        return Bytes{};
      default: {
        Bytes b(Below(3) == 0 ? 200 + Below(300) : Below(4) + 1);
        for (auto& x : b) x = static_cast<uint8_t>(Below(3));  // equal values come up often
        return b;
      }
    }
  }
  std::string Name() { return Pick(kNames); }
  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Below(100) < static_cast<uint64_t>(percent); }
  template <class T>
  T Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }
  int Pick(std::initializer_list<int> from) { return *(from.begin() + Below(from.size())); }

  static std::string Show(const NBytes& v) {
    return v ? "[" + std::to_string(v->size()) + " bytes]" : "null";
  }
  static std::string Show(const Settings& s) {
    std::ostringstream out;
    out << "mem=" << s.HoldInMemory << " disk=" << s.HoldOnDisk << " fast=" << s.FastUpdates
        << " verify=" << s.InsertWithVerification;
    return out.str();
  }
  void Trace(std::string what) { last_ = std::move(what); }
  std::string Where() const { return "step " + std::to_string(step_) + " (" + last_ + ")"; }

  std::mt19937_64 rng_;
  ResourceStoreFixture f_;
  Model model_;
  int step_ = 0;
  std::string last_;
};

TEST(QuarnelResourcesModel, RandomOperationsAgreeWithTheModelAcrossRestartsAndFailures) {
  for (uint64_t seed : Seeds(4)) {
    PrintSeed("resources model", seed);
    SCOPED_TRACE(seed);
    ModelRun(seed).Go(600);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarnel::test
