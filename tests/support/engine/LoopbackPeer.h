// A remote storage peer over a real socket: a server on 127.0.0.1 (ephemeral port) that
// hands every framed request to a RemoteTablesHandler on its folder, and the client
// transport that the engine's RICommunicator uses. Frames: a 4-byte little-endian length,
// then the bytes; the reply length 0xFFFFFFFF means "no reply".
// The server serves each connection on its own thread; the client is thread-safe (one
// connection, one request in flight at a time).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Storage/RemoteInstance/IRemoteInstanceCommunicator.h"
#include "Storage/RemoteInstance/RemoteTablesHandler.h"

namespace quarnel::test {

class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::string folder);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // A new client connection to this peer.
  std::shared_ptr<IRemoteInstanceCommunicator> Connect();
  int Port() const { return port_; }

 private:
  void Accept();
  void Serve(int fd);

  RemoteTablesHandler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> servers_;
  std::vector<int> connections_;
};

}  // namespace quarnel::test
