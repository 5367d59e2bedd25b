/*
 * Converts a 16-byte identifier between its stored bytes and its 36-character text. Parse and
 * ToString go through the same index table, because the first three text groups are stored with
 * their bytes reversed: text starting 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66.
 * Either letter case is read; lower case is written.
 */
#include "quarnel/Guid.h"

#include <stdexcept>

namespace quarnel {

namespace {

// Position in the stored form of the n-th byte of the written text.
constexpr int kStoredIndex[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Guid::Guid(ByteSpan bytes) {
  if (bytes.size() != Size) throw std::invalid_argument("Guid: the byte form must be 16 bytes");
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

Guid Guid::Parse(std::string_view text) {
  if (text.size() != 36) throw std::invalid_argument("Guid: not a 36-character identifier");
  Guid g;
  int n = 0;
  for (size_t i = 0; i < text.size();) {
    if (IsHyphenPosition(i)) {
      if (text[i] != '-') throw std::invalid_argument("Guid: hyphen expected");
      ++i;
      continue;
    }
    int hi = HexValue(text[i]);
    // Reading one character ahead stays in bounds: the length is fixed at 36 and the groups have
    // even lengths, so the last pair starts at 34.
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0 || IsHyphenPosition(i + 1)) {
      throw std::invalid_argument("Guid: hexadecimal digit expected");
    }
    g.bytes_[kStoredIndex[n++]] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return g;
}

std::string Guid::ToString() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int n = 0; n < 16; ++n) {
    // These are byte counts, not text positions: 4, 6, 8 and 10 bytes precede the four hyphens.
    if (n == 4 || n == 6 || n == 8 || n == 10) out.push_back('-');
    uint8_t b = bytes_[kStoredIndex[n]];
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace quarnel
