/*
 * Owns the services and builds a host over them, then drives it frame by frame with the scripted
 * clock. The constructor picks the HTTP client and ends in Restart, which hands the same services
 * to each new host. RunUntil and RunFor both advance through Frame.
 */
#include "support/app/HostHarness.h"

namespace qvtest {

HostHarness::HostHarness(eHttpKind http, host::AppSettings settings)
    : settings_(std::move(settings)) {
  if (http == eHttpKind::Real) {
    http_ = std::make_unique<host::HttpClient>(clock_, settings_.allowPlainHttp);
  } else if (http == eHttpKind::Fake) {
    auto f = std::make_unique<host::FakeHttpClient>(clock_, settings_.allowPlainHttp);
    // Kept before ownership moves to http_. It stays null for the other kinds, so fakeHttp() may
    // be called only with Fake.
    fake_ = f.get();
    http_ = std::move(f);
  }
  settings_.dataFolder = dir_.Path();
  Restart();
}

HostHarness::~HostHarness() { host_.reset(); }

void HostHarness::Restart() {
  // The old host goes first, so that two hosts never share the services.
  host_.reset();
  host::Services s;
  s.clock = &clock_;
  s.log = &log_;
  s.http = http_.get();
  s.preferences = &preferences_;
  s.localization = &localization_;
  s.workers = &workers_;
  s.microphone = microphone_;
  s.input = &input_;
  s.clipboard = &clipboard_;
  s.share = &share_;
  s.settings = settings_;
  host_ = std::make_unique<host::Host>(s);
}

void HostHarness::SetMicrophone(host::IMicrophone* microphone) {
  microphone_ = microphone;
  Restart();
}

void HostHarness::Frame(double dt) {
  clock_.Step(dt);
  host_->RunFrame();
  // Comes after RunFrame, so the host can see this frame's input before it is ended.
  input_.EndFrame();
}

void HostHarness::Frames(int n, double dt) {
  for (int i = 0; i < n; ++i) Frame(dt);
}

bool HostHarness::RunUntil(const std::function<bool()>& done, int maxFrames) {
  int waits = 0;
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    bool inFlight = http_ != nullptr && http_->InFlightCount() > 0;
    if (inFlight) {
      http_->WaitForActivity(50);
      Frame(0);
      --i;  // waiting on the network does not count as a frame of the budget...
      if (++waits > 2000) return done();  // ...up to a generous real-time bound
    } else {
      Frame();
    }
  }
  return done();
}

void HostHarness::RunFor(double seconds, double dt) {
  double end = clock_.Now() + seconds;
  // The small slack absorbs rounding in the summed steps: one second at 1/30 should take 30
  // frames, not a 31st because the sum fell just short.
  while (clock_.Now() + 1e-9 < end) {
    if (http_ != nullptr && http_->InFlightCount() > 0) http_->WaitForActivity(1);
    Frame(dt);
  }
}

}  // namespace qvtest
