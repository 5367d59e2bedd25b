#include "Engine/StandIns.h"

namespace quarnel {

namespace {

class DeferredIndexer final : public IDeferredTextIndexer {
 public:
  void StopBackgroundPasses() noexcept override {}
  void Dispose() noexcept override {}
};

}  // namespace

std::unique_ptr<IDeferredTextIndexer> StandInDeferredTextIndexer(QuarnelEngine&) {
  return std::make_unique<DeferredIndexer>();
}

}  // namespace quarnel
