#include "Engine/EngineSeams.h"

#include "Engine/StandIns.h"
#include "Storage/PosixFile.h"

namespace quarnel {

EngineSeams EngineSeams::WithDefaults() const {
  EngineSeams s = *this;
  if (!s.coordinator) s.coordinator = StandInTransactionsCoordinator;
  if (!s.journal) s.journal = StandInTransactionsJournal;
  if (!s.deferredIndexer) s.deferredIndexer = StandInDeferredTextIndexer;
  if (!s.resources) s.resources = StandInResourceStore;
  if (!s.storage) s.storage = DefaultTableStorage;
  if (!s.fileSystem) s.fileSystem = PosixFileSystem::Default();
  return s;
}

}  // namespace quarnel
