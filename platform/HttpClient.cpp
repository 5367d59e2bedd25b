/*
 * Runs HTTP transfers on one libcurl multi handle. Send checks the request, sets up an easy handle
 * in a Transfer and adds it to the multi handle; Poll then drives the transfers, turns libcurl's
 * results into eHttpResult values and applies the host-clock deadlines. transfers_ owns the
 * handles, while a Transfer only borrows its WebRequest. An entry leaves through Finish, which
 * records an outcome, or through Cancel, which leaves that to the caller; both detach the easy
 * handle from the multi handle before destroying it.
 */
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Http.h"

namespace host {

namespace {

void GlobalInit() {
  // curl_global_init acts on the whole process, so several clients share a single call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's own time-out is only a backstop behind the host-clock one.
constexpr long kBackstopSlackMs = 10'000;

}  // namespace

// State of one running transfer. libcurl keeps pointers to it and to its header list, so it stays
// at a fixed heap address, even when transfers_ grows, until its easy handle has left the multi
// handle.
struct HttpClient::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  WebRequest* request = nullptr;
  std::string received;
  size_t cap = 0;
  bool overCap = false;
  double deadline = 0;

  ~Transfer() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // With a cap of 10 and 8 bytes received, a chunk of 2 is kept and a chunk of 3 stops the
  // transfer. overCap lets Poll tell this write error from others.
  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->received.size() + n > t->cap) {
      t->overCap = true;
      return 0;  // makes libcurl stop with a write error
    }
    t->received.append(data, n);
    return n;
  }
};

HttpClient::HttpClient(const IClock& clock, bool allowPlainHttp)
    : clock_(clock), allowPlainHttp_(allowPlainHttp) {
  GlobalInit();
  multi_ = curl_multi_init();
}

HttpClient::~HttpClient() {
  // Finish erases the entry it is given, which ends the loop. The easy handles have to leave the
  // multi handle before curl_multi_cleanup.
  while (!transfers_.empty()) {
    Finish(*transfers_.back(), eHttpResult::Aborted, kHttpErrorAborted, "");
  }
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::shared_ptr<WebRequest> HttpClient::Send(HttpRequest request) {
  auto r = std::make_shared<WebRequest>(std::move(request));
  const HttpRequest& q = r->request();
  std::string refusal = Refusal(q, allowPlainHttp_);
  if (!refusal.empty()) {
    Complete(*r, eHttpResult::ConnectionError, 0, "", refusal, "");
    return r;
  }
  double timeout = q.timeoutSeconds > 0 ? q.timeoutSeconds : kDefaultHttpTimeoutSeconds;

  auto t = std::make_unique<Transfer>();
  t->easy = curl_easy_init();
  t->request = r.get();
  t->cap = q.maxBodyBytes;
  t->deadline = clock_.Now() + timeout;
  if (t->easy == nullptr) {
    Complete(*r, eHttpResult::ConnectionError, 0, "", kHttpErrorConnect, "curl_easy_init failed");
    return r;
  }
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, q.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A followed redirect would lead to an address that Refusal has not checked. A 302 therefore
  // comes back as Success with status 302.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // Lets libcurl stop early when the server announces a larger size; OnData catches bodies whose
  // size is not known beforehand.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(q.maxBodyBytes));
  // The default 30 s gives 30000 + 10000 = 40000 ms, which leaves Poll's deadline to come first
  // while the host clock runs at normal speed.
  long backstop = static_cast<long>(timeout * 1000) + kBackstopSlackMs;
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, backstop);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, backstop);
  if (q.method == eHttpMethod::Post) {
    // One attempt is one request on the wire. On a reused connection that turns out dead
    // libcurl re-sends the request by itself, which hides the failure from the app and
    // can hand the backend one turn twice; on a fresh connection it never does.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The explicit size allows NUL bytes in the body. libcurl does not copy the buffer set below,
    // so the transfer must be cancelled before the WebRequest frees it.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, q.body.data());  // lives in the WebRequest
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  for (const auto& [k, v] : q.headers) {
    // libcurl takes "Name:" as an order to drop that header; "Name;" is its form for sending one
    // with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    t->headers = curl_slist_append(t->headers, line.c_str());
  }
  // Keeps libcurl from adding "Expect: 100-continue" to larger POSTs and waiting for an interim
  // reply before it sends the body.
  t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  // The request is attached only after the add succeeds. On failure t frees the easy handle and
  // the header list on return.
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    Complete(*r, eHttpResult::ConnectionError, 0, "", kHttpErrorConnect, "curl_multi_add_handle");
    return r;
  }
  Attach(*r, this);
  transfers_.push_back(std::move(t));
  return r;
}

// Destroys t at the end, so callers must not touch it afterwards. Only Success and HttpError pass
// on status and body; other results report status 0 and drop partial data.
void HttpClient::Finish(Transfer& t, eHttpResult result, std::string error, std::string detail) {
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), t.easy);
  long status = 0;
  if (result == eHttpResult::Success || result == eHttpResult::HttpError) {
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  }
  std::string body = (result == eHttpResult::Success || result == eHttpResult::HttpError)
                         ? std::move(t.received)
                         : std::string();
  Complete(*t.request, result, status, std::move(body), std::move(error), std::move(detail));
  std::erase_if(transfers_, [&](const std::unique_ptr<Transfer>& p) { return p.get() == &t; });
}

void HttpClient::Poll() {
  CURLM* m = static_cast<CURLM*>(multi_);
  int running = 0;
  curl_multi_perform(m, &running);
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = std::find_if(
        transfers_.begin(), transfers_.end(),
        [&](const std::unique_ptr<Transfer>& p) { return p->easy == msg->easy_handle; });
    if (it == transfers_.end()) continue;
    Transfer& t = **it;
    // Copied out now because msg is no longer valid once Finish has removed the easy handle.
    CURLcode code = msg->data.result;
    std::string detail = curl_easy_strerror(code);
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 400) {
        Finish(t, eHttpResult::HttpError, HttpStatusErrorText(status), "");
      } else {
        Finish(t, eHttpResult::Success, "", "");
      }
    } else if (t.overCap || code == CURLE_FILESIZE_EXCEEDED) {
      Finish(t, eHttpResult::DataError, kHttpErrorBodyCap, detail);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      Finish(t, eHttpResult::Timeout, kHttpErrorTimeout, detail);
    } else if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
               code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR) {
      Finish(t, eHttpResult::ConnectionError, kHttpErrorReceive, detail);
    } else {
      Finish(t, eHttpResult::ConnectionError, kHttpErrorConnect, detail);
    }
  }
  // Checked after the finished transfers, so a reply completed in this poll wins over its
  // deadline. Finish moves later entries down, hence i stays put.
  double now = clock_.Now();
  for (size_t i = 0; i < transfers_.size();) {
    if (ClockReached(now, transfers_[i]->deadline)) {
      Finish(*transfers_[i], eHttpResult::Timeout, kHttpErrorTimeout, "");
    } else {
      ++i;
    }
  }
}

size_t HttpClient::InFlightCount() const { return transfers_.size(); }

void HttpClient::WaitForActivity(int maxMilliseconds) {
  // curl_multi_poll sleeps for the full time even without transfers, so the empty case has to
  // return first.
  if (transfers_.empty() || maxMilliseconds <= 0) return;
  int events = 0;
  curl_multi_poll(static_cast<CURLM*>(multi_), nullptr, 0, maxMilliseconds, &events);
}

// Does not call Complete: Abort sets the outcome itself and ~WebRequest needs none. Detaching
// comes first because the erase runs curl_easy_cleanup.
void HttpClient::Cancel(WebRequest& request) {
  auto it =
      std::find_if(transfers_.begin(), transfers_.end(),
                   [&](const std::unique_ptr<Transfer>& p) { return p->request == &request; });
  if (it == transfers_.end()) return;
  Transfer& t = **it;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), t.easy);
  transfers_.erase(it);
}

}  // namespace host
