/*
 * Checks how chat memories are stored and recalled: an utterance is cleaned, sent to a loopback
 * embedding endpoint, and kept as a text record and a vector under one id; a search finds near
 * vectors and returns their texts with neighbouring ones. Requests run on the scripted frame
 * clock, while the write step of an insert is a worker job that the tests run themselves. Tests
 * whose result depends on the store run over both the in-memory store and the engine on disk. The
 * manager's flags for a running insert and a running search must clear on success, failure,
 * timeout and cancellation alike.
 */
#include "GameAsset/Scripts/Manager/VectorDBManager.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GameAsset/Scripts/Manager/EngineMemoryStore.h"
#include "quarnel/CustomSerializator.h"
#include "support/app/HostHarness.h"
#include "support/common/TempDir.h"
#include "tools/local_backend/LocalBackend.h"
#include "unicode/Utf.h"

namespace voice {
namespace {

using qvtest::HostHarness;

// A loopback embedding endpoint whose vectors the test chooses: a vector set for an
// input, else the local backend's; or one raw body for every reply; or no answer at all.
class EmbeddingPeer {
 public:
  EmbeddingPeer() {
    server_.Post("/chat/embedding/", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Recorded before the hang, so that a test can see that a request has arrived even though it
      // gets no answer.
      bodies.push_back(req.body);
      if (hang) {
        // Waiting releases the mutex, so Bodies and the setters still work while a request hangs.
        // Only the destructor ends the wait: SetHang(false) affects later requests, and one
        // already held stays unanswered until its client gives up.
        changed_.wait(lock, [&] { return stopping_; });
        res.status = 503;
        return;
      }
      if (rawReply) {
        res.set_content(*rawReply, "application/json");
        return;
      }
      std::string input = nlohmann::json::parse(req.body).at("input").get<std::string>();
      nlohmann::json reply;
      if (auto it = vectors.find(input); it != vectors.end()) {
        reply["embedding"] = it->second;
      } else {
        auto v = localbackend::LocalBackend::Embedding(input);
        reply["embedding"] = std::vector<double>(v.begin(), v.end());
      }
      res.set_content(reply.dump(), "application/json");
    });
    // The port is bound before the thread starts, so BaseUrl is valid at once. The constructor
    // then waits until the server runs, so no test can send a request or stop the server too
    // early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EmbeddingPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mutex_);
    return bodies;
  }
  void Set(const std::string& input, std::vector<double> v) {
    std::lock_guard lock(mutex_);
    vectors[input] = std::move(v);
  }
  void SetRaw(std::optional<std::string> body) {
    std::lock_guard lock(mutex_);
    rawReply = std::move(body);
  }
  void SetHang(bool value) {
    std::lock_guard lock(mutex_);
    hang = value;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool hang = false;
  std::optional<std::string> rawReply;
  std::map<std::string, std::vector<double>> vectors;
  std::vector<std::string> bodies;
};

// A vector of length 1 along axis i, or leaning towards axis j; the default j of 256 means no
// second axis. Unit(5, 6, 0.5) has about 0.894 on axis 5 and 0.447 on axis 6, so among seeded
// memories number 5 is nearest, 6 comes next and the rest score zero. i must be below 256 and
// differ from j.
std::vector<double> Unit(size_t i, size_t j = 256, double wj = 0) {
  std::vector<double> v(256, 0.0);
  v[i] = 1;
  if (j < 256) {
    v[j] = wj;
    double n = std::sqrt(1 + wj * wj);
    v[i] /= n;
    v[j] /= n;
  }
  return v;
}

std::vector<std::string> Contents(const std::vector<MemoryItem>& items) {
  std::vector<std::string> out;
  for (const auto& m : items) out.push_back(m.Content);
  return out;
}

std::vector<std::string> Ids(std::initializer_list<int> ids) {
  std::vector<std::string> out;
  for (int i : ids) out.push_back("memory " + std::to_string(i));
  return out;
}

// Runs the search tasks on a component other than the manager, so a test can follow or stop a
// search as a caller would.
struct Runner final : host::Component {};

// The store under the manager: the in-memory one, or the engine on disk in the data folder.
enum class eStore { InMemory, Engine };

class MemoryManager : public ::testing::Test {
 protected:
  explicit MemoryManager(eStore kind = eStore::InMemory) : kind_(kind) { Build(); }

  // Builds a host with a manager and a runner. An in-memory store that already exists is kept; the
  // engine is opened anew by the default opener, which also notes each configuration it gets. An
  // earlier harness has to be reset first, since a second manager beside a living one destroys
  // itself.
  void Build(MemoryStoreOpener opener = {}) {
    host::AppSettings s;
    s.backendBaseUrl = peer.BaseUrl();
    harness = std::make_unique<HostHarness>(qvtest::eHttpKind::Real, s);
    if (kind_ == eStore::InMemory && !store) {
      auto m = std::make_shared<InMemoryMemoryStore>();
      memory = m.get();
      store = m;
    }
    if (!opener)
      opener = [this](const MemoryStoreConfig& c) {
        opened.push_back(c);
        if (kind_ == eStore::Engine) store = OpenMemoryStore(c);
        return store;
      };
    manager = &harness->host().CreateObject("Memory").AddComponent<VectorDBManager>(opener);
    runner = &harness->host().CreateObject("Runner").AddComponent<Runner>();
  }
  // A fresh host, data folder and store.
  void Rebuild() {
    // The manager shares the store, so the host goes first and the last reference after it, which
    // closes an engine before the next is opened. The plain pointer is cleared because it would
    // dangle and Committed would still use it.
    harness.reset();
    store.reset();
    memory = nullptr;
    Build();
  }
  // The host goes while the store, the peer and the counters that its manager and tasks refer to
  // still exist.
  ~MemoryManager() override { harness.reset(); }

  // The in-memory store answers past its fault hook.
  uint64_t Committed(const std::string& table = "tableText") {
    if (memory != nullptr) return memory->CommittedCount(table);
    return store->GetTransaction()->Count(table);
  }

  // Memories 1..n stored as the manager stores them, memory i with the vector Unit(i).
  void Seed(int n) {
    auto t = store->GetTransaction();
    t->SynchronizeTables({"tableVector", "tableText"});
    for (int i = 1; i <= n; ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "20250101_0000%02d", i);
      t->Insert("tableText", VectorDBManager::TextKey(i),
                VectorDBManager::MemoryItemJson({"user", "memory " + std::to_string(i), date}));
      t->VectorsInsert("tableVector", {{VectorDBManager::ExternalId(i), Unit(size_t(i))}}, false);
    }
    t->Commit();
    t->Dispose();
  }

  // The worker job appears only after the embedding reply has come in, so the queue is emptied
  // again on each check until the flag clears. If the manager refuses the insert at once, the flag
  // is not set and the wait ends immediately.
  void InsertAndWait(const std::string& text) {
    manager->Insert("user", text);
    ASSERT_TRUE(harness->RunUntil([&] {
      harness->workers().RunPending();
      return !manager->isInsert;
    }));
  }

  // Runs a search to its end; the list the callback got, or nothing when it was not called.
  std::optional<std::vector<MemoryItem>> Search(const std::string& text, int count,
                                                bool async = false) {
    std::optional<std::vector<MemoryItem>> got;
    auto cb = [&got, this](std::vector<MemoryItem>& found) {
      got = found;
      ++callbacks;
    };
    host::TaskId id = runner->StartTask(async ? manager->SearchVectorsAsync(text, count, cb)
                                              : manager->SearchVectors(text, count, cb));
    EXPECT_TRUE(harness->RunUntil([&] { return !runner->IsTaskRunning(id); }));
    return got;
  }

  // Counts lines, not occurrences, in the log of the current harness; a rebuilt harness starts
  // with a new log.
  size_t LogCount(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : harness->log().Lines()) n += line.find(part) != std::string::npos;
    return n;
  }

  const eStore kind_;
  EmbeddingPeer peer;
  std::shared_ptr<IMemoryStore> store;
  InMemoryMemoryStore* memory = nullptr;  // the in-memory store, for its fault hook
  std::vector<MemoryStoreConfig> opened;
  std::unique_ptr<HostHarness> harness;
  VectorDBManager* manager = nullptr;
  Runner* runner = nullptr;
  int callbacks = 0;
};

// The tests whose outcome depends on what the store keeps run over both stores.
class MemoryManagerStores : public MemoryManager, public ::testing::WithParamInterface<eStore> {
 protected:
  MemoryManagerStores() : MemoryManager(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(, MemoryManagerStores, ::testing::Values(eStore::InMemory, eStore::Engine),
                         [](const auto& info) {
                           return info.param == eStore::Engine ? "Engine" : "InMemory";
                         });

// ---------------------------------------------------------------- pure parts

TEST(MemoryRecords, FirstMemoryKeyAndExternalId) {
  // The id is stored with its sign bit flipped and the high byte first, so 1 becomes 80 00 00 01
  // and byte order equals numeric order even for negative ids: -1 gives 7F FF FF FF, just below 80
  // 00 00 00 for 0. The text key has one more byte, 02, in front.
  EXPECT_EQ(VectorDBManager::TextKey(1), (Bytes{0x02, 0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ(VectorDBManager::ExternalId(1), (Bytes{0x80, 0x00, 0x00, 0x01}));
}

TEST(MemoryRecords, FourByteIds) {
  struct Case {
    Bytes bytes;
    int id;
  };
  for (const Case& c : std::vector<Case>{{{0x80, 0, 0, 1}, 1},
                                         {{0x80, 0, 0, 0}, 0},
                                         {{0x7F, 0xFF, 0xFF, 0xFF}, -1},
                                         {{0xFF, 0xFF, 0xFF, 0xFF}, INT32_MAX},
                                         {{0, 0, 0, 0}, INT32_MIN}}) {
    EXPECT_EQ(VectorDBManager::From_4_bytes_array_BigEndian(c.bytes), c.id);
    EXPECT_EQ(VectorDBManager::ExternalId(c.id), c.bytes) << c.id;
  }
  for (size_t n : {0u, 3u, 5u}) {
    Bytes b(n, 0x80);
    try {
      VectorDBManager::From_4_bytes_array_BigEndian(b);
      ADD_FAILURE() << n << " bytes accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Byte array must be exactly 4 bytes long.");
    }
  }
}

TEST(MemoryRecords, MemoryItemJsonKeepsItsOrder) {
  MemoryItem m{"user", "say \"hi\"\n", "20250102_030405"};
  std::string json = VectorDBManager::MemoryItemJson(m);
  // Role, Content, Date is not alphabetical order, so a JSON object that sorts its keys would fail
  // here. The quotes and the line break must come back unchanged from parsing.
  EXPECT_EQ(json, R"({"Role":"user","Content":"say \"hi\"\n","Date":"20250102_030405"})");
  EXPECT_EQ(VectorDBManager::ParseMemoryItem(json), m);
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 125 and 0 stand for January 2025.
  t.tm_year = 125;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(VectorDBManager::DateStamp(t), "20250102_150405");
}

TEST(MemoryCleaning, Cases) {
  std::string pair = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Case {
    std::string name, in, out;
  };
  // The limit is 2048 UTF-16 units, counted on the cleaned text. A pair after 2046 characters just
  // fits, while after 2047 it would be split and is left out whole, which gives 2047. A tag runs
  // from its first < to the next >, and without a > the < is ordinary text. The split literals
  // keep a hex escape from taking the following letter as a digit.
  std::vector<Case> cases = {
      {"plain", "I like green tea", "I like green tea"},
      {"backslash stays", "a\\b", "a\\b"},
      {"quotes out", "say \"hi\"", "say hi"},
      {"CR LF out", "one\r\ntwo\nthree\r", "onetwothree"},
      {"C0 and DEL out",
       std::string("a\x01"
                   "b\tc\x1F"
                   "d\x7F"
                   "e"),
       "abcde"},
      {"tag out", "a <b>bold</b> c", "a bold c"},
      {"tag up to the first >", "a<x>y>z", "ay>z"},
      {"open tag without end stays", "a < b and c", "a < b and c"},
      {"quote inside a tag", "a<\"x\">b", "ab"},
      {"line break inside a tag", "a<x\ny>b", "ab"},
      {"nested <", "a<<b>c", "ac"},
      {"3000 characters", std::string(3000, 'x'), std::string(2048, 'x')},
      {"pair before the cut", std::string(2046, 'x') + pair + "y", std::string(2046, 'x') + pair},
      {"pair at the cut", std::string(2047, 'x') + pair, std::string(2047, 'x')},
      {"cut counts after cleaning", std::string(100, '"') + std::string(2048, 'x'),
       std::string(2048, 'x')},
  };
  for (const Case& c : cases) {
    std::string got = VectorDBManager::CleanTextForAPI(c.in);
    EXPECT_EQ(got, c.out) << c.name;
    EXPECT_LE(utf::Utf16Length(got), 2048u) << c.name;
    EXPECT_EQ(utf::SanitizeUtf8(got), got) << c.name;  // valid UTF-8
  }
}

TEST(MemoryCleaning, LongUtteranceRunsInOnePass) {
  std::string in;
  // Each round leaves one x and drops a tag, a quote and a line break. Removing these in place
  // would move the rest of 1.2 million characters up to 600000 times, so the cleaner has to build
  // its result as it goes.
  for (int i = 0; i < 200000; ++i) in += "<a>\"x\n";
  EXPECT_EQ(VectorDBManager::CleanTextForAPI(in), std::string(2048, 'x'));
}

TEST(MemoryEmbedding, RequestBodyIsExact) {
  // The backslash survives cleaning, so it must be escaped here or the body would not be valid
  // JSON. Comparing the whole string also fixes the order of the fields.
  EXPECT_EQ(VectorDBManager::EmbeddingRequestBody("tea \\ time"),
            R"({"input":"tea \\ time","model":"text-embedding-3-small","dimensions":256})");
}

TEST(MemoryEmbedding, RepliesOtherThan256FiniteNumbersAreRefused) {
  auto numbers = [](size_t n, const std::string& one = "0.5") {
    std::string s = "{\"embedding\":[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + one;
    return s + "]}";
  };
  EXPECT_EQ(VectorDBManager::ParseEmbedding(numbers(256), nullptr).size(), 256u);
  std::string ok = numbers(256);
  // An empty result stands for a refusal and comes with a reason. The list covers text that is not
  // JSON, the wrong shape, the wrong count on either side of 256, elements that are not numbers,
  // and 1e999, which is too large for a double.
  for (const std::string& bad :
       {std::string("not json"), std::string("[1,2]"), std::string("{}"),
        std::string("{\"embedding\":\"x\"}"), numbers(0), numbers(255), numbers(257),
        numbers(256, "\"1\""), numbers(256, "null"), numbers(256, "1e999")}) {
    std::string why;
    EXPECT_TRUE(VectorDBManager::ParseEmbedding(bad, &why).empty()) << bad.substr(0, 40);
    EXPECT_FALSE(why.empty());
  }
}

// ---------------------------------------------------------------- opening

TEST_F(MemoryManager, OpensDBVectorInTheDataFolderAndPublishesItself) {
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].folder, harness->dataPath() / "DBVector");
  EXPECT_EQ(opened[0].dense, 100);
  EXPECT_EQ(opened[0].inMemoryTablesPattern, "mem_*");
  EXPECT_TRUE(manager->isInited);
  EXPECT_EQ(VectorDBManager::Instance, manager);
  EXPECT_EQ(IChatMemory::Instance, manager);
  EXPECT_EQ(manager->embeddingUrl, peer.BaseUrl() + "/chat/embedding/");
  EXPECT_NE(quarnel::CustomSerializator::ByteArraySerializator.Get(), nullptr);
}

TEST_F(MemoryManager, FolderIsASetting) {
  host::AppSettings s;
  s.dataFolder = "/data/user";
  EXPECT_EQ(VectorDBManager::DatabaseFolder(s), std::filesystem::path("/data/user/DBVector"));
  // A memory folder set explicitly is used as it stands; DBVector is added only to the data
  // folder.
  s.memoryFolder = "/var/lib/memory";
  EXPECT_EQ(VectorDBManager::DatabaseFolder(s), std::filesystem::path("/var/lib/memory"));
}

TEST_F(MemoryManager, SecondManagerDestroysItself) {
  host::GameObject& other = harness->host().CreateObject("Memory2");
  other.AddComponent<VectorDBManager>([this](const MemoryStoreConfig& c) {
    opened.push_back(c);
    return store;
  });
  // The second manager is gone after one frame. It must neither open the database, which the
  // unchanged count of openings shows, nor clear the Instance pointers of the first when it goes.
  harness->Frame();
  EXPECT_EQ(harness->host().Find("Memory2"), nullptr);
  EXPECT_EQ(VectorDBManager::Instance, manager);
  EXPECT_EQ(IChatMemory::Instance, manager);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(MemoryManager, DatabaseThatDoesNotOpenLeavesAManagerWithoutMemory) {
  // The fixture's own manager has to go first, or the new one would count as a second manager and
  // would not try to open anything.
  harness.reset();
  Build([](const MemoryStoreConfig&) -> std::shared_ptr<IMemoryStore> {
    throw std::runtime_error("the folder is locked by another process");
  });
  EXPECT_FALSE(manager->isInited);
  EXPECT_EQ(LogCount(VectorDBManager::kNotOpenedLog), 1u);
  // The manager still offers itself to the chat, but inserts and searches end at once, without a
  // request and without another log line, so the chat runs on without memory.
  EXPECT_EQ(IChatMemory::Instance, manager);
  manager->Insert("user", "I like green tea");
  EXPECT_FALSE(manager->isInsert);
  EXPECT_EQ(Search("tea", 3), std::nullopt);
  EXPECT_FALSE(manager->isSearch);
  EXPECT_TRUE(peer.Bodies().empty());
  EXPECT_EQ(LogCount(VectorDBManager::kNotOpenedLog), 1u);
}

TEST(MemoryEngineStore, OpensTheFolderOnDiskWithDense100AndMemTablesInMemory) {
  qvtest::TempDir dir;
  MemoryStoreConfig config;
  config.folder = dir.File("DBVector");
  const quarnel::QuarnelConfiguration c = EngineMemoryStore::EngineConfiguration(config);
  EXPECT_EQ(c.QuarnelDataFolderName, config.folder.string());
  EXPECT_EQ(c.Storage, quarnel::StorageConfiguration::eStorage::DISK);
  EXPECT_EQ(c.VectorLayerConfig.Dense, 100);
  EngineMemoryStore store(config);
  {
    auto t = store.GetTransaction();
    t->SynchronizeTables({"mem_scratch", "tableText"});
    t->Insert("mem_scratch", Bytes{1}, "kept in memory");
    t->Insert("tableText", Bytes{1}, "kept on disk");
    t->Commit();
  }
  quarnel::Scheme& scheme = store.Engine().Scheme();
  // A table whose name matches mem_* has no file behind it, while the other table in the same
  // transaction gets one in the folder.
  EXPECT_EQ(scheme.GetTablePathFromTableName("mem_scratch"), "MEMORY");
  EXPECT_TRUE(std::filesystem::exists(scheme.GetTablePathFromTableName("tableText")));
}

// A real engine that cannot open its folder: held by another engine, or a file in the way.
TEST_F(MemoryManager, EngineThatCannotOpenLeavesAManagerWithoutMemory) {
  struct Case {
    const char* name;
    std::function<void(const MemoryStoreConfig&)> block;
    const char* cause;
  };
  // Declared outside the loop so that the first engine keeps the folder in use for the whole of
  // its case. It is released at the start of the next round.
  std::shared_ptr<IMemoryStore> holder;
  const std::vector<Case> cases = {
      {"held by another engine", [&](const MemoryStoreConfig& c) { holder = OpenMemoryStore(c); },
       "file is in use"},
      {"a file in the way",
       [](const MemoryStoreConfig& c) {
         std::filesystem::create_directories(c.folder.parent_path());
         std::ofstream(c.folder) << "not a folder";
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness.reset();
    holder.reset();
    // The obstacle is put in place inside the opener, because the folder's path is known only once
    // the host has made its configuration.
    Build([&](const MemoryStoreConfig& config) {
      c.block(config);
      return OpenMemoryStore(config);
    });
    EXPECT_FALSE(manager->isInited);
    EXPECT_EQ(manager->DBEngine, nullptr);
    EXPECT_EQ(LogCount(VectorDBManager::kNotOpenedLog), 1u);
    EXPECT_EQ(LogCount(c.cause), 1u);  // the line says why
    manager->Insert("user", "I like green tea");
    EXPECT_FALSE(manager->isInsert);
    EXPECT_EQ(Search("tea", 3), std::nullopt);
    EXPECT_TRUE(peer.Bodies().empty());
  }
}

// ---------------------------------------------------------------- storing

TEST_P(MemoryManagerStores, FirstInsertStoresRecordAndVectorUnderId1) {
  harness->clock().SetWallStart(1735787045);  // 2025-01-02 03:04:05
  InsertAndWait("I like green tea");
  EXPECT_EQ(Committed(), 1u);
  auto t = store->GetTransaction();
  auto value = t->Select("tableText", Bytes{0x02, 0x80, 0, 0, 1});
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, R"({"Role":"user","Content":"I like green tea","Date":"20250102_030405"})");
  auto v = localbackend::LocalBackend::Embedding("I like green tea");
  auto hits = t->VectorsSearchSimilar("tableVector", std::vector<double>(v.begin(), v.end()), 3);
  EXPECT_EQ(hits, (std::vector<Bytes>{{0x80, 0, 0, 1}}));
  // The reading transaction is closed before the next insert, so that the manager does not write
  // while the test still holds one open.
  t->Dispose();
  InsertAndWait("my cat is called Tom");
  EXPECT_TRUE(store->GetTransaction()->Select("tableText", VectorDBManager::TextKey(2)));
}

TEST_F(MemoryManager, EmbeddingRequestIsExact) {
  // Line ends and tags are removed without a space in their place, so "tea" and "really" run
  // together in the text that is sent. Only the request gets the cleaned text; the record keeps
  // what was said.
  InsertAndWait("I like \"green\" tea\r\n<b>really</b> \\o/");
  auto bodies = peer.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(
      bodies[0],
      R"({"input":"I like green teareally \\o/","model":"text-embedding-3-small","dimensions":256})");
  auto t = store->GetTransaction();
  auto stored =
      VectorDBManager::ParseMemoryItem(*t->Select("tableText", VectorDBManager::TextKey(1)));
  EXPECT_EQ(stored.Content, "I like \"green\" tea\r\n<b>really</b> \\o/");  // kept whole
}

TEST_P(MemoryManagerStores, LongUtteranceIsSentCutAndStoredWhole) {
  std::string text(3000, 'a');
  InsertAndWait(text);
  auto body = nlohmann::json::parse(peer.Bodies().at(0));
  EXPECT_EQ(body["input"].get<std::string>(), std::string(2048, 'a'));
  auto t = store->GetTransaction();
  EXPECT_EQ(VectorDBManager::ParseMemoryItem(*t->Select("tableText", VectorDBManager::TextKey(1)))
                .Content,
            text);
}

TEST_P(MemoryManagerStores, SecondInsertWhileOneWaitsIsDropped) {
  peer.SetHang(true);
  manager->Insert("user", "first");
  // The flag is set as soon as the first insert starts, so the second is turned away before it
  // sends anything. It is not queued either: one second later the peer has still seen one request.
  manager->Insert("user", "second");
  ASSERT_TRUE(harness->RunUntil([&] { return peer.Bodies().size() == 1; }));
  harness->RunFor(1);
  EXPECT_EQ(peer.Bodies().size(), 1u);
  EXPECT_TRUE(manager->isInsert);
  harness->RunFor(5);  // the request times out
  EXPECT_FALSE(manager->isInsert);
  EXPECT_EQ(Committed(), 0u);
}

TEST_P(MemoryManagerStores, RefusedReplyStoresNothingAndLogsOneLine) {
  for (const std::string& body : {std::string("{\"embedding\":[0.1,0.2]}"), std::string("oops")}) {
    peer.SetRaw(body);
    // The length of the log is taken anew for each body, so exactly one line must come from each
    // refused insert. The search that follows gets the same bad reply and ends without its
    // callback.
    size_t before = harness->log().Lines().size();
    InsertAndWait("I like green tea");
    EXPECT_EQ(Committed(), 0u);
    EXPECT_EQ(harness->log().Lines().size(), before + 1) << body;
    EXPECT_EQ(Search("tea", 3), std::nullopt);
  }
  peer.SetRaw(std::nullopt);
  InsertAndWait("I like green tea");
  EXPECT_EQ(Committed(), 1u);
}

TEST_F(MemoryManager, FailedTransactionStoresNothingAndClearsTheFlag) {
  // The exception is thrown at each store call of the insert in turn, up to the commit. Whatever
  // was written before it must not be kept, and the flag must clear, or each later insert would be
  // dropped.
  for (const char* step : {"SynchronizeTables", "Count", "Insert", "VectorsInsert", "Commit"}) {
    memory->failAt = [step](const std::string& s) {
      if (s == step) throw std::runtime_error(std::string("injected at ") + step);
    };
    InsertAndWait("I like green tea");
    EXPECT_FALSE(manager->isInsert) << step;
    EXPECT_EQ(Committed(), 0u) << step;
    EXPECT_EQ(LogCount(std::string("injected at ") + step), 1u) << step;
  }
  memory->failAt = nullptr;
  InsertAndWait("I like green tea");
  EXPECT_EQ(Committed(), 1u);
  Search("tea", 3);
  EXPECT_EQ(callbacks, 1);
}

TEST_P(MemoryManagerStores, ManagerGoneWhileItsWorkerRunsStoresSafely) {
  manager->Insert("user", "I like green tea");
  // This wait does not run the queue, so the job is still pending when the manager is destroyed.
  // The job therefore must not reach back into the manager.
  ASSERT_TRUE(harness->RunUntil([&] { return harness->workers().PendingCount() == 1; }));
  harness->host().Destroy(manager->gameObject());
  harness->Frame();
  EXPECT_EQ(IChatMemory::Instance, nullptr);
  EXPECT_EQ(harness->workers().RunPending(), 1u);  // the job keeps the store it writes
  EXPECT_EQ(Committed(), 1u);
}

// ---------------------------------------------------------------- recalling

TEST_P(MemoryManagerStores, EmptyDatabaseCallsBackWithAnEmptyList) {
  auto got = Search("tea", 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(manager->isSearch);
}

TEST_P(MemoryManagerStores, HitsWithTheirNeighboursOnceEach) {
  struct Case {
    const char* name;
    int memories;
    std::vector<double> query;
    int count;
    bool async;
    std::vector<std::string> want;
  };
  // Each hit brings the ids up to two away, in order and without repeats: hits 5 and 6 give 3 to 7
  // and then 8, and ids below 1 or past the last are left out. The async search leaves out the hit
  // it starts from, so hit 5 gives 3, 4, 6, 7; hit 6 then adds only 8.
  std::vector<Case> cases = {
      {"hits 5, 6", 10, Unit(5, 6, 0.5), 2, false, Ids({3, 4, 5, 6, 7, 8})},
      {"hit 1", 3, Unit(1), 1, false, Ids({1, 2, 3})},
      {"hit 10 at the end", 10, Unit(10), 1, false, Ids({8, 9, 10})},
      {"hits 2, 8", 10, Unit(2, 8, 0.5), 2, false, Ids({1, 2, 3, 4, 6, 7, 8, 9, 10})},
      {"async hit 5", 10, Unit(5), 1, true, Ids({3, 4, 6, 7})},
      // 6 is read as a neighbour of 5 before it turns up as a hit.
      {"async hits 5, 6", 10, Unit(5, 6, 0.5), 2, true, Ids({3, 4, 6, 7, 8})},
  };
  for (const Case& c : cases) {
    Rebuild();
    Seed(c.memories);
    // The case's name doubles as the search text, which is how the peer finds the vector chosen
    // for it.
    peer.Set(c.name, c.query);
    auto got = Search(c.name, c.count, c.async);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(Contents(*got), c.want) << c.name;
    for (int id : manager->IndexList) EXPECT_GT(id, 0) << c.name;
    EXPECT_FALSE(manager->isSearch) << c.name;
  }
}

TEST_P(MemoryManagerStores, CallbackGetsACopyThatTheNextSearchLeavesAlone) {
  Seed(5);
  peer.Set("three", Unit(3));
  std::vector<MemoryItem>* handed = nullptr;
  std::vector<MemoryItem> kept;
  host::TaskId id = runner->StartTask(manager->SearchVectors("three", 1, [&](auto& list) {
    handed = &list;
    kept = list;
  }));
  ASSERT_TRUE(harness->RunUntil([&] { return !runner->IsTaskRunning(id); }));
  // Only the addresses are compared. The list handed over may be gone once the callback has
  // returned, so its content is checked through the copy.
  EXPECT_NE(handed, &manager->SimilarList);
  EXPECT_EQ(Contents(kept), Ids({1, 2, 3, 4, 5}));
  EXPECT_EQ(Contents(manager->SimilarList), Ids({1, 2, 3, 4, 5}));
}

TEST_F(MemoryManager, SecondSearchEndsAtOnceWithoutCallback) {
  peer.SetHang(true);
  int first = 0, second = 0;
  host::TaskId a = runner->StartTask(manager->SearchVectors("tea", 3, [&](auto&) { ++first; }));
  // A task runs up to its first wait inside StartTask, so the flag is already set here and the
  // second search ends within its own StartTask.
  ASSERT_TRUE(manager->isSearch);
  host::TaskId b = runner->StartTask(manager->SearchVectors("tea", 3, [&](auto&) { ++second; }));
  EXPECT_FALSE(runner->IsTaskRunning(b));
  EXPECT_TRUE(runner->IsTaskRunning(a));
  peer.SetHang(false);
  // Long enough for the five second timeout if the first request was already held. If it came
  // after the hang was lifted it is answered instead, so the test asserts only that the first
  // search ends.
  harness->RunFor(5.1);
  EXPECT_FALSE(runner->IsTaskRunning(a));
  EXPECT_EQ(second, 0);
}

TEST_P(MemoryManagerStores, UnansweredEmbeddingEndsTheTurnAtFiveSecondsAndTheNextOneWorks) {
  peer.SetHang(true);
  // An insert and a search have separate flags and may wait at the same time. Both are still
  // waiting at 4.9 seconds and over at 5.1, with one timeout line each.
  manager->Insert("user", "I like green tea");
  int called = 0;
  host::TaskId id =
      runner->StartTask(manager->SearchVectors("I like green tea", 3, [&](auto&) { ++called; }));
  harness->RunFor(4.9);
  EXPECT_TRUE(runner->IsTaskRunning(id));
  EXPECT_TRUE(manager->isInsert);
  harness->RunFor(0.2);
  EXPECT_FALSE(runner->IsTaskRunning(id));
  EXPECT_EQ(called, 0);
  EXPECT_FALSE(manager->isSearch);
  EXPECT_FALSE(manager->isInsert);
  EXPECT_EQ(Committed(), 0u);
  EXPECT_EQ(LogCount(host::kHttpErrorTimeout), 2u);

  peer.SetHang(false);
  InsertAndWait("I like green tea");
  auto got = Search("green tea", 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Contents(*got), std::vector<std::string>{"I like green tea"});
}

TEST_F(MemoryManager, StopMidSearchClearsTheFlag) {
  peer.SetHang(true);
  int called = 0;
  host::TaskId id = runner->StartTask(manager->SearchVectors("tea", 3, [&](auto&) { ++called; }));
  harness->Frames(3);
  ASSERT_TRUE(manager->isSearch);
  // A stopped task does not reach its normal end, so the flag has to be cleared as the task is
  // torn down. If it stayed set, the search below would end without its callback.
  runner->StopTask(id);
  EXPECT_FALSE(manager->isSearch);
  peer.SetHang(false);
  Search("tea", 3);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(called, 0);
}

TEST_F(MemoryManager, SearchFailureEndsWithoutCallback) {
  // The memories go in before the fault is set, so the search finds hits and fails only when it
  // reads their texts.
  Seed(3);
  memory->failAt = [](const std::string& s) {
    if (s == "Select") throw std::runtime_error("read failed");
  };
  EXPECT_EQ(Search("memory", 3), std::nullopt);
  EXPECT_FALSE(manager->isSearch);
  EXPECT_EQ(LogCount("read failed"), 1u);
}

TEST_P(MemoryManagerStores, ClearAllMemoryEmptiesBothTables) {
  Seed(4);
  manager->ClearAllMemory("");
  EXPECT_EQ(Committed(), 0u);
  auto got = Search("memory", 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  InsertAndWait("after clearing");
  auto t = store->GetTransaction();
  // Numbering starts again: the first memory after clearing gets id 1, not 5.
  EXPECT_TRUE(t->Select("tableText", VectorDBManager::TextKey(1)).has_value());
}

}  // namespace
}  // namespace voice
