/*
 * Passes each request directly to a RemoteTablesHandler in the same process. One mutex guards the
 * handler pointer, the logging flag and the log; Send drops it before parsing, so requests can run
 * side by side.
 */
#include "support/engine/RemoteTransport.h"

namespace quarnel::test {

InProcessTransport::InProcessTransport(std::string folder, std::shared_ptr<IFileSystem> fs)
    : folder_(std::move(folder)),
      fs_(std::move(fs)),
      handler_(std::make_shared<RemoteTablesHandler>(folder_, fs_)) {}

NBytes InProcessTransport::Send(ByteSpan data) {
  // This copy of the pointer keeps the old handler object alive for the call if Restart replaces
  // it meanwhile.
  std::shared_ptr<RemoteTablesHandler> handler;
  {
    std::lock_guard g(mu_);
    handler = handler_;
    if (logging_) log_.emplace_back(data.begin(), data.end());
  }
  ++sent_;
  if (tamper) {
    if (auto replaced = tamper(data)) return *replaced;
  }
  return handler->ParseProtocol(data);
}

void InProcessTransport::Restart() {
  std::lock_guard g(mu_);
  handler_->Dispose();
  handler_ = std::make_shared<RemoteTablesHandler>(folder_, fs_);
}

RemoteTablesHandler& InProcessTransport::Handler() {
  std::lock_guard g(mu_);
  return *handler_;
}

void InProcessTransport::Log(bool on) {
  std::lock_guard g(mu_);
  logging_ = on;
  log_.clear();
}

std::vector<Bytes> InProcessTransport::Logged() {
  std::lock_guard g(mu_);
  return log_;
}

}  // namespace quarnel::test
