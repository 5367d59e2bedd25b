// One record of the transactions journal "_QuarnelTranJrnl": the tables of a commit over
// several tables, written once all their first phases are durable and removed once all
// their second phases ran. A durable record is the commit point of that commit.
//
//   key    8 bytes: the commit's number, big-endian, unsigned (no sign-bit inversion)
//   value  the table names as UTF-8 in the journal-list text form (Utils/XmlSerializator.h):
//          "<string>" name "</string>" LF per name, in the order the tables were added
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Utils/Encoding/XmlSerializator.h"
#include "quarnel/Bytes.h"

namespace quarnel {

struct JournalRecord {
  static constexpr size_t KeyLength = 8;

  static Bytes Key(uint64_t tranNumber) {
    Bytes key(KeyLength);
    for (size_t i = 0; i < KeyLength; ++i)
      key[i] = static_cast<uint8_t>(tranNumber >> (8 * (KeyLength - 1 - i)));
    return key;
  }
  // None for a key of another length.
  static std::optional<uint64_t> ParseKey(std::span<const uint8_t> key) {
    if (key.size() != KeyLength) return std::nullopt;
    uint64_t n = 0;
    for (uint8_t b : key) n = (n << 8) | b;
    return n;
  }
  static Bytes Value(const std::vector<std::string>& tableNames) {
    const std::string text = XmlSerializator::SerializeXml(tableNames);
    return Bytes(text.begin(), text.end());
  }
  static std::vector<std::string> ParseValue(std::span<const uint8_t> value) {
    return XmlSerializator::DeserializeXml(
        std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  }
};

}  // namespace quarnel
