// A bare HTTP/1.1 peer on 127.0.0.1 for what a real server library will not do: hang up
// after reading a request without answering a byte, or never answer at all. Each request
// is read whole (headers and Content-Length body), counted by path, then answered by the
// plan: hung up on, left waiting, or answered 200 with {"reply": "ok <n>"} keeping the
// connection alive (any other path than /chat gets a 404). Stop (and the destructor) end
// every connection at once. The plan is set before requests arrive; the counts may be
// read from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class RawHttpPeer {
 public:
  enum class eAnswer { Reply, HangUp, Never };

  RawHttpPeer();
  ~RawHttpPeer();
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The answers to the /chat requests in arrival order; past the end: Reply.
  void PlanChat(std::vector<eAnswer> plan);
  size_t Count(const std::string& path) const;
  // Connections accepted so far.
  size_t Connections() const { return connections_.load(); }
  void Stop();

 private:
  void Accept();
  void Serve(int fd);

  int listen_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<eAnswer> plan_;
  std::map<std::string, size_t> counts_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace qvtest
