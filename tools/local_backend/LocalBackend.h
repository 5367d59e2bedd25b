// A small HTTP server on 127.0.0.1 that speaks the backend's endpoints, for tests and
// for running the app when no real backend is configured:
//   POST /chat              {"reply": ...} quoting the last user message and the memory
//                           lines of the system message, so recall shows end to end
//   POST /recog, /api/recog {"text": the configured recognised text}
//   POST /chat/embedding/   {"embedding": [...]}: a unit vector of `dimensions` (256)
//                           from a hashed bag of words, so similar texts are similar
//   GET  /tts               MPEG audio from the speech handler: by default espeak-ng
//                           speech (or a tone) encoded by LAME, when built with it;
//                           404 without a handler
// It records every request and can inject delays, error statuses, dropped connections
// and odd bodies. Start/Stop from one thread; the rest is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace localbackend {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::string> query;
  std::string body;

  // The value of header `name` (case-insensitive), or empty.
  std::string Header(std::string_view name) const;
};

// What the next request to a path gets instead of (or before) its normal answer.
struct Fault {
  double delaySeconds = 0;          // wait first (ended early by Stop)
  int status = 0;                   // answer with this status (0: the normal answer)
  std::optional<std::string> body;  // answer 200 (or `status`) with this body
  bool drop = false;                // announce a body, then close the connection
};

class LocalBackend {
 public:
  // Speech: MPEG bytes for (text, speaker), or nothing for a 404.
  using TtsHandler = std::function<std::optional<std::string>(const std::string& text,
                                                              const std::string& speaker)>;

  static constexpr int kKeepAliveSeconds = 60;

  LocalBackend();
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // Listens on 127.0.0.1 at `port` (0: an ephemeral one); returns the port. Throws
  // std::runtime_error when it cannot bind.
  int Start(int port = 0);
  // Returns at once: connections still open (a client's kept-alive one) are ended.
  void Stop();
  int Port() const { return port_; }
  std::string BaseUrl() const;

  void SetRecognisedText(std::string text);
  // Replaces the speech handler; null makes /tts answer 404.
  void SetTtsHandler(TtsHandler handler);
  // The handler installed at construction: MPEG speech for the text in the voice's
  // language, or null when built without the speech encoder.
  static TtsHandler DefaultTtsHandler();
  // Queues a fault for the next request whose path is `path`.
  void InjectFault(const std::string& path, Fault fault);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  // Waits until at least `count` requests have arrived; false after `limit`.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const;

  // The deterministic answers, also usable without a server.
  static std::string ChatReply(const nlohmann::json& messages);
  static std::vector<float> Embedding(std::string_view text, size_t dimensions = 256);

  static constexpr const char* kMemoryHeader =
      "Below are the chat memories of the user and the assistant:\n";
  static constexpr const char* kMemoryEnd = "Memory End here.\n";

 private:
  void Install();
  std::optional<Fault> TakeFault(const std::string& path);
  bool Sleep(double seconds);  // false when stopped meanwhile
  // Shuts down this process's sockets whose own end is 127.0.0.1:`port` (the server's
  // side of its connections; the listening socket is closed by then).
  static void HangUpConnections(int port);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::deque<Fault>> faults_;
  std::string recognised_ = "Hello";
  TtsHandler tts_;
};

}  // namespace localbackend
