// The records of a text-indexed table: its keys, the nested tables' keys and values, the
// word lists and the block values with their word bitmaps. Shared by the registration,
// the indexing and the queries.
//
// Keys of the text-indexed table (typed key encoding: a byte key is that byte, an int key
// 4 bytes big-endian with the top bit inverted); each nested table is slot 0 of its value:
//   01           nested e2i: external id bytes -> internal id (int form, 4 bytes)
//   02           nested i2e: internal id (int form) -> external id bytes
//   03           nested srch: [id (int form)][form] -> word list; form 0 indexed, 1 pending
//   04           time of the last indexing run: ticks, 8 bytes big-endian, top bit inverted
//   0A           nested blocks: block number (u32 BE) -> block value
//   14           nested words: word (UTF-8) -> [block u32 BE][slot u32 BE]
//   80 00 00 0B  current block number, u32 BE
//   80 00 00 0C  slots used in the current block, u32 BE
//
// Word list: gzip of the UTF-8 text in which every word is followed by one blank.
// Block value: [L: i32 BE, top bit inverted][L bytes: gzip of the slot dictionary][zeros];
//   dictionary entries: varint(slot) varint(length) bitmap-in-stored-form.
// Bitmap, stored form: [01 protocol][00 plain | 01 gzip][bitmap]; document d is bit (d % 8)
//   of byte (d / 8), least significant bit first.
//
// Every decoder here takes bytes read from a file: lengths are checked against the bytes
// at hand, inflation is bounded, and damage raises std::runtime_error. Pure functions.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Utils/Plixo/Dictionaries.h"
#include "quarnel/Bytes.h"

namespace quarnel::TextIndexFormat {

inline constexpr uint8_t KeyE2I = 1;
inline constexpr uint8_t KeyI2E = 2;
inline constexpr uint8_t KeySrch = 3;
inline constexpr uint8_t KeyLastIndexing = 4;
inline constexpr uint8_t KeyBlocks = 10;
inline constexpr uint8_t KeyWords = 20;
inline constexpr int32_t KeyCurrentBlock = 11;
inline constexpr int32_t KeyNumberInBlock = 12;
inline constexpr uint32_t NestedTableIndex = 0;

inline constexpr uint8_t SrchIndexed = 0;
inline constexpr uint8_t SrchPending = 1;

// Internal ids are positive signed 32-bit numbers.
inline constexpr int64_t MaxDocumentId = 0x7FFFFFFF;
// A bitmap never needs more bytes than the highest id requires.
inline constexpr size_t MaxBitmapBytes = static_cast<size_t>(MaxDocumentId / 8 + 1);

inline constexpr uint8_t BitmapProtocol = 1;
inline constexpr uint8_t BitmapPlain = 0;
inline constexpr uint8_t BitmapGzip = 1;

// A byte key of the text-indexed table.
Bytes ByteKey(uint8_t key);
// An int key of the text-indexed table (4 bytes, top bit inverted).
Bytes IntKey(int32_t key);

// The 4-byte form of an internal id.
Bytes DocumentIdBytes(int32_t id);
// An internal id read from its 4-byte form; raises unless it is 4 bytes of an id >= 1.
int32_t ParseDocumentId(ByteSpan bytes);

// The srch key [id][form].
Bytes SrchKey(int32_t id, uint8_t form);

// The words value of a slot, and its reading (8 bytes, else raises).
struct WordSlot {
  uint32_t block = 0;
  uint32_t slot = 0;
  friend bool operator==(const WordSlot&, const WordSlot&) = default;
};
Bytes WordSlotBytes(WordSlot s);
WordSlot ParseWordSlot(ByteSpan bytes);

// An unsigned 32-bit counter value (keys 11 and 12, block numbers): 4 bytes, else raises.
Bytes U32Bytes(uint32_t v);
uint32_t ParseU32(ByteSpan bytes);

// The 8-byte form of a tick count (key 4).
Bytes TicksBytes(int64_t ticks);

// ---- word lists ------------------------------------------------------------------------
using WordSet = std::set<std::string>;
// gzip of the words, each followed by a blank (the gzip form of "" for an empty set).
Bytes EncodeWordList(const WordSet& words);
// The set of the list's words; an absent or empty value is the empty set.
WordSet DecodeWordList(const NBytes& value);
// The decompressed text itself ("" for none).
std::string WordListText(const NBytes& value);

// ---- bitmaps ---------------------------------------------------------------------------
// The plain bitmap of a stored form (an absent or empty value gives an empty bitmap).
// Raises for a one-byte value, an unknown compression flag, a damaged gzip stream and a
// bitmap longer than MaxBitmapBytes.
Bytes DecodeStoredBitmap(ByteSpan stored);
// [01][00][bitmap]; none for an empty bitmap.
NBytes EncodeStoredBitmap(ByteSpan bitmap);

// ---- block values ----------------------------------------------------------------------
// slot -> bitmap in stored form, in the order read, new slots after (the encoder's order).
using BlockDictionary = Plixo::DictUintByteArray;
// The dictionary of a stored block value: empty for an absent value or L < 1. Raises when
// L runs past the value, when the gzip stream or an entry is damaged, or a slot repeats.
BlockDictionary DecodeBlockValue(const NBytes& value);
// The stored value of a non-empty dictionary under the size rule: P is the length of the
// value it replaces (0 for none), minimalReserve the configured minimal size.
Bytes EncodeBlockValue(const BlockDictionary& dictionary, size_t previousLength,
                       size_t minimalReserve);
// The size rule alone, for an encoded dictionary of `l` bytes.
size_t BlockValueSize(size_t l, size_t previousLength, size_t minimalReserve);

}  // namespace quarnel::TextIndexFormat

namespace quarnel::TextIndexFormat {

// Reads the base-128 varint at `pos` and moves past it; raises (with `what` in the text)
// when the bytes end inside it or it does not fit 32 bits.
uint32_t ReadVarint32(ByteSpan bytes, size_t& pos, const char* what);

}  // namespace quarnel::TextIndexFormat
