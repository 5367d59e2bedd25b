// The float (4 bytes), double (9 bytes) and decimal (15 bytes) forms.
//
// These forms are lossy and are the stored format as it is: floats keep 7 and doubles
// 15 significant decimal digits, and zero takes the decimal exponent 0, so it sorts
// between 0.5 and 1.5 (a decimal zero likewise sorts after small positive decimals).
// Do not "fix" either: stored keys depend on these bytes.
//
// Rounding to 7 or 15 digits is half away from zero on the exact binary value, done
// here with exact integer arithmetic: printf rounds half to even and would change bytes.
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "quarnel/BytesProcessing.h"

namespace quarnel {

namespace {

__extension__ typedef unsigned __int128 uint128;

constexpr uint64_t Pow10U64(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

constexpr uint128 Pow10U128(int n) {
  uint128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// An unsigned integer of fixed capacity (little-endian 32-bit limbs), just enough for
// m * 2^a * 5^b with the exponents a double can need (below 2^900).
class BigNum {
 public:
  explicit BigNum(uint64_t v) {
    limbs_[0] = static_cast<uint32_t>(v);
    limbs_[1] = static_cast<uint32_t>(v >> 32);
    used_ = limbs_[1] ? 2 : limbs_[0] ? 1 : 0;
  }

  void MulSmall(uint32_t m) {
    uint64_t carry = 0;
    for (int i = 0; i < used_; ++i) {
      uint64_t t = uint64_t(limbs_[i]) * m + carry;
      limbs_[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) Push(static_cast<uint32_t>(carry));
  }

  void MulPow5(int e) {
    static constexpr uint32_t kPow5[] = {1,       5,        25,        125,       625,
                                         3125,    15625,    78125,     390625,    1953125,
                                         9765625, 48828125, 244140625, 1220703125};
    for (; e >= 13; e -= 13) MulSmall(kPow5[13]);
    if (e > 0) MulSmall(kPow5[e]);
  }

  void ShiftLeft(int bits) {
    int words = bits / 32;
    int rest = bits % 32;
    if (used_ == 0) return;
    if (used_ + words + 1 > kLimbs) throw std::logic_error("BigNum capacity");
    for (int i = used_ - 1; i >= 0; --i) limbs_[i + words] = limbs_[i];
    for (int i = 0; i < words; ++i) limbs_[i] = 0;
    used_ += words;
    if (rest) {
      uint32_t carry = 0;
      for (int i = words; i < used_; ++i) {
        uint32_t next = limbs_[i] >> (32 - rest);
        limbs_[i] = limbs_[i] << rest | carry;
        carry = next;
      }
      if (carry) Push(carry);
    }
  }

  void ShiftRightOne() {
    for (int i = 0; i < used_; ++i) {
      limbs_[i] = limbs_[i] >> 1 | (i + 1 < used_ ? limbs_[i + 1] << 31 : 0);
    }
    Trim();
  }

  void Add(const BigNum& o) {
    uint64_t carry = 0;
    int n = std::max(used_, o.used_);
    for (int i = 0; i < n; ++i) {
      uint64_t t = uint64_t(Limb(i)) + o.Limb(i) + carry;
      limbs_[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    used_ = n;
    if (carry) Push(static_cast<uint32_t>(carry));
  }

  // Requires *this >= o.
  void Sub(const BigNum& o) {
    int64_t borrow = 0;
    for (int i = 0; i < used_; ++i) {
      int64_t t = int64_t(limbs_[i]) - o.Limb(i) - borrow;
      borrow = t < 0;
      limbs_[i] = static_cast<uint32_t>(t + (borrow << 32));
    }
    Trim();
  }

  friend int Compare(const BigNum& a, const BigNum& b) {
    if (a.used_ != b.used_) return a.used_ < b.used_ ? -1 : 1;
    for (int i = a.used_ - 1; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  static constexpr int kLimbs = 40;

  uint32_t Limb(int i) const { return i < used_ ? limbs_[i] : 0; }
  void Push(uint32_t v) {
    if (used_ >= kLimbs) throw std::logic_error("BigNum capacity");
    limbs_[used_++] = v;
  }
  void Trim() {
    while (used_ > 0 && limbs_[used_ - 1] == 0) --used_;
  }

  std::array<uint32_t, kLimbs> limbs_{};
  int used_ = 0;
};

// floor(num / den) for a quotient below 2^60, or UINT64_MAX when it is not below.
uint64_t BigQuotient(BigNum num, BigNum den) {
  constexpr int kBits = 60;
  den.ShiftLeft(kBits);
  if (Compare(num, den) >= 0) return UINT64_MAX;
  uint64_t q = 0;
  for (int i = kBits - 1; i >= 0; --i) {
    den.ShiftRightOne();
    if (Compare(num, den) >= 0) {
      num.Sub(den);
      q |= uint64_t(1) << i;
    }
  }
  return q;
}

// m * 2^e * 10^s rounded to an integer, half away from zero; UINT64_MAX when at least 2^60.
uint64_t ScaleAndRound(uint64_t m, int e, int s) {
  int p2 = e + s;
  int numPow5 = s > 0 ? s : 0;
  int denPow5 = s < 0 ? -s : 0;
  int numPow2 = p2 > 0 ? p2 : 0;
  int denPow2 = p2 < 0 ? -p2 : 0;
  // Fast path: everything fits in 128 bits (5^k < 2^(2.33k)).
  int numBits = 64 + numPow5 * 7 / 3 + 1 + numPow2;
  int denBits = denPow5 * 7 / 3 + 1 + denPow2;
  if (numBits <= 124 && denBits <= 124) {
    uint128 num = uint128(m) << numPow2;
    for (int i = 0; i < numPow5; ++i) num *= 5;
    uint128 den = uint128(1) << denPow2;
    for (int i = 0; i < denPow5; ++i) den *= 5;
    uint128 q = (2 * num + den) / (2 * den);
    return q >> 60 ? UINT64_MAX : static_cast<uint64_t>(q);
  }
  BigNum num(m);
  num.MulPow5(numPow5);
  num.ShiftLeft(numPow2 + 1);
  BigNum den(1);
  den.MulPow5(denPow5);
  den.ShiftLeft(denPow2);
  num.Add(den);  // 2 * num + den
  den.ShiftLeft(1);
  return BigQuotient(num, den);
}

struct Scientific {
  uint64_t mantissa;  // exactly `digits` digits, 0 for zero
  int exponent;
};

// |x| in scientific notation with `digits` significant digits, rounded half away from zero.
Scientific ToScientific(double x, int digits) {
  double ax = std::fabs(x);
  if (ax == 0) return {0, 0};
  int binExp = 0;
  double frac = std::frexp(ax, &binExp);
  auto m = static_cast<uint64_t>(std::ldexp(frac, 53));
  int e = binExp - 53;
  int exp10 = static_cast<int>(std::floor(std::log10(ax)));
  const uint64_t low = Pow10U64(digits - 1);
  const uint64_t high = Pow10U64(digits);
  // log10 may be one off near powers of ten; the exact test below settles it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    uint64_t mant = ScaleAndRound(m, e, digits - 1 - exp10);
    if (mant >= high) {
      ++exp10;
    } else if (mant < low) {
      --exp10;
    } else {
      return {mant, exp10};
    }
  }
  throw std::logic_error("BytesProcessing: decimal exponent search did not settle");
}

void RequireFinite(double x) {
  if (!std::isfinite(x)) {
    throw std::invalid_argument("BytesProcessing: NaN and infinities have no stored form");
  }
}

// The decoders' text: "-" when negative, first digit, ".", the other digits, "E", "+"
// when the exponent is not negative, the exponent.
std::string DecimalText(bool negative, uint64_t mantissa, int exponent) {
  std::string digits = std::to_string(mantissa);
  std::string text = negative ? "-" : "";
  text += digits[0];
  text += '.';
  text.append(digits, 1);
  text += 'E';
  if (exponent >= 0) text += '+';
  text += std::to_string(exponent);
  return text;
}

// Parses the decoders' text; a magnitude beyond the largest finite value gives that
// value (never infinity), one below the smallest gives zero.
template <class F>
F ParseDecimalText(bool negative, uint64_t mantissa, int exponent, F largest) {
  std::string text = DecimalText(negative, mantissa, exponent);
  F v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    v = exponent > 0 ? largest : F(0);
    if (negative) v = -v;
  } else if (r.ec != std::errc()) {
    v = 0;
  }
  return v;
}

const uint8_t* RequireWidth(NByteSpan value, size_t width, const char* decoder) {
  if (value.IsNull()) {
    throw std::invalid_argument(std::string("BytesProcessing.") + decoder + ": array is null");
  }
  if (value.size() < width) {
    throw std::out_of_range(std::string("BytesProcessing.") + decoder + ": needs " +
                            std::to_string(width) + " bytes, got " + std::to_string(value.size()));
  }
  return value.Span().data();
}

bool IsPresent(NByteSpan value, size_t width) {
  return !value.IsNull() && value.size() == width && value[0] != 0;
}

constexpr uint64_t kLow56 = (uint64_t(1) << 56) - 1;
constexpr uint128 kLow96 = (uint128(1) << 96) - 1;

void EncodeFloatInto(uint8_t* out, float value) {
  RequireFinite(value);
  Scientific sc = ToScientific(value, BytesProcessing::SDIG_FLOAT);
  auto m = static_cast<uint32_t>(sc.mantissa);
  if (value >= 0) {
    out[0] = static_cast<uint8_t>((sc.exponent + 128 + BytesProcessing::ENEG_FLOAT) & 0xFF);
  } else {
    out[0] = static_cast<uint8_t>(BytesProcessing::EPOS_FLOAT - sc.exponent);
    m = ~m & 0xFFFFFF;
  }
  out[1] = static_cast<uint8_t>(m >> 16);
  out[2] = static_cast<uint8_t>(m >> 8);
  out[3] = static_cast<uint8_t>(m);
}

float DecodeFloatFrom(const uint8_t* in) {
  bool nonNegative = in[0] & 0x80;
  int e = nonNegative ? (in[0] & 0x7F) - BytesProcessing::ENEG_FLOAT
                      : BytesProcessing::EPOS_FLOAT - (in[0] & 0x7F);
  uint32_t m = uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
  if (!nonNegative) m = ~m & 0xFFFFFF;
  return ParseDecimalText<float>(!nonNegative, m, e, FLT_MAX);
}

void EncodeDoubleInto(uint8_t* out, double value) {
  RequireFinite(value);
  Scientific sc = ToScientific(value, 15);
  uint64_t m = sc.mantissa * 10;  // 15 digits and one more 0
  int field;
  if (value >= 0) {
    field = sc.exponent + 32768 + BytesProcessing::ENEG_DOUBLE;
  } else {
    field = BytesProcessing::EPOS_DOUBLE - sc.exponent;
    m = ~m & kLow56;
  }
  out[0] = static_cast<uint8_t>(field >> 8);
  out[1] = static_cast<uint8_t>(field);
  for (int i = 8; i >= 2; --i, m >>= 8) out[i] = static_cast<uint8_t>(m);
}

double DecodeDoubleFrom(const uint8_t* in) {
  bool nonNegative = in[0] & 0x80;
  int f = (in[0] & 0x7F) << 8 | in[1];
  int e = nonNegative ? f - BytesProcessing::ENEG_DOUBLE : BytesProcessing::EPOS_DOUBLE - f;
  uint64_t m = 0;
  for (int i = 2; i <= 8; ++i) m = m << 8 | in[i];
  if (!nonNegative) m = ~m & kLow56;
  return ParseDecimalText<double>(!nonNegative, m, e, DBL_MAX);
}

// The digit estimate of the decimal form, from log10 of the mantissa as a double: the
// digit count, or one more just below a power of ten (10^15 - 1 gives 16).
int DecimalDigitEstimate(uint128 m) {
  if (m == 0) return 0;
  return static_cast<int>(std::log10(static_cast<double>(m)) + 1);
}

void EncodeDecimalInto(uint8_t* out, const Decimal& value) {
  uint128 m = value.Mantissa();
  int s = value.Scale();
  int b = DecimalDigitEstimate(m);
  uint128 n = m;
  int k = 0;
  if (b == 29) {
    k = static_cast<int>(m % 10);
    n = m / 10;
  } else if (b <= 27) {
    n = m * Pow10U128(28 - b);
  }
  int e = b - s + 29;
  if (!value.IsNegative()) {
    out[0] = static_cast<uint8_t>(0x80 | (s < b ? 0x40 : 0) | (e & 0x3F));
    out[13] = static_cast<uint8_t>(k * 8 + (s >> 3));
  } else {
    out[0] = static_cast<uint8_t>((s >= b ? 0x40 : 0) | (~e & 0x3F));
    n = ~n & kLow96;
    out[13] = static_cast<uint8_t>((31 - k) * 8 + (s >> 3));
  }
  for (int i = 12; i >= 1; --i, n >>= 8) out[i] = static_cast<uint8_t>(n);
  out[14] = static_cast<uint8_t>((b + s * 32) & 0xFF);
}

Decimal DecodeDecimalFrom(const uint8_t* in) {
  bool nonNegative = in[0] & 0x80;
  uint128 n = 0;
  for (int i = 1; i <= 12; ++i) n = n << 8 | in[i];
  if (!nonNegative) n = ~n & kLow96;
  int b = in[14] & 0x1F;
  uint128 m = n;
  if (b == 29) {
    int k = (in[13] >> 3) & 0x1F;
    if (!nonNegative) k = 31 - k;
    m = n * 10 + static_cast<unsigned>(k);
  } else if (b <= 27) {
    m = n / Pow10U128(28 - b);
  }
  int s = (in[13] & 0x03) << 3 | in[14] >> 5;
  // FromParts refuses a mantissa above 96 bits or a scale above 28 (no decimal encodes so).
  return Decimal::FromParts(m, static_cast<uint8_t>(s), !nonNegative);
}

}  // namespace

Bytes BytesProcessing::To_4_bytes_array_BigEndian(float value) {
  Bytes out(4);
  EncodeFloatInto(out.data(), value);
  return out;
}

Bytes BytesProcessing::To_9_bytes_array_BigEndian(double value) {
  Bytes out(9);
  EncodeDoubleInto(out.data(), value);
  return out;
}

Bytes BytesProcessing::To_15_bytes_array_BigEndian(const Decimal& value) {
  Bytes out(15);
  EncodeDecimalInto(out.data(), value);
  return out;
}

Bytes BytesProcessing::To_5_bytes_array_BigEndian(std::optional<float> value) {
  Bytes out(5, 0);
  if (value) {
    out[0] = 1;
    EncodeFloatInto(out.data() + 1, *value);
  }
  return out;
}

Bytes BytesProcessing::To_10_bytes_array_BigEndian(std::optional<double> value) {
  Bytes out(10, 0);
  if (value) {
    out[0] = 1;
    EncodeDoubleInto(out.data() + 1, *value);
  }
  return out;
}

Bytes BytesProcessing::To_16_bytes_array_BigEndian(const std::optional<Decimal>& value) {
  Bytes out(16, 0);
  if (value) {
    out[0] = 1;
    EncodeDecimalInto(out.data() + 1, *value);
  }
  return out;
}

float BytesProcessing::To_Float_BigEndian(NByteSpan value) {
  return DecodeFloatFrom(RequireWidth(value, BCNT_FLOAT, "To_Float_BigEndian"));
}

double BytesProcessing::To_Double_BigEndian(NByteSpan value) {
  return DecodeDoubleFrom(RequireWidth(value, BCNT_DOUBLE, "To_Double_BigEndian"));
}

Decimal BytesProcessing::To_Decimal_BigEndian(NByteSpan value) {
  return DecodeDecimalFrom(RequireWidth(value, BCNT_DECIMAL, "To_Decimal_BigEndian"));
}

std::optional<float> BytesProcessing::To_Float_BigEndian_NULL(NByteSpan value) {
  if (!IsPresent(value, BCNT_FLOAT + 1)) return std::nullopt;
  return DecodeFloatFrom(value.Span().data() + 1);
}

std::optional<double> BytesProcessing::To_Double_BigEndian_NULL(NByteSpan value) {
  if (!IsPresent(value, BCNT_DOUBLE + 1)) return std::nullopt;
  return DecodeDoubleFrom(value.Span().data() + 1);
}

std::optional<Decimal> BytesProcessing::To_Decimal_BigEndian_NULL(NByteSpan value) {
  if (!IsPresent(value, BCNT_DECIMAL + 1)) return std::nullopt;
  try {
    return DecodeDecimalFrom(value.Span().data() + 1);
  } catch (const std::out_of_range&) {
    return std::nullopt;  // bytes no decimal encodes to
  }
}

}  // namespace quarnel
