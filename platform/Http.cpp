/*
 * Holds the request helpers, the address and header checks made before sending, and an in-memory
 * client that answers without a network. A WebRequest begins unfinished, is tied to its client by
 * Attach, and ends through Complete or Abort, both of which clear client_. The client keeps raw
 * pointers to requests that callers own, so each side has to tell the other when it goes: a dying
 * request cancels itself with the client, and a dying client completes its pending requests.
 * Refused requests are completed inside Send and never become pending.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "platform/Clock.h"

namespace host {

std::string HttpStatusErrorText(long status) { return "HTTP error " + std::to_string(status); }

HttpRequest HttpRequest::Get(std::string url) {
  HttpRequest r;
  r.method = eHttpMethod::Get;
  r.url = std::move(url);
  return r;
}

HttpRequest HttpRequest::Post(std::string url, std::string body, std::string contentType) {
  HttpRequest r;
  r.method = eHttpMethod::Post;
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

// Lengths are compared first because std::equal takes its length from k alone and would read past
// a shorter name. If a header appears twice the first one wins. The pointer holds only until
// headers changes.
const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

// Cancel makes the client drop its raw pointer before request_ goes away; a running POST still
// reads its body from there.
WebRequest::~WebRequest() {
  if (client_ != nullptr && !IsDone()) client_->Cancel(*this);
}

void WebRequest::Abort() {
  if (IsDone()) return;
  IHttpClient* c = client_;
  // Cancel only drops the client's entry and reports nothing, so the outcome is written here
  // afterwards. A request not attached to a client ends as Aborted too.
  client_ = nullptr;
  if (c != nullptr) c->Cancel(*this);
  result_ = eHttpResult::Aborted;
  error_ = kHttpErrorAborted;
}

void IHttpClient::Complete(WebRequest& r, eHttpResult result, long status, std::string body,
                           std::string error, std::string detail) {
  // Once unlinked, the request can outlive its client: neither Abort nor the destructor calls back
  // into it.
  r.client_ = nullptr;
  r.result_ = result;
  r.status_ = status;
  r.body_ = std::move(body);
  r.error_ = std::move(error);
  r.detail_ = std::move(detail);
}

namespace {

bool IsLoopbackHost(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad
  int parts = 0;
  size_t i = 0;
  std::string first;
  while (i <= host.size()) {
    size_t dot = host.find('.', i);
    std::string p = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    // The empty part covers leading, doubled and trailing dots; the limit of three digits keeps
    // std::stoi in range.
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), ::isdigit)) return false;
    if (std::stoi(p) > 255) return false;
    if (parts == 0) first = p;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4 && first == "127";
}

// A CR or LF would end the header line and turn the rest into another header; a NUL would cut the
// line short where it is handed to libcurl as a C string.
bool HasLineBreak(std::string_view s) {
  return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos ||
         s.find('\0') != std::string_view::npos;
}

}  // namespace

std::string AddressRefusal(const std::string& url, bool allowPlainHttp) {
  CURLU* u = curl_url();
  if (u == nullptr) return kHttpErrorBadRequest;
  std::string refusal;
  // With flags 0 libcurl does not guess a scheme, so "example.com/x" is refused as an invalid
  // request.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    refusal = kHttpErrorBadRequest;
  } else {
    char* scheme = nullptr;
    char* hostPart = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &hostPart, 0);
    std::string s = scheme != nullptr ? scheme : "";
    std::string h = hostPart != nullptr ? hostPart : "";
    // curl_url_get allocates these strings for the caller; curl_free accepts null for a part that
    // was not there.
    curl_free(scheme);
    curl_free(hostPart);
    if ((s != "http" && s != "https") || h.empty()) {
      refusal = kHttpErrorBadRequest;
    } else if (s == "http" && !allowPlainHttp && !IsLoopbackHost(h)) {
      refusal = kHttpErrorInsecure;
    }
  }
  curl_url_cleanup(u);
  return refusal;
}

std::string IHttpClient::Refusal(const HttpRequest& r, bool allowPlainHttp) {
  for (const auto& [k, v] : r.headers) {
    if (k.empty() || HasLineBreak(k) || HasLineBreak(v) || k.find(':') != std::string::npos) {
      return kHttpErrorBadRequest;
    }
  }
  return AddressRefusal(r.url, allowPlainHttp);
}

// ---------------------------------------------------------------- FakeHttpClient

FakeHttpClient::~FakeHttpClient() {
  // Requests still held by callers would otherwise keep client_ pointing at a destroyed client.
  for (auto& p : pending_) Complete(*p.request, eHttpResult::Aborted, 0, "", kHttpErrorAborted, "");
}

std::shared_ptr<WebRequest> FakeHttpClient::Send(HttpRequest request) {
  // Recorded before the check, so Sent lists refused requests too.
  sent_.push_back(request);
  double timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : kDefaultHttpTimeoutSeconds;
  auto r = std::make_shared<WebRequest>(std::move(request));
  std::string refusal = Refusal(r->request(), allowPlainHttp_);
  if (!refusal.empty()) {
    Complete(*r, eHttpResult::ConnectionError, 0, "", refusal, "");
    return r;
  }
  Attach(*r, this);
  pending_.push_back(Pending{r.get(), clock_.Now() + timeout});
  return r;
}

void FakeHttpClient::Deliver(WebRequest& r, const Reply& reply) {
  std::string error;
  eHttpResult result = reply.result;
  // A reply of Success with status 404 becomes HttpError, reads "HTTP error 404" and keeps its
  // body. The cap is inclusive: a body of exactly maxBodyBytes still succeeds.
  if (result == eHttpResult::Success && reply.status >= 400) result = eHttpResult::HttpError;
  if (result == eHttpResult::Success && reply.body.size() > r.request().maxBodyBytes) {
    result = eHttpResult::DataError;
  }
  switch (result) {
    case eHttpResult::Success:
      break;
    case eHttpResult::HttpError:
      error = HttpStatusErrorText(reply.status);
      break;
    case eHttpResult::ConnectionError:
      error = kHttpErrorConnect;
      break;
    case eHttpResult::DataError:
      error = kHttpErrorBodyCap;
      break;
    case eHttpResult::Timeout:
      error = kHttpErrorTimeout;
      break;
    case eHttpResult::Aborted:
      error = kHttpErrorAborted;
      break;
    case eHttpResult::InProgress:
      // The request has already left pending_, so passing InProgress on would leave it unfinished
      // for good; it ends as a failed connection instead.
      result = eHttpResult::ConnectionError;
      error = kHttpErrorConnect;
      break;
  }
  Complete(r, result, result == eHttpResult::ConnectionError ? 0 : reply.status,
           result == eHttpResult::DataError ? std::string() : reply.body, error, "");
}

bool FakeHttpClient::Answer(Reply reply) {
  if (pending_.empty()) return false;
  WebRequest* r = pending_.front().request;
  pending_.erase(pending_.begin());
  Deliver(*r, reply);
  return true;
}

void FakeHttpClient::Poll() {
  if (responder) {
    for (size_t i = 0; i < pending_.size();) {
      WebRequest* r = pending_[i].request;
      // An empty optional leaves the request pending. After an erase the next entry slides into
      // index i, so i advances only when nothing was removed.
      if (auto reply = responder(r->request())) {
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        Deliver(*r, *reply);
      } else {
        ++i;
      }
    }
  }
  // Time-outs come after the responder, so a request answered in the very poll that reaches its
  // deadline still gets its reply.
  double now = clock_.Now();
  for (size_t i = 0; i < pending_.size();) {
    if (ClockReached(now, pending_[i].deadline)) {
      WebRequest* r = pending_[i].request;
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      Complete(*r, eHttpResult::Timeout, 0, "", kHttpErrorTimeout, "");
    } else {
      ++i;
    }
  }
}

void FakeHttpClient::Cancel(WebRequest& request) {
  std::erase_if(pending_, [&](const Pending& p) { return p.request == &request; });
}

}  // namespace host
