/*
 * Starts an engine part by part, gives out transactions, the catalogue and resources while it
 * runs, and closes the parts in a fixed order. Local engines open during construction and remote
 * ones on first use, both through OpenWith and InitDb; a start-up that fails closes what it had
 * made and marks the engine not operable. The parts sit in one State, together with the disposed
 * and operable flags that other threads read.
 */
#include "quarnel/QuarnelEngine.h"

#include <filesystem>
#include <stdexcept>

#include "Engine/EngineAccess.h"
#include "Engine/EngineState.h"
#include "Storage/Backup/Backup.h"
#include "Transactions/TransactionsCoordinator.h"
#include "Transactions/TransactionsJournal.h"
#include "quarnel/DataTypesConvertor.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace {

// A remote engine's folder is a name inside the folder the peer serves; the peer refuses
// anything else, so say so here rather than through a failed table open.
void CheckRemoteFolderName(const std::string& folder) {
  // The test goes by whole path components: "a..b" passes, while "a/../b" is refused although it
  // would end inside the peer's folder.
  const std::filesystem::path path(folder);
  bool climbs = false;
  for (const auto& part : path) climbs = climbs || part == "..";
  if (path.is_absolute() || climbs) {
    throw std::runtime_error(
        "Quarnel.QuarnelEngine.InitDb: the folder of a remote engine must be a relative name "
        "inside the peer's folder: \"" +
        folder + "\"");
  }
}

}  // namespace

// ---- construction

QuarnelEngine::QuarnelEngine(const EngineSeams& seams, bool remoteEngine)
    : state_(std::make_unique<State>(seams)) {
  state_->RemoteEngine = remoteEngine;
}

// The delegated constructor has completed by the time OpenWith runs, so if OpenWith throws, the
// destructor still runs and disposes the engine.
QuarnelEngine::QuarnelEngine(QuarnelConfiguration quarnelConfiguration)
    : QuarnelEngine(EngineSeams{}, false) {
  OpenWith(std::move(quarnelConfiguration));
}

QuarnelEngine::QuarnelEngine(std::string QuarnelDataFolderName)
    : QuarnelEngine(EngineSeams{}, false) {
  QuarnelConfiguration configuration;
  configuration.QuarnelDataFolderName = std::move(QuarnelDataFolderName);
  OpenWith(std::move(configuration));
}

// For a remote engine remote_ is already gone here, so Dispose may touch only state_.
QuarnelEngine::~QuarnelEngine() {
  try {
    QuarnelEngine::Dispose();
  } catch (...) {
  }
}

void QuarnelEngine::OpenWith(QuarnelConfiguration quarnelConfiguration) {
  State& s = *state_;
  // A remote engine can be disposed before its first use; opening it afterwards is refused.
  if (s.disposed.load() != 0) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, DBisOperableReason(),
                                  std::make_exception_ptr(std::runtime_error("")));
  }
  s.Configuration = std::move(quarnelConfiguration);
  if (s.Configuration.Backup()->IsActive) {
    s.Configuration.Backup()->QuarnelFolderName = s.Configuration.QuarnelDataFolderName;
  }
  if (s.Configuration.Storage == QuarnelConfiguration::eStorage::RemoteInstance &&
      !s.RemoteEngine) {
    throw std::runtime_error(
        "Quarnel.QuarnelEngine.QuarnelEngine: remote instance must be initiated via new "
        "QuarnelRemoteEngine");
  }
  s.MainFolder = s.Configuration.QuarnelDataFolderName;
  InitDb();
}

// ---- start-up

namespace {

// The hook runs before the part is made, so when it throws, the slot stays empty; a throw at
// "MainFolder" means that no folder is created.
template <class Make>
void Step(const EngineSeams& seams, std::string_view name, Make&& make) {
  if (seams.beforeStartStep) seams.beforeStartStep(name);
  make();
}

}  // namespace

void QuarnelEngine::InitDb() {
  State& s = *state_;
  std::lock_guard lock(s.lock_initDb);
  const EngineSeams& seams = s.seams;
  try {
    Step(seams, "InitDict", [] { DataTypesConvertor::InitDict(); });
    Step(seams, "MainFolder", [&] { PrepareMainFolder(); });
    // From here on the factories receive an engine that is still half built: they may use
    // MainFolder, Configuration and the slots filled by earlier steps, but later slots are still
    // null.
    Step(seams, "Scheme", [&] {
      s.QuarnelSchema = std::make_unique<SchemeImpl>(*this, seams.storage, seams.fileSystem);
    });
    Step(seams, "TransactionsCoordinator",
         [&] { s._transactionsCoordinator = seams.coordinator(*this); });
    Step(seams, "TransactionsJournal", [&] { s._transactionsJournal = seams.journal(*this); });
    Step(seams, "TransactionTablesLocker",
         [&] { s._transactionTablesLocker = std::make_unique<TransactionTablesLocker>(); });
    Step(seams, "TextDeferredIndexer", [&] { s.DeferredIndexer = seams.deferredIndexer(*this); });
    Step(seams, "QuarnelResources", [&] { s.Resources = seams.resources(*this); });
    // Background passes use the whole engine: none before every part stands.
    if (s.DeferredIndexer) s.DeferredIndexer->EngineStarted();
  } catch (...) {
    const std::exception_ptr cause = std::current_exception();
    // Nothing made before the failure may stay open: its files would stay locked.
    ShutDownParts();
    // With the slots empty, Scheme and Resources throw instead of returning closed parts, and a
    // later Dispose has nothing left to close in them.
    ForgetParts();
    EngineAccess::MarkNotOperable(*this, "InitDb");
    // The code is the same whichever step failed; only the cause tells them apart.
    throw QuarnelException::Throw(eQuarnelExceptions::CREATE_DB_FOLDER_FAILED, cause);
  }
}

void QuarnelEngine::PrepareMainFolder() {
  State& s = *state_;
  switch (s.Configuration.Storage) {
    case QuarnelConfiguration::eStorage::DISK:
      // An empty name would put the tables into the working directory.
      if (s.MainFolder.empty()) {
        throw std::runtime_error(
            "Quarnel.QuarnelEngine.InitDb: a database on disk needs a folder "
            "(QuarnelDataFolderName is empty)");
      }
      if (!s.seams.fileSystem->Exists(s.MainFolder)) {
        s.seams.fileSystem->CreateDirectories(s.MainFolder);
      }
      return;
    case QuarnelConfiguration::eStorage::RemoteInstance:
      CheckRemoteFolderName(s.MainFolder);
      return;
    case QuarnelConfiguration::eStorage::MEMORY:
      return;
  }
}

// ---- shut-down

void QuarnelEngine::ShutDownParts() noexcept {
  // Runs after a failed start-up as well as from Dispose, so a slot may be empty. An engine whose
  // start-up failed comes through here twice; the second StopAndWait finds nothing new queued,
  // because the first one refused further notifications.
  State& s = *state_;
  // Background passes run transactions: no new one, then every gate they could wait at
  // is opened (coordinator, table locker) before anything waits for them.
  if (s.DeferredIndexer) s.DeferredIndexer->StopBackgroundPasses();
  if (s._transactionsCoordinator) s._transactionsCoordinator->StopEngine();
  if (s._transactionTablesLocker) s._transactionTablesLocker->Dispose();
  if (s.DeferredIndexer) s.DeferredIndexer->Dispose();
  // After the indexer, whose passes queue notifications, and before the tables close, because a
  // host's notifier may still be using the engine.
  s.notifications.StopAndWait();
  if (s.QuarnelSchema) s.QuarnelSchema->Dispose();
  if (s._transactionsJournal) s._transactionsJournal->Dispose();
  if (s.Resources) s.Resources->Dispose();
  try {
    s.Configuration.Dispose();  // the backup: flushes and closes its current file
  } catch (...) {
  }
}

void QuarnelEngine::ForgetParts() noexcept {
  State& s = *state_;
  // The reverse of the order of making, so a part goes before those it may have been built on.
  // Dispose does not call this: threads may still hold pointers to the closed parts.
  s.Resources.reset();
  s.DeferredIndexer.reset();
  s._transactionTablesLocker.reset();
  s._transactionsJournal.reset();
  s._transactionsCoordinator.reset();
  s.QuarnelSchema.reset();
}

void QuarnelEngine::Dispose() {
  State& s = *state_;
  int32_t notYet = 0;
  if (!s.disposed.compare_exchange_strong(notYet, 1)) {
    // The first caller may be waiting in StopAndWait for this very notifier, so waiting here for
    // that caller would deadlock. The call therefore returns while shut-down may still be going
    // on.
    if (BackgroundNotifications::RunningOnThisThread()) return;
    std::unique_lock lock(s.disposeMutex);
    s.disposeFinished.wait(lock, [&] { return s.disposeDone; });
    return;
  }
  // Done before waiting for the lock, so that CheckOperable already turns new transactions away.
  // It replaces an earlier reason: after a failed start-up, "InitDb" becomes
  // "QuarnelEngine.Dispose".
  EngineAccess::MarkNotOperable(*this, "QuarnelEngine.Dispose");
  {
    std::lock_guard lock(s.lock_initDb);  // a start-up in progress finishes first
    ShutDownParts();
  }
  // Notifies with the mutex held: a waiter may destroy the engine as soon as it returns, and this
  // way it cannot do so before notify_all has finished with the condition variable.
  std::lock_guard lock(s.disposeMutex);
  s.disposeDone = true;
  s.disposeFinished.notify_all();
}

// ---- transactions and the catalogue

void QuarnelEngine::CheckOperable() const {
  // Only a snapshot: Dispose may begin right after it. The caller's next step still finds the
  // coordinator, since Dispose leaves it in its slot.
  if (!state_->DBisOperable.load()) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, DBisOperableReason(),
                                  std::make_exception_ptr(std::runtime_error("")));
  }
}

Transaction QuarnelEngine::GetTransaction() {
  // Has to come first: DBisOperable starts out true, so on an unopened remote engine CheckOperable
  // would pass while the coordinator is still null.
  OpenOnFirstUse();
  CheckOperable();
  return state_->_transactionsCoordinator->GetTransaction(0, eTransactionTablesLockTypes::SHARED,
                                                          {});
}

Transaction QuarnelEngine::GetTransaction(eTransactionTablesLockTypes tablesLockType,
                                          std::vector<std::string> tables) {
  OpenOnFirstUse();
  CheckOperable();
  return state_->_transactionsCoordinator->GetTransaction(1, tablesLockType, std::move(tables));
}

QuarnelResources& QuarnelEngine::Resources() {
  OpenOnFirstUse();
  // Tests the slot and not DBisOperable. After Dispose the store is therefore still returned, and
  // its calls that need the file throw.
  QuarnelResources* store = state_->Resources ? state_->Resources->Store() : nullptr;
  if (!store) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, DBisOperableReason(),
                                  std::make_exception_ptr(std::runtime_error("")));
  }
  return *store;
}

quarnel::Scheme& QuarnelEngine::Scheme() {
  OpenOnFirstUse();
  if (!state_->QuarnelSchema) {
    throw QuarnelException::Throw(eQuarnelExceptions::DB_IS_NOT_OPERABLE, DBisOperableReason(),
                                  std::make_exception_ptr(std::runtime_error("")));
  }
  return *state_->QuarnelSchema;
}

// ---- notifications and state

void QuarnelEngine::BackgroundTasksExternalNotifier(Notifier notifier) {
  state_->notifications.SetNotifier(std::move(notifier));
}

// Without a notifier, or once shut-down has stopped them, the notification is dropped and the
// caller is not told.
void QuarnelEngine::BackgroundNotify(std::string noti, std::any obj) {
  state_->notifications.Notify(std::move(noti), std::move(obj));
}

bool QuarnelEngine::DBisOperable() const { return state_->DBisOperable.load(); }

// Returns a copy, because MarkNotOperable may replace the string as soon as the lock is released.
std::string QuarnelEngine::DBisOperableReason() const {
  std::lock_guard guard(state_->reasonLock);
  return state_->DBisOperableReason;
}

// True from the moment Dispose begins, not when it ends; a failed start-up alone leaves it false.
bool QuarnelEngine::Disposed() const { return state_->disposed.load() == 1; }

// Set by OpenWith, so it is empty on a remote engine that has not been used yet.
const std::string& QuarnelEngine::MainFolder() const { return state_->MainFolder; }

const QuarnelConfiguration& QuarnelEngine::Configuration() const { return state_->Configuration; }

// ---- the remote engine

struct QuarnelRemoteEngine::RemoteState {
  // OpenWith receives a copy of this; moving it out would leave nothing for another try.
  QuarnelConfiguration conf;
  std::atomic<bool> inited{false};
  std::mutex lock_init;
};

QuarnelRemoteEngine::QuarnelRemoteEngine(QuarnelConfiguration quarnelConfiguration)
    : QuarnelRemoteEngine(std::move(quarnelConfiguration), EngineSeams{}) {}

QuarnelRemoteEngine::QuarnelRemoteEngine(QuarnelConfiguration quarnelConfiguration,
                                         const EngineSeams& seams)
    : QuarnelEngine(seams, true), remote_(std::make_unique<RemoteState>()) {
  remote_->conf = std::move(quarnelConfiguration);
}

// Defined here because unique_ptr needs the complete RemoteState to delete it.
QuarnelRemoteEngine::~QuarnelRemoteEngine() = default;

void QuarnelRemoteEngine::OpenOnFirstUse() {
  if (remote_->inited.load()) return;
  // A start-up step must not call GetTransaction, Scheme or Resources on a remote engine: it would
  // come back here on a thread that already holds this mutex.
  std::lock_guard lock(remote_->lock_init);
  if (remote_->inited.load()) return;
  OpenWith(remote_->conf);  // a failure leaves inited false: the next call tries again
  // Stored last, so a thread that reads true without the lock also sees the slots OpenWith filled.
  remote_->inited = true;
}

// ---- access for the engine's own layers

std::unique_ptr<QuarnelEngine> EngineAccess::Open(QuarnelConfiguration configuration,
                                                  const EngineSeams& seams) {
  // Owned before it is opened: if OpenWith throws, the engine is destroyed and its destructor
  // disposes it.
  std::unique_ptr<QuarnelEngine> engine(new QuarnelEngine(seams, false));
  engine->OpenWith(std::move(configuration));
  return engine;
}

std::unique_ptr<QuarnelRemoteEngine> EngineAccess::OpenRemote(QuarnelConfiguration configuration,
                                                              const EngineSeams& seams) {
  return std::unique_ptr<QuarnelRemoteEngine>(
      new QuarnelRemoteEngine(std::move(configuration), seams));
}

// Like the accessors below, reads the slot as it stands, without opening a remote engine or
// checking that it is operable, so parts can use it during start-up.
SchemeImpl* EngineAccess::Catalogue(QuarnelEngine& engine) {
  return engine.state_->QuarnelSchema.get();
}

TransactionTablesLocker* EngineAccess::Locker(QuarnelEngine& engine) {
  return engine.state_->_transactionTablesLocker.get();
}

TransactionsJournal* EngineAccess::Journal(QuarnelEngine& engine) {
  return dynamic_cast<TransactionsJournal*>(engine.state_->_transactionsJournal.get());
}

TransactionsCoordinator* EngineAccess::Coordinator(QuarnelEngine& engine) {
  auto* slot =
      dynamic_cast<TransactionsCoordinator::Slot*>(engine.state_->_transactionsCoordinator.get());
  return slot ? &slot->Coordinator() : nullptr;
}

const EngineSeams& EngineAccess::Seams(QuarnelEngine& engine) { return engine.state_->seams; }

QuarnelConfiguration& EngineAccess::Configuration(QuarnelEngine& engine) {
  return engine.state_->Configuration;
}

const TableStorageFactory& EngineAccess::TableStorage(QuarnelEngine& engine) {
  return engine.state_->seams.storage;
}

ITextDeferredSink* EngineAccess::DeferredIndexer(QuarnelEngine& engine) {
  return engine.state_->DeferredIndexer.get();
}

void EngineAccess::MarkNotOperable(QuarnelEngine& engine, std::string reason) {
  QuarnelEngine::State& s = *engine.state_;
  // The reason is written before the flag, so whoever sees false and then asks for the reason
  // finds one.
  std::lock_guard guard(s.reasonLock);
  s.DBisOperableReason = std::move(reason);
  s.DBisOperable = false;
}

}  // namespace quarnel
