/*
 * Serves HTTP over bare sockets with one accepting thread and one thread per connection. Accept
 * records each connection and starts Serve, which loops: read a request, count its path, choose
 * the answer, send it. mutex_ guards the plan, the counts, the open descriptors, the thread list
 * and the stop flag. Stop shuts the sockets down to wake blocked threads, then joins the acceptor
 * before the workers.
 */
#include "support/app/RawHttpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qvtest {

namespace {

// Reads one request; false when the peer closed or the connection was ended.
bool ReadRequest(int fd, std::string& buffer, std::string& path) {
  // One recv may bring part of a request or more than one, so `buffer` lives across calls and only
  // the bytes of the request taken are erased.
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  std::string head = buffer.substr(0, end);
  size_t length = 0;
  // `at` stands on the line break before each header, which skips the request line. For the last
  // header the inner find gives npos and substr takes the rest.
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.rfind("content-length:", 0) == 0)
      length = std::strtoul(line.c_str() + 15, nullptr, 10);
  }
  // The 4 is the blank line's "\r\n\r\n": with the head ending at 60 and a body of 10, the request
  // is 74 bytes.
  size_t total = end + 4 + length;
  while (buffer.size() < total) {
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  size_t sp1 = head.find(' ');
  size_t sp2 = head.find(' ', sp1 + 1);
  path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  // "/chat?x=1" is counted as "/chat"; without a '?' the whole path stays.
  path = path.substr(0, path.find('?'));
  buffer.erase(0, total);
  return true;
}

void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the test
    // program.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

RawHttpPeer::RawHttpPeer() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is left 0, so the system picks a free one and getsockname reads it back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    throw std::runtime_error("raw peer: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

RawHttpPeer::~RawHttpPeer() { Stop(); }

void RawHttpPeer::PlanChat(std::vector<eAnswer> plan) {
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
}

size_t RawHttpPeer::Count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void RawHttpPeer::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Lets the destructor follow an explicit Stop.
    if (stopped_) return;
    stopped_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    // Only shut down here; Serve closes the descriptor after taking it out of open_ under the same
    // lock, so no number in this list has been closed and reused.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without the lock, because Serve takes mutex_ before it ends and would otherwise wait
  // for ever. With the acceptor gone, no thread can be added after the swap.
  for (auto& w : workers) w.join();
  ::close(listen_);
}

void RawHttpPeer::Accept() {
  for (;;) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    // Stop has already gone through open_, so a connection accepted this late would not be woken.
    if (stopped_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void RawHttpPeer::Serve(int fd) {
  std::string buffer;
  std::string path;
  while (ReadRequest(fd, buffer, path)) {
    eAnswer answer = eAnswer::Reply;
    size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      n = ++counts_[path];
      // n counts from 1: with a plan of two, the second request takes plan_[1] and the third gets
      // Reply.
      if (path == "/chat" && n <= plan_.size()) answer = plan_[n - 1];
    }
    if (answer == eAnswer::HangUp) break;
    if (answer == eAnswer::Never) {
      char c;
      // Discards what arrives until the peer or Stop ends the connection.
      while (::recv(fd, &c, 1, 0) > 0) {
      }
      break;
    }
    std::string body = path == "/chat" ? "{\"reply\":\"ok " + std::to_string(n) + "\"}" : "{}";
    std::string status = path == "/chat" ? "200 OK" : "404 Not Found";
    SendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body);
  }
  std::lock_guard lock(mutex_);
  std::erase(open_, fd);
  ::close(fd);
}

}  // namespace qvtest
