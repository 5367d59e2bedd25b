// The handle of one nested table at the trie level (byte keys and values; the typed
// NestedTable and Row of the engine wrap it): writable, read-only or the null table
// from its construction on.
//
// Owned by std::shared_ptr; it holds the master trie, whose storage holds every byte
// of every nested table, so the master outlives its handles. A read picks its view on
// every call: the writer's view only on the master's nested writer thread (the thread
// that last opened a table of the master for writing or wrote through a handle) and
// without AsReadVisibilityScope; the committed view otherwise, read from the slots of
// the committed rows (master read root -> key -> slot -> nested root -> ...), kept on
// the handle while the master's CommitGeneration stays unchanged.
//
// Changes: on the null table they write nothing and return a new null table; on a
// read-only handle they raise DBINTABLE_CHANGEDATA_FROMSELECTVIEW; on a table whose
// parent value was rewritten or removed (detached) they raise a plain error, and reads
// see it empty. Each change makes the calling thread the master's nested writer and
// marks every parent up to the master modified, so the master's next commit or
// rollback takes it along. Nothing is durable before the master commits.
//
// After CloseTable (Dispose), or once the master was disposed, every call, lazy value
// and scan step raises TableNotOperableException; a second close does nothing. One
// thread uses a handle at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "VessaTrie/Iterations/ScanPlan.h"
#include "VessaTrie/OTrieRow.h"
#include "quarnel/Bytes.h"

namespace quarnel {

class OTrie;
class OTrieRootNode;
class NestedTableInternal;
class NestedTable;

// One step from a parent to a nested table: the parent key and the slot index.
struct NestedPathStep {
  Bytes key;
  uint32_t slot = 0;
};

// A row of a nested table with the view it was read in: the trie-level Row. Its later
// reads (value, value parts, data blocks, nested tables) use that view.
class NestedRow {
 public:
  // A row that does not exist.
  explicit NestedRow(std::shared_ptr<NestedTable> table = nullptr);
  NestedRow(OTrieRow row, bool useCache, std::shared_ptr<NestedTable> table);

  bool Exists() const;
  // None when the row does not exist.
  const NBytes& Key() const;
  // Read at the first call, then kept.
  NBytes Value();
  // Up to `length` bytes from `startIndex`; none past the end or for a null value.
  NBytes GetValuePart(uint32_t startIndex, uint32_t length = 2147483647u);
  // The 8-byte value reference (SelectDirect); none when the row does not exist.
  NBytes LinkToValue() const;
  // The data block whose 16-byte reference is stored at `startIndex` in the value.
  NBytes GetDataBlock(uint32_t startIndex);
  // Row::GetTable at the trie level: table `tableIndex` of this row's key, writable only
  // when the producing handle is.
  std::shared_ptr<NestedTable> GetTable(uint32_t tableIndex);

  bool UseCache() const { return useCache_; }
  const std::shared_ptr<NestedTable>& Table() const { return table_; }

 private:
  void CheckUsable() const;

  std::optional<OTrieRow> row_;
  bool useCache_ = true;
  std::shared_ptr<NestedTable> table_;
};

// A lazily produced sequence of NestedRow; each begin() starts a new enumeration,
// which chooses its view and opens its trie walk at its first row.
class NestedRowSequence {
 public:
  using Cursor = std::function<std::optional<NestedRow>()>;
  using Factory = std::function<Cursor()>;

  NestedRowSequence() = default;
  explicit NestedRowSequence(Factory factory) : factory_(std::move(factory)) {}

  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = NestedRow;
    using difference_type = std::ptrdiff_t;
    using reference = NestedRow&;

    iterator() = default;
    NestedRow& operator*() const { return *state_->current; }
    NestedRow* operator->() const { return &*state_->current; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) {
      return !it.state_ || !it.state_->current;
    }

   private:
    friend class NestedRowSequence;
    struct State {
      Cursor next;
      std::optional<NestedRow> current;
    };
    std::shared_ptr<State> state_;
  };

  iterator begin() const;
  std::default_sentinel_t end() const { return {}; }
  std::vector<NestedRow> ToVector() const;

 private:
  Factory factory_;
};

class NestedTable : public std::enable_shared_from_this<NestedTable> {
 public:
  enum class eKind { Writable, ReadOnly, Null };
  struct InsertResult {
    NBytes ref;  // the record's pointer padded to 8 bytes
    bool wasUpdated = false;
  };
  struct RemoveResult {
    bool wasRemoved = false;
    NBytes deletedValue;
  };
  struct ChangeKeyResult {
    NBytes ptrToNewKey;  // 8 bytes
    bool wasChanged = false;
  };
  using Dictionary = std::map<Bytes, NBytes>;
  using HashSet = std::set<Bytes>;

  static std::shared_ptr<NestedTable> NullTable();
  // Made by the opening procedure (OTrie::GetTable, GetTable below).
  NestedTable(eKind kind, std::shared_ptr<OTrie> master, std::vector<NestedPathStep> path,
              std::shared_ptr<NestedTableInternal> live);
  ~NestedTable();
  NestedTable(const NestedTable&) = delete;
  NestedTable& operator=(const NestedTable&) = delete;

  eKind Kind() const { return kind_; }
  bool Exists() const { return kind_ != eKind::Null; }
  // The live table behind this handle went with its parent value (rewritten or removed); a
  // handle that reads through committed slots only is never detached.
  bool Detached() const;
  const std::shared_ptr<OTrie>& Master() const { return master_; }
  // When true (the default), rows carry their key and read the value when asked.
  bool ValuesLazyLoadingIsOn = true;

  // ---- changes
  std::shared_ptr<NestedTable> Insert(const Bytes& key, const NBytes& value,
                                      bool dontUpdateIfExists = false,
                                      InsertResult* result = nullptr);
  std::shared_ptr<NestedTable> InsertPart(const Bytes& key, const NBytes& value,
                                          uint32_t startIndex, InsertResult* result = nullptr);
  std::shared_ptr<NestedTable> RemoveKey(const Bytes& key, bool retrieveDeletedValue = false,
                                         RemoveResult* result = nullptr);
  std::shared_ptr<NestedTable> ChangeKey(const Bytes& oldKey, const Bytes& newKey,
                                         ChangeKeyResult* result = nullptr);
  std::shared_ptr<NestedTable> RemoveAllKeys();
  // The 16-byte reference of the written block; none on the null table.
  NBytes InsertDataBlock(const NBytes& initialPointer, const NBytes& data);
  void Technical_SetTable_OverwriteIsNotAllowed();

  // ---- reads
  NestedRow Select(const Bytes& key, bool AsReadVisibilityScope = false);
  NestedRow SelectDirect(const NBytes& refToInsertedValue);
  NestedRow Max();
  NestedRow Min();
  uint64_t Count();
  NBytes SelectDataBlock(const NBytes& initialPointer, bool AsReadVisibilityScope = false);
  // Table `tableIndex` of `key`: writable exactly when this handle is.
  std::shared_ptr<NestedTable> GetTable(const Bytes& key, uint32_t tableIndex);

  // ---- scans: lazy; the view is chosen and the walk opened at the first row.
  NestedRowSequence SelectForward(bool AsReadVisibilityScope = false);
  NestedRowSequence SelectBackward(bool AsReadVisibilityScope = false);
  NestedRowSequence SelectForwardStartFrom(const Bytes& key, bool includeStartFromKey,
                                           bool AsReadVisibilityScope = false);
  NestedRowSequence SelectBackwardStartFrom(const Bytes& key, bool includeStartFromKey,
                                            bool AsReadVisibilityScope = false);
  NestedRowSequence SelectForwardFromTo(const Bytes& startKey, bool includeStartKey,
                                        const Bytes& stopKey, bool includeStopKey,
                                        bool AsReadVisibilityScope = false);
  NestedRowSequence SelectBackwardFromTo(const Bytes& startKey, bool includeStartKey,
                                         const Bytes& stopKey, bool includeStopKey,
                                         bool AsReadVisibilityScope = false);
  NestedRowSequence SelectForwardStartsWith(const Bytes& startWithKeyPart,
                                            bool AsReadVisibilityScope = false);
  NestedRowSequence SelectBackwardStartsWith(const Bytes& startWithKeyPart,
                                             bool AsReadVisibilityScope = false);
  NestedRowSequence SelectForwardStartsWithClosestToPrefix(const Bytes& startWithClosestPrefix,
                                                           bool AsReadVisibilityScope = false);
  NestedRowSequence SelectBackwardStartsWithClosestToPrefix(const Bytes& startWithClosestPrefix,
                                                            bool AsReadVisibilityScope = false);
  NestedRowSequence SelectForwardSkip(uint64_t skippingQuantity,
                                      bool AsReadVisibilityScope = false);
  NestedRowSequence SelectBackwardSkip(uint64_t skippingQuantity,
                                       bool AsReadVisibilityScope = false);
  NestedRowSequence SelectForwardSkipFrom(const Bytes& key, uint64_t skippingQuantity,
                                          bool AsReadVisibilityScope = false);
  NestedRowSequence SelectBackwardSkipFrom(const Bytes& key, uint64_t skippingQuantity,
                                           bool AsReadVisibilityScope = false);

  // ---- collections: the target holds exactly one record per entry (a set member's
  // value is the null value). The keyed forms work on table `tableIndex` of `key`:
  // the inserts open it as this handle allows (created when writable), the selects
  // read-only; the child is closed again before they return.
  std::shared_ptr<NestedTable> InsertDictionary(const Dictionary& value, bool withValuesRemove);
  std::shared_ptr<NestedTable> InsertDictionary(const Bytes& key, const Dictionary& value,
                                                uint32_t tableIndex, bool withValuesRemove);
  Dictionary SelectDictionary();
  Dictionary SelectDictionary(const Bytes& key, uint32_t tableIndex);
  std::shared_ptr<NestedTable> InsertHashSet(const HashSet& value, bool withValuesRemove);
  std::shared_ptr<NestedTable> InsertHashSet(const Bytes& key, const HashSet& value,
                                             uint32_t tableIndex, bool withValuesRemove);
  HashSet SelectHashSet();
  HashSet SelectHashSet(const Bytes& key, uint32_t tableIndex);

  void CloseTable();
  void Dispose() { CloseTable(); }

  // ---- the opening procedure, shared with OTrie::GetTable
  // Table `slot` of `key` in `parentTrie` (the master, or the trie of `parentTable`),
  // filed in the parent's registry; none when the slot is missing and `insert` false.
  static std::shared_ptr<NestedTableInternal> OpenRegistered(
      const std::shared_ptr<OTrie>& master, const std::shared_ptr<OTrie>& parentTrie,
      const std::shared_ptr<NestedTableInternal>& parentTable, const Bytes& key, uint32_t slot,
      bool insert);
  // A read-only handle on `path` read in the committed view; the null table when the
  // committed rows hold no such slot.
  static std::shared_ptr<NestedTable> OpenCommitted(const std::shared_ptr<OTrie>& master,
                                                    std::vector<NestedPathStep> path);
  static bool IsWriterThread(OTrie& master);
  // Makes the calling thread the writer of `master`'s nested tables: for a transaction that
  // holds `master` for writing, so that its reads see its own changes (a commit clears the
  // mark, and a read otherwise follows the thread that last wrote a nested table).
  static void BecomeWriterThread(OTrie& master);

 private:
  friend class NestedRow;
  struct Target {
    std::shared_ptr<OTrie> trie;
    std::shared_ptr<OTrieRootNode> root;  // none: the table reads as empty
    bool useCache = true;
    bool empty() const { return !root; }
  };
  Target Resolve(bool asReadVisibilityScope);
  Target ResolveCommitted();
  static std::shared_ptr<OTrieRootNode> CommittedRoot(OTrie& master,
                                                      const std::vector<NestedPathStep>& path);
  std::vector<NestedPathStep> CurrentPath() const;
  // Files this read-only handle's table in the registry for the writer's view.
  void Attach();
  NestedTableInternal& Writable();
  void CheckUsable() const;
  std::shared_ptr<NestedTable> OpenChild(const Bytes& key, uint32_t tableIndex, bool writable);
  NestedRowSequence Scan(ScanPlan plan, bool asReadVisibilityScope);
  template <class Collection, class ValueOf>
  std::shared_ptr<NestedTable> InsertCollection(const Collection& c, bool withValuesRemove,
                                                ValueOf valueOf);

  const eKind kind_;
  std::shared_ptr<OTrie> master_;
  std::vector<NestedPathStep> path_;
  std::shared_ptr<NestedTableInternal> live_;
  // The committed view's root, valid while the master's CommitGeneration is unchanged.
  std::shared_ptr<OTrieRootNode> committedRoot_;
  std::optional<uint64_t> committedGeneration_;
  bool closed_ = false;
};

}  // namespace quarnel
