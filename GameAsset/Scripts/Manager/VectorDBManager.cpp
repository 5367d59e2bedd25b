/*
 * Gives the chat a long-term memory: a text is turned into an embedding over HTTP and stored with
 * its record under one shared id, and a later query recalls the records around the nearest
 * vectors. Storing goes Insert, InsertVectors, GetEmbeddingAsync, then StoreMemory on a worker;
 * recalling goes Search, an embedding, then ReadSimilar. isInsert and isSearch admit one of each
 * at a time. Search and embedding tasks can outlive the manager, so they hold a weak reference to
 * life_ and test it after waiting. A null DBEngine turns storing, recalling and clearing into
 * no-ops.
 */
#include "GameAsset/Scripts/Manager/VectorDBManager.h"

#include <climits>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "GameAsset/Scripts/Tool/ProtobufExtension.h"
#include "platform/GameObject.h"
#include "platform/Host.h"
#include "platform/Http.h"
#include "platform/ScopeGuard.h"
#include "platform/Workers.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/DataTypesConvertor.h"
#include "unicode/Utf.h"

namespace voice {

namespace {

using Json = nlohmann::ordered_json;

// Compact output. Invalid UTF-8 is replaced, where the default handler would throw.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Disposes a transaction on every way out; a failing dispose must not hide the first error.
struct DisposeGuard {
  IMemoryTransaction& t;
  ~DisposeGuard() {
    try {
      t.Dispose();
    } catch (...) {
    }
  }
};

}  // namespace

VectorDBManager* VectorDBManager::Instance = nullptr;

VectorDBManager::VectorDBManager(MemoryStoreOpener opener) : opener_(std::move(opener)) {
  if (!opener_) opener_ = OpenMemoryStore;
}

VectorDBManager::~VectorDBManager() {
  // Cleared only by its owner: destroying a surplus manager must leave the active one registered.
  if (Instance == this) Instance = nullptr;
  if (IChatMemory::Instance == this) IChatMemory::Instance = nullptr;
}

// ---------------------------------------------------------------- creation and opening

int VectorDBManager::CountManagers(const host::GameObject& object) {
  int n = object.GetComponent<VectorDBManager>() != nullptr ? 1 : 0;
  for (const host::GameObject* child : object.children()) n += CountManagers(*child);
  return n;
}

void VectorDBManager::Awake() {
  int managers = 0;
  for (const host::GameObject* root : host().Roots()) managers += CountManagers(*root);
  // The count includes this manager, so 1 is the normal case. A surplus one leaves before touching
  // the shared pointers or opening the store.
  if (managers > 1) {
    host().Destroy(gameObject());
    return;
  }
  // The host has no scene changes: the object lives as long as the host.
  Instance = this;
  IChatMemory::Instance = this;
  embeddingUrl = host().settings().backendBaseUrl + kEmbeddingPath;
  if (!isInited) InitDB();
}

void VectorDBManager::OnDestroy() {
  // Expires the weak references held by waiting tasks, which then leave without touching members.
  life_.reset();
  if (Instance == this) Instance = nullptr;
  if (IChatMemory::Instance == this) IChatMemory::Instance = nullptr;
}

std::filesystem::path VectorDBManager::DatabaseFolder(const host::AppSettings& settings) {
  if (!settings.memoryFolder.empty()) return settings.memoryFolder;
  return std::filesystem::path(settings.dataFolder.string() + "/" + kDatabaseFolderName);
}

void VectorDBManager::InitDB() {
  MemoryStoreConfig config;
  config.folder = DatabaseFolder(host().settings());
  try {
    DBEngine = opener_(config);
  } catch (const std::exception& e) {
    // Another running app may hold the folder, or it cannot be written: run without memory.
    DBEngine.reset();
    host().Log(std::string(kNotOpenedLog) + e.what());
    return;
  }
  if (DBEngine == nullptr) return;  // configured without memory
  ProtobufExtension::Install();
  isInited = true;
}

// ---------------------------------------------------------------- texts and records

std::string VectorDBManager::CleanTextForAPI(const std::string& input) {
  // One pass: quotes and C0/DEL out, and each "<" up to the next ">" out (a "<" without a
  // later ">" stays, as does everything after it).
  std::string out;
  out.reserve(input.size());
  size_t openAt = std::string::npos;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    // Line breaks and tabs vanish without a space in their place. The bytes of multi-byte UTF-8
    // characters are 0x80 or above and pass.
    if (c == '"' || c < 0x20 || c == 0x7F) continue;
    if (c == '<' && openAt == std::string::npos) {
      // The position is one in `out`, so the closing bracket just cuts the output back to where
      // the tag began. A second opening bracket before that does not move it.
      openAt = out.size();
    } else if (c == '>' && openAt != std::string::npos) {
      out.resize(openAt);
      openAt = std::string::npos;
      continue;
    }
    out.push_back(ch);
  }
  std::u32string points = utf::Utf8ToUtf32(out);
  size_t units = 0, keep = 0;
  for (; keep < points.size(); ++keep) {
    // The limit is counted in UTF-16 units, where a character from U+10000 up takes two. With one
    // unit left such a character is dropped whole and not split.
    size_t width = points[keep] >= 0x10000 ? 2 : 1;
    if (units + width > kMaxInputUnits) break;
    units += width;
  }
  if (keep == points.size()) return utf::SanitizeUtf8(out);
  return utf::Utf32ToUtf8(std::u32string_view(points).substr(0, keep));
}

std::string VectorDBManager::EmbeddingRequestBody(const std::string& input) {
  Json body;
  body["input"] = input;
  body["model"] = kEmbeddingModel;
  body["dimensions"] = kEmbeddingDimensions;
  return Dump(body);
}

std::vector<double> VectorDBManager::ParseEmbedding(const std::string& body, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why != nullptr) *why = reason;
    return std::vector<double>();
  };
  Json reply;
  try {
    reply = Json::parse(body);
  } catch (const std::exception&) {
    return fail("the reply is not JSON");
  }
  if (!reply.is_object() || !reply.contains("embedding") || !reply["embedding"].is_array()) {
    return fail("the reply has no embedding");
  }
  const Json& e = reply["embedding"];
  // A vector of another length stored once would make the index refuse every later one.
  if (e.size() != static_cast<size_t>(kEmbeddingDimensions)) {
    return fail("the embedding does not have 256 numbers");
  }
  std::vector<double> v;
  v.reserve(e.size());
  for (const Json& x : e) {
    if (!x.is_number()) return fail("the embedding holds something other than numbers");
    double d = x.get<double>();
    if (!std::isfinite(d)) return fail("the embedding holds a number that is not finite");
    v.push_back(d);
  }
  return v;
}

int VectorDBManager::From_4_bytes_array_BigEndian(std::span<const uint8_t> bytes) {
  if (bytes.size() != 4) throw std::invalid_argument("Byte array must be exactly 4 bytes long.");
  uint32_t u = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               uint32_t{bytes[3]};
  // Undoes an encoding shifted by 2^31, in which byte order matches numeric order: bytes 80 00 00
  // 05 are 2147483653 and give 5. The 64-bit step keeps the subtraction from wrapping.
  return static_cast<int>(static_cast<int64_t>(u) - (int64_t{1} << 31));
}

Bytes VectorDBManager::TextKey(int id) {
  // Storing and recalling must build the key alike, so both go through here.
  return quarnel::BytesProcessing::ToIndex(int32_t{2}, static_cast<int32_t>(id));
}

Bytes VectorDBManager::ExternalId(int id) {
  return quarnel::BytesProcessing::To_4_bytes_array_BigEndian(static_cast<int32_t>(id));
}

std::string VectorDBManager::MemoryItemJson(const MemoryItem& item) {
  Json j;
  // These names are the stored format: after a rename, ParseMemoryItem would read the field of
  // older records as empty text.
  j["Role"] = item.Role;
  j["Content"] = item.Content;
  j["Date"] = item.Date;
  return Dump(j);
}

MemoryItem VectorDBManager::ParseMemoryItem(const std::string& json) {
  // Text that is not JSON throws here as well; inside ReadSimilar that ends the whole search.
  // Missing or non-text fields only become empty.
  Json j = Json::parse(json);
  if (!j.is_object()) throw std::runtime_error("a memory record is not a JSON object");
  auto text = [&](const char* name) {
    return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : std::string();
  };
  return MemoryItem{text("Role"), text("Content"), text("Date")};
}

std::string VectorDBManager::DateStamp(const std::tm& local) {
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  return std::string(buf, n);
}

// ---------------------------------------------------------------- embeddings

host::Task VectorDBManager::GetEmbedding(std::string saveinput) {
  // Filled in this task's own frame and not in the member, since the manager may be gone when the
  // reply arrives.
  std::vector<double> result;
  std::weak_ptr<int> life = life_;
  co_await GetEmbeddingAsync(std::move(saveinput), &result);
  if (!life.expired()) tempEmbedding = std::move(result);
}

host::Task VectorDBManager::GetEmbeddingAsync(std::string saveinput, std::vector<double>* result) {
  // Cleared first, so each early exit below leaves an empty vector, which the callers here take as
  // failure. `result` has to stay valid until the task ends.
  result->clear();
  std::weak_ptr<int> life = life_;
  host::IHttpClient* http = host().http();
  if (http == nullptr) co_return;
  auto request = host::HttpRequest::Post(
      embeddingUrl, EmbeddingRequestBody(CleanTextForAPI(saveinput)), "application/json");
  request.timeoutSeconds = kEmbeddingTimeoutSeconds;
  std::shared_ptr<host::WebRequest> done = co_await host::WaitFor(http->Send(std::move(request)));
  if (life.expired()) co_return;
  if (!done->Succeeded()) {
    host().Log(done->Error());
    co_return;
  }
  std::string why;
  *result = ParseEmbedding(done->Body(), &why);
  if (result->empty()) host().Log(std::string(kEmbeddingErrorLog) + why);
}

// ---------------------------------------------------------------- storing

void VectorDBManager::Insert(std::string role, std::string text) {
  // A text that arrives while another is being stored is dropped, not queued.
  if (isInsert || DBEngine == nullptr) return;
  StartTask(InsertVectors(std::move(role), std::move(text)));
}

host::Task VectorDBManager::InsertVectors(std::string role, std::string content) {
  isInsert = true;
  // Owned by this component: stopping or destroying it runs the guard first.
  host::ScopeGuard clear([this] { isInsert = false; });
  std::vector<double> embedding;
  // Copied and not moved, because the record below still needs the text. The record keeps it as
  // given; cleaning applies only to the embedding request.
  co_await GetEmbeddingAsync(content, &embedding);
  if (embedding.empty() || DBEngine == nullptr) co_return;
  MemoryItem item{std::move(role), std::move(content), DateStamp(host().clock().LocalTime())};
  std::string json = MemoryItemJson(item);
  try {
    // The job owns its data and a share of the store, so the worker uses no member of this
    // component.
    co_await host::RunOnWorker(host().workers(), StoreJob(DBEngine, table_vertor, table_value,
                                                          std::move(json), std::move(embedding)));
  } catch (const std::exception& e) {
    host().Log(std::string(kInsertErrorLog) + e.what());
  }
}

// Built outside the coroutine: g++ 12 mishandles lambdas that capture by move inside one.
std::function<void()> VectorDBManager::StoreJob(std::shared_ptr<IMemoryStore> store,
                                                std::string vectorTable, std::string textTable,
                                                std::string json, std::vector<double> embedding) {
  return
      [store = std::move(store), vectorTable = std::move(vectorTable),
       textTable = std::move(textTable), json = std::move(json), embedding = std::move(embedding)] {
        StoreMemory(*store, vectorTable, textTable, json, embedding);
      };
}

void VectorDBManager::StoreMemory(IMemoryStore& store, const std::string& vectorTable,
                                  const std::string& textTable, const std::string& json,
                                  const std::vector<double>& embedding) {
  std::unique_ptr<IMemoryTransaction> t = store.GetTransaction();
  DisposeGuard dispose{*t};
  // Reserved before counting: otherwise two writers could read the same count and choose the same
  // id.
  t->SynchronizeTables({vectorTable, textTable});
  uint64_t count = t->Count(textTable);
  if (count >= static_cast<uint64_t>(INT_MAX)) {
    throw std::overflow_error("the memory table holds " + std::to_string(count) +
                              " records: no id is left");
  }
  // Ids run from 1 without gaps as long as records are not removed singly: 41 records give id 42.
  // The text and the vector share the id, which links a search hit to its record.
  int id = static_cast<int>(count) + 1;
  t->Insert(textTable, TextKey(id), json);
  t->VectorsInsert(vectorTable, {VectorItem{ExternalId(id), embedding}}, false);
  // Both rows are published together; an exception before this line leaves neither.
  t->Commit();
}

// ---------------------------------------------------------------- recalling

host::Task VectorDBManager::SearchVectors(std::string text, int count,
                                          std::function<void(std::vector<MemoryItem>&)> callback) {
  // Includes the nearest records themselves and leaves the query's embedding in tempEmbedding.
  return Search(std::move(text), count, std::move(callback), false);
}

host::Task VectorDBManager::SearchVectorsAsync(
    std::string text, int count, std::function<void(std::vector<MemoryItem>&)> callback) {
  // Leaves out a hit unless an earlier hit already brought it in as a neighbour, and keeps the
  // embedding local to the search.
  return Search(std::move(text), count, std::move(callback), true);
}

host::Task VectorDBManager::Search(std::string text, int count,
                                   std::function<void(std::vector<MemoryItem>&)> callback,
                                   bool neighboursOnly) {
  // The callback is not run when a search is under way, the store is absent, or embedding or
  // reading fails; a search that finds nothing still calls it with an empty list.
  if (isSearch || DBEngine == nullptr) co_return;
  std::weak_ptr<int> life = life_;
  isSearch = true;
  // The caller's task may be stopped mid-way (the chat's Stop) or outlive the manager.
  host::ScopeGuard clear([this, life] {
    if (!life.expired()) isSearch = false;
  });
  SimilarList.clear();
  IndexList.clear();
  std::vector<double> embedding;
  if (neighboursOnly) {
    co_await GetEmbeddingAsync(std::move(text), &embedding);
  } else {
    co_await GetEmbedding(std::move(text));
  }
  if (life.expired()) co_return;
  const std::vector<double>& query = neighboursOnly ? embedding : tempEmbedding;
  if (query.empty()) co_return;
  try {
    ReadSimilar(query, count, neighboursOnly);
  } catch (const std::exception& e) {
    host().Log(std::string(kSearchErrorLog) + e.what());
    co_return;
  }
  if (callback) {
    // The next search clears SimilarList: the callback gets a list of its own.
    std::vector<MemoryItem> found = SimilarList;
    callback(found);
  }
}

void VectorDBManager::ReadSimilar(const std::vector<double>& embedding, int count,
                                  bool neighboursOnly) {
  std::unique_ptr<IMemoryTransaction> t = DBEngine->GetTransaction();
  DisposeGuard dispose{*t};
  t->SetValuesLazyLoadingIsOn(false);
  auto taken = [&](int64_t id) {
    for (int i : IndexList) {
      if (i == id) return true;
    }
    return false;
  };
  for (const Bytes& externalId : t->VectorsSearchSimilar(table_vertor, embedding, count)) {
    int64_t c = From_4_bytes_array_BigEndian(externalId);
    // Marking the hit as taken keeps the loop below from reading it.
    if (neighboursOnly && !taken(c)) IndexList.push_back(static_cast<int>(c));
    // Reads up to two records on either side, those stored just before and after the hit. Hits 5
    // and 6 give 3, 4, 5, 6, 7 and then 8; with neighboursOnly they give 3, 4, 6, 7 and then 8.
    // The 64-bit `d` cannot overflow near INT_MAX.
    for (int64_t d = c - 2; d <= c + 2; ++d) {
      if (d <= 0 || d > INT_MAX || taken(d)) continue;
      IndexList.push_back(static_cast<int>(d));
      std::optional<std::string> value = t->Select(table_value, TextKey(static_cast<int>(d)));
      if (value && !value->empty()) SimilarList.push_back(ParseMemoryItem(*value));
    }
  }
}

void VectorDBManager::ClearAllMemory(const std::string& roleId) {
  if (DBEngine == nullptr) return;
  std::unique_ptr<IMemoryTransaction> t = DBEngine->GetTransaction();
  DisposeGuard dispose{*t};
  t->SynchronizeTables({table_vertor + roleId, table_value + roleId});
  // Both tables are emptied together: ids restart at 1 with an empty text table, and vectors left
  // behind would point at new records. No Commit follows, since emptying by recreation does not
  // wait for one.
  t->RemoveAllKeys(table_value + roleId, true);
  t->RemoveAllKeys(table_vertor + roleId, true);
}

}  // namespace voice
