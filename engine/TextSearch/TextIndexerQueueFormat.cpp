/*
 * Builds and reads the keys and values of the deferred indexer's queue. A key carries the batch
 * counter and, by its length and first bytes, the record's kind; CounterOf relies on KindOf to
 * know where the counter starts. DecodeBatch reads what EncodeBatch writes and raises on damage
 * instead of returning part of a batch.
 */
#include "TextSearch/TextIndexerQueueFormat.h"

#include <algorithm>
#include <stdexcept>

#include "TextSearch/TextIndexFormat.h"
#include "Utils/Plixo/Dictionaries.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel::TextIndexerQueueFormat {

Bytes TextKey(int64_t counter) { return BytesProcessing::To_8_bytes_array_BigEndian(counter); }

Bytes VectorKey(int64_t counter) {
  Bytes key{0, 0};
  const Bytes c = TextKey(counter);
  key.insert(key.end(), c.begin(), c.end());
  return key;
}

eRecordKind KindOf(ByteSpan key) {
  // A counter >= 0 has a first byte of at least 80 through the inverted top bit, so it cannot be
  // mistaken for the 00 00 prefix of a vector key.
  if (key.size() == 8 && key[0] != 0) return eRecordKind::Text;
  if (key.size() == 10 && key[0] == 0 && key[1] == 0) return eRecordKind::Vector;
  return eRecordKind::Unknown;
}

std::optional<int64_t> CounterOf(ByteSpan key) {
  switch (KindOf(key)) {
    case eRecordKind::Text:
      return BytesProcessing::To_Int64_BigEndian(key);
    case eRecordKind::Vector:
      return BytesProcessing::To_Int64_BigEndian(key.subspan(2));
    case eRecordKind::Unknown:
      break;
  }
  return std::nullopt;
}

NBytes EncodeBatch(const TextDocIdsByTable& batch) {
  Plixo::DictStringUintHashSet d;
  for (const auto& [table, ids] : batch) {
    // Creates the entry even when `ids` is empty, so such a table still stands in the record.
    Plixo::UintHashSet& set = d[table];
    for (uint32_t id : ids) set.insert(id);
  }
  return Plixo::Encode_DICT_PROTO_STRING_UINTHASHSET(
      d, Compression::eCompressionMethod::NoCompression);
}

TextDocIdsByTable DecodeBatch(ByteSpan v) {
  auto damaged = [](const char* what) -> void {
    throw std::runtime_error(std::string("Quarnel.TextDeferredIndexer: damaged queue record (") +
                             what + ")");
  };
  TextDocIdsByTable out;
  size_t pos = 0;
  while (pos < v.size()) {
    const uint32_t nameLength = TextIndexFormat::ReadVarint32(v, pos, "queue record");
    if (nameLength > v.size() - pos) damaged("name past the end");
    std::string name(v.begin() + static_cast<std::ptrdiff_t>(pos),
                     v.begin() + static_cast<std::ptrdiff_t>(pos + nameLength));
    pos += nameLength;
    const uint32_t count = TextIndexFormat::ReadVarint32(v, pos, "queue record");
    // Each id takes at least one byte, so a larger count must be damage. Example: 02 61 62 02 05
    // AC 02 is table "ab" with count 2 and ids 5 and 300.
    if (count > v.size() - pos) damaged("count past the end");
    auto [at, added] = out.try_emplace(std::move(name));
    if (!added) damaged("table twice");
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = TextIndexFormat::ReadVarint32(v, pos, "queue record");
      if (id < 1 || id > TextIndexFormat::MaxDocumentId) damaged("document id out of range");
      at->second.insert(id);
    }
  }
  return out;
}

// The larger value wins: a clock at 100 with 250 queued gives 250, and an empty queue gives the
// clock's value.
int64_t FirstCounter(int64_t nowTicks, std::optional<int64_t> greatestQueued) {
  return greatestQueued ? std::max(nowTicks, *greatestQueued) : nowTicks;
}

}  // namespace quarnel::TextIndexerQueueFormat
