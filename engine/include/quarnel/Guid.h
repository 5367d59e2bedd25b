// A 128-bit identifier kept in its standard 16-byte form: the first 32-bit group, then
// the second and third 16-bit groups, each least significant byte first, then the last
// 8 bytes as written (00112233-4455-6677-8899-AABBCCDDEEFF is 33 22 11 00 55 44 77 66
// 88 99 AA BB CC DD EE FF). Ordering follows those stored bytes, not the written text.
// A plain value; any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarnel/Bytes.h"

namespace quarnel {

class Guid {
 public:
  static constexpr size_t Size = 16;

  constexpr Guid() = default;
  // From the standard 16-byte form; throws std::invalid_argument unless exactly 16 bytes.
  explicit Guid(ByteSpan bytes);
  // From the 36-character text 8-4-4-4-12 hexadecimal digits (either case);
  // throws std::invalid_argument for anything else.
  static Guid Parse(std::string_view text);

  Bytes ToByteArray() const { return Bytes(bytes_.begin(), bytes_.end()); }
  const std::array<uint8_t, Size>& Data() const { return bytes_; }
  // Lower-case 8-4-4-4-12 text.
  std::string ToString() const;

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;

 private:
  std::array<uint8_t, Size> bytes_{};
};

}  // namespace quarnel
