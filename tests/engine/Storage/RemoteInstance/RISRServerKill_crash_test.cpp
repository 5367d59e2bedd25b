// The remote server as a real peer process (this program started again with
// QV_RISR_SERVER set), reached over a socket with length-framed messages. The
// server dies at every mutating call of a script (_exit instead of the call),
// or is SIGKILLed at random moments while a request is in flight; a new server
// process is started on the folder, the client reopens, and the table must be
// the last acknowledged commit (or the one in progress).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/PosixFile.h"
#include "Storage/RemoteInstance/RISR.h"
#include "Storage/RemoteInstance/RemoteTablesHandler.h"
#include "support/common/CrashWorker.h"
#include "support/common/TempDir.h"
#include "support/engine/FaultySyscalls.h"
#include "support/engine/Seeds.h"
#include "support/engine/StorageCampaigns.h"

namespace quarnel {
namespace {

using namespace quarnel::test;

constexpr uint32_t kAbsent = 0xFFFF'FFFF;  // frame length of "no reply"
constexpr int kServerFd = qvtest::kWorkerFd;

FSRThresholds Small() { return SmallThresholds(300, 200, 4, 2048); }

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool WriteFrame(int fd, const uint8_t* data, uint32_t length, bool absent) {
  uint32_t head = absent ? kAbsent : length;
  uint8_t h[4] = {static_cast<uint8_t>(head), static_cast<uint8_t>(head >> 8),
                  static_cast<uint8_t>(head >> 16), static_cast<uint8_t>(head >> 24)};
  return WriteAll(fd, h, 4) && (absent || WriteAll(fd, data, length));
}

// Server: answers frames until the client hangs up; then notes its mutating calls.
int ServerMain(const std::string& folder) {
  auto sys = FaultySyscalls::FromEnvironment();
  RemoteTablesHandler handler(folder, std::make_shared<PosixFileSystem>(sys));
  for (;;) {
    uint8_t h[4];
    if (!ReadAll(kServerFd, h, 4)) break;
    uint32_t length = h[0] | (h[1] << 8) | (h[2] << 16) | (uint32_t{h[3]} << 24);
    if (length > (64u << 20) + 64) return 5;
    Bytes request(length);
    if (!ReadAll(kServerFd, request.data(), length)) break;
    NBytes reply = handler.ParseProtocol(request);
    if (!WriteFrame(kServerFd, reply ? reply->data() : nullptr,
                    reply ? static_cast<uint32_t>(reply->size()) : 0, !reply)) {
      break;
    }
  }
  handler.Dispose();
  if (sys) std::ofstream(folder + "/calls") << sys->MutatingCalls();
  return 0;
}

// Runs before main: a server never reaches the test runner.
const int kServer = qvtest::RunIfWorker("QV_RISR_SERVER", ServerMain, "server");

// One server process and the client end of its socket.
class ServerProcess final : public IRemoteInstanceCommunicator {
 public:
  ServerProcess(const std::string& folder, const std::string& fault) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw std::runtime_error("socketpair");
    try {
      pid_ = qvtest::SpawnSelf({{"QV_RISR_SERVER", folder}, {"QV_FSR_FAULT", fault}}, sv[1]);
    } catch (...) {
      close(sv[0]);
      close(sv[1]);
      throw;
    }
    close(sv[1]);
    fd_ = sv[0];
  }
  ~ServerProcess() override { Stop(); }

  // SIGKILLs the server right after the request numbered `n` (from 1) was sent.
  void KillAfterRequest(uint64_t n) { killAfter_ = n; }

  NBytes Send(ByteSpan data) override {
    std::lock_guard g(mu_);
    if (fd_ < 0 || !WriteFrame(fd_, data.data(), static_cast<uint32_t>(data.size()), false)) {
      throw std::runtime_error("transport: the server is gone");
    }
    if (++sent_ == killAfter_) kill(pid_, SIGKILL);
    uint8_t h[4];
    if (!ReadAll(fd_, h, 4)) throw std::runtime_error("transport: the server is gone");
    uint32_t length = h[0] | (h[1] << 8) | (h[2] << 16) | (uint32_t{h[3]} << 24);
    if (length == kAbsent) return std::nullopt;
    Bytes reply(length);
    if (!ReadAll(fd_, reply.data(), length))
      throw std::runtime_error("transport: the server is gone");
    return reply;
  }

  // Hangs up and waits; the exit code, or -1 when killed.
  int Stop() {
    std::lock_guard g(mu_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return exit_;
    exit_ = qvtest::WaitForExit(pid_);
    pid_ = 0;
    return exit_;
  }

 private:
  std::mutex mu_;
  pid_t pid_ = 0;
  int fd_ = -1;
  int exit_ = -1;
  uint64_t sent_ = 0, killAfter_ = 0;
};

// Runs the script against `server` until it fails; what the model knows then.
Outcome RunScript(const std::shared_ptr<ServerProcess>& server,
                  const std::vector<ScriptOp>& script) {
  QuarnelConfiguration config;
  config.RICommunicator = server;
  TrieSettings settings;
  StorageModel model(Small());
  size_t i = 0;
  try {
    RISR storage("1", settings, config, Small());
    for (; i < script.size(); ++i) RunOp(storage, model, script[i]);
  } catch (const std::exception&) {
  }
  return OutcomeOf(model, script, i);
}

void CheckWithFreshServer(const std::string& folder, const Outcome& out) {
  auto server = std::make_shared<ServerProcess>(folder, "");
  QuarnelConfiguration config;
  config.RICommunicator = server;
  TrieSettings settings;
  RISR reopened("1", settings, config, Small());
  EXPECT_NE(MatchCommit(reopened, out.candidates, out.acked, out.Last()), -1)
      << "acknowledged " << out.acked << ", in commit " << out.inCommit;
}

TEST(RISRServerKill, ServerExitAtEveryMutatingCallKeepsTheLastAcknowledgedCommit) {
  const int ops = 60;
  uint64_t seed = Seeds(1)[0];
  PrintSeed("RISRServerKill exit", seed);
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  auto script = MakeScript(Small(), seed, ops);
  uint64_t total = 0;
  {
    qvtest::TempDir dir;
    auto server = std::make_shared<ServerProcess>(dir.Path().string(), "eio@0");
    Outcome clean = RunScript(server, script);
    StorageModel all(Small());
    for (const auto& op : script) all.Apply(op);
    ASSERT_EQ(clean.acked, all.Commits().size() - 1);  // the whole script ran
    ASSERT_EQ(server->Stop(), 0);
    std::ifstream(dir.File("calls")) >> total;
  }
  ASSERT_GT(total, 0u);
  int exits = 0;
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("exit@" + std::to_string(n));
    qvtest::TempDir dir;
    auto server = std::make_shared<ServerProcess>(dir.Path().string(), "exit@" + std::to_string(n));
    Outcome out = RunScript(server, script);
    ASSERT_EQ(server->Stop(), FaultySyscalls::kExitCode);
    ++exits;
    CheckWithFreshServer(dir.Path().string(), out);
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "server exits: " << exits << std::endl;
}

TEST(RISRServerKill, SigkillWhileARequestIsInFlightKeepsTheLastAcknowledgedCommit) {
  const int ops = 200;
  int kills = 0;
  for (uint64_t seed : Seeds(2)) {
    PrintSeed("RISRServerKill sigkill", seed);
    SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
    auto script = MakeScript(Small(), seed, ops);
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 15; ++round) {
      qvtest::TempDir dir;
      auto server = std::make_shared<ServerProcess>(dir.Path().string(), "");
      server->KillAfterRequest(1 + rng() % 400);
      Outcome out = RunScript(server, script);
      server->Stop();
      CheckWithFreshServer(dir.Path().string(), out);
      ++kills;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "server kills: " << kills << std::endl;
}

}  // namespace
}  // namespace quarnel
