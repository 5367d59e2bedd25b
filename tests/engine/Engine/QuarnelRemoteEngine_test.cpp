// The remote engine over a peer on a loopback socket: it opens on first use, its folder is
// a relative name inside the peer's folder, and the catalogue model script passes unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "Engine/EngineAccess.h"
#include "Engine/SchemeImpl.h"
#include "quarnel/QuarnelEngine.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/EngineTestKit.h"
#include "support/engine/LoopbackPeer.h"
#include "support/engine/Seeds.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

QuarnelConfiguration RemoteAt(const std::string& folder,
                              std::shared_ptr<IRemoteInstanceCommunicator> transport) {
  QuarnelConfiguration c;
  c.Storage = QuarnelConfiguration::eStorage::RemoteInstance;
  c.QuarnelDataFolderName = folder;
  // The communicator is shared, so one connection can serve several configurations, as the model
  // script below needs.
  c.RICommunicator = std::move(transport);
  return c;
}

TEST(QuarnelRemoteEngine, OpensOnFirstUseInARelativeFolderOnThePeer) {
  qvtest::TempDir dir;
  LoopbackPeer peer(dir.File("peer"));
  // The peer's folder is made in advance, so the missing schema file below shows that constructing
  // the engine opened nothing, not that the folder was absent.
  std::filesystem::create_directories(dir.File("peer/db"));
  QuarnelRemoteEngine engine(RemoteAt("db", peer.Connect()));
  EXPECT_FALSE(std::filesystem::exists(dir.File("peer/db/_QuarnelSchema")));  // nothing yet
  engine.Scheme().IfUserTableExists("t");
  EXPECT_TRUE(std::filesystem::exists(dir.File("peer/db/_QuarnelSchema")));
  EXPECT_TRUE(engine.DBisOperable());
  // Called through the base class it opens too.
  QuarnelEngine& base = engine;
  EXPECT_NO_THROW(base.Scheme());
}

TEST(QuarnelRemoteEngine, AFailedOpeningIsTriedAgainButTheEngineStaysNotOperable) {
  qvtest::TempDir dir;
  LoopbackPeer peer(dir.File("peer"));
  // The folder has to be relative to the peer's own folder, so an absolute name fails the opening.
  QuarnelRemoteEngine absolute(RemoteAt("/abs/db", peer.Connect()));
  // The second call must fail with the same error: a failed opening is not remembered as done, and
  // the next use runs start-up again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      absolute.Scheme();
      FAIL();
    } catch (const QuarnelException& e) {
      EXPECT_EQ(e.kind(), eQuarnelExceptions::CREATE_DB_FOLDER_FAILED);
    }
  }
  EXPECT_EQ(absolute.DBisOperableReason(), "InitDb");

  // Start-up fails at the first try (no transport), succeeds later, stays not operable.
  auto config = RemoteAt("", nullptr);
  int tries = 0;
  EngineSeams seams;
  seams.beforeStartStep = [&](std::string_view step) {
    // `tries` advances only at the "Scheme" step because the name is tested first. The first
    // start-up sees 0 and throws, the second sees 1 and goes through.
    if (step == "Scheme" && tries++ == 0) throw std::runtime_error("peer not reachable yet");
  };
  config.RICommunicator = peer.Connect();
  auto engine = EngineAccess::OpenRemote(config, seams);
  EXPECT_THROW(engine->Scheme(), QuarnelException);
  EXPECT_NO_THROW(engine->Scheme());
  // A later successful start-up doesn't lift the mark left by the failed one: the catalogue can be
  // reached, but transactions are still refused.
  EXPECT_FALSE(engine->DBisOperable());
  EXPECT_THROW(engine->GetTransaction(), QuarnelException);
}

TEST(QuarnelRemoteEngine, CatalogueModelScriptPassesOverTheLoopbackPeer) {
  for (const uint64_t seed : Seeds(2)) {
    PrintSeed("RemoteSchemeModel", seed);
    qvtest::TempDir dir;
    LoopbackPeer peer(dir.File("peer"));
    std::filesystem::create_directories(dir.File("peer/db"));
    // Made once per seed and captured below, so engines the script opens one after another talk to
    // the same peer.
    auto transport = peer.Connect();
    CatalogueModelWorld world;
    world.altFolder = dir.File("alt");
    // The same files have two names: the test finds them on disk under "peer/db", while the
    // engine, whose paths are relative to the peer's folder, sees them as "db/" plus the file
    // name. The two settings must change together.
    world.mainFilesFolder = dir.File("peer/db");
    world.mainPathPrefix = "db/";
    world.configuration = [&] {
      QuarnelConfiguration c = RemoteAt("db", transport);
      c.AlternativeTablesLocations = {{"mem_*", ""}, {"alt/*", world.altFolder}};
      return c;
    };
    world.open = [](QuarnelConfiguration c, const EngineSeams& seams) {
      std::unique_ptr<QuarnelEngine> engine = EngineAccess::OpenRemote(std::move(c), seams);
      // Opening is forced here so that a start-up failure is thrown from `open`, as with an engine
      // that opens in its constructor.
      engine->Scheme();  // opens it
      return engine;
    };
    RunCatalogueModel(seed, 200, world);
    // Stops at the first failing seed, so the seed printed last is the one to repeat.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarnel
