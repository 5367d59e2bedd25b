/*
 * Checks that a storage layer picks the right kind of storage for a table and passes calls on to
 * it. The choice is first tested alone, from the table's settings and the engine configuration.
 * Then the same sequence of append, commit, overwrite and rollback runs on disk and in memory and
 * must give the same results, with files appearing for disk and none for memory. A remote table
 * without a communicator must fail at construction.
 */
#include "Storage/StorageLayer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/FSR.h"
#include "support/common/TempDir.h"

namespace quarnel {
namespace {

using Kind = QuarnelConfiguration::eStorage;

// The alternative kind counts when the override flag is set; otherwise it is ignored, even if it
// differs from the configured one.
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
  qvtest::TempDir dir;
  std::filesystem::create_directories(dir.File("alt"));
  std::string path = dir.File("alt/15");
  TrieSettings settings;
  // The alternative kind keeps its default here. The configuration says MEMORY, so the .rol file
  // found at the end shows that the override led to disk.
  settings.StorageWasOverriden = true;
  settings.AlternativeTableStorageFolder = dir.File("alt");
  QuarnelConfiguration config;
  config.Storage = Kind::MEMORY;
  StorageLayer layer(path, settings, config);
  EXPECT_EQ(layer.Table_FileName(), path);  // the caller's path, unchanged
  // The very same object is expected, not a copy, so the settings have to outlive the layer.
  EXPECT_EQ(&layer.GetTrieSettings(), &settings);
  EXPECT_EQ(layer.Length(), 64);
  // The result is the offset where the data begins, as a five-byte big-endian pointer: 0x40 = 64,
  // right after the initial 64 bytes.
  EXPECT_EQ(layer.Table_WriteToTheEnd(Bytes(300, 1)), (Bytes{0, 0, 0, 0, 0x40}));
  layer.Commit();
  // The pointer 0, 0, 0, 1, 0 is offset 256, inside the 300 bytes just committed at 64 to 363.
  layer.Table_WriteByOffset(Bytes{0, 0, 0, 1, 0}, Bytes{9});
  EXPECT_EQ(layer.Table_Read(false, 256, 1), Bytes{9});
  // With true the read gives the committed view, still 1, while the read with false above already
  // sees the uncommitted 9.
  EXPECT_EQ(layer.Table_Read(true, int64_t{256}, 1), Bytes{1});
  layer.Rollback();
  // The offset may be a number or a big-endian pointer of another width: the two bytes 1, 0 are
  // 256 again. After the rollback the uncommitted view is back to 1.
  EXPECT_EQ(layer.Table_Read(false, Bytes{1, 0}, 1), Bytes{1});
  EXPECT_TRUE(std::filesystem::exists(path + ".rol"));
  layer.Table_Dispose();
}

TEST(StorageLayer, MemoryTablesForwardToTheMemoryStorageAndTouchNoFile) {
  struct Case {
    bool overridden;
    Kind alternative, configured;
  } cases[] = {
      {true, Kind::MEMORY, Kind::DISK},  // a table moved to memory by its name
      {false, Kind::DISK, Kind::MEMORY},
  };
  for (const auto& c : cases) {
    qvtest::TempDir dir;
    std::string path = dir.File("mem_1");  // not a file number: memory tables need none
    TrieSettings settings;
    settings.StorageWasOverriden = c.overridden;
    settings.AlternativeTableStorageType = c.alternative;
    QuarnelConfiguration config;
    config.Storage = c.configured;
    StorageLayer layer(path, settings, config);
    EXPECT_EQ(layer.Table_FileName(), path);
    EXPECT_EQ(layer.Length(), 64);
    // The same pointer as on disk, so callers can store offsets without knowing which kind of
    // storage is behind the layer.
    EXPECT_EQ(layer.Table_WriteToTheEnd(Bytes(300, 1)), (Bytes{0, 0, 0, 0, 0x40}));
    layer.Commit();
    layer.Table_WriteByOffset(Bytes{0, 0, 0, 1, 0}, Bytes{9});
    EXPECT_EQ(layer.Table_Read(false, 256, 1), Bytes{9});
    EXPECT_EQ(layer.Table_Read(true, Bytes{0, 0, 0, 1, 0}, 1), Bytes{1});
    layer.Rollback();
    EXPECT_EQ(layer.Table_Read(false, int64_t{256}, 1), Bytes{1});
    layer.Table_Dispose();
    // Checked after the full cycle with commit and rollback, so a rollback file left behind would
    // be noticed too.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

TEST(StorageLayer, TheRemoteKindNeedsACommunicator) {
  TrieSettings settings;
  QuarnelConfiguration config;
  // The communicator in the configuration is left unset, so the constructor has nothing to talk
  // through and must throw.
  config.Storage = Kind::RemoteInstance;
  EXPECT_THROW(StorageLayer("1", settings, config), std::runtime_error);
}

}  // namespace
}  // namespace quarnel
