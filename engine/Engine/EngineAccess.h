// What the engine's own layers reach of a QuarnelEngine beyond its public face: the parts,
// the configuration it owns, and the operable flag. Also builds engines with EngineSeams
// (tests). Same threads as the engine: any.
#pragma once

#include <memory>
#include <string>

#include "Engine/EngineSeams.h"
#include "quarnel/QuarnelEngine.h"

namespace quarnel {

class SchemeImpl;
class TransactionTablesLocker;
class TransactionsJournal;
class TransactionsCoordinator;

class EngineAccess {
 public:
  static std::unique_ptr<QuarnelEngine> Open(QuarnelConfiguration configuration,
                                             const EngineSeams& seams);
  // Opens nothing until its first GetTransaction or Scheme.
  static std::unique_ptr<QuarnelRemoteEngine> OpenRemote(QuarnelConfiguration configuration,
                                                         const EngineSeams& seams);

  // The catalogue; none before start-up built it.
  static SchemeImpl* Catalogue(QuarnelEngine& engine);
  static TransactionTablesLocker* Locker(QuarnelEngine& engine);
  // The journal and the coordinator of the transaction layer; none before start-up made
  // them, or when a seam put other parts in their slots.
  static TransactionsJournal* Journal(QuarnelEngine& engine);
  static TransactionsCoordinator* Coordinator(QuarnelEngine& engine);
  // The parts the engine was built with.
  static const EngineSeams& Seams(QuarnelEngine& engine);
  static QuarnelConfiguration& Configuration(QuarnelEngine& engine);
  // How the engine builds the storage of every table (its seams' choice).
  static const TableStorageFactory& TableStorage(QuarnelEngine& engine);
  // Where transactions hand their deferred text ids; none before start-up built it.
  static ITextDeferredSink* DeferredIndexer(QuarnelEngine& engine);
  // DBisOperable := false for good, with that reason (the latest reason wins).
  static void MarkNotOperable(QuarnelEngine& engine, std::string reason);
};

}  // namespace quarnel
