// The catalogue against its model on a disk database with a memory pattern and a folder
// location: seeded scripts of opens, writes, closes, deletes, renames, restarts and injected
// storage failures; after every step the catalogue, the open counts, the files in both
// folders and the data of reopened tables match the model.
#include <gtest/gtest.h>

#include "Engine/EngineAccess.h"
#include "support/common/TempDir.h"
#include "support/engine/EngineTestKit.h"
#include "support/engine/Seeds.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

TEST(SchemeModel, SeededScriptsMatchTheModelOnDisk) {
  for (const uint64_t seed : Seeds(4)) {
    PrintSeed("SchemeModel", seed);
    qvtest::TempDir dir;
    CatalogueModelWorld world;
    const std::string main = dir.File("db");
    world.altFolder = dir.File("alt");
    world.mainFilesFolder = main;
    world.mainPathPrefix = main + "/";
    world.configuration = [&] {
      QuarnelConfiguration c;
      c.QuarnelDataFolderName = main;
      c.AlternativeTablesLocations = {{"mem_*", ""}, {"alt/*", world.altFolder}};
      return c;
    };
    world.open = [](QuarnelConfiguration c, const EngineSeams& seams) {
      return EngineAccess::Open(std::move(c), seams);
    };
    RunCatalogueModel(seed, 300, world);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarnel
