// The text index of one transaction: registers documents' word sets as pending lists
// (TextInsert, TextAppend, TextRemove, TextRemoveAll), indexes pending lists into the
// word bitmaps (DoIndexing) at commit or in a deferred pass, and reads documents' words.
//
// A document's base set is its pending list when it has one, else its indexed list, so
// registrations build on each other until indexing consumes them. The commit hooks run in
// the transaction's Commit: BeforeCommit (indexes the immediate registrations and stores
// the deferred ids in the indexer's queue, both before the tables commit), AfterCommit
// (starts a deferred run) and AfterRollback; after each the handler holds no table state.
//
// One per transaction; only the transaction's thread calls it. Table and queue errors
// propagate unchanged; damaged records raise std::runtime_error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "TextSearch/ITextDeferredSink.h"
#include "TextSearch/ITextIndexStore.h"
#include "TextSearch/TextIndexFormat.h"
#include "quarnel/TextSearchOptions.h"

namespace quarnel {

enum class eInsertMode : int32_t { Insert = 0, Append = 1, Remove = 2 };

// The index state of one table within one transaction or pass.
struct ITS {
  std::set<int32_t> ChangedDocIds;
  std::shared_ptr<ITextTable> e2i, i2e, srch;
  std::shared_ptr<ITextTable> blocks;
  uint32_t currentBlock = 0, numberInBlock = 0;
  std::shared_ptr<ITextTable> words;
};
using ITSByTable = std::map<std::string, ITS>;

class TextSearchHandler {
 public:
  using WordSet = TextIndexFormat::WordSet;

  // `deferredIndexer` may be null when nothing is registered for deferred indexing.
  explicit TextSearchHandler(ITextTransaction& tran, ITextDeferredSink* deferredIndexer = nullptr);

  // ---- the transaction's text operations -------------------------------------------------
  void TextInsert(std::string_view tableName, const NBytes& documentId,
                  std::string_view containsWords = {}, std::string_view fullMatchWords = {},
                  bool deferredIndexing = false, int containsMinimalLength = 3);
  void TextAppend(std::string_view tableName, const NBytes& documentId,
                  std::string_view containsWords = {}, std::string_view fullMatchWords = {},
                  bool deferredIndexing = false, int containsMinimalLength = 3);
  void TextRemove(std::string_view tableName, const NBytes& documentId,
                  std::string_view fullMatchWords, bool deferredIndexing = false,
                  int containsMinimalLength = 3);
  void TextRemoveAll(std::string_view tableName, const NBytes& documentId,
                     bool deferredIndexing = false);

  void InsertDocumentText(std::string_view tableName, const NBytes& documentId,
                          std::string_view containsWords, std::string_view fullMatchWords,
                          bool deferredIndexing, int containsMinimalLength, eInsertMode iMode);
  // The indexed words of each known document (external id -> words); unknown ids are left
  // out, a null set gives an empty result.
  std::map<Bytes, WordSet> GetDocumentsSearchables(
      std::string_view tableName, const std::optional<std::set<Bytes>>& documentIDs);

  // ---- indexing and the commit hooks ---------------------------------------------------------
  // Indexes, per table of the map, the ids in its ChangedDocIds, writing through `itran`.
  // With `onlyTablesWithPending`, a table that does not exist, or holds no pending list for
  // any of its ids, is left untouched (deferred passes).
  void DoIndexing(ITextTransaction& itran, ITSByTable& xitbls, bool onlyTablesWithPending = false);
  void BeforeCommit();
  void AfterCommit();
  void AfterRollback();

  // (words of the old list missing from the new one, words of the new list missing from the old)
  static std::pair<WordSet, WordSet> WordsDiff(const NBytes& oldtext, const NBytes& newtext);

  static WordSet GetWordsDefinitionFromText(std::string_view containsWords,
                                            std::string_view fullMatchWords,
                                            int containsMinimalLength, int maxWordSize);
  static Bytes GetByteArrayFromSearchbles(std::string_view searchables);
  static std::string GetSearchablesFromByteArray(const NBytes& searchables);
  static WordSet GetSearchablesFromByteArray_AsHashSet(const NBytes& searchables);

  bool InsertWasPerformed = false;
  ITextTransaction& tran;
  TextDocIdsByTable defferedDocIds;
  TextDocIdsByTable DeferredVectors;
  ITSByTable itbls;

 private:
  struct IndexRun;
  ITS& RegistrationState(std::string_view tableName);
  void IndexTable(ITextTransaction& itran, const std::string& tableName, ITS& its,
                  const Bytes& stamp);
  void DropState();

  ITextDeferredSink* deferredIndexer_;
  bool runToStart_ = false;  // batches were queued by BeforeCommit
};

}  // namespace quarnel
