/*
 * Holds a decimal as a whole mantissa of at most 96 bits, a power-of-ten scale of 0 to 28 and a
 * sign, and converts it from and to text. Trailing zeros are kept, so 1.0 and 1.00 are stored
 * differently yet compare equal. Zero may carry a sign, which printing and comparing ignore.
 */
#include "quarnel/Decimal.h"

#include <algorithm>
#include <stdexcept>

namespace quarnel {

namespace {

using uint128 = Decimal::uint128;

constexpr uint128 Pow10(int n) {
  uint128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Compares two magnitudes M1 / 10^s1 and M2 / 10^s2 exactly.
std::strong_ordering CompareMagnitudes(uint128 m1, int s1, uint128 m2, int s2) {
  // Scale the one with the smaller scale up; if that overflows 128 bits it exceeds
  // the other mantissa, which has at most 96 bits.
  bool swapped = s1 > s2;
  if (swapped) {
    std::swap(m1, m2);
    std::swap(s1, s2);
  }
  uint128 factor = Pow10(s2 - s1);
  std::strong_ordering r = std::strong_ordering::greater;
  // Dividing first tests for overflow without causing it. For 1.5 against 1.25, 15 is scaled by 10
  // and 150 is compared with 125.
  if (m1 <= ~uint128(0) / factor) r = m1 * factor <=> m2;
  if (!swapped) return r;
  // The operands were exchanged above, so the answer is turned round to fit the caller's order.
  return r == std::strong_ordering::less      ? std::strong_ordering::greater
         : r == std::strong_ordering::greater ? std::strong_ordering::less
                                              : r;
}

}  // namespace

// Three 32-bit parts cannot exceed 96 bits, so only the scale needs a check, unlike in FromParts.
Decimal::Decimal(uint32_t lo, uint32_t mid, uint32_t hi, bool isNegative, uint8_t scale)
    : mantissa_(uint128(hi) << 64 | uint128(mid) << 32 | lo), scale_(scale), negative_(isNegative) {
  if (scale > MaxScale) throw std::out_of_range("Decimal: scale above 28");
}

Decimal Decimal::FromParts(uint128 mantissa, uint8_t scale, bool isNegative) {
  if (mantissa > MaxMantissa) throw std::out_of_range("Decimal: mantissa above 96 bits");
  if (scale > MaxScale) throw std::out_of_range("Decimal: scale above 28");
  Decimal d;
  d.mantissa_ = mantissa;
  d.scale_ = scale;
  d.negative_ = isNegative;
  return d;
}

// Collects all digits into one mantissa and counts those after the point: "-12.50" becomes 1250,
// scale 2, negative. ".5" and "5." are accepted; exponents, spaces and a second point are not.
Decimal Decimal::Parse(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint128 m = 0;
  int scale = 0;
  int digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') throw std::invalid_argument("Decimal: not a number");
    m = m * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the next multiplication by 10 far below 128 bits.
    if (m > MaxMantissa) throw std::out_of_range("Decimal: too many digits");
    ++digits;
    if (point) ++scale;
  }
  if (digits == 0) throw std::invalid_argument("Decimal: not a number");
  if (scale > MaxScale) throw std::out_of_range("Decimal: scale above 28");
  return FromParts(m, static_cast<uint8_t>(scale), negative);
}

std::string Decimal::ToString() const {
  std::string digits;
  uint128 m = mantissa_;
  // Digits come out lowest first, and the loop runs once even for zero. Mantissa 5 with scale 2
  // gives "5", is padded to "500", reversed to "005" and printed as "0.05".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  while (digits.size() <= scale_) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  if (scale_ > 0) digits.insert(digits.end() - scale_, '.');
  if (negative_ && mantissa_ != 0) digits.insert(digits.begin(), '-');
  return digits;
}

std::weak_ordering Decimal::Compare(const Decimal& a, const Decimal& b) {
  bool aNeg = a.negative_ && a.mantissa_ != 0;
  bool bNeg = b.negative_ && b.mantissa_ != 0;
  if (aNeg != bNeg) return aNeg ? std::weak_ordering::less : std::weak_ordering::greater;
  auto r = CompareMagnitudes(a.mantissa_, a.scale_, b.mantissa_, b.scale_);
  // Of two negative values the one with the larger magnitude is the smaller: -2 sorts before -1.
  if (aNeg) r = 0 <=> r;
  return r;
}

}  // namespace quarnel
