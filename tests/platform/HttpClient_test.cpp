/*
 * Checks the HTTP client against a local backend over real loopback connections, then the fake
 * client, the backend's own answers and tasks that wait for requests. Poll and WaitForActivity
 * move the real traffic, while time-outs are measured on a scripted clock, so half a minute of
 * waiting passes in an instant. Faults injected into the backend choose how a request goes wrong.
 * The tests on request rules and exact time-outs also use the fake client, which needs no server.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/Http.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"

namespace host {
namespace {

using localbackend::Fault;
using localbackend::LocalBackend;

// Polls until the server has seen `count` requests (generous bound, not a measurement).
void DriveUntilSeen(HttpClient& client, const LocalBackend& backend, size_t count) {
  for (int i = 0; i < 2000 && backend.Requests().size() < count; ++i) {
    client.Poll();
    client.WaitForActivity(10);
  }
  // ASSERT needs a function returning void, and a failure here leaves only this helper: the
  // calling test carries on with its next line.
  ASSERT_GE(backend.Requests().size(), count);
}

// Polls until the request is done; the bound is generous real time, not a measurement.
void Drive(HttpClient& client, const std::shared_ptr<WebRequest>& r) {
  for (int i = 0; i < 2000 && !r->IsDone(); ++i) {
    client.Poll();
    client.WaitForActivity(50);
  }
  client.Poll();
}

// The client refers to the clock, so it is declared after it and destroyed before it.
class HttpAgainstBackend : public ::testing::Test {
 protected:
  void SetUp() override { backend.Start(); }
  HttpRequest ChatPost(std::string body = R"([{"role":"user","content":"hi"}])") {
    auto r = HttpRequest::Post(backend.BaseUrl() + "/chat", std::move(body), "application/json");
    r.headers.emplace_back("accept", "application/json");
    return r;
  }

  LocalBackend backend;
  ScriptedClock clock;
  HttpClient client{clock};
};

TEST_F(HttpAgainstBackend, PostsJsonAndReadsTheReply) {
  auto r = client.Send(ChatPost());
  Drive(client, r);
  ASSERT_EQ(r->Result(), eHttpResult::Success) << r->Detail();
  EXPECT_EQ(r->StatusCode(), 200);
  EXPECT_EQ(r->Error(), "");
  EXPECT_EQ(nlohmann::json::parse(r->Body())["reply"], "You said: hi");
  // Looks at the request from the server's side, which shows that the body arrived unchanged and
  // that the content type given to Post was sent as a header.
  auto seen = backend.RequestsTo("/chat");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"([{"role":"user","content":"hi"}])");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("accept"), "application/json");
  EXPECT_EQ(client.InFlightCount(), 0u);
}

TEST_F(HttpAgainstBackend, FailuresHaveTheirKindsAndStableTexts) {
  struct Case {
    const char* name;
    Fault fault;
    size_t cap;
    eHttpResult result;
    std::string error;
  };
  // Each row turns on one part of a fault: an error status, a dropped connection, or a body of
  // 5000 bytes against a cap of 1000. The other rows keep the default cap.
  const Case cases[] = {
      {"500", Fault{0, 500, std::nullopt, false}, kDefaultHttpBodyCap, eHttpResult::HttpError,
       "HTTP error 500"},
      {"400, the first error status", Fault{0, 400, std::nullopt, false}, kDefaultHttpBodyCap,
       eHttpResult::HttpError, "HTTP error 400"},
      {"dropped", Fault{0, 0, std::nullopt, true}, kDefaultHttpBodyCap,
       eHttpResult::ConnectionError, kHttpErrorReceive},
      {"body cap", Fault{0, 0, std::string(5000, 'x'), false}, 1000, eHttpResult::DataError,
       kHttpErrorBodyCap},
  };
  for (const auto& c : cases) {
    backend.InjectFault("/chat", c.fault);
    auto q = ChatPost();
    q.maxBodyBytes = c.cap;
    auto r = client.Send(q);
    Drive(client, r);
    // Detail is only printed to help with a failure. Error is the text that is compared, so its
    // wording has to stay the same.
    EXPECT_EQ(r->Result(), c.result) << c.name << ": " << r->Detail();
    EXPECT_EQ(r->Error(), c.error) << c.name;
  }
  backend.SetTtsHandler(nullptr);  // no speech: 404
  auto tts = client.Send(HttpRequest::Get(backend.BaseUrl() + "/tts?text=a&speaker=b"));
  Drive(client, tts);
  EXPECT_EQ(tts->Result(), eHttpResult::HttpError);
  EXPECT_EQ(tts->StatusCode(), 404);
}

TEST_F(HttpAgainstBackend, ARefusedPortIsAConnectionError) {
  // Starting and stopping a second backend yields a port that was valid a moment ago and now has
  // no listener, so the connection is refused.
  LocalBackend gone;
  int port = gone.Start();
  gone.Stop();
  auto r = client.Send(HttpRequest::Get("http://127.0.0.1:" + std::to_string(port) + "/chat"));
  Drive(client, r);
  EXPECT_EQ(r->Result(), eHttpResult::ConnectionError);
  EXPECT_EQ(r->Error(), kHttpErrorConnect);
  EXPECT_EQ(r->StatusCode(), 0);
}

TEST_F(HttpAgainstBackend, AHungServerTimesOutOnTheHostClock) {
  backend.InjectFault("/chat", Fault{3600, 0, std::nullopt, false});
  auto q = ChatPost();
  q.timeoutSeconds = 30;
  auto r = client.Send(q);
  // The host clock stands still until the server holds the request. Otherwise the time-out could
  // strike while the client is still connecting, which is a different situation.
  DriveUntilSeen(client, backend, 1);
  for (int i = 0; i < 899; ++i) {  // 29.97 s of host time
    clock.Step(1.0 / 30);
    client.Poll();
  }
  // 899 steps are one frame short of 30 s, so the request must still be open. The next step
  // reaches the limit, and that same poll has to end it.
  EXPECT_FALSE(r->IsDone());
  clock.Step(1.0 / 30);
  client.Poll();
  EXPECT_EQ(r->Result(), eHttpResult::Timeout);
  EXPECT_EQ(r->Error(), kHttpErrorTimeout);
  EXPECT_EQ(client.InFlightCount(), 0u);
}

// Steps the host clock by frames of 1/30 s, polling after each one.
void StepFrames(ScriptedClock& clock, IHttpClient& client, int frames) {
  for (int i = 0; i < frames; ++i) {
    clock.Step(1.0 / 30);
    client.Poll();
  }
}

// A time-out shorter than the default ends the request after exactly its frames:
// 5 s are 150 frames, although 150 steps of 1/30 s add up to a little under 5.
TEST_F(HttpAgainstBackend, ARequestsOwnShorterTimeOutEndsItOnTheFrameItIsReached) {
  backend.InjectFault("/chat", Fault{3600, 0, std::nullopt, false});
  auto q = ChatPost();
  q.timeoutSeconds = 5;
  auto r = client.Send(q);
  DriveUntilSeen(client, backend, 1);
  // 149 frames are about 4.97 s, and the one after them is the 150th.
  StepFrames(clock, client, 149);
  EXPECT_FALSE(r->IsDone());
  StepFrames(clock, client, 1);
  EXPECT_EQ(r->Result(), eHttpResult::Timeout);
  EXPECT_EQ(r->Error(), kHttpErrorTimeout);
}

TEST_F(HttpAgainstBackend, AbortingOrDroppingARequestEndsItAtOnce) {
  backend.InjectFault("/chat", Fault{3600, 0, std::nullopt, false});
  auto r = client.Send(ChatPost());
  DriveUntilSeen(client, backend, 1);  // the server holds it
  // The result is checked without another Poll, so the abort must be complete when the call
  // returns.
  r->Abort();
  EXPECT_EQ(r->Result(), eHttpResult::Aborted);
  EXPECT_EQ(r->Error(), kHttpErrorAborted);
  EXPECT_EQ(client.InFlightCount(), 0u);
  // The client does not keep a request alive by itself: once the caller lets go of the returned
  // pointer, nothing stays in flight.
  client.Send(ChatPost());  // the handle is dropped at once
  EXPECT_EQ(client.InFlightCount(), 0u);
  // An ordinary answer here shows that the injected fault was used up by the first request and
  // that the client still works after an abort and a dropped handle.
  auto ok = client.Send(ChatPost());
  Drive(client, ok);
  EXPECT_EQ(ok->Result(), eHttpResult::Success) << ok->Detail();
}

// The checks come before any network use; the fake client shares them and sends nothing.
TEST(HttpPolicy, PlainHttpOnlyToLoopbackUnlessAllowedAndBadRequestsAreRefused) {
  ScriptedClock clock;
  FakeHttpClient strict(clock);
  struct Case {
    std::string url;
    std::string error;  // empty: sent
  };
  // Plain http passes for the whole 127 block, for localhost and for ::1, while https passes for
  // any of the hosts. The name 127.0.0.1.example.invalid only begins like a loopback address, so
  // the check must look at the whole host and not at a prefix. An address without a scheme counts
  // as a bad request, not as an insecure one.
  const Case cases[] = {
      {"http://10.1.2.3:8080/chat", kHttpErrorInsecure},
      {"http://example.invalid/chat", kHttpErrorInsecure},
      {"http://127.0.0.9:1/chat", ""},
      {"http://localhost:1/chat", ""},
      {"http://[::1]:1/chat", ""},
      {"https://example.invalid/chat", ""},
      {"http://127.0.0.1.example.invalid/chat", kHttpErrorInsecure},
      {"ftp://127.0.0.1/x", kHttpErrorBadRequest},
      {"file:///etc/passwd", kHttpErrorBadRequest},
      {"/chat", kHttpErrorBadRequest},
  };
  for (const auto& c : cases) {
    auto r = strict.Send(HttpRequest::Get(c.url));
    if (c.error.empty()) {
      // The fake client finishes a request only when it is told the answer, so an accepted one
      // stays open. A refused one is already done when Send returns.
      EXPECT_FALSE(r->IsDone()) << c.url << " " << r->Error();
    } else {
      EXPECT_EQ(r->Error(), c.error) << c.url;
      EXPECT_EQ(r->Result(), eHttpResult::ConnectionError) << c.url;
    }
  }
  HttpRequest injected = HttpRequest::Get("http://127.0.0.1:1/");
  // A line break inside a value would end this header and start another one on the wire, so the
  // request is refused as a whole.
  injected.headers.emplace_back("X", "a\r\nHost: elsewhere");
  EXPECT_EQ(strict.Send(injected)->Error(), kHttpErrorBadRequest);

  FakeHttpClient lenient(clock, /*allowPlainHttp=*/true);
  EXPECT_FALSE(lenient.Send(HttpRequest::Get("http://10.1.2.3:8080/chat"))->IsDone());
}

TEST(FakeHttp, StatusFourHundredIsTheFirstErrorAndOwnTimeOutsHoldToTheFrame) {
  ScriptedClock clock;
  FakeHttpClient fake(clock);
  struct Case {
    long status;
    eHttpResult result;
    std::string error;
  };
  const Case cases[] = {{200, eHttpResult::Success, ""},
                        {399, eHttpResult::Success, ""},
                        {400, eHttpResult::HttpError, "HTTP error 400"},
                        {401, eHttpResult::HttpError, "HTTP error 401"}};
  for (const auto& c : cases) {
    auto r = fake.Send(HttpRequest::Get("https://example.invalid/chat"));
    // The answer claims success in each row, so the HttpError for 400 and 401 must come from the
    // client's own look at the status.
    ASSERT_TRUE(fake.Answer({eHttpResult::Success, c.status, "body"}));
    EXPECT_EQ(r->Result(), c.result) << c.status;
    EXPECT_EQ(r->Error(), c.error) << c.status;
    EXPECT_EQ(r->StatusCode(), c.status);
  }
  HttpRequest q = HttpRequest::Get("https://example.invalid/chat");
  q.timeoutSeconds = 5;
  auto shortOne = fake.Send(q);
  // Sets no time-out of its own. The counts below put the default at 30 s: 150 + 749 + 1 = 900
  // frames.
  auto byDefault = fake.Send(HttpRequest::Get("https://example.invalid/chat"));
  StepFrames(clock, fake, 149);
  EXPECT_FALSE(shortOne->IsDone());
  StepFrames(clock, fake, 1);
  EXPECT_EQ(shortOne->Result(), eHttpResult::Timeout);
  StepFrames(clock, fake, 30 * 25 - 1);  // 29.97 s in all
  EXPECT_FALSE(byDefault->IsDone());
  StepFrames(clock, fake, 1);
  EXPECT_EQ(byDefault->Result(), eHttpResult::Timeout);
}

TEST(LocalBackendAnswers, EmbeddingsAreUnitVectorsAndSimilarTextsAreCloser) {
  auto a = LocalBackend::Embedding("I like green tea in the morning");
  auto b = LocalBackend::Embedding("I like green tea in the evening");
  auto c = LocalBackend::Embedding("The engine stores tries in files");
  // For vectors of length one the dot product is the cosine of their angle, so a larger value
  // means closer texts. The sum is kept in double to limit rounding over 256 terms.
  auto dot = [](const std::vector<float>& x, const std::vector<float>& y) {
    double s = 0;
    for (size_t i = 0; i < x.size(); ++i) s += double(x[i]) * y[i];
    return s;
  };
  ASSERT_EQ(a.size(), 256u);
  EXPECT_NEAR(dot(a, a), 1.0, 1e-5);
  EXPECT_NEAR(dot(LocalBackend::Embedding(""), LocalBackend::Embedding("")), 1.0, 1e-6);
  EXPECT_GT(dot(a, b), dot(a, c));
  // Case and punctuation do not count: both texts must give exactly the same vector.
  EXPECT_EQ(LocalBackend::Embedding("Hello, world"), LocalBackend::Embedding("hello world"));
}

TEST(LocalBackendAnswers, ChatQuotesTheLastUserMessageAndTheMemories) {
  // The system message carries the memories as lines between its opening sentence and the end
  // mark. The reply joins those lines with " / " and quotes "second", the last user message, not
  // "first".
  auto messages = nlohmann::json::parse(R"([
    {"role":"system","content":"P\r\nBelow are the chat memories of the user and the assistant:\nuser:tea\nuser:cats\nMemory End here.\n"},
    {"role":"user","content":"first"},{"role":"assistant","content":"x"},{"role":"user","content":"second"}])");
  EXPECT_EQ(LocalBackend::ChatReply(messages), "You said: second I remember: user:tea / user:cats");
}

// The task side: a component waits for a real request inside a task.
struct Fetcher : Component {
  std::string body;
  eHttpResult result = eHttpResult::InProgress;
  // The address is taken by value because the coroutine goes on after its caller's argument is
  // gone.
  Task Fetch(std::string url) {
    auto r = co_await WaitFor(host().http()->Send(HttpRequest::Post(
        std::move(url), R"([{"role":"user","content":"task"}])", "application/json")));
    // No wait lies between these two assignments, so a test that sees the result change between
    // frames finds the body set as well.
    result = r->Result();
    body = r->Body();
  }
};

TEST(HttpInTasks, ATaskResumesWithItsFinishedRequest) {
  LocalBackend backend;
  backend.Start();
  qvtest::HostHarness h(qvtest::eHttpKind::Real);
  auto& f = h.host().CreateObject("o").AddComponent<Fetcher>();
  f.StartTask(f.Fetch(backend.BaseUrl() + "/chat"));
  ASSERT_TRUE(h.RunUntil([&] { return f.result != eHttpResult::InProgress; }));
  EXPECT_EQ(f.result, eHttpResult::Success);
  EXPECT_EQ(nlohmann::json::parse(f.body)["reply"], "You said: task");
}

TEST(HttpInTasks, StoppingTheTaskAbortsItsRequest) {
  LocalBackend backend;
  backend.Start();
  backend.InjectFault("/chat", Fault{3600, 0, std::nullopt, false});
  qvtest::HostHarness h(qvtest::eHttpKind::Real);
  auto& f = h.host().CreateObject("o").AddComponent<Fetcher>();
  f.StartTask(f.Fetch(backend.BaseUrl() + "/chat"));
  // The first step of a task runs inside StartTask, so the request is already under way before any
  // frame.
  EXPECT_EQ(h.http()->InFlightCount(), 1u);
  // Destroying the waiting coroutine also releases its hold on the request, and that is what ends
  // it.
  f.StopAllTasks();
  EXPECT_EQ(h.http()->InFlightCount(), 0u);
}

}  // namespace
}  // namespace host
