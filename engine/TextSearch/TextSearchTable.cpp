/*
 * Turns a query's words into bitmaps of matching documents and walks the result as external ids.
 * Blocks only record words and structure as they are made; the work starts when a block's lists or
 * documents are asked for. ComputeWordsOrigin then looks up the words gathered from the blocks and
 * loads their bitmaps, SBlockState::Arrays combines them bottom-up through the block tree, and
 * TextDocumentIds scans the combined list. The blocks of a query share its PureWords and
 * RealWords, so a bitmap that two blocks need is loaded once.
 */
#include "TextSearch/TextSearchTable.h"

#include <stdexcept>

#include "TextSearch/TextIndexFormat.h"
#include "TextSearch/TextWords.h"
#include "unicode/Utf.h"

namespace quarnel::textquery {

namespace F = TextIndexFormat;

namespace {

const char* const kConstructorError =
    "Quarnel.TextSearch.TextSearchTable constructor: transaction or tableName is not supplied";
const char* const kFirstBlockError =
    "Quarnel.Exception: first search block must be added via TextSearchTable";
const char* const kNotInitializedError =
    "Quarnel.TextSearch.TextSearchTable.ComputeWordsOrigin: transaction is not initialzed";

// The span points into the string's own memory, so the string must outlive it.
ByteSpan AsBytes(std::string_view s) {
  return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// These code points all lie below the surrogate range or above it as single units, so testing one
// UTF-16 unit at a time is enough.
bool IsWhiteSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in UTF-16 units after trimming white space at both ends.
size_t TrimmedLength(std::u16string_view w) {
  // For an all-blank word the first loop runs a up to b, the second then stops at once, and the
  // length is 0.
  size_t a = 0, b = w.size();
  while (a < b && IsWhiteSpace(w[a])) ++a;
  while (b > a && IsWhiteSpace(w[b - 1])) --b;
  return b - a;
}

bool HasNonBlank(const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (TrimmedLength(utf::Utf8ToUtf16(w)) > 0) return true;
  return false;
}

}  // namespace

// The state behind SBlock handles. A word block fills ParsedWords; a logical block has sides and
// an operation instead.
struct SBlockState {
  bool Ignored = false;
  // Filled only for blocks made without a query; Join parses them once the block meets one.
  std::string _containsWords, _fullMatchWords;
  std::shared_ptr<TextSearchTable> _tsm;
  OrderedDictionary<std::string, bool> ParsedWords;
  // Stays 0 until the block belongs to a query, whose ids start at 1.
  int32_t BlockId = 0;
  int32_t LeftBlockId = -1, RightBlockId = -1;
  eOperation TransBlockOperation = eOperation::OR;
  bool IsLogicalBlock = true;
  eOperation InternalBlockOperation = eOperation::AND;
  // The bitmaps are joined by an implied AND: a document matches when it is in all of them. An
  // empty list matches nothing.
  std::vector<Bitmap> foundArrays;
  bool foundArraysAreComputed = false;
  // These pointers keep the sides alive, while the query's Blocks map holds weak ones, so a query
  // and its blocks form no ownership cycle.
  std::shared_ptr<SBlockState> left, right;

  // What drops out of a combination made with ignoreOnEmptyParameters.
  bool Empty() const {
    // Text that yields no usable word, such as "a", still counts as content in a block that keeps
    // its texts. Blocks made by TextSearchTable leave both texts blank, so there ParsedWords
    // decides.
    return Ignored || (!IsLogicalBlock && ParsedWords.empty() && _containsWords.empty() &&
                       _fullMatchWords.empty());
  }

  const std::vector<Bitmap>& Arrays();
  void ComputeWordBlock();
  void ComputeLogicalBlock();
};

// ---- bitmap lists ------------------------------------------------------------------------

const std::vector<Bitmap>& SBlockState::Arrays() {
  // Sides first, without recursion: a long chain of combinations is a deep tree.
  std::vector<SBlockState*> stack{this};
  while (!stack.empty()) {
    SBlockState* b = stack.back();
    // A block used on both sides, as in b.And(b), is pushed twice; the second visit finds it
    // computed and just drops it.
    if (b->foundArraysAreComputed) {
      stack.pop_back();
      continue;
    }
    if (!b->IsLogicalBlock) {
      b->ComputeWordBlock();
      stack.pop_back();
      continue;
    }
    // A logical block stays on the stack below its unfinished sides and is looked at again once
    // they are popped.
    bool ready = true;
    for (SBlockState* side : {b->left.get(), b->right.get()}) {
      if (side && !side->foundArraysAreComputed) {
        stack.push_back(side);
        ready = false;
      }
    }
    if (ready) {
      b->ComputeLogicalBlock();
      stack.pop_back();
    }
  }
  return foundArrays;
}

// An AND block leaves one bitmap per word in the list; an OR block merges its words into a single
// one. A block with no words gets an empty list under either operation.
void SBlockState::ComputeWordBlock() {
  if (!_tsm) throw std::runtime_error(kNotInitializedError);
  TextSearchTable& q = *_tsm;
  // Must come before the lookups below, since RealWords and StartsWith are filled there. It
  // returns at once when no words were added since the last run.
  q.ComputeWordsOrigin();
  std::vector<Bitmap> list;
  const bool andBlock = InternalBlockOperation == eOperation::AND;
  for (const auto& [word, fullMatch] : ParsedWords) {
    Bitmap found;
    if (fullMatch) {
      if (auto it = q.RealWords.find(word); it != q.RealWords.end()) found = it->second.wahArray;
    } else {
      std::vector<Bitmap> parts;
      // StartsWith leaves out the word itself, so it is looked up separately below: "cat" takes
      // "cats" and "catalog" from here and "cat" from RealWords.
      if (auto pw = q.PureWords.find(word); pw != q.PureWords.end()) {
        for (const auto& s : pw->second.StartsWith)
          if (auto it = q.RealWords.find(s); it != q.RealWords.end())
            parts.push_back(it->second.wahArray);
      }
      if (auto it = q.RealWords.find(word); it != q.RealWords.end())
        parts.push_back(it->second.wahArray);
      found = WABI::MergeByOrLogic(parts);
    }
    // Tests for a null pointer, not for an empty bitmap: a stored word whose slot was missing has
    // a non-null empty bitmap and goes into the list.
    if (found) {
      list.push_back(std::move(found));
    } else if (andBlock) {
      list.clear();  // a word without documents: the block matches nothing
      break;
    }
  }
  if (!andBlock) {
    Bitmap merged = WABI::MergeByOrLogic(list);
    list.clear();
    if (merged) list.push_back(std::move(merged));
  }
  foundArrays = std::move(list);
  foundArraysAreComputed = true;
}

// Reads the sides' foundArrays directly, so both must be computed already; Arrays sees to that
// order.
void SBlockState::ComputeLogicalBlock() {
  static const std::vector<Bitmap> kNone;
  const std::vector<Bitmap>& l = left ? left->foundArrays : kNone;
  const std::vector<Bitmap>& r = right ? right->foundArrays : kNone;
  std::vector<Bitmap> out;
  // A side's list means AND, so it must shrink to one bitmap before any other operation. For (a
  // AND b) OR c the left list [A, B] becomes A&B first; merging A, B and C directly would match
  // documents having only a.
  auto reduce = [](const std::vector<Bitmap>& side) -> Bitmap {
    if (side.empty()) return nullptr;
    return side.size() == 1 ? side.front() : WABI::MergeByAndLogic(side);
  };
  auto single = [&out](Bitmap b) {
    if (b) out.push_back(std::move(b));
  };
  switch (TransBlockOperation) {
    case eOperation::AND:
      // Since a list already means AND, joining the lists is enough: [A, B] and [C] give [A, B,
      // C]. If either side is empty the result must be empty too, not the other side's list.
      if (!l.empty() && !r.empty()) {
        out = l;
        out.insert(out.end(), r.begin(), r.end());
      }
      break;
    case eOperation::OR:
    case eOperation::XOR: {
      // A side without bitmaps is left out, so the merge works on the other side alone.
      std::vector<Bitmap> both;
      if (Bitmap a = reduce(l)) both.push_back(a);
      if (Bitmap b = reduce(r)) both.push_back(b);
      single(TransBlockOperation == eOperation::OR ? WABI::MergeByOrLogic(both)
                                                   : WABI::MergeByXorLogic(both));
      break;
    }
    case eOperation::EXCLUDE: {
      Bitmap a = reduce(l);
      Bitmap b = reduce(r);
      // With nothing to exclude the left side passes through unchanged; with no left side the
      // result is empty.
      if (a) single(b ? WABI::MergeByExcludeLogic(a, b) : a);
      break;
    }
    case eOperation::NONE:
      break;
  }
  foundArrays = std::move(out);
  foundArraysAreComputed = true;
}

// ---- SBlock --------------------------------------------------------------------------------

SBlock::SBlock(std::string_view containsWords, std::string_view fullMatchWords, eOperation op)
    : s_(std::make_shared<SBlockState>()) {
  // The words are not parsed here, as there is no query to register them with. Until then the
  // block can be a right side but not the left one.
  s_->_containsWords = std::string(containsWords);
  s_->_fullMatchWords = std::string(fullMatchWords);
  s_->IsLogicalBlock = false;
  s_->InternalBlockOperation = op;
}

BlockAnd::BlockAnd(std::string_view containsWords, std::string_view fullMatchWords)
    : SBlock(containsWords, fullMatchWords, eOperation::AND) {}
BlockOr::BlockOr(std::string_view containsWords, std::string_view fullMatchWords)
    : SBlock(containsWords, fullMatchWords, eOperation::OR) {}

namespace {
// Returning by value slices the derived object to SBlock, which loses nothing because all state
// sits behind s_.
SBlock WordBlock(std::string_view c, std::string_view f, bool blockAnd) {
  if (blockAnd) return BlockAnd(c, f);
  return BlockOr(c, f);
}
}  // namespace

SBlock SBlock::And(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Combine(WordBlock(c, f, blockAnd), eOperation::AND, ignore);
}
SBlock SBlock::Or(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Combine(WordBlock(c, f, blockAnd), eOperation::OR, ignore);
}
SBlock SBlock::Xor(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Combine(WordBlock(c, f, blockAnd), eOperation::XOR, ignore);
}
SBlock SBlock::Exclude(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Combine(WordBlock(c, f, blockAnd), eOperation::EXCLUDE, ignore);
}
SBlock SBlock::And(const SBlock& b, bool ignore) { return Combine(b, eOperation::AND, ignore); }
SBlock SBlock::Or(const SBlock& b, bool ignore) { return Combine(b, eOperation::OR, ignore); }
SBlock SBlock::Xor(const SBlock& b, bool ignore) { return Combine(b, eOperation::XOR, ignore); }
SBlock SBlock::Exclude(const SBlock& b, bool ignore) {
  return Combine(b, eOperation::EXCLUDE, ignore);
}

// An ignored left block has an empty list, and AND with it would match nothing. Switching to OR
// lets the right side through: an ignored block AND "cat" gives the documents of "cat".
// CreateBlock called directly does not make this switch.
SBlock SBlock::Combine(const SBlock& block, eOperation called, bool ignore) {
  // An ignored left side drops out of AND, OR and XOR; of EXCLUDE it leaves nothing, as an
  // empty left side does.
  const eOperation op = s_->Ignored && called != eOperation::EXCLUDE ? eOperation::OR : called;
  return CreateBlock(block, op, ignore);
}

SBlock SBlock::CreateBlock(const SBlock& block, eOperation operation,
                           bool ignoreOnEmptyParameters) {
  if (!s_->_tsm) throw std::runtime_error(kFirstBlockError);
  // Checked before Join, so a dropped block takes no id and adds no words to the query. The caller
  // gets the same block back, not a new one.
  if (ignoreOnEmptyParameters && block.s_->Empty()) return *this;
  TextSearchTable& q = *s_->_tsm;
  // Joining changes the shared state, so other copies of the right handle belong to this query
  // from now on. A block that already has a query is not joined again.
  if (!block.s_->_tsm) q.Join(block.s_);
  auto logical = std::make_shared<SBlockState>();
  logical->_tsm = s_->_tsm;
  // Taken after the right side has its id: a first block 1 combined with a fresh block 2 gives
  // logical block 3.
  logical->BlockId = q.cntBlockId++;
  logical->LeftBlockId = s_->BlockId;
  logical->RightBlockId = block.s_->BlockId;
  logical->TransBlockOperation = operation;
  logical->left = s_;
  logical->right = block.s_;
  q.Blocks[logical->BlockId] = logical;
  return SBlock(logical);
}

// Nothing is searched yet; the range's begin() does the work.
TextDocumentIds SBlock::GetDocumentIDs() {
  if (!s_->_tsm) throw std::runtime_error(kNotInitializedError);
  return TextDocumentIds(s_);
}

const std::vector<Bitmap>& SBlock::GetArrays() {
  if (!s_->_tsm) throw std::runtime_error(kNotInitializedError);
  return s_->Arrays();
}

bool SBlock::Ignored() const { return s_->Ignored; }
int32_t SBlock::BlockId() const { return s_->BlockId; }
bool SBlock::IsLogicalBlock() const { return s_->IsLogicalBlock; }
eOperation SBlock::TransBlockOperation() const { return s_->TransBlockOperation; }
eOperation SBlock::InternalBlockOperation() const { return s_->InternalBlockOperation; }
const OrderedDictionary<std::string, bool>& SBlock::ParsedWords() const { return s_->ParsedWords; }

// ---- TextSearchTable -----------------------------------------------------------------------

std::shared_ptr<TextSearchTable> TextSearchTable::Create(std::shared_ptr<ITextTransaction> tran,
                                                         std::string tableName) {
  if (!tran || tableName.empty()) throw std::runtime_error(kConstructorError);
  // The constructor is private, which rules out make_shared, and the object must be owned by a
  // shared_ptr because blocks call shared_from_this.
  return std::shared_ptr<TextSearchTable>(
      new TextSearchTable(std::move(tran), std::move(tableName)));
}

TextSearchTable::TextSearchTable(std::shared_ptr<ITextTransaction> tran, std::string tableName)
    : _tran(std::move(tran)), _tableName(std::move(tableName)) {}

SBlock TextSearchTable::NewWordBlock(eOperation op) {
  auto s = std::make_shared<SBlockState>();
  s->_tsm = shared_from_this();
  s->BlockId = cntBlockId++;
  s->InternalBlockOperation = op;
  s->IsLogicalBlock = false;
  Blocks[s->BlockId] = s;
  toComputeWordsOrigin = true;
  return SBlock(s);
}

SBlock TextSearchTable::Block(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return blockAnd ? BlockAnd(c, f, ignore) : BlockOr(c, f, ignore);
}

SBlock TextSearchTable::BlockAnd(std::string_view c, std::string_view f, bool ignore) {
  SBlock b = NewWordBlock(eOperation::AND);
  WordsPrepare(TextWords::QueryTextPieces(f), true, b.s_->ParsedWords);
  WordsPrepare(TextWords::QueryTextPieces(c), false, b.s_->ParsedWords);
  // Only zero-length texts make the block ignored here; a text of blanks does not.
  if (ignore && c.empty() && f.empty()) b.s_->Ignored = true;
  return b;
}

SBlock TextSearchTable::BlockOr(std::string_view c, std::string_view f, bool ignore) {
  SBlock b = NewWordBlock(eOperation::OR);
  WordsPrepare(TextWords::QueryTextPieces(f), true, b.s_->ParsedWords);
  WordsPrepare(TextWords::QueryTextPieces(c), false, b.s_->ParsedWords);
  if (ignore && c.empty() && f.empty()) b.s_->Ignored = true;
  return b;
}

SBlock TextSearchTable::BlockAnd(const std::vector<std::string>& c,
                                 const std::vector<std::string>& f, bool ignore) {
  SBlock b = NewWordBlock(eOperation::AND);
  WordsPrepare(f, true, b.s_->ParsedWords);
  WordsPrepare(c, false, b.s_->ParsedWords);
  // Unlike the text form, a list holding only blank words counts as empty.
  if (ignore && !HasNonBlank(c) && !HasNonBlank(f)) b.s_->Ignored = true;
  return b;
}

SBlock TextSearchTable::BlockOr(const std::vector<std::string>& c,
                                const std::vector<std::string>& f, bool ignore) {
  SBlock b = NewWordBlock(eOperation::OR);
  WordsPrepare(f, true, b.s_->ParsedWords);
  WordsPrepare(c, false, b.s_->ParsedWords);
  if (ignore && !HasNonBlank(c) && !HasNonBlank(f)) b.s_->Ignored = true;
  return b;
}

void TextSearchTable::Join(const std::shared_ptr<SBlockState>& block) {
  block->_tsm = shared_from_this();
  block->BlockId = cntBlockId++;
  WordsPrepare(TextWords::QueryTextPieces(block->_fullMatchWords), true, block->ParsedWords);
  WordsPrepare(TextWords::QueryTextPieces(block->_containsWords), false, block->ParsedWords);
  toComputeWordsOrigin = true;
  Blocks[block->BlockId] = block;
}

// Registers words both in the query's PureWords and in the block's own list. When a word is given
// both ways, contains wins over full match, whatever the order.
void TextSearchTable::WordsPrepare(const std::vector<std::string>& searchKeywords, bool fullMatch,
                                   OrderedDictionary<std::string, bool>& wordsList) {
  for (const auto& offered : searchKeywords) {
    const std::u16string lower =
        TextWords::LowerCase(std::u16string_view(utf::Utf8ToUtf16(offered)));
    // Drops words under two UTF-16 units and words with a space anywhere, even at the ends: "a",
    // "new york" and " cat" are skipped, "ab" is kept.
    if (TrimmedLength(lower) < 2 || lower.find(u' ') != std::u16string::npos) continue;
    const std::string word = utf::Utf16ToUtf8(lower);
    auto [pw, added] = PureWords.try_emplace(word);
    if (added) {
      pw->second.FullMatch = fullMatch;
      toComputeWordsOrigin = true;
    } else if (pw->second.FullMatch && !fullMatch) {
      // The word was resolved, if at all, by exact lookup only. Clearing Processed makes the next
      // run do the prefix scan as well. Blocks that hold it as full match still read only the word
      // itself.
      pw->second.FullMatch = false;
      pw->second.Processed = false;
      toComputeWordsOrigin = true;
    }
    if (bool* flag = wordsList.Find(word)) {
      if (*flag && !fullMatch) *flag = false;
    } else {
      wordsList.Add(word, fullMatch);
    }
  }
}

void TextSearchTable::OpenHandles() {
  if (handlesOpened_) return;
  // Set before the table is read, so a missing table is not asked for again; the handles then stay
  // null and searches find nothing.
  handlesOpened_ = true;
  tableRead_ = _tran->ReadTable(_tableName);
  if (!tableRead_) return;
  tbWords = tableRead_->SelectTable(F::ByteKey(F::KeyWords), F::NestedTableIndex);
  tbBlocks = tableRead_->SelectTable(F::ByteKey(F::KeyBlocks), F::NestedTableIndex);
  i2e = tableRead_->SelectTable(F::ByteKey(F::KeyI2E), F::NestedTableIndex);
}

// Opened apart from the other handles because only searches with external id bounds need it.
std::shared_ptr<ITextTable> TextSearchTable::E2I() {
  OpenHandles();
  if (!e2iOpened_ && tableRead_) {
    e2iOpened_ = true;
    e2i = tableRead_->SelectTable(F::ByteKey(F::KeyE2I), F::NestedTableIndex);
  }
  return e2i;
}

void TextSearchTable::ComputeWordsOrigin() {
  if (!toComputeWordsOrigin) return;
  if (!_tran || _tableName.empty()) throw std::runtime_error(kNotInitializedError);
  OpenHandles();
  for (auto& [word, def] : PureWords) {
    if (def.Processed) continue;
    if (tbWords && !def.FullMatch) {
      // Counts stored words met by the scan, the word itself included. With NoisyQuantity 3 and
      // "cat", "catalog", "cater" and "cats" stored, the scan stops after "cater" and "cats" is
      // not searched.
      int32_t seen = 0;
      if (NoisyQuantity > 0) {
        tbWords->SelectForwardStartsWith(
            AsBytes(word), TextReadView::Transaction, [&](ByteSpan key, ByteSpan value) {
              std::string stored(key.begin(), key.end());
              if (stored != word) def.StartsWith.insert(stored);
              // An existing entry is kept, as its bitmap may already be loaded.
              if (!RealWords.count(stored)) {
                const F::WordSlot s = F::ParseWordSlot(value);
                RealWords[stored] = WordInDocs{s.block, s.slot, false, nullptr};
              }
              return ++seen < NoisyQuantity;
            });
      }
      // Also set when exactly NoisyQuantity words exist, and when the quantity is 0 and no scan is
      // made. Nothing here clears it again.
      if (seen >= NoisyQuantity) SearchCriteriaIsNoisy = true;
    } else if (tbWords && !RealWords.count(word)) {
      if (NBytes v = tbWords->Select(AsBytes(word))) {
        const F::WordSlot s = F::ParseWordSlot(*v);
        RealWords[word] = WordInDocs{s.block, s.slot, false, nullptr};
      }
    }
    // Marked even when nothing was found, so an unknown word is not looked up on each search.
    def.Processed = true;
  }
  // Runs before the flag is cleared: if a read or decode throws, the next call tries the unloaded
  // bitmaps again.
  LoadBitmaps();
  toComputeWordsOrigin = false;
}

void TextSearchTable::LoadBitmaps() {
  // Grouping by block means a block holding several of the words is read and decoded once. The
  // pointers stay valid because RealWords is not changed during the loop.
  std::map<uint32_t, std::vector<WordInDocs*>> byBlock;
  for (auto& [word, w] : RealWords)
    if (!w.Processed) byBlock[w.BlockId].push_back(&w);
  for (auto& [block, words] : byBlock) {
    const NBytes value = tbBlocks ? tbBlocks->Select(F::U32Bytes(block)) : std::nullopt;
    const F::BlockDictionary dictionary = F::DecodeBlockValue(value);
    for (WordInDocs* w : words) {
      // A slot missing from its block has no documents.
      const NBytes* stored = dictionary.Find(w->NumberInBlock);
      w->wahArray = std::make_shared<const Bytes>(
          stored && *stored ? F::DecodeStoredBitmap(**stored) : Bytes{});
      w->Processed = true;
    }
  }
}

void TextSearchTable::TakeBounds() {
  // Both bounds must be given; with one alone DocIdA and DocIdZ are left as they are.
  if (!ExternalDocumentIdStart || !ExternalDocumentIdStop) return;
  auto table = E2I();
  if (!table) return;
  const ByteSpan start(*ExternalDocumentIdStart), stop(*ExternalDocumentIdStop);
  // Returning false ends the scan after its first row, so the bound is the internal id of the
  // document nearest that end.
  auto first = [](int32_t& bound) {
    return [&bound](ByteSpan, ByteSpan value) {
      bound = F::ParseDocumentId(value);
      return false;
    };
  };
  // A bound whose scan finds no document keeps its value.
  if (Descending) {
    // Descending runs from the higher external id to the lower, so Start is the upper end here and
    // the lower end in the ascending case.
    table->SelectBackwardFromTo(start, stop, TextReadView::Transaction, first(DocIdA));
    table->SelectForwardFromTo(stop, start, TextReadView::Transaction, first(DocIdZ));
  } else {
    table->SelectForwardFromTo(start, stop, TextReadView::Transaction, first(DocIdA));
    table->SelectBackwardFromTo(stop, start, TextReadView::Transaction, first(DocIdZ));
  }
}

// ---- TextDocumentIds -----------------------------------------------------------------------

TextDocumentIds::iterator TextDocumentIds::begin() {
  TextSearchTable& q = *block_->_tsm;
  q.ComputeWordsOrigin();
  q.TakeBounds();
  // A copy, because the scan takes the list over while the block keeps its own for later
  // enumerations.
  std::vector<Bitmap> list = block_->Arrays();
  scan_.reset();
  done_ = false;
  i2e_ = q.i2e;
  if (list.empty() || !i2e_) {
    done_ = true;
    return iterator(this);
  }
  // The short form serves only newest-first searches with neither bound set; ascending order needs
  // the full form even when both bounds are 0.
  if (q.DocIdA > 0 || q.DocIdZ > 0 || !q.Descending) {
    scan_.emplace(std::move(list), q.DocIdA, q.DocIdZ, q.Descending);
  } else {
    scan_.emplace(std::move(list));
  }
  // Moves to the first match, so the iterator can be read at once or already equals end().
  // Iterators share the range's position, so another begin() also moves earlier ones.
  Advance();
  return iterator(this);
}

void TextDocumentIds::Advance() {
  while (!done_) {
    const std::optional<uint32_t> id = scan_->Next();
    if (!id) {
      done_ = true;
      break;
    }
    // Ids outside 1 to MaxDocumentId cannot name a document, and the check keeps the cast below
    // within range.
    if (*id == 0 || *id > F::MaxDocumentId) continue;
    // An id without an external id is passed over and the loop goes on to the next one.
    if (NBytes ext = i2e_->Select(F::DocumentIdBytes(static_cast<int32_t>(*id)))) {
      current_ = std::move(*ext);
      return;
    }
  }
}

std::vector<Bytes> TextDocumentIds::ToVector() {
  std::vector<Bytes> out;
  for (auto it = begin(); it != end(); ++it) out.push_back(*it);
  return out;
}

}  // namespace quarnel::textquery
