// Many transport threads on one server: opens of the same new names agree on
// one id each, tables are served in parallel, and opens, closes and deletes
// racing on one name never corrupt the registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "Engine/QuarnelConfiguration.h"
#include "Storage/RemoteInstance/RISR.h"
#include "Storage/RemoteInstance/RemoteTablesHandler.h"
#include "support/common/TempDir.h"
#include "support/engine/RemoteTransport.h"

namespace quarnel {
namespace {

// The length is written as one byte and three zeros, which holds for names shorter than 256 bytes.
Bytes OpenReq(const std::string& name) {
  Bytes r{1, 1, static_cast<uint8_t>(name.size()), 0, 0, 0};
  r.insert(r.end(), name.begin(), name.end());
  return r;
}
Bytes IdReq(uint8_t command, uint64_t id) {
  Bytes r{1, command};
  for (int i = 0; i < 8; ++i) r.push_back(static_cast<uint8_t>(id >> (8 * i)));
  return r;
}
// Returns 0 for anything but a full 33-byte open reply. Ids start at 1, so 0 can stand for
// failure. The id is in bytes 1 to 8, low byte first, hence the loop from the top down.
uint64_t IdOf(const NBytes& reply) {
  if (!reply || reply->size() != 33) return 0;
  uint64_t v = 0;
  for (int i = 8; i >= 1; --i) v = (v << 8) | (*reply)[static_cast<size_t>(i)];
  return v;
}

constexpr int kThreads = 8;

TEST(RemoteTablesHandlerStress, ConcurrentOpensOfANewNameAgreeOnOneId) {
  qvtest::TempDir dir;
  RemoteTablesHandler h(dir.Path().string());
  const int names = 20;
  // One row per thread, so the threads write without a lock and the rows are compared after the
  // joins.
  std::vector<std::vector<uint64_t>> seen(kThreads, std::vector<uint64_t>(names));
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All threads wait here, so their first opens of the same new name fall close together.
      start.arrive_and_wait();
      for (int n = 0; n < names; ++n)
        seen[t][n] = IdOf(h.ParseProtocol(OpenReq(std::to_string(n))));
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint64_t> ids;
  for (int n = 0; n < names; ++n) {
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][n], seen[0][n]) << "name " << n;
    ids.insert(seen[0][n]);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(names));
  EXPECT_EQ(*ids.begin(), 1u);
  // Twenty distinct ids with lowest 1 and highest 20 leave no gaps, so a thread that lost the race
  // for a name did not use up an id.
  EXPECT_EQ(*ids.rbegin(), static_cast<uint64_t>(names));
}

TEST(RemoteTablesHandlerStress, TablesOfDifferentThreadsAreServedInParallel) {
  qvtest::TempDir dir;
  auto transport = std::make_shared<test::InProcessTransport>(dir.Path().string());
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        QuarnelConfiguration config;
        config.RICommunicator = transport;  // one communicator for all tables
        TrieSettings settings;
        FSRThresholds th;
        th.maxRandomElementsCount = 2;
        // Each thread has its own table, named "1" to "8"; the transport and its server are what
        // they share.
        RISR s(std::to_string(t + 1), settings, config, th);
        start.arrive_and_wait();
        // The model of the table's content: a new table starts with 64 zero bytes, and each append
        // and overwrite below is repeated here. After 40 rounds it holds 64 + 40 * 17 = 744 bytes.
        Bytes expect(64, 0);
        for (int i = 0; i < 40; ++i) {
          // The value is cut to eight bits, so thread 7 wraps: 7 * 40 + 39 = 319 becomes 63.
          Bytes chunk(17, static_cast<uint8_t>(t * 40 + i));
          s.Table_WriteToTheEnd(chunk);
          expect.insert(expect.end(), chunk.begin(), chunk.end());
          s.Table_WriteByOffset(i % 64, Bytes{static_cast<uint8_t>(t)});
          expect[static_cast<size_t>(i % 64)] = static_cast<uint8_t>(t);
          if (i % 3 == 0) s.Commit();
          if (i % 7 == 0) s.Table_Read(true, 0, 64);  // committed view while others write
        }
        s.Commit();
        // This reads the committed view, so the Commit just before it is needed for the last
        // rounds to be seen.
        if (s.Table_Read(true, 0, static_cast<int32_t>(expect.size())) != expect) ++failures;
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process, so it is turned into
        // a test failure here.
        ADD_FAILURE() << "thread " << t << ": " << e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(RemoteTablesHandlerStress, RacingOpenCloseAndDeleteKeepTheRegistrationsSound) {
  qvtest::TempDir dir;
  RemoteTablesHandler h(dir.Path().string());
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 60; ++i) {
        uint64_t id = IdOf(h.ParseProtocol(OpenReq("x")));
        if (id == 0) continue;  // lost a race with a delete: 0xFF, try again
        Bytes write = IdReq(4, id);
        // The request so far is version, command and id, 10 bytes. Growing it to 18 adds position
        // 0; the flag 0 and one data byte follow.
        write.resize(18, 0);
        write.push_back(0);
        write.push_back(static_cast<uint8_t>(t));
        NBytes w = h.ParseProtocol(write);
        // Another thread may have closed or deleted the table since the open, so 0xFF is as valid
        // as success. What matters is that an answer comes.
        EXPECT_TRUE(w && ((*w)[0] == 1 || (*w)[0] == 0xFF));
        // One round in three deletes and the others close. Adding t shifts the pattern, so in the
        // same round some threads delete while others close.
        NBytes r = h.ParseProtocol(IdReq((i + t) % 3 == 0 ? 3 : 2, id));
        EXPECT_TRUE(r && r->size() == 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Whatever happened, one more open works and the name has one registration.
  uint64_t id = IdOf(h.ParseProtocol(OpenReq("x")));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(IdOf(h.ParseProtocol(OpenReq("x"))), id);
}

}  // namespace
}  // namespace quarnel
