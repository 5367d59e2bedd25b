/*
 * Stands between the trie and its storage: turns pointers into checked offsets, reads and parses
 * node lines, records and data blocks, and carries commits and rollbacks through. Writes either
 * append, which moves knownEnd_, or overwrite in place. Before a committed node line is
 * overwritten, its earlier content goes into oldLines_, where committed reads without a snapshot
 * find it until the commit or rollback is done. syncNodes_ guards that map and rootLock_ the root
 * record; where both are held, syncNodes_ is taken first.
 */
#include "VessaTrie/OTrieWriteCache.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "Storage/TrieSettings.h"
#include "VessaTrie/TableFileFormat.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/QuarnelException.h"

namespace quarnel {

namespace tf = TableFileFormat;

namespace {

using RecordHeader = OTrieWriteCache::RecordHeader;

// Parses the record header at the start of `w`; none when the protocol byte is
// not a record's. A window too short for its header means a damaged pointer.
std::optional<RecordHeader> ParseHeader(ByteSpan w, uint64_t ptr) {
  if (w.empty()) tf::ThrowDamaged("no record at offset " + std::to_string(ptr));
  RecordHeader h;
  h.protocol = w[0];
  if (w[0] == tf::PROTOCOL_0) {
    h.header = tf::PROTOCOL_0_HEADER;
  } else if (w[0] == tf::PROTOCOL_1) {
    h.header = tf::PROTOCOL_1_HEADER;
  } else {
    return std::nullopt;
  }
  if (w.size() < h.header) tf::ThrowDamaged("record header cut at offset " + std::to_string(ptr));
  // Big-endian layout: protocol byte at 0, key length in bytes 1 and 2, value field in bytes 3 to
  // 6 and, for PROTOCOL_1 alone, the room for the value in bytes 7 to 10.
  h.K = static_cast<uint32_t>(tf::ReadBigEndian(w.data() + 1, 2));
  const uint32_t field = static_cast<uint32_t>(tf::ReadBigEndian(w.data() + 3, 4));
  h.isNull = (field & tf::NULL_FLAG) != 0;
  // A null value counts as length 0, so the length sums below and in the readers hold for it too;
  // isNull is what tells it from an empty value.
  h.V = h.isNull ? 0 : field;
  if (h.header == tf::PROTOCOL_1_HEADER) {
    h.capacity = static_cast<uint32_t>(tf::ReadBigEndian(w.data() + 7, 4));
    if (h.V > h.capacity) tf::ThrowDamaged("value longer than its room at " + std::to_string(ptr));
  }
  // Both lengths come from the file, so their sum is bounded before a reader sizes a read by it. K
  // is widened to make the sum 64 bits wide.
  if (h.header + uint64_t{h.K} + h.V > tf::MAX_RECORD_LENGTH) {
    tf::ThrowDamaged("record length at offset " + std::to_string(ptr));
  }
  return h;
}

// The storage takes signed offsets; a larger unsigned value would turn negative in the cast.
int64_t AsOffset(uint64_t v) {
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    tf::ThrowDamaged("offset out of range");
  }
  return static_cast<int64_t>(v);
}

}  // namespace

// minPointer_ is the lowest offset a pointer may hold. In a top-level table whose root record lies
// at 0, everything below ROOT_SIZE is that record: with a size of 64, 63 is refused and 64 passes.
// Otherwise only 0 is refused. Its initializer reads isNestedTable_, which therefore has to be
// declared before it. A nested table gets a line cache of size 0.
OTrieWriteCache::OTrieWriteCache(IStorage& storage, const std::atomic<bool>& overWriteIsAllowed)
    : storage_(storage),
      overWriteIsAllowed_(overWriteIsAllowed),
      pointerLength_(storage.GetTrieSettings().POINTER_LENGTH),
      isNestedTable_(storage.GetTrieSettings().IsNestedTable),
      minPointer_(!isNestedTable_ && storage.GetTrieSettings().ROOT_START == 0
                      ? storage.GetTrieSettings().ROOT_SIZE
                      : 1),
      nodeLines_(isNestedTable_ ? 0 : storage.GetTrieSettings().CommittedNodeCacheBytes) {
  // Offsets are held in 64 bits, so a pointer can't be wider than 8 bytes.
  if (pointerLength_ < 1 || pointerLength_ > 8) {
    throw std::invalid_argument("POINTER_LENGTH must be 1 to 8 bytes");
  }
}

uint64_t OTrieWriteCache::PointerToOffset(ByteSpan pointer) {
  return BytesProcessing::DynamicLength_To_UInt64_BigEndian(pointer);
}

// The end is the larger of the storage's length and the end of the last append seen here. If
// Length() still says 1000 after 50 bytes were appended at 1000, the end is 1050, and the writer
// can follow pointers to what it has just written.
uint64_t OTrieWriteCache::DataEnd() const {
  const int64_t committed = storage_.Length();
  return std::max(knownEnd_.load(), static_cast<uint64_t>(std::max<int64_t>(committed, 0)));
}

void OTrieWriteCache::CheckPointer(uint64_t pointer) const {
  if (pointer < minPointer_)
    tf::ThrowDamaged("pointer " + std::to_string(pointer) + " into the root record");
  // A nested table's storage is shared with its master, whose appends this cache
  // does not see: only a top-level table knows where its data ends.
  if (!isNestedTable_ && pointer >= DataEnd()) {
    tf::ThrowDamaged("pointer " + std::to_string(pointer) + " past the end of the data");
  }
}

// Fixed width, big-endian: with 5-byte pointers offset 300 becomes 00 00 00 01 2C.
Bytes OTrieWriteCache::OffsetToPointer(uint64_t offset) const {
  Bytes p(pointerLength_);
  tf::WriteBigEndian(p.data(), offset, pointerLength_);
  return p;
}

// A snapshot, when given, takes precedence over useCache. The result can be shorter than asked for
// where the data ends, so callers compare its size.
Bytes OTrieWriteCache::Read(ReadFrom from, uint64_t offset, int32_t quantity) {
  if (from.snapshot) return from.snapshot->Read(AsOffset(offset), quantity);
  return storage_.Table_Read(from.useCache, AsOffset(offset), quantity);
}

// Runs `decode` on the snapshot's view without a copy of the window first, and again on a
// separately read window if the first result can't be used. Since `decode` may run twice, it must
// build its result afresh and change nothing outside it; and it must return copies, not spans,
// because the window is gone after the call.
template <typename Decode>
auto OTrieWriteCache::InPlace(ReadFrom from, uint64_t pointer, int32_t window, Decode&& decode) {
  if (from.snapshot) {
    // In the mapping when nothing is laid over it; the writer may overwrite mapped bytes at
    // a flush, so what was decoded counts only when no such write came meanwhile.
    const uint64_t before = from.snapshot->InPlaceWrites();
    // Handed to View as a buffer, so it has to outlive the decoding.
    Bytes scratch;
    try {
      auto result = decode(from.snapshot->View(AsOffset(pointer), window, scratch));
      if (from.snapshot->InPlaceWrites() == before) return result;
    } catch (...) {
      // With the count unchanged the bytes were stable and the error is real. With a changed
      // count, say 5 before and 6 after, it may come from half-overwritten bytes, so it is dropped
      // and the window is read again below.
      if (from.snapshot->InPlaceWrites() == before) throw;
    }
  }
  const Bytes w = Read(from, pointer, window);
  return decode(ByteSpan(w));
}

Bytes OTrieWriteCache::ReadExactly(ReadFrom from, uint64_t offset, uint64_t quantity) {
  // The storage counts bytes in int32_t; a larger quantity would be cut by the cast below.
  if (quantity > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    tf::ThrowDamaged("read of " + std::to_string(quantity) + " bytes");
  }
  // A length read from the file is checked before anything of that size is read.
  if (!isNestedTable_ && offset + quantity > DataEnd()) {
    tf::ThrowDamaged(std::to_string(quantity) + " bytes at offset " + std::to_string(offset) +
                     " reach past the end of the data");
  }
  Bytes r = Read(from, offset, static_cast<int32_t>(quantity));
  // Catches a short read, which for a nested table is the one check against the end of the data.
  if (r.size() != quantity) {
    tf::ThrowDamaged(std::to_string(quantity) + " bytes expected at offset " +
                     std::to_string(offset) + ", the data ends earlier");
  }
  return r;
}

// Appends and returns the offset where the data begins. A failed range check throws before
// anything is written.
uint64_t OTrieWriteCache::AppendChecked(ByteSpan data) {
  const uint64_t length = static_cast<uint64_t>(std::max<int64_t>(storage_.Length(), 0));
  const uint64_t end = std::max(knownEnd_.load(), length);
  const uint64_t limit = tf::PointerLimit(pointerLength_);
  // Subtracting instead of adding keeps the test from overflowing, and testing end first keeps
  // limit - end from wrapping. With a limit of 65535 and an end of 65500, 40 bytes are refused
  // because 35 remain.
  if (end > limit || data.size() > limit - end) {
    throw std::length_error("Table data file would pass the " + std::to_string(pointerLength_) +
                            "-byte pointer range; nothing was written");
  }
  Bytes ptr = storage_.Table_WriteToTheEnd(data);
  const uint64_t at = PointerToOffset(ptr);
  // The load and the store are two steps, so this relies on appends coming from the single writer.
  knownEnd_.store(std::max(knownEnd_.load(), at + data.size()));
  return at;
}

// ---- root record -----------------------------------------------------------

Bytes OTrieWriteCache::RootNodeRead() {
  std::lock_guard<std::mutex> g(rootLock_);
  // While a transactional commit is under way readers get the root record from before it, although
  // the new one is already written.
  if (rootTransaction_) return *rootTransaction_;
  const TrieSettings& s = storage_.GetTrieSettings();
  return storage_.Table_Read(false, s.ROOT_START, s.ROOT_SIZE);
}

void OTrieWriteCache::RootNodeWrite(ByteSpan rootData) {
  std::lock_guard<std::mutex> g(rootLock_);
  storage_.Table_WriteByOffset(storage_.GetTrieSettings().ROOT_START, rootData);
}

// ---- node lines --------------------------------------------------------------

const Bytes* OTrieWriteCache::FindOldLine(uint64_t pointer) const {
  assert((syncNodes_.IsReadLockHeld() || syncNodes_.IsWriteLockHeld()) &&
         "the old-line cache is read under the node lock");
  auto it = oldLines_.find(pointer);
  return it == oldLines_.end() ? nullptr : &it->second;
}

void OTrieWriteCache::ForgetOldLines() {
  assert(syncNodes_.IsWriteLockHeld() && "the old-line cache changes under the node write lock");
  oldLines_.clear();
}

NBytes OTrieWriteCache::GetNodeKids(uint64_t pointer) {
  DbReaderWriterLock::ReadGuard g(syncNodes_);
  if (const Bytes* line = FindOldLine(pointer)) return *line;
  return std::nullopt;
}

// Returns a node's line without its length field. One window is read first, and a second read
// follows only for a line wider than that. With a window of 200, a line ending at 150 is cut from
// the first read, and one ending at 500 takes 300 more bytes from pointer + 200, if the maximum
// allows it.
NBytes OTrieWriteCache::GenerationNodeRead(ReadFrom from, uint64_t pointer,
                                           int32_t maximumNodeLineLength) {
  if (pointer == 0) return std::nullopt;
  CheckPointer(pointer);
  const int32_t window = std::min(tf::NodeReadWindow(pointerLength_), maximumNodeLineLength);
  // A held commit sees no in-place rewrite: its lines come from the snapshot alone.
  std::optional<DbReaderWriterLock::ReadGuard> g;
  if (!from.snapshot) g.emplace(syncNodes_);
  // The line on disk may already be the writer's, so a committed read looks for the saved one
  // first.
  if (from.useCache && !from.snapshot) {
    if (const Bytes* line = FindOldLine(pointer)) return *line;
  }
  Bytes w = Read(from, pointer, window);
  if (w.size() < tf::NODE_LENGTH_FIELD) {
    tf::ThrowDamaged("no node line at offset " + std::to_string(pointer));
  }
  const size_t L = tf::ReadBigEndian(w.data(), tf::NODE_LENGTH_FIELD);
  if (L == 0) return std::nullopt;
  const size_t end = L + tf::NODE_LENGTH_FIELD;
  // Either the length exceeds what a node may have, or the window came back short, which means the
  // data ended before the line did.
  if (end > static_cast<size_t>(maximumNodeLineLength) ||
      (end > w.size() && w.size() < static_cast<size_t>(window))) {
    tf::ThrowDamaged("node line at offset " + std::to_string(pointer) + " longer than the data");
  }
  if (end <= w.size()) return Bytes(w.begin() + tf::NODE_LENGTH_FIELD, w.begin() + end);
  // A wide line: the rest in one more read, under the same lock (the same line).
  Bytes line;
  line.reserve(L);
  line.insert(line.end(), w.begin() + tf::NODE_LENGTH_FIELD, w.end());
  const Bytes rest = Read(from, pointer + w.size(), static_cast<int32_t>(end - w.size()));
  if (rest.size() != end - w.size()) {
    tf::ThrowDamaged("node line at offset " + std::to_string(pointer) + " longer than the data");
  }
  line.insert(line.end(), rest.begin(), rest.end());
  return line;
}

uint64_t OTrieWriteCache::GenerationNodeWritingEnd(ByteSpan data) { return AppendChecked(data); }

// Overwrites a node line in place. Saving the old line and writing the new one happen under one
// write lock, so a reader holding the read lock finds either the untouched line or its saved copy.
void OTrieWriteCache::GenerationNodeWritingOver(uint64_t pointer, ByteSpan newData,
                                                const NBytes& kidsBeforeModification) {
  CheckPointer(pointer);
  DbReaderWriterLock::WriteGuard g(syncNodes_);
  // Only a node that existed at the last commit can be reached by a committed reader.
  if (static_cast<int64_t>(pointer) < storage_.Length()) {
    // The first saved line stays: if a node is rewritten twice before a commit, the second
    // "before" is the writer's own uncommitted line. A node without kids is saved as an empty
    // line, so that the entry still exists.
    if (FindOldLine(pointer) == nullptr) {
      oldLines_.emplace(pointer, kidsBeforeModification ? *kidsBeforeModification : Bytes{});
      if (nodeLines_.Enabled()) rewritten_.push_back(pointer);
    }
  }
  storage_.Table_WriteByOffset(AsOffset(pointer), newData);
}

// ---- key/value records -------------------------------------------------------

uint64_t OTrieWriteCache::ValueWritingEnd(ByteSpan data) { return AppendChecked(data); }

// Unlike a node line, the old bytes are not saved in this cache.
void OTrieWriteCache::ValueWritingOver(uint64_t pointer, ByteSpan newData) {
  CheckPointer(pointer);
  storage_.Table_WriteByOffset(AsOffset(pointer), newData);
}

// Pointer 0 and an unknown protocol byte are errors here, while ReadKey and ReadValue answer them
// with nothing.
OTrieWriteCache::RecordHeader OTrieWriteCache::ReadRecordHeader(ReadFrom from, uint64_t pointer) {
  if (pointer == 0) tf::ThrowDamaged("record pointer 0");
  CheckPointer(pointer);
  Bytes w = Read(from, pointer, tf::KEY_READ_WINDOW);
  auto h = ParseHeader(w, pointer);
  if (!h) tf::ThrowDamaged("no record at offset " + std::to_string(pointer));
  return *h;
}

NBytes OTrieWriteCache::ReadKey(ReadFrom from, ByteSpan pointer) {
  return ReadKey(from, PointerToOffset(pointer));
}

NBytes OTrieWriteCache::ReadKey(ReadFrom from, uint64_t pointer) {
  if (pointer == 0) return std::nullopt;
  CheckPointer(pointer);
  return InPlace(from, pointer, tf::KEY_READ_WINDOW, [&](ByteSpan w) -> NBytes {
    auto h = ParseHeader(w, pointer);
    if (!h) return std::nullopt;
    const size_t end = h->header + h->K;
    // The key does not fit the window: the record is read again from its start, header included,
    // and the header is cut off.
    if (end > static_cast<size_t>(tf::KEY_READ_WINDOW)) {
      const Bytes whole = ReadExactly(from, pointer, end);
      return Bytes(whole.begin() + h->header, whole.end());
    }
    if (end > w.size()) tf::ThrowDamaged("key cut at offset " + std::to_string(pointer));
    return Bytes(w.begin() + h->header, w.begin() + end);
  });
}

OTrieWriteCache::ValueRead OTrieWriteCache::ReadValue(ByteSpan pointer, ReadFrom from) {
  return ReadValue(PointerToOffset(pointer), from);
}

// Pointer 0, a non-record and a null value all give no value; an empty value gives empty bytes but
// no start offset, as there is no first byte to point at.
OTrieWriteCache::ValueRead OTrieWriteCache::ReadValue(uint64_t pointer, ReadFrom from) {
  ValueRead r;
  if (pointer == 0) return r;
  CheckPointer(pointer);
  Bytes w = Read(from, pointer, tf::RECORD_READ_WINDOW);
  auto h = ParseHeader(w, pointer);
  if (!h || h->isNull) return r;
  if (h->V == 0) {
    r.value = Bytes{};
    return r;
  }
  // The value follows header and key: with a 7-byte header and a 5-byte key at pointer 1000 it
  // starts at 1012.
  const uint64_t valueAt = h->header + uint64_t{h->K};
  r.valueStartPtr = AsOffset(pointer + valueAt);
  r.valueLength = h->V;
  if (valueAt + h->V <= static_cast<uint64_t>(tf::RECORD_READ_WINDOW)) {
    if (valueAt + h->V > w.size()) tf::ThrowDamaged("value cut at " + std::to_string(pointer));
    r.value = Bytes(w.begin() + valueAt, w.begin() + valueAt + h->V);
  } else {
    // A longer record: the value in one read of its own (at most a window read twice).
    r.value = ReadExactly(from, pointer + valueAt, h->V);
  }
  return r;
}

OTrieWriteCache::KeyValueRead OTrieWriteCache::ReadKeyValue(ReadFrom from, ByteSpan pointer) {
  return ReadKeyValue(from, PointerToOffset(pointer));
}

OTrieWriteCache::KeyValueRead OTrieWriteCache::ReadKeyValue(ReadFrom from, uint64_t pointer) {
  KeyValueRead r;
  if (pointer == 0) return r;
  CheckPointer(pointer);
  return InPlace(from, pointer, tf::RECORD_READ_WINDOW, [&](ByteSpan w) {
    // Built inside the lambda because InPlace may run it a second time.
    KeyValueRead kv;
    auto h = ParseHeader(w, pointer);
    if (!h) return kv;
    const uint64_t valueAt = h->header + uint64_t{h->K};
    const uint64_t total = valueAt + h->V;
    // The record would fit the window, yet the window is shorter: the data ended inside the
    // record.
    if (total <= static_cast<uint64_t>(tf::RECORD_READ_WINDOW) && total > w.size()) {
      tf::ThrowDamaged("record cut at offset " + std::to_string(pointer));
    }
    kv.key = valueAt <= w.size() ? Bytes(w.begin() + h->header, w.begin() + valueAt)
                                 : ReadExactly(from, pointer + h->header, h->K);
    ReadValueAfter(from, pointer, *h, w, kv);
    return kv;
  });
}

// Fills in the value part for ReadKeyValue and ReadValueOfKey. `w` must be the RECORD_READ_WINDOW
// read at `pointer`, since whether the value lies inside it is judged by that size. A null value
// leaves kv as it was; an empty one sets empty bytes without a start offset.
void OTrieWriteCache::ReadValueAfter(ReadFrom from, uint64_t pointer, const RecordHeader& h,
                                     ByteSpan w, KeyValueRead& kv) {
  const uint64_t valueAt = h.header + uint64_t{h.K};
  const uint64_t total = valueAt + h.V;
  const bool inWindow = total <= static_cast<uint64_t>(tf::RECORD_READ_WINDOW);
  if (inWindow && total > w.size()) {
    tf::ThrowDamaged("record cut at offset " + std::to_string(pointer));
  }
  if (h.isNull) return;
  // A longer record: what the window misses of the value in one read.
  kv.val = inWindow ? Bytes(w.begin() + valueAt, w.begin() + total)
                    : ReadExactly(from, pointer + valueAt, h.V);
  if (h.V > 0) kv.valueStartPtr = AsOffset(pointer + valueAt);
  kv.valueLength = h.V;
}

bool OTrieWriteCache::HoldsKey(ReadFrom from, uint64_t pointer, ByteSpan key) {
  if (pointer == 0) return false;
  CheckPointer(pointer);
  return InPlace(from, pointer, tf::KEY_READ_WINDOW, [&](ByteSpan w) {
    auto h = ParseHeader(w, pointer);
    // Equal lengths are also a precondition of the comparisons below, which step through `key`
    // without checking its end.
    if (!h || h->K != key.size()) return false;
    const size_t end = h->header + h->K;
    if (end > w.size()) {
      if (end <= static_cast<size_t>(tf::KEY_READ_WINDOW)) {
        tf::ThrowDamaged("key cut at offset " + std::to_string(pointer));
      }
      const Bytes stored = ReadExactly(from, pointer + h->header, h->K);
      return std::equal(stored.begin(), stored.end(), key.begin());
    }
    return std::equal(w.begin() + h->header, w.begin() + end, key.begin());
  });
}

// Compares the key and takes the value from the same window, saving a second read of the record.
// No result means the record has another key; a matching key with a null value gives a result
// whose val is not set. The key itself is not copied into the result.
std::optional<OTrieWriteCache::KeyValueRead> OTrieWriteCache::ReadValueOfKey(ReadFrom from,
                                                                             uint64_t pointer,
                                                                             ByteSpan key) {
  if (pointer == 0) return std::nullopt;
  CheckPointer(pointer);
  return InPlace(from, pointer, tf::RECORD_READ_WINDOW,
                 [&](ByteSpan w) -> std::optional<KeyValueRead> {
                   auto h = ParseHeader(w, pointer);
                   if (!h || h->K != key.size()) return std::nullopt;
                   const size_t valueAt = h->header + h->K;
                   if (valueAt <= w.size()) {
                     if (!std::equal(w.begin() + h->header, w.begin() + valueAt, key.begin())) {
                       return std::nullopt;
                     }
                   } else {
                     const Bytes stored = ReadExactly(from, pointer + h->header, h->K);
                     if (!std::equal(stored.begin(), stored.end(), key.begin()))
                       return std::nullopt;
                   }
                   KeyValueRead kv;
                   ReadValueAfter(from, pointer, *h, w, kv);
                   return kv;
                 });
}

OTrieWriteCache::ValueRead OTrieWriteCache::ReadValuePartially(ByteSpan pointer,
                                                               uint32_t startIndex, uint32_t length,
                                                               ReadFrom from) {
  return ReadValuePartially(PointerToOffset(pointer), startIndex, length, from);
}

// Reads a slice of a value, clipped to its end. valueLength reports the full length and
// valueStartPtr the value's first byte, not the slice's.
OTrieWriteCache::ValueRead OTrieWriteCache::ReadValuePartially(uint64_t pointer,
                                                               uint32_t startIndex, uint32_t length,
                                                               ReadFrom from) {
  ValueRead r;
  if (pointer == 0) return r;
  CheckPointer(pointer);
  Bytes w = Read(from, pointer, tf::PARTIAL_READ_WINDOW);
  auto h = ParseHeader(w, pointer);
  if (!h || h->isNull) return r;
  r.valueLength = h->V;
  // Tested before the start index, so a request for 0 bytes gets empty bytes even when it starts
  // past the end.
  if (h->V == 0 || length == 0) {
    r.value = Bytes{};
    return r;
  }
  if (startIndex > h->V) return r;
  // Clipping by subtraction avoids overflow in startIndex + length, and the test above keeps it
  // from wrapping. For a 10-byte value, start 7 and length 5 give 3 bytes, start 10 gives 0, and
  // start 11 has already returned no value.
  const uint32_t part = std::min(length, h->V - startIndex);
  const uint64_t valueAt = h->header + uint64_t{h->K};
  r.valueStartPtr = AsOffset(pointer + valueAt);
  if (valueAt + h->V <= static_cast<uint64_t>(tf::PARTIAL_READ_WINDOW)) {
    if (valueAt + h->V > w.size()) tf::ThrowDamaged("value cut at " + std::to_string(pointer));
    const size_t from = valueAt + startIndex;
    r.value = Bytes(w.begin() + from, w.begin() + from + part);
  } else {
    r.value = ReadExactly(from, pointer + valueAt + startIndex, part);
  }
  return r;
}

// ---- data blocks ----------------------------------------------------------------

namespace {
bool IfDynamicDataPointerIsEmpty(const NBytes& ref) {
  return BytesProcessing::_IfDynamicDataPointerIsEmpty(ref);
}

// A reference holds the position in bytes 0 to 7, the capacity in 8 to 11 and the length field in
// 12 to 15, all big-endian.
Bytes MakeReference(uint64_t position, uint32_t capacity, uint32_t lengthField) {
  Bytes ref(tf::DATA_BLOCK_REFERENCE_SIZE, 0);
  tf::WriteBigEndian(ref.data(), position, 8);
  tf::WriteBigEndian(ref.data() + 8, capacity, 4);
  tf::WriteBigEndian(ref.data() + 12, lengthField, 4);
  return ref;
}
}  // namespace

// Stores a block and returns the reference the caller must keep in place of the old one. A block
// with capacity 10 that receives 6 bytes stays where it is, with capacity 10 and length 6; with 12
// bytes it is appended anew, with capacity and length 12. If overwriting isn't allowed, data is
// appended whatever the old capacity.
Bytes OTrieWriteCache::WriteDynamicDataBlock(const NBytes& initPtr, const NBytes& data) {
  if (data && data->size() > tf::MAX_DATA_BLOCK_LENGTH) {
    throw QuarnelException::Throw(eQuarnelExceptions::DYNAMIC_DATA_BLOCK_VALUE_IS_BIG);
  }
  if (IfDynamicDataPointerIsEmpty(initPtr) || !overWriteIsAllowed_.load()) {
    if (!data) return MakeReference(0, 0, tf::NULL_FLAG);
    const uint32_t len = static_cast<uint32_t>(data->size());
    return MakeReference(AppendChecked(*data), len, len);
  }
  const Bytes& ref = *initPtr;
  if (!data) {
    // Position and capacity are kept and only the length field becomes null, so a later value that
    // fits can reuse the place.
    Bytes out(ref.begin(), ref.begin() + 12);
    out.insert(out.end(), {0x80, 0, 0, 0});
    return out;
  }
  const size_t p = pointerLength_;
  for (size_t i = 0; i < 8 - p; ++i) {
    // The position field is 8 bytes wide but only the low pointerLength_ bytes are read below;
    // with 5-byte pointers the first 3 must be zero, or the position would be silently cut.
    if (ref[i] != 0) throw std::invalid_argument("data-block reference holds no valid position");
  }
  const uint64_t position = tf::ReadBigEndian(ref.data() + 8 - p, p);
  CheckPointer(position);
  const uint32_t capacity = static_cast<uint32_t>(tf::ReadBigEndian(ref.data() + 8, 4));
  const uint32_t len = static_cast<uint32_t>(data->size());
  if (capacity >= 1 && len <= capacity) {
    // An empty block keeps its place; there is nothing to write.
    if (len > 0) storage_.Table_WriteByOffset(AsOffset(position), *data);
    return MakeReference(position, capacity, len);
  }
  return MakeReference(AppendChecked(*data), len, len);
}

NBytes OTrieWriteCache::ReadDynamicDataBlock(const NBytes& initPtr, ReadFrom from) {
  if (IfDynamicDataPointerIsEmpty(initPtr)) return std::nullopt;
  const Bytes& ref = *initPtr;
  const uint32_t field = static_cast<uint32_t>(tf::ReadBigEndian(ref.data() + 12, 4));
  if (field & tf::NULL_FLAG) return std::nullopt;
  // Null and empty are answered from the length field alone, before the position is looked at.
  if (field == 0) return Bytes{};
  const size_t p = pointerLength_;
  const uint64_t position = tf::ReadBigEndian(ref.data() + 8 - p, p);
  CheckPointer(position);
  return ReadExactly(from, position, field);
}

// ---- commit, rollback, life -----------------------------------------------------

void OTrieWriteCache::MarkRewrittenLines() {
  if (rewritten_.empty()) return;
  // Dropped at once: a snapshot alive at the commit would make it keep overwritten bytes.
  // A storage that holds no commits has no readers sharing lines either.
  if (const StorageSnapshot now = storage_.TakeSnapshot()) {
    // The rewritten lines are filed under the generation after the current one: at generation 7
    // they get 8. This is why the callers run it before the storage commits.
    const uint64_t next = now.Generation() + 1;
    for (uint64_t offset : rewritten_) nodeLines_.Rewritten(offset, next);
  }
  rewritten_.clear();
}

// Runs after the storage has committed or its files were recreated, so that the snapshot taken
// here carries the new generation.
void OTrieWriteCache::PublishLines() {
  if (!nodeLines_.Enabled()) return;
  if (const StorageSnapshot now = storage_.TakeSnapshot()) nodeLines_.Published(now.Generation());
}

// Holds the node write lock throughout, so no reader under the read lock can see the old lines
// gone before the commit is complete. A nested table only writes its root record and leaves the
// storage's commit alone.
void OTrieWriteCache::Commit(ByteSpan rootData) {
  DbReaderWriterLock::WriteGuard g(syncNodes_);
  ForgetOldLines();
  RootNodeWrite(rootData);
  if (isNestedTable_) return;
  MarkRewrittenLines();
  storage_.Commit();
  PublishLines();
}

// First half of a two-step commit. The old root is put in place before the new one is written, so
// RootNodeRead never returns the new one early. The old node lines also stay until
// TransactionalCommitFinished or TransactionalRollBack.
void OTrieWriteCache::TransactionalCommit(ByteSpan rootData, ByteSpan oldRootData) {
  {
    // This scope must end before RootNodeWrite, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> g(rootLock_);
    rootTransaction_ = Bytes(oldRootData.begin(), oldRootData.end());
  }
  RootNodeWrite(rootData);
  if (isNestedTable_) return;
  MarkRewrittenLines();
  storage_.TransactionalCommit();
}

// Second half: the storage finishes first, and then the old lines and the old root are dropped,
// which lets committed readers go over to the new state.
void OTrieWriteCache::TransactionalCommitFinished() {
  DbReaderWriterLock::WriteGuard g(syncNodes_);
  if (!isNestedTable_) {
    storage_.TransactionalCommitIsFinished();
    PublishLines();
  }
  ForgetOldLines();
  std::lock_guard<std::mutex> r(rootLock_);
  rootTransaction_.reset();
}

void OTrieWriteCache::RollBack() {
  DbReaderWriterLock::WriteGuard g(syncNodes_);
  // Cleared so that the next commit doesn't mark lines whose rewriting was undone.
  rewritten_.clear();  // the old lines are back
  if (!isNestedTable_) storage_.Rollback();
  ForgetOldLines();
}

// Undoes the first half of a two-step commit; resetting rootTransaction_ makes RootNodeRead go
// back to the stored record.
void OTrieWriteCache::TransactionalRollBack() {
  DbReaderWriterLock::WriteGuard g(syncNodes_);
  rewritten_.clear();
  if (!isNestedTable_) storage_.TransactionalRollback();
  ForgetOldLines();
  std::lock_guard<std::mutex> r(rootLock_);
  rootTransaction_.reset();
}

void OTrieWriteCache::RecreateDB() {
  DbReaderWriterLock::WriteGuard g(syncNodes_);
  ForgetOldLines();
  // DataEnd takes the larger of two ends, so a value left from the old files would let pointers
  // past the end of the new ones through.
  knownEnd_.store(0);
  rewritten_.clear();
  if (isNestedTable_) return;
  storage_.RecreateFiles();
  // New files never match the lines filed from the old ones; their memory goes now.
  nodeLines_.Clear();
  PublishLines();
}

void OTrieWriteCache::Dispose() {
  DbReaderWriterLock::WriteGuard g(syncNodes_);
  ForgetOldLines();
  // clear() keeps the map's buckets; rehash(0) lets it give them up.
  oldLines_.rehash(0);
  nodeLines_.Clear();
}

}  // namespace quarnel
