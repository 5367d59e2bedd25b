#include "Engine/StandIns.h"

#include <stdexcept>

#include "Engine/EngineAccess.h"

namespace quarnel {

namespace {

class Coordinator final : public ITransactionsCoordinator {
 public:
  explicit Coordinator(QuarnelEngine& engine) : engine_(engine) {}
  Transaction GetTransaction(int32_t, eTransactionTablesLockTypes,
                             std::vector<std::string>) override {
    throw std::runtime_error(kTransactionsNotAvailable);
  }
  void StopEngine() noexcept override {
    EngineAccess::MarkNotOperable(engine_, "TransactionsCoordinator.StopEngine");
  }

 private:
  QuarnelEngine& engine_;
};

class Journal final : public ITransactionsJournal {
 public:
  void Dispose() noexcept override {}
};

class DeferredIndexer final : public IDeferredTextIndexer {
 public:
  void StopBackgroundPasses() noexcept override {}
  void Dispose() noexcept override {}
};

class Resources final : public IResourceStore {
 public:
  void Dispose() noexcept override {}
};

}  // namespace

std::unique_ptr<ITransactionsCoordinator> StandInTransactionsCoordinator(QuarnelEngine& engine) {
  return std::make_unique<Coordinator>(engine);
}
std::unique_ptr<ITransactionsJournal> StandInTransactionsJournal(QuarnelEngine&) {
  return std::make_unique<Journal>();
}
std::unique_ptr<IDeferredTextIndexer> StandInDeferredTextIndexer(QuarnelEngine&) {
  return std::make_unique<DeferredIndexer>();
}
std::unique_ptr<IResourceStore> StandInResourceStore(QuarnelEngine&) {
  return std::make_unique<Resources>();
}

}  // namespace quarnel
