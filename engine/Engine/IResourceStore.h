// The engine's slot for the resource store. Its construction is the last start-up step (it
// opens "_QuarnelResources"); Dispose closes its file, so that a new engine on the folder
// can open it again. Idempotent, never throws.
#pragma once

namespace quarnel {

class QuarnelResources;

class IResourceStore {
 public:
  virtual ~IResourceStore() = default;
  virtual void Dispose() noexcept = 0;
  // The store the engine offers as Resources; none in a part that only stands in for it.
  virtual QuarnelResources* Store() noexcept { return nullptr; }
};

}  // namespace quarnel
