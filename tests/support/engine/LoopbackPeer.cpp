/*
 * Carries request and reply frames between a client and a storage handler over loopback TCP.
 * Client::Send writes a frame and waits for its answer; on the other side Accept starts a thread
 * per connection, where Serve reads a frame, passes it to handler_ and writes the reply back. The
 * connection and thread lists are filled by the accepting thread under mu_. Accepted sockets stay
 * owned by the peer until its destructor, which wakes the blocked threads, joins them and only
 * then closes the connections.
 */
#include "support/engine/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quarnel::test {

namespace {

constexpr uint32_t kNoReply = 0xFFFF'FFFF;

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    // recv may deliver fewer bytes than asked, so the loop goes on until n have come; 0 means the
    // other side closed.
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// One send per frame, so no small segment waits for the peer's delayed acknowledgement.
bool WriteFrame(int fd, uint32_t length, const uint8_t* data) {
  Bytes frame(4);
  // Lowest byte first: a length of 258 goes out as 02 01 00 00, and ReadLength rebuilds it from
  // the last byte down.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(length >> (8 * i));
  if (length != kNoReply) frame.insert(frame.end(), data, data + length);
  return WriteAll(fd, frame.data(), frame.size());
}

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool ReadLength(int fd, uint32_t& length) {
  uint8_t head[4];
  if (!ReadAll(fd, head, 4)) return false;
  length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | head[i];
  return true;
}

class Client final : public IRemoteInstanceCommunicator {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("loopback peer: connect failed");
    }
    NoDelay(fd_);
  }
  ~Client() override { ::close(fd_); }

  NBytes Send(ByteSpan data) override {
    // Held from request to reply: frames carry no number, so a second request in between could
    // take the wrong answer.
    std::lock_guard guard(mu_);
    uint32_t length = 0;
    if (!WriteFrame(fd_, static_cast<uint32_t>(data.size()), data.data()) ||
        !ReadLength(fd_, length)) {
      throw std::runtime_error("loopback peer: connection lost");
    }
    if (length == kNoReply) return std::nullopt;
    Bytes reply(length);
    if (!ReadAll(fd_, reply.data(), length)) throw std::runtime_error("loopback peer: short reply");
    return reply;
  }

 private:
  std::mutex mu_;
  int fd_ = -1;
};

}  // namespace

LoopbackPeer::LoopbackPeer(std::string folder) : handler_(std::move(folder)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("loopback peer: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

LoopbackPeer::~LoopbackPeer() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  // Once the acceptor has ended, neither list grows, so the loops below see every connection and
  // thread.
  acceptor_.join();
  {
    std::lock_guard guard(mu_);
    // Makes a Serve blocked in recv return; closing waits until after the joins, so no thread uses
    // a descriptor number that has been given out again.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : servers_) t.join();
  for (int fd : connections_) ::close(fd);
  handler_.Dispose();
}

std::shared_ptr<IRemoteInstanceCommunicator> LoopbackPeer::Connect() {
  return std::make_shared<Client>(port_);
}

void LoopbackPeer::Accept() {
  while (!stopping_.load()) {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    NoDelay(fd);
    std::lock_guard guard(mu_);
    connections_.push_back(fd);
    servers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LoopbackPeer::Serve(int fd) {
  for (;;) {
    uint32_t length = 0;
    if (!ReadLength(fd, length) || length == kNoReply) return;
    Bytes request(length);
    if (!ReadAll(fd, request.data(), length)) return;
    const NBytes reply = handler_.ParseProtocol(request);
    const bool sent = reply ? WriteFrame(fd, static_cast<uint32_t>(reply->size()), reply->data())
                            : WriteFrame(fd, kNoReply, nullptr);
    if (!sent) return;
  }
}

}  // namespace quarnel::test
