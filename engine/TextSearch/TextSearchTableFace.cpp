// The query face of quarnel/TextSearchTable.h over the text layer's query objects: each
// handle carries its transaction's life, checked before anything reads a table.
#include "TextSearch/TextSearchTableFace.h"

#include "TextSearch/TextSearchTable.h"
#include "Transactions/TransactionLife.h"

namespace quarnel {

namespace tq = textquery;

// Range and current position sit together in one core, so begin(), ToVector and each iterator made
// from the same ids share a single cursor.
struct TextDocumentIds::Core {
  std::shared_ptr<const TransactionLife> life;
  tq::TextDocumentIds range;
  tq::TextDocumentIds::iterator at;

  // Passes when no life is set, which is the case for ids taken from a block that was built on its
  // own and never got a life from a table.
  void CheckAlive() const {
    if (life) life->CheckAlive();
  }
};

struct SBlock::Core {
  std::shared_ptr<const TransactionLife> life;  // none until the block joins a query
  tq::SBlock block;
};

// Held by shared_ptr, so a setting changed through one handle on this core shows in the others.
struct TextSearchTable::Core {
  std::shared_ptr<const TransactionLife> life;
  std::shared_ptr<tq::TextSearchTable> table;
};

// ---- TextDocumentIds

const Bytes& TextDocumentIds::iterator::operator*() const { return *core_->at; }

// The life is checked before the step, so a disposed transaction raises while the cursor still
// stands on the old id.
TextDocumentIds::iterator& TextDocumentIds::iterator::operator++() {
  core_->CheckAlive();
  ++core_->at;
  return *this;
}

// An iterator without a core counts as ended; that test comes first because reading the position
// would otherwise go through a null pointer.
bool TextDocumentIds::iterator::operator==(std::default_sentinel_t) const {
  return !core_ || core_->at == std::default_sentinel;
}

// Restarts the shared cursor, so an iterator from an earlier begin() on the same core jumps back
// to the first id too. The iterator gets a plain pointer to the core and does not own it: the ids
// object has to outlive the loop.
TextDocumentIds::iterator TextDocumentIds::begin() {
  core_->CheckAlive();
  core_->at = core_->range.begin();
  return iterator(core_.get());
}

// Copies each id, since dereferencing yields a reference into the cursor that the next step may
// change. It runs on the shared cursor through begin(), so a walk already under way on the same
// ids loses its place. The life is checked at the start and again at each step; an empty range
// gives an empty vector.
std::vector<Bytes> TextDocumentIds::ToVector() {
  std::vector<Bytes> out;
  for (auto it = begin(); it != end(); ++it) out.push_back(*it);
  return out;
}

// ---- SBlock

namespace {

// Each operation returns a block with a core of its own, carrying the life it was handed; the
// receiver's core is not replaced.
SBlock Wrap(std::shared_ptr<const TransactionLife> life, tq::SBlock block) {
  return SBlock(std::make_shared<SBlock::Core>(SBlock::Core{std::move(life), std::move(block)}));
}

tq::SBlock FreeBlock(std::string_view c, std::string_view f, bool blockAnd) {
  if (blockAnd) return tq::BlockAnd(c, f);
  return tq::BlockOr(c, f);
}

}  // namespace

// Starts with no life, because no table is involved yet. Passed as the argument of an operation on
// a table's block, it contributes its inner block, and the result carries that table's life.
SBlock::SBlock(std::string_view containsWords, std::string_view fullMatchWords, bool blockAnd)
    : core_(std::make_shared<Core>(
          Core{nullptr, FreeBlock(containsWords, fullMatchWords, blockAnd)})) {}

BlockAnd::BlockAnd(std::string_view containsWords, std::string_view fullMatchWords)
    : SBlock(containsWords, fullMatchWords, true) {}
BlockOr::BlockOr(std::string_view containsWords, std::string_view fullMatchWords)
    : SBlock(containsWords, fullMatchWords, false) {}

// The result's life comes from the block the call is made on, here and in the other operations, so
// a chain begun at a table keeps that table's life to its end.
SBlock SBlock::And(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Wrap(core_->life, core_->block.And(c, f, blockAnd, ignore));
}
SBlock SBlock::Or(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Wrap(core_->life, core_->block.Or(c, f, blockAnd, ignore));
}
SBlock SBlock::Xor(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Wrap(core_->life, core_->block.Xor(c, f, blockAnd, ignore));
}
SBlock SBlock::Exclude(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  return Wrap(core_->life, core_->block.Exclude(c, f, blockAnd, ignore));
}
// Only the inner block of the argument is handed on; its life plays no part in the result.
SBlock SBlock::And(const SBlock& block, bool ignore) {
  return Wrap(core_->life, core_->block.And(block.core_->block, ignore));
}
SBlock SBlock::Or(const SBlock& block, bool ignore) {
  return Wrap(core_->life, core_->block.Or(block.core_->block, ignore));
}
SBlock SBlock::Xor(const SBlock& block, bool ignore) {
  return Wrap(core_->life, core_->block.Xor(block.core_->block, ignore));
}
SBlock SBlock::Exclude(const SBlock& block, bool ignore) {
  return Wrap(core_->life, core_->block.Exclude(block.core_->block, ignore));
}
// Takes the operation as a value, for callers that choose it at run time instead of by method
// name.
SBlock SBlock::CreateBlock(const SBlock& block, eOperation operation, bool ignore) {
  return Wrap(core_->life, core_->block.CreateBlock(block.core_->block, operation, ignore));
}

// The position is left value-initialised here; begin() must set it before an iterator is read. The
// life travels with the range so that walking the ids can still check it.
TextDocumentIds SBlock::GetDocumentIDs() {
  return TextDocumentIds(std::make_shared<TextDocumentIds::Core>(
      TextDocumentIds::Core{core_->life, core_->block.GetDocumentIDs(), {}}));
}

bool SBlock::Ignored() const { return core_->block.Ignored(); }
int32_t SBlock::BlockId() const { return core_->block.BlockId(); }
bool SBlock::IsLogicalBlock() const { return core_->block.IsLogicalBlock(); }

// ---- TextSearchTable

SBlock TextSearchTable::Block(std::string_view c, std::string_view f, bool blockAnd, bool ignore) {
  // Blocks made from the table get its life here, and later operations on them pass it along.
  return Wrap(core_->life, core_->table->Block(c, f, blockAnd, ignore));
}
SBlock TextSearchTable::BlockAnd(std::string_view c, std::string_view f, bool ignore) {
  return Wrap(core_->life, core_->table->BlockAnd(c, f, ignore));
}
SBlock TextSearchTable::BlockOr(std::string_view c, std::string_view f, bool ignore) {
  return Wrap(core_->life, core_->table->BlockOr(c, f, ignore));
}
SBlock TextSearchTable::BlockAnd(const std::vector<std::string>& c,
                                 const std::vector<std::string>& f, bool ignore) {
  return Wrap(core_->life, core_->table->BlockAnd(c, f, ignore));
}
SBlock TextSearchTable::BlockOr(const std::vector<std::string>& c,
                                const std::vector<std::string>& f, bool ignore) {
  return Wrap(core_->life, core_->table->BlockOr(c, f, ignore));
}

int32_t TextSearchTable::NoisyQuantity() const { return core_->table->NoisyQuantity; }
void TextSearchTable::NoisyQuantity(int32_t quantity) { core_->table->NoisyQuantity = quantity; }
bool TextSearchTable::Descending() const { return core_->table->Descending; }
void TextSearchTable::Descending(bool descending) { core_->table->Descending = descending; }
// Returns a reference into the shared table object, so a later call of the setter changes what the
// caller sees through it; copy the value to keep it.
const NBytes& TextSearchTable::ExternalDocumentIdStart() const {
  return core_->table->ExternalDocumentIdStart;
}
void TextSearchTable::ExternalDocumentIdStart(NBytes id) {
  core_->table->ExternalDocumentIdStart = std::move(id);
}
const NBytes& TextSearchTable::ExternalDocumentIdStop() const {
  return core_->table->ExternalDocumentIdStop;
}
void TextSearchTable::ExternalDocumentIdStop(NBytes id) {
  core_->table->ExternalDocumentIdStop = std::move(id);
}
bool TextSearchTable::SearchCriteriaIsNoisy() const { return core_->table->SearchCriteriaIsNoisy; }

TextSearchTable MakeTextSearchTable(std::shared_ptr<ITextTransaction> tran, std::string tableName,
                                    std::shared_ptr<const TransactionLife> life) {
  // The transaction and the name move into the text layer's table, while the life stays beside it
  // in the core. If Create raises, no handle comes into being.
  return TextSearchTable(std::make_shared<TextSearchTable::Core>(TextSearchTable::Core{
      std::move(life), tq::TextSearchTable::Create(std::move(tran), std::move(tableName))}));
}

}  // namespace quarnel
