// The host's transport of the remote storage: delivers one request to the
// peer's RemoteTablesHandler::ParseProtocol and returns that call's reply.
//
// Synchronous, one reply per request, no retries. Called from many threads at
// once (the remote storages of all tables share one communicator), so an
// implementation must be thread-safe and return each caller its own reply. A
// transport failure raises an exception, which reaches the engine unchanged;
// a reply the peer did not give is returned as std::nullopt.
#pragma once

#include "quarnel/Bytes.h"

namespace quarnel {

class IRemoteInstanceCommunicator {
 public:
  virtual ~IRemoteInstanceCommunicator() = default;
  virtual NBytes Send(ByteSpan data) = 0;
};

}  // namespace quarnel
