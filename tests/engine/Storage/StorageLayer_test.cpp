#include "Storage/StorageLayer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Storage/FSR.h"
#include "support/engine/TempDir.h"

namespace quarnel {
namespace {

using Kind = QuarnelConfiguration::eStorage;

TEST(StorageLayer, ChoosesTheOverrideOrTheConfiguration) {
  struct Case {
    bool overridden;
    Kind alternative, configured, chosen;
  } cases[] = {
      {false, Kind::MEMORY, Kind::DISK, Kind::DISK},
      {false, Kind::DISK, Kind::MEMORY, Kind::MEMORY},
      {true, Kind::MEMORY, Kind::DISK, Kind::MEMORY},
      {true, Kind::DISK, Kind::RemoteInstance, Kind::DISK},
  };
  for (const auto& c : cases) {
    TrieSettings s;
    s.StorageWasOverriden = c.overridden;
    s.AlternativeTableStorageType = c.alternative;
    QuarnelConfiguration q;
    q.Storage = c.configured;
    EXPECT_EQ(StorageLayer::ChosenKind(s, q), c.chosen);
  }
}

TEST(StorageLayer, DiskTablesForwardToTheFileStorage) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.File("alt"));
  std::string path = dir.File("alt/15");
  TrieSettings settings;
  settings.StorageWasOverriden = true;
  settings.AlternativeTableStorageFolder = dir.File("alt");
  QuarnelConfiguration config;
  config.Storage = Kind::MEMORY;
  StorageLayer layer(path, settings, config);
  EXPECT_EQ(layer.Table_FileName(), path);  // the caller's path, unchanged
  EXPECT_EQ(&layer.GetTrieSettings(), &settings);
  EXPECT_EQ(layer.Length(), 64);
  EXPECT_EQ(layer.Table_WriteToTheEnd(Bytes(300, 1)), (Bytes{0, 0, 0, 0, 0x40}));
  layer.Commit();
  layer.Table_WriteByOffset(Bytes{0, 0, 0, 1, 0}, Bytes{9});
  EXPECT_EQ(layer.Table_Read(false, 256, 1), Bytes{9});
  EXPECT_EQ(layer.Table_Read(true, int64_t{256}, 1), Bytes{1});
  layer.Rollback();
  EXPECT_EQ(layer.Table_Read(false, Bytes{1, 0}, 1), Bytes{1});
  EXPECT_TRUE(std::filesystem::exists(path + ".rol"));
  layer.Table_Dispose();
}

TEST(StorageLayer, KindsWithoutAStorageYetAreRefused) {
  test::TempDir dir;
  for (Kind kind : {Kind::MEMORY, Kind::RemoteInstance}) {
    TrieSettings settings;
    QuarnelConfiguration config;
    config.Storage = kind;
    EXPECT_THROW(StorageLayer(dir.File("1"), settings, config), std::runtime_error);
  }
}

}  // namespace
}  // namespace quarnel
