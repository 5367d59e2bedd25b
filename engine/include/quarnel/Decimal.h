// A decimal number: a sign, a 96-bit unsigned mantissa M and a scale s from 0 to 28;
// its value is M / 10^s, negated when the sign is set. The representation is kept as
// given (1.00 has M = 100 and s = 2; -0 keeps its sign); == and <=> compare values.
// A plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

class Decimal {
 public:
  __extension__ typedef unsigned __int128 uint128;

  static constexpr uint8_t MaxScale = 28;
  static constexpr uint128 MaxMantissa = (uint128(1) << 96) - 1;

  constexpr Decimal() = default;
  // Whole numbers.
  constexpr Decimal(int64_t value)  // NOLINT: implicit like the built-in numbers
      : mantissa_(value < 0 ? uint128(0) - uint128(value) : uint128(value)), negative_(value < 0) {}
  // lo, mid, hi: bits 0-31, 32-63 and 64-95 of the mantissa.
  // Throws std::out_of_range when scale > 28.
  Decimal(uint32_t lo, uint32_t mid, uint32_t hi, bool isNegative, uint8_t scale);
  // Throws std::out_of_range when the mantissa needs more than 96 bits or scale > 28.
  static Decimal FromParts(uint128 mantissa, uint8_t scale, bool isNegative);
  // Invariant text: optional sign, digits, optional '.' and digits ("-1.50").
  // Throws std::invalid_argument for other text, std::out_of_range when it does not fit.
  static Decimal Parse(std::string_view text);

  constexpr uint128 Mantissa() const { return mantissa_; }
  constexpr uint8_t Scale() const { return scale_; }
  constexpr bool IsNegative() const { return negative_; }

  // Invariant text with every digit of the scale ("-1.50", "0.05", "0").
  std::string ToString() const;

  friend bool operator==(const Decimal& a, const Decimal& b) {
    return Compare(a, b) == std::weak_ordering::equivalent;
  }
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
    return Compare(a, b);
  }

 private:
  static std::weak_ordering Compare(const Decimal& a, const Decimal& b);

  uint128 mantissa_ = 0;
  uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace quarnel
