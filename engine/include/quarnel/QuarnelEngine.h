// One open database: the owner of one database folder and of the engine-wide services that
// every transaction uses (the table catalogue, the transactions coordinator and journal, the
// table locker, the deferred text indexer and the resource store).
//
// The constructor opens everything in that order; any failure raises
// CREATE_DB_FOLDER_FAILED around the cause and leaves nothing open or locked. A second
// engine on a folder that a live engine holds fails start-up. The operable flag starts true
// and, once lost (a fatal failure or Dispose), never returns; DBisOperableReason names the
// place that lost it. Dispose runs once and shuts the parts down in order; the destructor
// calls it.
//
// Threads: every operation may be called from any thread. GetTransaction binds the
// transaction to the calling thread and may block (a lock kind waits for its session).
// BackgroundNotify never runs the notifier on the caller's thread.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quarnel/QuarnelConfiguration.h"
#include "quarnel/QuarnelResources.h"
#include "quarnel/Scheme.h"
#include "quarnel/Transaction.h"
#include "quarnel/eTransactionTablesLockTypes.h"

namespace quarnel {

struct EngineSeams;

class QuarnelEngine {
 public:
  using Notifier = std::function<void(const std::string& notification, const std::any& data)>;

  // Opens the folder with disk storage and every default of QuarnelConfiguration.
  explicit QuarnelEngine(std::string QuarnelDataFolderName);
  // Opens the database the configuration describes. RemoteInstance storage is refused with
  // a plain error: it opens through QuarnelRemoteEngine.
  explicit QuarnelEngine(QuarnelConfiguration quarnelConfiguration);
  virtual ~QuarnelEngine();
  QuarnelEngine(const QuarnelEngine&) = delete;
  QuarnelEngine& operator=(const QuarnelEngine&) = delete;

  // A transaction without table locks, bound to the calling thread. DB_IS_NOT_OPERABLE
  // (with the reason text) once the engine is not operable.
  Transaction GetTransaction();
  // A transaction that first obtains a lock session of that kind on the table patterns;
  // waits until it is granted.
  Transaction GetTransaction(eTransactionTablesLockTypes tablesLockType,
                             std::vector<std::string> tables);
  quarnel::Scheme& Scheme();
  // The resource store, made last at start-up; closed by Dispose (later calls that need its
  // file then raise a clear error). DB_IS_NOT_OPERABLE when start-up did not make it.
  QuarnelResources& Resources();

  // The host's callback for background events (none by default).
  void BackgroundTasksExternalNotifier(Notifier notifier);
  // Queues one call of the notifier on the engine's pool and returns at once; what the
  // notifier throws is dropped. Without a notifier, or once disposed, nothing happens.
  void BackgroundNotify(std::string noti, std::any obj);

  bool DBisOperable() const;
  std::string DBisOperableReason() const;
  bool Disposed() const;
  // The database folder ("" until start-up).
  const std::string& MainFolder() const;
  const QuarnelConfiguration& Configuration() const;

  // Shuts the engine down, at most once; later calls return once the first has finished
  // (at once when called from inside a background notification).
  virtual void Dispose();

  // Engine internals; private to the library.
  struct State;

 protected:
  // Sets the defaults and opens nothing (for QuarnelRemoteEngine); the parts will be built
  // as the seams say.
  QuarnelEngine(const EngineSeams& seams, bool remoteEngine);
  // Construction from a configuration: checks it and runs start-up.
  void OpenWith(QuarnelConfiguration quarnelConfiguration);
  // Runs before GetTransaction and Scheme; QuarnelRemoteEngine opens itself there.
  virtual void OpenOnFirstUse() {}

 private:
  friend class EngineAccess;
  void InitDb();
  void PrepareMainFolder();
  void CheckOperable() const;
  // Stops and closes the parts that exist, in shut-down order; never throws.
  void ShutDownParts() noexcept;
  void ForgetParts() noexcept;
  std::unique_ptr<State> state_;
};

// The engine for RemoteInstance storage: opens itself on the first GetTransaction or Scheme
// (a failed opening is tried again on the next call). Its folder is a relative name inside
// the folder the peer serves.
class QuarnelRemoteEngine : public QuarnelEngine {
 public:
  explicit QuarnelRemoteEngine(QuarnelConfiguration quarnelConfiguration);
  ~QuarnelRemoteEngine() override;

 protected:
  void OpenOnFirstUse() override;

 private:
  friend class EngineAccess;
  QuarnelRemoteEngine(QuarnelConfiguration quarnelConfiguration, const EngineSeams& seams);
  struct RemoteState;
  std::unique_ptr<RemoteState> remote_;
};

}  // namespace quarnel
