// Text search queries (Transaction::TextSearch). A TextSearchTable is bound to its transaction
// and one text-indexed table; its word blocks say that all (BlockAnd) or any (BlockOr) of
// their words must occur, and blocks combine pairwise by And, Or, Xor and Exclude into logical
// blocks. GetDocumentIDs of any block yields the external ids of the matching documents, newest
// internal id first unless Descending is false.
//
// Words: texts are split at blanks and only pieces longer than 2 characters count (the
// collection forms take every element). A full-match word finds the stored word itself; a
// contains word every stored word beginning with it, at most NoisyQuantity of them (then
// SearchCriteriaIsNoisy is set); since registration stores the suffixes of contains words, a
// contains query word finds a document that holds it anywhere inside a contains word.
// With ignoreOnEmptyParameters a block made of empty texts drops out of its combination.
//
// Results are lazy: resolution and bitmaps are read at the first advance and kept for the
// query's life (later commits are not seen by the same query object); each enumeration
// scans anew. Blocks and ranges are handles: copies share. Once the transaction is disposed
// (or its engine stopped), advancing raises TRANSACTION_DOESNT_EXIST. Errors: plain errors
// "Quarnel.TextSearch.TextSearchTable constructor: transaction or tableName is not supplied"
// (no table name) and "Quarnel.Exception: first search block must be added via
// TextSearchTable" (combining a free BlockAnd/BlockOr that joined no query). The transaction's
// thread only.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/Bytes.h"
#include "quarnel/TextSearchOptions.h"

namespace quarnel {

// A lazy input range of external document ids.
class TextDocumentIds {
 public:
  struct Core;

  class iterator {
   public:
    using value_type = Bytes;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Bytes& operator*() const;
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const;

   private:
    explicit iterator(Core* core) : core_(core) {}
    Core* core_ = nullptr;
    friend class TextDocumentIds;
  };

  explicit TextDocumentIds(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // Resolves the query, computes the block's bitmaps and finds the first id.
  iterator begin();
  std::default_sentinel_t end() const { return {}; }
  // Every id at once.
  std::vector<Bytes> ToVector();

 private:
  std::shared_ptr<Core> core_;
};

class SBlock {
 public:
  struct Core;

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

  TextDocumentIds GetDocumentIDs();

  bool Ignored() const;
  int32_t BlockId() const;
  bool IsLogicalBlock() const;

  explicit SBlock(std::shared_ptr<Core> core) : core_(std::move(core)) {}

 protected:
  // A word block of no query yet (BlockAnd, BlockOr).
  SBlock(std::string_view containsWords, std::string_view fullMatchWords, bool blockAnd);

 private:
  std::shared_ptr<Core> core_;
};

// A word block of no query yet, all words must occur; it joins the query of the block it is
// combined with.
class BlockAnd : public SBlock {
 public:
  explicit BlockAnd(std::string_view containsWords = {}, std::string_view fullMatchWords = {});
};
// The same, any word may occur.
class BlockOr : public SBlock {
 public:
  explicit BlockOr(std::string_view containsWords = {}, std::string_view fullMatchWords = {});
};

class TextSearchTable {
 public:
  struct Core;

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

  // Set before the first GetDocumentIDs. NoisyQuantity: most stored words one contains word
  // may match (1000). Descending: newest internal id first (true). An external-id range
  // (both ends set) bounds the results through the internal ids of its end documents.
  int32_t NoisyQuantity() const;
  void NoisyQuantity(int32_t quantity);
  bool Descending() const;
  void Descending(bool descending);
  const NBytes& ExternalDocumentIdStart() const;
  void ExternalDocumentIdStart(NBytes id);
  const NBytes& ExternalDocumentIdStop() const;
  void ExternalDocumentIdStop(NBytes id);
  // Set once a contains word reached NoisyQuantity stored words.
  bool SearchCriteriaIsNoisy() const;

  explicit TextSearchTable(std::shared_ptr<Core> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quarnel
