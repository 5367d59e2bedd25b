/*
 * Translates ids, node keys, node records and name index entries to and from their stored bytes.
 * Ids pass through LongKey and ReadLong, and the 16-byte node key is two of them joined, which the
 * name index then stores in lists. The decoders check lengths before they touch the bytes, so a
 * damaged record raises instead of being read past its end.
 */
#include "DataStructures/DataTreeFormat.h"

#include <algorithm>
#include <stdexcept>

#include "TextSearch/TextWords.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel::DataTreeFormat {

// The inverted top bit makes plain byte order match signed order: -1 starts with 7F and sorts
// before 0, which starts with 80.
Bytes LongKey(int64_t v) { return BytesProcessing::To_8_bytes_array_BigEndian(v); }

int64_t ReadLong(ByteSpan b) {
  if (b.size() != 8) throw std::runtime_error("Data tree: a stored id is not 8 bytes long");
  return BytesProcessing::To_Int64_BigEndian(b);
}

NodeKey MakeNodeKey(int64_t parentId, int64_t nodeId) {
  NodeKey key{};
  const Bytes p = LongKey(parentId);
  const Bytes n = LongKey(nodeId);
  std::copy(p.begin(), p.end(), key.begin());
  std::copy(n.begin(), n.end(), key.begin() + 8);
  return key;
}

int64_t ParentIdOf(const NodeKey& key) { return ReadLong(ByteSpan(key).first(8)); }
int64_t NodeIdOf(const NodeKey& key) { return ReadLong(ByteSpan(key).subspan(8)); }

NodeKey ParseNodeKey(ByteSpan key) {
  if (key.size() != NodeKeySize)
    throw std::runtime_error("Data tree: a node key is not 16 bytes long");
  NodeKey out{};
  std::copy(key.begin(), key.end(), out.begin());
  return out;
}

Bytes EncodeNodeValue(const std::string& name, const std::optional<ContentRefBytes>& contentRef) {
  // A size of 256 would wrap to 0 in the length byte. The name "ab" gives 18 + 2 = 20 bytes.
  if (name.size() > MaxNameBytes)
    throw std::logic_error("Data tree: a node name above 255 bytes reached the encoder");
  Bytes v(NodeHeaderSize + name.size(), 0);
  v[0] = NodeVersion;
  if (contentRef) std::copy(contentRef->begin(), contentRef->end(), v.begin() + 1);
  v[NodeHeaderSize - 1] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), v.begin() + NodeHeaderSize);
  return v;
}

NodeValue DecodeNodeValue(ByteSpan value) {
  NodeValue out;
  if (value.empty() || value[0] != NodeVersion) return out;
  // The first test must come first, as the second reads byte 17. With a length byte of 3, 20 bytes
  // are refused because 21 are needed.
  if (value.size() < NodeHeaderSize || value.size() < NodeHeaderSize + value[NodeHeaderSize - 1])
    throw std::runtime_error("Data tree: a node record is shorter than its name");
  const ByteSpan ref = value.subspan(1, ContentRefSize);
  if (std::any_of(ref.begin(), ref.begin() + 8, [](uint8_t b) { return b != 0; })) {
    out.contentRef.emplace();
    std::copy(ref.begin(), ref.end(), out.contentRef->begin());
  }
  const auto* name = reinterpret_cast<const char*>(value.data() + NodeHeaderSize);
  out.name.assign(name, value[NodeHeaderSize - 1]);
  return out;
}

// 48 bytes give three keys, 40 raise, and an empty value gives an empty list.
std::vector<NodeKey> SplitNameEntry(ByteSpan value) {
  if (value.size() % NodeKeySize != 0)
    throw std::runtime_error("Data tree: a name index entry is not a list of 16-byte keys");
  std::vector<NodeKey> keys;
  keys.reserve(value.size() / NodeKeySize);
  for (size_t at = 0; at < value.size(); at += NodeKeySize)
    keys.push_back(ParseNodeKey(value.subspan(at, NodeKeySize)));
  return keys;
}

Bytes JoinNameEntry(const std::vector<NodeKey>& keys) {
  Bytes out;
  out.reserve(keys.size() * NodeKeySize);
  for (const auto& k : keys) out.insert(out.end(), k.begin(), k.end());
  return out;
}

// Stored names and searched prefixes must both pass through here, or their bytes would not match.
Bytes NameIndexKey(std::string_view name) {
  const std::string lower = TextWords::LowerCase(name);
  return Bytes(lower.begin(), lower.end());
}

}  // namespace quarnel::DataTreeFormat
