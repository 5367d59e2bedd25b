// A resource store on real files in a temporary folder, opened through FailingStorage so
// that a test can count writes and commits and inject storage failures; Restart closes it
// and opens the folder again, as a new engine would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Engine/ResourceStore.h"
#include "Storage/StorageConfiguration.h"
#include "Storage/StorageLayer.h"
#include "quarnel/QuarnelException.h"
#include "support/common/TempDir.h"
#include "support/engine/FailingStorage.h"

namespace quarnel::test {

class ResourceStoreFixture {
 public:
  ResourceStoreFixture() { Open(); }

  QuarnelResources& Store() { return *store_; }
  FaultPlan& Faults() { return *faults_; }
  const std::string& Folder() const { return folder_; }

  void Open() {
    auto faults = faults_;
    store_ = OpenQuarnelResources(
        folder_, configuration_,
        [faults](const std::string& fileName, TrieSettings& settings,
                 StorageConfiguration& configuration) -> std::unique_ptr<IStorage> {
          return std::make_unique<FailingStorage>(
              std::make_unique<StorageLayer>(fileName, settings, configuration), faults);
        });
  }
  void Restart() {
    faults_->Off();
    store_.reset();
    Open();
  }

 private:
  qvtest::TempDir dir_;
  std::string folder_ = dir_.Path().string();
  StorageConfiguration configuration_;
  std::shared_ptr<FaultPlan> faults_ = std::make_shared<FaultPlan>();
  std::unique_ptr<QuarnelResources> store_;
};

// The messages of an error and its inner errors, outermost first.
inline std::vector<std::string> MessageChain(std::exception_ptr error) {
  std::vector<std::string> out;
  while (error) {
    try {
      std::rethrow_exception(error);
    } catch (const QuarnelException& e) {
      out.push_back(e.what());
      error = e.innerException();
    } catch (const std::exception& e) {
      out.push_back(e.what());
      error = nullptr;
    }
  }
  return out;
}

}  // namespace quarnel::test
