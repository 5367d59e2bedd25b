/*
 * Runs a loopback HTTP server whose answers are computed locally, keeps a record of the requests
 * that reach its endpoints and can spoil chosen answers on demand. The constructor registers the
 * routes; Start binds the port and runs the accept loop on its own thread, while Stop wakes
 * sleeping handlers and cuts open connections so that this thread can be joined. A routed request
 * passes through one wrapper: it is recorded, takes a queued fault for its path if there is one,
 * and otherwise reaches the endpoint's own handler. One mutex guards the request log, the fault
 * queues, the recognised text, the speech handler and the stop flag, and one condition variable
 * announces both new requests and the stop.
 */
#include "tools/local_backend/LocalBackend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#if QV_HAVE_TTS_AUDIO
#include "tools/tts_audio/TtsAudio.h"
#endif

namespace localbackend {

namespace {

using Json = nlohmann::ordered_json;

// Writes compact one-line JSON. Invalid UTF-8, which a caller may have put in the recognised text,
// becomes a replacement character; the library's default handler would throw here instead.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void AnswerJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

// Cuts out the text between the two memory markers and splits it at newlines, dropping empty
// lines: a block "a\n\nb\n" gives "a" and "b". Without the header the result is empty; without the
// end marker the block runs to the end of the message.
std::vector<std::string> MemoryLines(const std::string& system) {
  std::vector<std::string> lines;
  size_t begin = system.find(LocalBackend::kMemoryHeader);
  if (begin == std::string::npos) return lines;
  begin += std::char_traits<char>::length(LocalBackend::kMemoryHeader);
  size_t end = system.find(LocalBackend::kMemoryEnd, begin);
  std::string block =
      system.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  size_t at = 0;
  while (at < block.size()) {
    size_t nl = block.find('\n', at);
    std::string line = block.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Equal lengths are what keep name[i] in range in the loop below. The first matching header
    // wins when a name occurs more than once.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return {};
}

std::string LocalBackend::ChatReply(const nlohmann::json& messages) {
  std::string user;
  // Tells an empty user message, answered with "You said: ", from a conversation that has no user
  // message.
  bool haveUser = false;
  std::vector<std::string> memories;
  for (const auto& m : messages) {
    const std::string& role = m.at("role").get_ref<const std::string&>();
    const std::string& content = m.at("content").get_ref<const std::string&>();
    if (role == "user") {
      user = content;
      haveUser = true;
    } else if (role == "system") {
      auto lines = MemoryLines(content);
      memories.insert(memories.end(), lines.begin(), lines.end());
    }
  }
  std::string reply = haveUser ? "You said: " + user : std::string("You said nothing.");
  if (!memories.empty()) {
    reply += " I remember: ";
    for (size_t i = 0; i < memories.size(); ++i) reply += (i > 0 ? " / " : "") + memories[i];
  }
  return reply;
}

// Each word adds +1 or -1 to one slot picked by its hash, and the sum is scaled to length 1. For
// "Hi, hi" the same slot is hit twice, giving 2 or -2, which scales to 1 or -1. `dimensions` must
// be at least 1, because it is the divisor for the slot and out[0] may be written.
std::vector<float> LocalBackend::Embedding(std::string_view text, size_t dimensions) {
  std::vector<double> v(dimensions, 0.0);
  auto add = [&](const std::string& word) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : word) {
      h ^= c;
      h *= 1099511628211ull;
    }
    // The remainder picks the slot and the top bit the sign, so different words sharing a slot can
    // cancel as well as add up.
    v[h % dimensions] += (h >> 63) != 0 ? -1.0 : 1.0;
  };
  std::string word;
  for (unsigned char c : text) {
    // Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters whole within a
    // word.
    if (std::isalnum(c) || c >= 0x80) {
      word.push_back(static_cast<char>(std::tolower(c)));
    } else if (!word.empty()) {
      add(word);
      word.clear();
    }
  }
  // The loop stores a word only when a separator follows it, so a word ending the text is added
  // here.
  if (!word.empty()) add(word);
  double norm = 0;
  for (double x : v) norm += x * x;
  std::vector<float> out(dimensions, 0.0f);
  if (norm == 0) {
    out[0] = 1.0f;  // no words: still a unit vector
    return out;
  }
  norm = std::sqrt(norm);
  for (size_t i = 0; i < dimensions; ++i) out[i] = static_cast<float>(v[i] / norm);
  return out;
}

LocalBackend::LocalBackend()
    : server_(std::make_unique<httplib::Server>()), tts_(DefaultTtsHandler()) {
  // A client may keep its connection for a minute, as with a real server; Stop does not
  // wait for that.
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  // The routes capture `this` and are in place before Start can accept a connection.
  Install();
}

LocalBackend::TtsHandler LocalBackend::DefaultTtsHandler() {
#if QV_HAVE_TTS_AUDIO
  return [](const std::string& text, const std::string& speaker) -> std::optional<std::string> {
    voice::tts::SpeechAudio audio = voice::tts::MakeSpeechMpeg(text, speaker);
    return std::string(audio.mpeg.begin(), audio.mpeg.end());
  };
#else
  return nullptr;
#endif
}

LocalBackend::~LocalBackend() { Stop(); }

// Binding happens on the calling thread, so a port in use is reported by an exception here and
// port_ is known before the listening thread exists.
int LocalBackend::Start(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("local backend: cannot listen on 127.0.0.1");
  listenEnded_.store(false);
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_.store(true);
  });
  // A stop before the server runs would be lost and leave the thread listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

// May be called repeatedly or without a Start: with no thread to join it returns early, which lets
// the destructor call it after an explicit Stop.
void LocalBackend::Stop() {
  {
    // The flag changes under the mutex so that a handler in Sleep cannot test it, miss the
    // notification and then wait out its whole delay. The lock is released before the loop below,
    // since handlers need it to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (!thread_.joinable()) return;
  // The server's workers wait out a kept-alive connection (seconds) before they end, and
  // the listening thread joins them: end the connections instead of waiting.
  while (!listenEnded_.load()) {
    // Repeated until the listening thread reports its end, because one scan can miss a connection
    // that was accepted while it ran.
    HangUpConnections(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

// Walks the process's open descriptors and matches on the socket's own port. A client in the same
// process has this port only as its peer, so its end is left alone.
void LocalBackend::HangUpConnections(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int listed = std::atoi(entry.path().filename().c_str());
    // A copy of the descriptor names the same socket even if the number is reused meanwhile.
    int fd = ::fcntl(listed, F_DUPFD_CLOEXEC, 0);
    // The listed descriptor may have been closed since the directory was read; it is skipped then.
    if (fd < 0) continue;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    int type = 0;
    socklen_t typeSize = sizeof type;
    // Shutting down acts on the socket itself, so it reaches the worker through the copy, whereas
    // closing the copy leaves the worker's own descriptor open.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 && type == SOCK_STREAM) {
      ::shutdown(fd, SHUT_RDWR);  // our side of an accepted connection: its worker ends now
    }
    ::close(fd);
  }
}

// Meaningful only after Start, which sets the port; before that the port is 0.
std::string LocalBackend::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LocalBackend::SetRecognisedText(std::string text) {
  std::lock_guard lock(mutex_);
  recognised_ = std::move(text);
}

void LocalBackend::SetTtsHandler(TtsHandler handler) {
  std::lock_guard lock(mutex_);
  tts_ = std::move(handler);
}

// Faults for one path queue up and are used in order, one per request. The path must equal a
// registered route exactly, as in "/chat/embedding/" with its final slash, or the fault is never
// taken.
void LocalBackend::InjectFault(const std::string& path, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[path].push_back(std::move(fault));
}

// Returns a copy, so the caller can read it without the lock while workers go on appending.
std::vector<RecordedRequest> LocalBackend::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LocalBackend::RequestsTo(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// The count covers all requests since construction: after two earlier ones, a count of 3 waits for
// one more. Requests are logged before they are answered, so this can return while the client
// still waits for its reply.
bool LocalBackend::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::optional<Fault> LocalBackend::TakeFault(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  // A path whose faults are used up keeps its empty queue in the map, hence the second test.
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Fault f = std::move(it->second.front());
  it->second.pop_front();
  return f;
}

// The wait yields the value of stopping_, so a full delay gives true and a stop, even one made
// before the call, gives false.
bool LocalBackend::Sleep(double seconds) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return stopping_; });
}

void LocalBackend::Install() {
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Every endpoint: record, then a queued fault if any, then the normal answer.
  auto wrap = [this](std::string path, Answer answer) {
    return [this, path = std::move(path), answer = std::move(answer)](const httplib::Request& req,
                                                                      httplib::Response& res) {
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      for (const auto& [k, v] : req.params) r.query[k] = v;
      r.body = req.body;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
      }
      changed_.notify_all();
      // The order of the tests sets the precedence: delay, drop, body, status. A fault with only a
      // delay waits and then falls through to the normal answer; status 500 with a body sends that
      // body with 500; a drop ignores both.
      std::optional<Fault> fault = TakeFault(path);
      if (fault) {
        if (fault->delaySeconds > 0 && !Sleep(fault->delaySeconds)) {
          res.status = 503;
          return;
        }
        if (fault->drop) {
          // Promises 1000 bytes and then fails before supplying any, so the client sees a response
          // cut short.
          res.set_content_provider(1000, "application/json",
                                   [](size_t, size_t, httplib::DataSink&) { return false; });
          return;
        }
        if (fault->body) {
          res.status = fault->status != 0 ? fault->status : 200;
          res.set_content(*fault->body, "application/json");
          return;
        }
        if (fault->status != 0) {
          AnswerJson(res, fault->status, Json{{"error", "injected"}});
          return;
        }
      }
      answer(req, res);
    };
  };

  server_->Post("/chat", wrap("/chat", [](const httplib::Request& req, httplib::Response& res) {
                  Json messages;
                  try {
                    messages = Json::parse(req.body);
                    if (!messages.is_array()) throw std::runtime_error("not an array");
                    for (const auto& m : messages) {
                      // The order matters: the const operator[] needs an existing key, so contains
                      // is tested before the values are looked at.
                      if (!m.is_object() || !m.contains("role") || !m.contains("content") ||
                          !m["role"].is_string() || !m["content"].is_string()) {
                        throw std::runtime_error("messages need a role and a content");
                      }
                    }
                  } catch (const std::exception& e) {
                    AnswerJson(res, 400, Json{{"error", e.what()}});
                    return;
                  }
                  AnswerJson(res, 200, Json{{"reply", ChatReply(messages)}});
                }));

  auto recog = [this](const httplib::Request&, httplib::Response& res) {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock so that the answer is built and sent without holding it.
      text = recognised_;
    }
    AnswerJson(res, 200, Json{{"text", text}});
  };
  server_->Post("/recog", wrap("/recog", recog));
  server_->Post("/api/recog", wrap("/api/recog", recog));

  server_->Post(
      "/chat/embedding/",
      wrap("/chat/embedding/", [](const httplib::Request& req, httplib::Response& res) {
        Json in;
        try {
          in = Json::parse(req.body);
          if (!in.is_object() || !in.contains("input") || !in["input"].is_string()) {
            throw std::runtime_error("input is missing");
          }
        } catch (const std::exception& e) {
          AnswerJson(res, 400, Json{{"error", e.what()}});
          return;
        }
        size_t dims = 256;
        // Anything but a non-negative integer, such as -5, 64.0 or "64", is ignored and leaves
        // 256. An explicit 0 or 4097 does get through to the range check and is refused.
        if (in.contains("dimensions") && in["dimensions"].is_number_unsigned()) {
          dims = in["dimensions"].get<size_t>();
        }
        if (dims == 0 || dims > 4096) {
          AnswerJson(res, 400, Json{{"error", "dimensions must be 1 to 4096"}});
          return;
        }
        AnswerJson(res, 200, Json{{"embedding", Embedding(in["input"].get<std::string>(), dims)}});
      }));

  server_->Get("/tts", wrap("/tts", [this](const httplib::Request& req, httplib::Response& res) {
                 TtsHandler tts;
                 {
                   std::lock_guard lock(mutex_);
                   // The handler runs on a copy, outside the lock, so slow speech does not block
                   // other requests and SetTtsHandler can replace it meanwhile.
                   tts = tts_;
                 }
                 std::optional<std::string> audio;
                 // Calling an empty std::function would throw, so it is tested first; no handler
                 // and a handler that returns nothing both end in the 404 below.
                 if (tts) audio = tts(req.get_param_value("text"), req.get_param_value("speaker"));
                 if (!audio) {
                   AnswerJson(res, 404, Json{{"error", "no speech"}});
                   return;
                 }
                 res.status = 200;
                 res.set_content(*audio, "audio/mpeg");
               }));
}

}  // namespace localbackend
