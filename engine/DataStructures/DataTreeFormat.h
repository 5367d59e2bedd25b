// The records of a data tree inside its user table, shared by the tree's writes and reads.
//
// Keys of the user table (one byte each); the two tables live in slot 0 of their value:
//   01   the last node id issued: a long, 8 bytes big-endian, top bit inverted; absent = 0
//   02   nested node table: node key -> node value
//   03   nested name index: lower-cased name (UTF-8) -> node keys
//
// Node key (16 bytes): parent id, then node id, each a long in the form above, so a
// parent's children lie together in ascending node id.
// Node value:
//   [0]       format version, 1
//   [1..16]   content reference (a data block of the node table); zeros: no content
//   [17]      L, the name's length in bytes
//   [18..]    L bytes: the name in UTF-8
// A value of another version reads as a node without name and content. The reference
// counts as present when any of its first 8 bytes (the block position) is not zero.
// Name index value: the node keys of every node of that name, 16 bytes each, in the order
// they were indexed; never empty (the key goes with its last node).
//
// Decoders take bytes read from a file: lengths are checked and damage raises
// std::runtime_error. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/Bytes.h"

namespace quarnel::DataTreeFormat {

inline constexpr uint8_t KeyLastId = 1;
inline constexpr uint8_t KeyNodeTable = 2;
inline constexpr uint8_t KeyNameIndex = 3;

inline constexpr uint8_t NodeVersion = 1;
inline constexpr size_t NodeKeySize = 16;
inline constexpr size_t ContentRefSize = 16;
inline constexpr size_t NodeHeaderSize = 1 + ContentRefSize + 1;
// What the one-byte length holds.
inline constexpr size_t MaxNameBytes = 255;

using NodeKey = std::array<uint8_t, NodeKeySize>;
using ContentRefBytes = std::array<uint8_t, ContentRefSize>;

Bytes LongKey(int64_t v);
int64_t ReadLong(ByteSpan b);

NodeKey MakeNodeKey(int64_t parentId, int64_t nodeId);
int64_t ParentIdOf(const NodeKey& key);
int64_t NodeIdOf(const NodeKey& key);
// The 16 bytes of a node-table key; damage raises.
NodeKey ParseNodeKey(ByteSpan key);

struct NodeValue {
  std::string name;
  std::optional<ContentRefBytes> contentRef;
};
Bytes EncodeNodeValue(const std::string& name, const std::optional<ContentRefBytes>& contentRef);
NodeValue DecodeNodeValue(ByteSpan value);

// The node keys of a name index value, in their order; damage raises.
std::vector<NodeKey> SplitNameEntry(ByteSpan value);
Bytes JoinNameEntry(const std::vector<NodeKey>& keys);

// The name index key of a name (or of a name prefix): the one lower-casing of the text index.
Bytes NameIndexKey(std::string_view name);

}  // namespace quarnel::DataTreeFormat
