// An in-process transport for the remote storage tests: hands each request to
// a real RemoteTablesHandler, as a host's network transport would, and counts
// the requests. The server can be restarted (a new handler on the same folder
// and file system), and a test can tamper with requests or replies on the way.
// Thread-safe: Send may run on many threads at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Storage/IFile.h"
#include "Storage/RemoteInstance/IRemoteInstanceCommunicator.h"
#include "Storage/RemoteInstance/RemoteTablesHandler.h"

namespace quarnel::test {

class InProcessTransport final : public IRemoteInstanceCommunicator {
 public:
  explicit InProcessTransport(std::string folder, std::shared_ptr<IFileSystem> fs = nullptr);

  NBytes Send(ByteSpan data) override;

  // Disposes the handler and starts a new one on the same folder.
  void Restart();
  RemoteTablesHandler& Handler();

  uint64_t Sent() const { return sent_.load(); }
  // Starts or stops logging requests (either clears the log); Logged returns them.
  void Log(bool on);
  std::vector<Bytes> Logged();
  // Replaces the reply of every request for which it returns a value.
  std::function<std::optional<NBytes>(ByteSpan request)> tamper;

 private:
  const std::string folder_;
  const std::shared_ptr<IFileSystem> fs_;
  std::mutex mu_;
  std::shared_ptr<RemoteTablesHandler> handler_;
  std::atomic<uint64_t> sent_{0};
  bool logging_ = false;
  std::vector<Bytes> log_;
};

}  // namespace quarnel::test
