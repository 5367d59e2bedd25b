// Records of the deferred indexer's queue "_QuarnelTextIndexer" (the trie "Quarnel.TextIndexer").
//
//   text record    key: batch counter, i64 BE with the top bit inverted (8 bytes)
//   vector record  key: 00 00 followed by the same 8 bytes (10 bytes)
//   value          the batch: per table varint(UTF-8 name length) name varint(id count)
//                  varint(id)... (Plixo STRING_UINTHASHSET, no compression)
// A key 00 xx with xx not zero, or of another length, is of no known kind. Text records sort
// after vector records for counters >= 0, and key order is arrival order.
//
// Values come from a file: the decoder raises std::runtime_error for a cut or over-long
// number, a name or count past the end, a table twice, and ids outside 1 to 2^31 - 1.
// Pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "TextSearch/TextSearchHandler.h"
#include "quarnel/Bytes.h"

namespace quarnel::TextIndexerQueueFormat {

inline constexpr const char* TableFileName = "_QuarnelTextIndexer";
inline constexpr const char* TrieTableName = "Quarnel.TextIndexer";

enum class eRecordKind { Text, Vector, Unknown };

Bytes TextKey(int64_t counter);
Bytes VectorKey(int64_t counter);
eRecordKind KindOf(ByteSpan key);
// The counter of a text or vector key; none for a key of no known kind.
std::optional<int64_t> CounterOf(ByteSpan key);

NBytes EncodeBatch(const TextDocIdsByTable& batch);
TextDocIdsByTable DecodeBatch(ByteSpan value);

// The first counter of a run: past every queued record even when the clock stepped back.
int64_t FirstCounter(int64_t nowTicks, std::optional<int64_t> greatestQueued);

}  // namespace quarnel::TextIndexerQueueFormat
