// Text search queries. A TextSearchTable is bound to a transaction and a text-indexed
// table; its word blocks (all words, or any word, must occur) combine pairwise into
// logical blocks by AND, OR, XOR and EXCLUDE. Asking a block for its documents resolves
// the query's words against the table's `words`, loads their bitmaps from `blocks`,
// combines them as the expression says and yields external ids lazily, newest internal id
// first unless Descending is false.
//
// A full-match query word matches the stored word itself; a contains word every stored
// word beginning with it (at most NoisyQuantity of them). Word resolution and bitmaps,
// once loaded, are kept for the query object's life; a block's list, once computed, stays.
//
// SBlock is a handle: copies share the block. A block keeps its query and its sides alive;
// the query keeps its read handles and its transaction, and drops them when the last
// block and handle go. One thread: the transaction's.
//
// The engine's query face (quarnel/TextSearchTable.h) stands over these; they live in their
// own namespace beside its names.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TextSearch/ITextIndexStore.h"
#include "TextSearch/WABI.h"
#include "Utils/Containers/OrderedDictionary.h"
#include "quarnel/TextSearchOptions.h"

namespace quarnel::textquery {

struct PureWordDef {
  bool FullMatch = false;
  bool Processed = false;
  std::set<std::string> StartsWith;  // stored words other than the word that begin with it
};

struct WordInDocs {
  uint32_t BlockId = 0;
  uint32_t NumberInBlock = 0;
  bool Processed = false;  // wahArray is loaded
  Bitmap wahArray;
};

class TextSearchTable;
struct SBlockState;
class TextDocumentIds;

class SBlock {
 public:
  SBlock(const SBlock&) = default;
  SBlock& operator=(const SBlock&) = default;

  SBlock And(std::string_view containsWords, std::string_view fullMatchWords = {},
             bool blockAnd = true, bool ignoreOnEmptyParameters = false);
  SBlock Or(std::string_view containsWords, std::string_view fullMatchWords = {},
            bool blockAnd = true, bool ignoreOnEmptyParameters = false);
  SBlock Xor(std::string_view containsWords, std::string_view fullMatchWords = {},
             bool blockAnd = true, bool ignoreOnEmptyParameters = false);
  SBlock Exclude(std::string_view containsWords, std::string_view fullMatchWords = {},
                 bool blockAnd = true, bool ignoreOnEmptyParameters = false);
  SBlock And(const SBlock& block, bool ignoreOnEmptyParameters = false);
  SBlock Or(const SBlock& block, bool ignoreOnEmptyParameters = false);
  SBlock Xor(const SBlock& block, bool ignoreOnEmptyParameters = false);
  SBlock Exclude(const SBlock& block, bool ignoreOnEmptyParameters = false);
  SBlock CreateBlock(const SBlock& block, eOperation operation, bool ignoreOnEmptyParameters);

  // The external ids of the matching documents; each enumeration searches afresh.
  TextDocumentIds GetDocumentIDs();
  // The block's bitmap list (computed once).
  const std::vector<Bitmap>& GetArrays();

  bool Ignored() const;
  int32_t BlockId() const;
  bool IsLogicalBlock() const;
  eOperation TransBlockOperation() const;
  eOperation InternalBlockOperation() const;
  // The block's words, true for full-match, in the order added.
  const OrderedDictionary<std::string, bool>& ParsedWords() const;

 protected:
  // A word block of no query yet, keeping its texts (BlockAnd, BlockOr).
  SBlock(std::string_view containsWords, std::string_view fullMatchWords, eOperation op);
  explicit SBlock(std::shared_ptr<SBlockState> s) : s_(std::move(s)) {}
  SBlock Combine(const SBlock& block, eOperation called, bool ignoreOnEmptyParameters);

  std::shared_ptr<SBlockState> s_;
  friend class TextSearchTable;
  friend class TextDocumentIds;
};

// A word block of no query yet: all words must occur.
class BlockAnd : public SBlock {
 public:
  explicit BlockAnd(std::string_view containsWords = {}, std::string_view fullMatchWords = {});
};
// A word block of no query yet: any word may occur.
class BlockOr : public SBlock {
 public:
  explicit BlockOr(std::string_view containsWords = {}, std::string_view fullMatchWords = {});
};

// The lazy input range of GetDocumentIDs: begin() resolves, computes the lists and starts
// the id scan; ids are mapped to external ids one at a time.
class TextDocumentIds {
 public:
  class iterator {
   public:
    using value_type = Bytes;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Bytes& operator*() const { return range_->current_; }
    iterator& operator++() {
      range_->Advance();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !range_ || range_->done_; }

   private:
    explicit iterator(TextDocumentIds* r) : range_(r) {}
    TextDocumentIds* range_ = nullptr;
    friend class TextDocumentIds;
  };

  iterator begin();
  std::default_sentinel_t end() const { return {}; }
  // All ids at once.
  std::vector<Bytes> ToVector();

 private:
  explicit TextDocumentIds(std::shared_ptr<SBlockState> block) : block_(std::move(block)) {}
  void Advance();

  std::shared_ptr<SBlockState> block_;
  std::optional<AndIdScan> scan_;
  std::shared_ptr<ITextTable> i2e_;
  Bytes current_;
  bool done_ = true;
  friend class SBlock;
};

class TextSearchTable : public std::enable_shared_from_this<TextSearchTable> {
 public:
  // Raises "Quarnel.TextSearch.TextSearchTable constructor: transaction or tableName is not
  // supplied" for a missing transaction or an empty name.
  static std::shared_ptr<TextSearchTable> Create(std::shared_ptr<ITextTransaction> tran,
                                                 std::string tableName);

  SBlock Block(std::string_view containsWords = {}, std::string_view fullMatchWords = {},
               bool blockAnd = true, bool ignoreOnEmptyParameters = false);
  SBlock BlockAnd(std::string_view containsWords = {}, std::string_view fullMatchWords = {},
                  bool ignoreOnEmptyParameters = false);
  SBlock BlockOr(std::string_view containsWords = {}, std::string_view fullMatchWords = {},
                 bool ignoreOnEmptyParameters = false);
  SBlock BlockAnd(const std::vector<std::string>& containsWords,
                  const std::vector<std::string>& fullMatchWords,
                  bool ignoreOnEmptyParameters = false);
  SBlock BlockOr(const std::vector<std::string>& containsWords,
                 const std::vector<std::string>& fullMatchWords,
                 bool ignoreOnEmptyParameters = false);

  void WordsPrepare(const std::vector<std::string>& searchKeywords, bool fullMatch,
                    OrderedDictionary<std::string, bool>& wordsList);
  void ComputeWordsOrigin();

  int32_t NoisyQuantity = 1000;
  bool SearchCriteriaIsNoisy = false;
  NBytes ExternalDocumentIdStart;
  NBytes ExternalDocumentIdStop;
  bool Descending = true;
  int32_t DocIdA = 0, DocIdZ = 0;

  std::map<std::string, WordInDocs> RealWords;
  std::map<std::string, PureWordDef> PureWords;

 private:
  TextSearchTable(std::shared_ptr<ITextTransaction> tran, std::string tableName);
  SBlock NewWordBlock(eOperation op);
  void Join(const std::shared_ptr<SBlockState>& block);
  void OpenHandles();
  std::shared_ptr<ITextTable> E2I();
  void TakeBounds();
  void LoadBitmaps();

  std::shared_ptr<ITextTransaction> _tran;
  std::string _tableName;
  std::shared_ptr<ITextTable> tableRead_, tbWords, tbBlocks, i2e, e2i;
  bool handlesOpened_ = false, e2iOpened_ = false;
  std::map<int32_t, std::weak_ptr<SBlockState>> Blocks;
  int32_t cntBlockId = 1;
  bool toComputeWordsOrigin = true;

  friend class SBlock;
  friend class TextDocumentIds;
  friend struct SBlockState;
};

}  // namespace quarnel::textquery
