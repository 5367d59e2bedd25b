// The resource store as the engine offers it: made last at start-up in the engine's folder
// with its storage kind, closed by the engine's Dispose so that a new engine opens it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Engine/ResourceStore.h"
#include "quarnel/QuarnelEngine.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/ResourceStoreFixture.h"

namespace quarnel::test {
namespace {

TEST(QuarnelEngineResources, StoreLivesInTheFolderAndOutlivesTheEngine) {
  qvtest::TempDir dir;
  const std::string db = dir.File("db");
  {
    QuarnelEngine engine(db);
    engine.Resources().Insert<std::string>("greeting", "hello");
    engine.Resources().Insert(std::map<std::string, int32_t>{{"n1", 1}, {"n2", 2}});
    EXPECT_TRUE(std::filesystem::exists(dir.File("db/_QuarnelResources")));
  }
  QuarnelEngine again(db);  // the first engine let go of the file
  EXPECT_EQ(again.Resources().Select<std::string>("greeting"), "hello");
  int count = 0;
  for (auto& [name, value] : again.Resources().SelectStartsWith<int32_t>("n")) {
    EXPECT_EQ(name, "n" + std::to_string(value));
    ++count;
  }
  EXPECT_EQ(count, 2);
}

TEST(QuarnelEngineResources, EngineDisposeClosesTheStore) {
  qvtest::TempDir dir;
  QuarnelEngine engine(dir.File("db"));
  QuarnelResources& store = engine.Resources();
  store.Insert<std::string>("kept", "in memory too");
  engine.Dispose();
  EXPECT_TRUE(store.Disposed());
  EXPECT_EQ(engine.Resources().Select<std::string>("kept"), "in memory too");
  try {
    store.Insert<std::string>("late", "x");
    FAIL() << "no error";
  } catch (const QuarnelException&) {
    const auto chain = MessageChain(std::current_exception());
    EXPECT_EQ(chain.back(), kResourcesDisposed);
  }
}

TEST(QuarnelEngineResources, MemoryEngineKeepsResourcesInMemory) {
  qvtest::TempDir dir;
  QuarnelConfiguration c;
  c.QuarnelDataFolderName = dir.File("mem");
  c.Storage = QuarnelConfiguration::eStorage::MEMORY;
  QuarnelEngine engine(c);
  engine.Resources().Insert<int64_t>("x", 5);
  EXPECT_EQ(engine.Resources().Select<int64_t>("x", QuarnelResources::Settings{false}), 5);
  EXPECT_FALSE(std::filesystem::exists(dir.File("mem/_QuarnelResources")));
}

}  // namespace
}  // namespace quarnel::test
