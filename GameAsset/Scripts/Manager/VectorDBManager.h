// The app's long-term memory. Every user utterance is stored with its embedding (from the
// backend's "/chat/embedding/"): the text record in "tableText" under 0x02 + the id and
// the vector in "tableVector" under the id, both in one transaction on a worker thread.
// Before a reply the most similar memories, each with its neighbours in time (ids c - 2
// to c + 2), are recalled for the chat pipeline. Ids run 1, 2, 3 ... in storing order.
//
// One manager per host: a second one destroys its object and Instance keeps the first.
// It opens its database once (InitDB) and never closes it while it lives; when the
// database cannot be opened it logs one line and runs without one: inserts store nothing
// and searches end without calling back. One insert and one search may run at once; a
// second of either kind is dropped, and every way either ends clears its busy flag.
// Main thread, except the insert's transaction, which runs on a worker of the host's
// pool and touches nothing of the manager.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/SerializableTypes.h"
#include "GameAsset/Scripts/Manager/ChatMemory.h"
#include "GameAsset/Scripts/Manager/MemoryStore.h"
#include "platform/Component.h"
#include "platform/Services.h"
#include "platform/Task.h"

namespace voice {

class VectorDBManager final : public host::Component, public IChatMemory {
 public:
  static constexpr const char* kDatabaseFolderName = "DBVector";
  static constexpr const char* kEmbeddingPath = "/chat/embedding/";
  static constexpr const char* kEmbeddingModel = "text-embedding-3-small";
  static constexpr int kEmbeddingDimensions = 256;
  static constexpr double kEmbeddingTimeoutSeconds = 5;
  static constexpr size_t kMaxInputUnits = 2048;  // UTF-16 code units sent for embedding
  static constexpr const char* kNotOpenedLog = "Memory database not opened: ";
  static constexpr const char* kEmbeddingErrorLog = "Embedding Error: ";
  static constexpr const char* kInsertErrorLog = "Memory insert failed: ";
  static constexpr const char* kSearchErrorLog = "Memory search failed: ";

  // The one live manager, or null.
  static VectorDBManager* Instance;

  // `opener` opens the database (empty: OpenMemoryStore).
  explicit VectorDBManager(MemoryStoreOpener opener = {});
  ~VectorDBManager() override;

  std::shared_ptr<IMemoryStore> DBEngine;  // null while no database is open
  std::string table_vertor = "tableVector";
  std::string table_value = "tableText";
  bool isInited = false;
  std::vector<double> tempEmbedding;
  bool isInsert = false;
  bool isSearch = false;
  std::vector<MemoryItem> SimilarList;
  std::vector<int> IndexList;
  std::string embeddingUrl;

  // The database folder: `memoryFolder` of the settings, else "DBVector" in the data folder.
  static std::filesystem::path DatabaseFolder(const host::AppSettings& settings);
  void InitDB();

  void Insert(std::string role, std::string text) override;
  host::Task InsertVectors(std::string role, std::string content);
  host::Task SearchVectors(std::string text, int count,
                           std::function<void(std::vector<MemoryItem>&)> callback) override;
  // As SearchVectors, but only the neighbours of each hit, never the hit itself.
  host::Task SearchVectorsAsync(std::string text, int count,
                                std::function<void(std::vector<MemoryItem>&)> callback);
  // The embedding of `saveinput` into tempEmbedding (empty when the request failed).
  host::Task GetEmbedding(std::string saveinput);
  // The embedding of `saveinput` into `*result`, which must outlive the task.
  host::Task GetEmbeddingAsync(std::string saveinput, std::vector<double>* result);
  // Empties both memory tables (with `roleId` appended to their names) at once, no commit.
  void ClearAllMemory(const std::string& roleId);

  // Quotes, control characters and <...> tags out, then at most 2048 UTF-16 units, never
  // cutting a surrogate pair.
  static std::string CleanTextForAPI(const std::string& input);
  // The request body: {"input", "model", "dimensions"} in this order.
  static std::string EmbeddingRequestBody(const std::string& input);
  // The embedding of a reply body: exactly 256 finite numbers, else nothing (`why` says).
  static std::vector<double> ParseEmbedding(const std::string& body, std::string* why);
  // The id of a 4-byte external id; throws std::invalid_argument for another length.
  static int From_4_bytes_array_BigEndian(std::span<const uint8_t> bytes);
  static Bytes TextKey(int id);
  static Bytes ExternalId(int id);
  // {"Role", "Content", "Date"} in this order, and back (throws when it is not that).
  static std::string MemoryItemJson(const MemoryItem& item);
  static MemoryItem ParseMemoryItem(const std::string& json);
  // The local time as "yyyyMMdd_HHmmss".
  static std::string DateStamp(const std::tm& local);
  // The worker's part of storing: one transaction, made, committed and disposed on the
  // calling thread; the memory's id is the text table's count + 1.
  static void StoreMemory(IMemoryStore& store, const std::string& vectorTable,
                          const std::string& textTable, const std::string& json,
                          const std::vector<double>& embedding);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  static int CountManagers(const host::GameObject& object);
  static std::function<void()> StoreJob(std::shared_ptr<IMemoryStore> store,
                                        std::string vectorTable, std::string textTable,
                                        std::string json, std::vector<double> embedding);
  host::Task Search(std::string text, int count,
                    std::function<void(std::vector<MemoryItem>&)> callback, bool neighboursOnly);
  void ReadSimilar(const std::vector<double>& embedding, int count, bool neighboursOnly);

  MemoryStoreOpener opener_;
  // Expires when the manager goes; a search suspended in another component's task checks
  // it before touching the manager again.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace voice
