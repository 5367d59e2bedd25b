/*
 * Registers the words of documents and maintains the word bitmaps that index them. A registration
 * stores the document's full new word list as pending and notes its id either for this transaction
 * or for the deferred queue. BeforeCommit indexes the first kind and queues the second;
 * AfterCommit drops the state and starts a background run. Indexing compares the pending list with
 * the indexed one, gives new words a slot, flips the document's bit for gained and lost words, and
 * makes the pending list the indexed one. DoIndexing takes its transaction as an argument, so it
 * can also work ids merged from queued batches.
 */
#include "TextSearch/TextSearchHandler.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "TextSearch/TextWords.h"
#include "TextSearch/WABI.h"
#include "Utils/Encoding/Compression.h"
#include "quarnel/DateTime.h"
#include "unicode/Utf.h"

namespace quarnel {

namespace F = TextIndexFormat;

namespace {

ByteSpan AsBytes(std::string_view s) {
  return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::shared_ptr<ITextTable> OpenNested(ITextTable& table, uint8_t key) {
  return table.InsertTable(F::ByteKey(key), F::NestedTableIndex);
}

uint32_t ReadCounter(ITextTable& table, int32_t key) {
  const NBytes v = table.Select(F::IntKey(key));
  return v ? F::ParseU32(*v) : 0;
}

int64_t NowTicks(const TextSearchSettings& s) {
  return s.UtcNowTicks ? s.UtcNowTicks() : DateTime::UtcNow().Ticks();
}

}  // namespace

// The working state of indexing one table.
struct TextSearchHandler::IndexRun {
  // One word whose documents change in this run. `lost` and `gained` hold ids whose bit is cleared
  // or set in the bitmap at `slot`.
  struct ChangedWord {
    std::string word;
    std::set<int32_t> lost, gained;
    F::WordSlot slot;
  };
  static constexpr size_t kNewWordFlush = 100000;

  ITS& its;
  const TextSearchSettings& settings;
  std::vector<ChangedWord> changed;                   // in the order words entered
  std::unordered_map<std::string, size_t> changedAt;  // word -> index in `changed`
  std::map<std::u16string, F::WordSlot> newWords;     // ordinal order of UTF-16 units
  std::map<int32_t, Bytes> documents;                 // id -> new indexed list

  // Looks the slot up once per word, when the word is first met. The reference points into
  // `changed` and is valid only until the next call, which may grow the vector.
  ChangedWord& Changed(const std::string& word) {
    auto [at, added] = changedAt.try_emplace(word, changed.size());
    if (added) changed.push_back({word, {}, {}, LookUpSlot(word)});
    return changed[at->second];
  }

  // Searches the words not yet written, then the table, and only then takes the next slot. Slots
  // count from 1: with 3 words per block, the first three new words get 1/1, 1/2 and 1/3, and the
  // fourth gets 2/1.
  F::WordSlot LookUpSlot(const std::string& word) {
    const std::u16string key = utf::Utf8ToUtf16(word);
    if (auto it = newWords.find(key); it != newWords.end()) return it->second;
    // Read as this transaction reads: a slot written earlier by the same transaction is
    // the word's slot as much as a committed one.
    if (NBytes v = its.words->Select(AsBytes(word))) return F::ParseWordSlot(*v);
    // A configured quantity of zero or less counts as 1.
    const auto quantity = static_cast<uint32_t>(std::max(1, settings.QuantityOfWordsInBlock));
    if (its.numberInBlock >= quantity) {
      // Wrapping to 0 would look to IndexTable like a table without blocks, and numbering would
      // start over on slots in use.
      if (its.currentBlock == UINT32_MAX)
        throw std::runtime_error("Quarnel.TextSearch: no word blocks left");
      ++its.currentBlock;
      its.numberInBlock = 1;
    } else {
      ++its.numberInBlock;
    }
    const F::WordSlot slot{its.currentBlock, its.numberInBlock};
    newWords.emplace(key, slot);
    // Bounds the memory held for new words. Those flushed are found again by the Select above,
    // which sees this transaction's own writes.
    if (newWords.size() > kNewWordFlush) FlushNewWords();
    return slot;
  }

  // Only reads the word lists and collects the work in memory. A document indexed for the first
  // time has no indexed list, so all its words are gained.
  void CollectChanges() {
    for (const int32_t d : its.ChangedDocIds) {
      NBytes pending = its.srch->Select(F::SrchKey(d, F::SrchPending));
      if (!pending) continue;  // consumed already: bitmaps and list stay
      const NBytes indexed = its.srch->Select(F::SrchKey(d, F::SrchIndexed));
      auto [lost, gained] = WordsDiff(indexed, pending);
      for (const auto& w : lost) Changed(w).lost.insert(d);
      for (const auto& w : gained) Changed(w).gained.insert(d);
      // Moves the pending bytes out, so it must come after WordsDiff has read them.
      documents[d] = std::move(*pending);
    }
  }

  // Removing the pending list marks the document as done: a later run that names the same id finds
  // nothing and skips it. The bytes are stored as they were, without encoding them again.
  void WriteIndexedLists() {
    for (const auto& [d, list] : documents) {
      its.srch->RemoveKey(F::SrchKey(d, F::SrchPending));
      its.srch->Insert(F::SrchKey(d, F::SrchIndexed), list);
    }
  }

  void FlushNewWords() {
    for (const auto& [word, slot] : newWords)
      its.words->Insert(AsBytes(utf::Utf16ToUtf8(word)), F::WordSlotBytes(slot));
    newWords.clear();
  }

  // Walks the changed words block by block; each touched block is read, decoded, encoded
  // and written once.
  void UpdateBlocks() {
    // Sorts indexes rather than the entries, which `changedAt` refers to by position. Words in
    // blocks 2, 1, 2 are visited as 1, 2, 2, which costs two reads and two writes; the stable sort
    // keeps words of one block in the order they entered.
    std::vector<size_t> order(changed.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return changed[a].slot.block < changed[b].slot.block;
    });
    std::optional<uint32_t> inHand;
    F::BlockDictionary dictionary;
    size_t previousLength = 0;
    for (const size_t i : order) {
      const ChangedWord& cw = changed[i];
      // An empty `inHand` differs from every block number, so the first word always loads its
      // block.
      if (inHand != cw.slot.block) {
        if (inHand) WriteBlock(*inHand, dictionary, previousLength);
        inHand = cw.slot.block;
        const NBytes value = its.blocks->Select(F::U32Bytes(*inHand));
        // Kept until the block is written, because EncodeBlockValue sizes the new value against
        // the one it replaces; 0 stands for a new block.
        previousLength = value ? value->size() : 0;
        dictionary = F::DecodeBlockValue(value);
      }
      const NBytes* stored = dictionary.Find(cw.slot.slot);
      // A word without a stored bitmap, such as one just given its slot, starts from an empty one.
      WABI bitmap(stored ? *stored : NBytes{});
      for (const int32_t d : cw.gained) bitmap.Add(d, true);
      for (const int32_t d : cw.lost) bitmap.Add(d, false);
      dictionary[cw.slot.slot] = bitmap.GetCompressedByteArray();
    }
    // The loop writes a block only when the next one begins, so the last is still in hand here.
    if (inHand) WriteBlock(*inHand, dictionary, previousLength);
  }

  void WriteBlock(uint32_t block, F::BlockDictionary& dictionary, size_t previousLength) {
    if (dictionary.empty()) return;
    const auto reserve = static_cast<size_t>(std::max(0, settings.MinimalBlockReservInBytes));
    its.blocks->Insert(F::U32Bytes(block),
                       F::EncodeBlockValue(dictionary, previousLength, reserve));
    dictionary.clear();
  }
};

TextSearchHandler::TextSearchHandler(ITextTransaction& t, ITextDeferredSink* deferredIndexer)
    : tran(t), deferredIndexer_(deferredIndexer) {}

// ---- registration ----------------------------------------------------------------------

void TextSearchHandler::TextInsert(std::string_view tableName, const NBytes& documentId,
                                   std::string_view containsWords, std::string_view fullMatchWords,
                                   bool deferredIndexing, int containsMinimalLength) {
  InsertDocumentText(tableName, documentId, containsWords, fullMatchWords, deferredIndexing,
                     containsMinimalLength, eInsertMode::Insert);
}

void TextSearchHandler::TextAppend(std::string_view tableName, const NBytes& documentId,
                                   std::string_view containsWords, std::string_view fullMatchWords,
                                   bool deferredIndexing, int containsMinimalLength) {
  InsertDocumentText(tableName, documentId, containsWords, fullMatchWords, deferredIndexing,
                     containsMinimalLength, eInsertMode::Append);
}

void TextSearchHandler::TextRemove(std::string_view tableName, const NBytes& documentId,
                                   std::string_view fullMatchWords, bool deferredIndexing,
                                   int containsMinimalLength) {
  InsertDocumentText(tableName, documentId, {}, fullMatchWords, deferredIndexing,
                     containsMinimalLength, eInsertMode::Remove);
}

void TextSearchHandler::TextRemoveAll(std::string_view tableName, const NBytes& documentId,
                                      bool deferredIndexing) {
  // An Insert without words replaces the list by an empty one, so indexing clears the document's
  // bit for each word it had.
  InsertDocumentText(tableName, documentId, {}, {}, deferredIndexing, 3, eInsertMode::Insert);
}

// Opens the nested tables once per table and transaction; later registrations reuse them.
ITS& TextSearchHandler::RegistrationState(std::string_view tableName) {
  auto [at, added] = itbls.try_emplace(std::string(tableName));
  if (added) {
    try {
      auto table = tran.WriteTable(tableName);
      at->second.e2i = OpenNested(*table, F::KeyE2I);
      at->second.i2e = OpenNested(*table, F::KeyI2E);
      at->second.srch = OpenNested(*table, F::KeySrch);
    } catch (...) {
      // Without this, the next registration would find the entry and use null tables.
      itbls.erase(at);
      throw;
    }
  }
  return at->second;
}

void TextSearchHandler::InsertDocumentText(std::string_view tableName, const NBytes& documentId,
                                           std::string_view containsWords,
                                           std::string_view fullMatchWords, bool deferredIndexing,
                                           int containsMinimalLength, eInsertMode iMode) {
  if (!documentId || tableName.empty()) return;
  // Append and Remove without words change nothing, but Insert without words goes on, since that
  // is how TextRemoveAll empties a document.
  if (iMode != eInsertMode::Insert && containsWords.empty() && fullMatchWords.empty()) return;

  const WordSet words = GetWordsDefinitionFromText(
      containsWords, fullMatchWords, containsMinimalLength, tran.TextSettings().MaximalWordSize);
  ITS& its = RegistrationState(tableName);

  int32_t d = 0;
  WordSet newSet;
  bool writeList = true;
  if (const NBytes known = its.e2i->Select(*documentId)) {
    d = F::ParseDocumentId(*known);
    // The pending list comes first, so registrations build on each other before indexing: with {a}
    // indexed and {a, b} pending, appending c gives {a, b, c}.
    NBytes baseList = its.srch->Select(F::SrchKey(d, F::SrchPending));
    const bool basePending = baseList.has_value();
    if (!basePending) baseList = its.srch->Select(F::SrchKey(d, F::SrchIndexed));
    WordSet base = F::DecodeWordList(baseList);
    switch (iMode) {
      case eInsertMode::Insert:
      case eInsertMode::Append:
        if (words == base) {
          // The same words as already indexed: no change. The same words as a pending list:
          // nothing to write, but this registration's indexing still applies.
          if (!basePending) return;
          // The id is still noted below. A list left pending by a deferred registration is thus
          // indexed at this commit when the same words are registered without deferral.
          writeList = false;
        } else if (iMode == eInsertMode::Insert) {
          newSet = words;
        } else {
          newSet = std::move(base);
          newSet.insert(words.begin(), words.end());
        }
        break;
      case eInsertMode::Remove:
        newSet = std::move(base);
        for (const auto& w : words) newSet.erase(w);
        break;
    }
  } else {
    // An unknown document gets an id only when there are words to store.
    if (words.empty() || iMode == eInsertMode::Remove) return;
    const NBytes maxKey = its.i2e->MaxKey();
    // Ids continue from the highest in i2e: an empty table gives 0 and so a first id of 1.
    const int64_t last = maxKey ? F::ParseDocumentId(*maxKey) : 0;
    if (last >= F::MaxDocumentId)
      throw std::runtime_error("Quarnel.TextSearch: no internal document ids left");
    d = static_cast<int32_t>(last + 1);
    // Both directions are written together: e2i finds the id of a known document, and i2e supplies
    // the highest id for the next new one.
    its.e2i->Insert(*documentId, F::DocumentIdBytes(d));
    its.i2e->Insert(F::DocumentIdBytes(d), *documentId);
    newSet = words;
  }

  InsertWasPerformed = true;
  if (deferredIndexing) {
    defferedDocIds[std::string(tableName)].insert(static_cast<uint32_t>(d));
  } else {
    its.ChangedDocIds.insert(d);
  }
  // Overwrites an earlier pending list of the document; `newSet` was built from that list or is
  // meant to replace it.
  if (writeList) its.srch->Insert(F::SrchKey(d, F::SrchPending), F::EncodeWordList(newSet));
}

// Returns the indexed words as committed, so pending lists do not show. An id unknown to the table
// is left out of the result, while a known document without an indexed list gets an empty set.
std::map<Bytes, TextSearchHandler::WordSet> TextSearchHandler::GetDocumentsSearchables(
    std::string_view tableName, const std::optional<std::set<Bytes>>& documentIDs) {
  std::map<Bytes, WordSet> out;
  if (!documentIDs || documentIDs->empty() || tableName.empty()) return out;
  auto table = tran.ReadTable(tableName);
  if (!table) return out;
  auto e2i = table->SelectTable(F::ByteKey(F::KeyE2I), F::NestedTableIndex);
  auto srch = table->SelectTable(F::ByteKey(F::KeySrch), F::NestedTableIndex);
  if (!e2i) return out;
  for (const auto& id : *documentIDs) {
    const NBytes d = e2i->Select(id);
    if (!d) continue;
    const int32_t internal = F::ParseDocumentId(*d);
    out[id] = srch ? F::DecodeWordList(srch->Select(F::SrchKey(internal, F::SrchIndexed),
                                                    TextReadView::Committed))
                   : WordSet{};
  }
  return out;
}

// ---- indexing --------------------------------------------------------------------------

void TextSearchHandler::DoIndexing(ITextTransaction& itran, ITSByTable& xitbls,
                                   bool onlyTablesWithPending) {
  // Taken once, so all tables of one call carry the same time.
  const Bytes stamp = F::TicksBytes(NowTicks(itran.TextSettings()));
  for (auto& [name, its] : xitbls) {
    if (onlyTablesWithPending) {
      // A queued table may have been deleted, or deleted and made anew, since: only a
      // pending list of one of its ids says there is work for it.
      if (!itran.TableExists(name)) continue;
      auto table = itran.ReadTable(name);
      auto srch = table ? table->SelectTable(F::ByteKey(F::KeySrch), F::NestedTableIndex) : nullptr;
      if (!srch) continue;
      // One pending list is enough to go on, as CollectChanges skips the ids that have none. The
      // check uses read access, so a table without work is not opened for writing.
      const bool pending = std::any_of(
          its.ChangedDocIds.begin(), its.ChangedDocIds.end(),
          [&](int32_t d) { return srch->Select(F::SrchKey(d, F::SrchPending)).has_value(); });
      if (!pending) continue;
    }
    IndexTable(itran, name, its, stamp);
  }
}

// Expects the ids in `its.ChangedDocIds`. Nested tables already opened by a registration are
// reused; a state that holds only ids gets them opened here.
void TextSearchHandler::IndexTable(ITextTransaction& itran, const std::string& tableName, ITS& its,
                                   const Bytes& stamp) {
  auto table = itran.WriteTable(tableName);
  if (!its.srch) its.srch = OpenNested(*table, F::KeySrch);
  if (!its.blocks) its.blocks = OpenNested(*table, F::KeyBlocks);
  if (!its.words) its.words = OpenNested(*table, F::KeyWords);

  its.currentBlock = ReadCounter(*table, F::KeyCurrentBlock);
  its.numberInBlock = ReadCounter(*table, F::KeyNumberInBlock);
  // Block numbers start at 1, so 0 means the counters were never written.
  if (its.currentBlock == 0) {
    its.currentBlock = 1;
    its.numberInBlock = 0;
  }

  IndexRun run{its, itran.TextSettings(), {}, {}, {}, {}};
  // Must run first: it fills the lists, new words and changes that the next three steps write, and
  // it advances the counters stored at the end. Storing the counters earlier would let a later run
  // hand out the same slots again.
  run.CollectChanges();
  run.WriteIndexedLists();
  run.FlushNewWords();
  run.UpdateBlocks();

  table->Insert(F::IntKey(F::KeyCurrentBlock), F::U32Bytes(its.currentBlock));
  table->Insert(F::IntKey(F::KeyNumberInBlock), F::U32Bytes(its.numberInBlock));
  table->Insert(F::ByteKey(F::KeyLastIndexing), stamp);
}

void TextSearchHandler::BeforeCommit() {
  if (InsertWasPerformed) DoIndexing(tran, itbls);
  // The queue record is durable before the tables commit: a crash in between leaves a
  // batch whose pending lists are gone, which a pass skips, never pending lists that no
  // batch names.
  if (!defferedDocIds.empty() || !DeferredVectors.empty()) {
    if (!deferredIndexer_)
      throw std::runtime_error(
          "Quarnel.TextSearch: deferred indexing needs the engine's deferred indexer");
    if (!defferedDocIds.empty()) {
      deferredIndexer_->Add(defferedDocIds);
      // Cleared only after Add has returned, so a failed Add keeps the ids and a finished one is
      // not queued twice.
      defferedDocIds.clear();
      runToStart_ = true;
    }
    if (!DeferredVectors.empty()) {
      deferredIndexer_->AddVectors(DeferredVectors);
      DeferredVectors.clear();
      runToStart_ = true;
    }
  }
}

void TextSearchHandler::AfterCommit() {
  // Copied first because DropState resets it. The run starts only now, when the pending lists it
  // has to read are committed.
  const bool start = runToStart_;
  DropState();
  if (start && deferredIndexer_) deferredIndexer_->StartDefferedIndexing();
}

// Starts no run. A batch that BeforeCommit had already queued stays in the queue, and a pass skips
// its tables where no listed id has a pending list.
void TextSearchHandler::AfterRollback() { DropState(); }

void TextSearchHandler::DropState() {
  InsertWasPerformed = false;
  runToStart_ = false;
  // Also lets go of the nested tables opened through this transaction, so the next registration
  // opens them anew.
  itbls.clear();
  defferedDocIds.clear();
  DeferredVectors.clear();
}

// ---- word lists ------------------------------------------------------------------------

std::pair<TextSearchHandler::WordSet, TextSearchHandler::WordSet> TextSearchHandler::WordsDiff(
    const NBytes& oldtext, const NBytes& newtext) {
  const WordSet oldSet = F::DecodeWordList(oldtext);
  const WordSet newSet = F::DecodeWordList(newtext);
  WordSet lost, gained;
  std::set_difference(oldSet.begin(), oldSet.end(), newSet.begin(), newSet.end(),
                      std::inserter(lost, lost.end()));
  std::set_difference(newSet.begin(), newSet.end(), oldSet.begin(), oldSet.end(),
                      std::inserter(gained, gained.end()));
  return {std::move(lost), std::move(gained)};
}

TextSearchHandler::WordSet TextSearchHandler::GetWordsDefinitionFromText(
    std::string_view containsWords, std::string_view fullMatchWords, int containsMinimalLength,
    int maxWordSize) {
  return TextWords::GetWordsDefinitionFromText(containsWords, fullMatchWords, containsMinimalLength,
                                               maxWordSize);
}

// Compresses the text as given, without splitting or sorting; it reads back as a word list if
// blanks separate the words.
Bytes TextSearchHandler::GetByteArrayFromSearchbles(std::string_view searchables) {
  return Compression::GZip_Compress(AsBytes(searchables));
}

std::string TextSearchHandler::GetSearchablesFromByteArray(const NBytes& searchables) {
  return F::WordListText(searchables);
}

TextSearchHandler::WordSet TextSearchHandler::GetSearchablesFromByteArray_AsHashSet(
    const NBytes& searchables) {
  return F::DecodeWordList(searchables);
}

}  // namespace quarnel
