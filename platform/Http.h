// HTTP for the app. A request is sent at once and runs while the host polls the client
// once per frame; a task waits for it with `co_await WaitFor(request)`. Every request
// has a time-out on the host clock (so scripted-clock tests reach it without waiting)
// and a cap on the reply body. Dropping the last reference to an unfinished request
// aborts it. Plain HTTP is refused for hosts that are not loopback unless the
// installation allows it; HTTPS always checks certificates. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Task.h"

namespace host {

class IClock;

enum class eHttpMethod { Get, Post };

enum class eHttpResult {
  InProgress,
  Success,
  ConnectionError,  // no connection, refused, dropped, or failed while receiving
  HttpError,        // the server answered with a status of 400 or more
  DataError,        // the reply could not be taken (body over the cap)
  Timeout,
  Aborted,
};

// The error texts; stable, since the app shows and stores them.
inline constexpr const char* kHttpErrorConnect = "Cannot connect to destination host";
inline constexpr const char* kHttpErrorReceive = "Connection lost while receiving data";
inline constexpr const char* kHttpErrorTimeout = "Request timeout";
inline constexpr const char* kHttpErrorAborted = "Request aborted";
inline constexpr const char* kHttpErrorBodyCap = "Received data exceeds the size limit";
inline constexpr const char* kHttpErrorInsecure = "Plain HTTP is allowed only to loopback hosts";
inline constexpr const char* kHttpErrorBadRequest = "Invalid request";
// Why a request to `url` would be refused before sending (not http or https, no host,
// plain HTTP to a host that is not loopback without `allowPlainHttp`), or empty.
std::string AddressRefusal(const std::string& url, bool allowPlainHttp);
// HTTP error statuses read "HTTP error " followed by the status, e.g. "HTTP error 500".
std::string HttpStatusErrorText(long status);

inline constexpr double kDefaultHttpTimeoutSeconds = 30;
inline constexpr size_t kDefaultHttpBodyCap = 32u << 20;

struct HttpRequest {
  eHttpMethod method = eHttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                                    // raw bytes, sent with POST
  double timeoutSeconds = kDefaultHttpTimeoutSeconds;  // <= 0 takes the default
  size_t maxBodyBytes = kDefaultHttpBodyCap;

  static HttpRequest Get(std::string url);
  static HttpRequest Post(std::string url, std::string body, std::string contentType);
  // The header value of `name` (case-insensitive), or null.
  const std::string* Header(std::string_view name) const;
};

class IHttpClient;

// One request and, when done, its outcome. Held by shared_ptr; the last owner
// dropping it aborts it if it is still running.
class WebRequest {
 public:
  explicit WebRequest(HttpRequest request) : request_(std::move(request)) {}
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  const HttpRequest& request() const { return request_; }
  bool IsDone() const { return result_ != eHttpResult::InProgress; }
  eHttpResult Result() const { return result_; }
  bool Succeeded() const { return result_ == eHttpResult::Success; }
  long StatusCode() const { return status_; }  // 0 when no status arrived
  const std::string& Body() const { return body_; }
  const std::string& Error() const { return error_; }    // stable text; empty on success
  const std::string& Detail() const { return detail_; }  // the transport's words
  // Ends the request as Aborted if it is still running.
  void Abort();

 private:
  friend class IHttpClient;
  HttpRequest request_;
  IHttpClient* client_ = nullptr;
  eHttpResult result_ = eHttpResult::InProgress;
  long status_ = 0;
  std::string body_;
  std::string error_;
  std::string detail_;
};

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  virtual std::shared_ptr<WebRequest> Send(HttpRequest request) = 0;
  // Moves running requests forward and ends the finished and the timed-out ones.
  // Never blocks.
  virtual void Poll() = 0;
  virtual size_t InFlightCount() const = 0;
  // Blocks up to `maxMilliseconds` for network activity; returns at once when
  // nothing is in flight.
  virtual void WaitForActivity(int maxMilliseconds) = 0;

 protected:
  friend class WebRequest;
  // Stops the transfer of `request`, which is still running.
  virtual void Cancel(WebRequest& request) = 0;

  static void Attach(WebRequest& r, IHttpClient* client) { r.client_ = client; }
  static void Complete(WebRequest& r, eHttpResult result, long status, std::string body,
                       std::string error, std::string detail);
  // Checks what every client refuses before sending; returns the error text or empty.
  static std::string Refusal(const HttpRequest& r, bool allowPlainHttp);
};

// The real client: libcurl's multi interface.
class HttpClient final : public IHttpClient {
 public:
  explicit HttpClient(const IClock& clock, bool allowPlainHttp = false);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::shared_ptr<WebRequest> Send(HttpRequest request) override;
  void Poll() override;
  size_t InFlightCount() const override;
  void WaitForActivity(int maxMilliseconds) override;

 private:
  struct Transfer;
  void Cancel(WebRequest& request) override;
  void Finish(Transfer& t, eHttpResult result, std::string error, std::string detail);

  const IClock& clock_;
  bool allowPlainHttp_;
  void* multi_;
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

// Fake client for tests: records every request and answers when told to (or at
// once through `responder`). Time-outs follow the same host clock as the real client.
class FakeHttpClient final : public IHttpClient {
 public:
  struct Reply {
    eHttpResult result = eHttpResult::Success;
    long status = 200;
    std::string body;
  };

  explicit FakeHttpClient(const IClock& clock, bool allowPlainHttp = false)
      : clock_(clock), allowPlainHttp_(allowPlainHttp) {}
  ~FakeHttpClient() override;

  std::shared_ptr<WebRequest> Send(HttpRequest request) override;
  void Poll() override;
  size_t InFlightCount() const override { return pending_.size(); }
  void WaitForActivity(int) override {}

  // Every request sent so far, in order.
  const std::vector<HttpRequest>& Sent() const { return sent_; }
  // Answers the oldest unanswered request; false when none is pending.
  bool Answer(Reply reply);
  // When set, Poll answers each pending request with what it returns (if anything).
  std::function<std::optional<Reply>(const HttpRequest&)> responder;

 private:
  struct Pending {
    WebRequest* request;
    double deadline;
  };
  void Cancel(WebRequest& request) override;
  void Deliver(WebRequest& r, const Reply& reply);

  const IClock& clock_;
  bool allowPlainHttp_;
  std::vector<HttpRequest> sent_;
  std::vector<Pending> pending_;
};

// co_await WaitFor(request) parks the task until the request is done and returns it.
class WaitFor final : public WaitAwaiter {
 public:
  explicit WaitFor(std::shared_ptr<WebRequest> request) : request_(std::move(request)) {}
  bool await_ready() { return request_->IsDone(); }
  std::shared_ptr<WebRequest> await_resume() { return request_; }
  bool Ready() override { return request_->IsDone(); }

 private:
  std::shared_ptr<WebRequest> request_;
};

}  // namespace host
