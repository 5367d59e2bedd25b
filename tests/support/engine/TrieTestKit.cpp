/*
 * Converts between text, hex and bytes for trie tests and builds tries over the in-memory vector
 * storage. A new or reopened trie owns its storage, while the returned struct also keeps a raw
 * pointer so a test can reach the storage directly. That pointer is valid only as long as the trie
 * lives.
 */
#include "support/engine/TrieTestKit.h"

#include <cctype>
#include <stdexcept>

namespace quarnel::test {

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Hex(std::string_view hex) {
  Bytes out;
  // A pending high digit, or -1 when the next digit starts a new byte: "1F" stores 1, then pushes
  // 1 * 16 + 15 = 31.
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c))
                      ? c - '0'
                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    // Catches other characters on both sides: 'G' gives 16 and ':' gives -29.
    if (v < 0 || v > 15) throw std::invalid_argument("not hex");
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex");
  return out;
}

std::string ToHex(ByteSpan bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += d[bytes[i] >> 4];
    s += d[bytes[i] & 15];
  }
  return s;
}

uint64_t BigEndian(ByteSpan bytes) {
  uint64_t v = 0;
  // Beyond eight bytes the leading ones are shifted out.
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

TrieView ViewOf(bool committed) { return committed ? TrieView::Committed() : TrieView::Writer(); }

TrieView ViewOf(std::shared_ptr<ITrieRootNode> readRoot) {
  return TrieView::At(std::move(readRoot));
}

VectorTrie NewVectorTrie(uint16_t pointerLength) {
  auto storage = std::make_unique<VectorStorage>(pointerLength);
  VectorTrie t;
  // The raw pointer has to be taken before the move below empties the unique_ptr.
  t.storage = storage.get();
  t.trie = std::make_shared<OTrie>(std::move(storage));
  t.trie->TableName("t");
  return t;
}

VectorTrie ReopenVectorTrie(std::shared_ptr<VectorStorage::Files> files, uint16_t pointerLength) {
  auto storage = std::make_unique<VectorStorage>(std::move(files), pointerLength);
  VectorTrie t;
  t.storage = storage.get();
  t.trie = std::make_shared<OTrie>(std::move(storage));
  t.trie->TableName("t");
  return t;
}

// Asks for the largest int32 quantity and lets the read cut it at the written end; false selects
// the writer's view.
Bytes FileBytes(VectorStorage& storage) { return storage.Table_Read(false, 0, 0x7FFFFFFF); }

}  // namespace quarnel::test
