/*
 * Turns values into marker bytes, varints and raw bytes appended to one growing buffer. Most Add
 * overloads only convert their argument and pass it on to the varint or the byte array form. The
 * buffer sits behind a shared pointer, so a nested encoder appends to the same bytes as its parent
 * and one closed flag stops them all. BeginCollection and EndCollection must be paired around the
 * items, inner collections ending first, and Encode on the root comes last.
 */
#include "Utils/Plixo/Encoder.h"

#include <bit>
#include <stdexcept>

#include "Utils/Plixo/LocalTime.h"
#include "Utils/Encoding/StringProcessing.h"
#include "unicode/Utf.h"

namespace quarnel::Plixo {

Encoder::Encoder() : ms_(std::make_shared<Stream>()) {}

// The marker is written here, which is why Add(const IEncoder*) writes none itself for a non-null
// object.
Encoder::Encoder(Encoder* existingEncoder) {
  if (existingEncoder == nullptr) {
    ms_ = std::make_shared<Stream>();
    return;
  }
  ms_ = existingEncoder->ms_;
  externalEncoderExists_ = true;
  WriteByte(MarkerPresent);
}

Encoder::Encoder(const IEncoder* obj) : ms_(std::make_shared<Stream>()) { Add(obj); }

Bytes& Encoder::Out() {
  if (ms_->closed) throw std::runtime_error("Cannot access a closed Stream.");
  return ms_->bytes;
}

Encoder& Encoder::WriteByte(uint8_t b) {
  Out().push_back(b);
  return *this;
}

size_t Encoder::GetVarintBytes(uint64_t value) { return AppendVarint(Out(), value); }

// ZigZag keeps small negative numbers short: -1 becomes 1 and takes one byte, where a plain cast
// to unsigned would need ten.
Encoder& Encoder::Add(int64_t value) {
  GetVarintBytes(EncodeZigZag(value));
  return *this;
}
Encoder& Encoder::Add(int32_t value) { return Add(static_cast<int64_t>(value)); }
Encoder& Encoder::Add(int16_t value) { return Add(static_cast<int64_t>(value)); }

Encoder& Encoder::Add(uint64_t value) {
  GetVarintBytes(value);
  return *this;
}
Encoder& Encoder::Add(uint32_t value) { return Add(static_cast<uint64_t>(value)); }
Encoder& Encoder::Add(uint16_t value) { return Add(static_cast<uint64_t>(value)); }

Encoder& Encoder::Add(uint8_t value) { return WriteByte(value); }
Encoder& Encoder::Add(int8_t value) { return WriteByte(static_cast<uint8_t>(value)); }
Encoder& Encoder::Add(bool value) { return WriteByte(value ? 1 : 0); }

Encoder& Encoder::Add(float value) {
  return Add(static_cast<uint64_t>(std::bit_cast<uint32_t>(value)));
}
Encoder& Encoder::Add(double value) { return Add(std::bit_cast<uint64_t>(value)); }

Encoder& Encoder::Add(const Decimal& value) {
  auto m = value.Mantissa();
  auto lo = static_cast<uint32_t>(m);
  auto mid = static_cast<uint32_t>(m >> 32);
  auto hi = static_cast<uint32_t>(m >> 64);
  // Scale starts at bit 16 and the sign is bit 31: -1.5 has mantissa 15 and scale 1, so the parts
  // are 15, 0, 0 and 0x80010000.
  uint32_t flags =
      (static_cast<uint32_t>(value.Scale()) << 16) | (value.IsNegative() ? 0x80000000u : 0);
  // Each part as the signed 32-bit number it is in the decimal's four-part form.
  for (uint32_t part : {lo, mid, hi, flags}) Add(static_cast<int32_t>(part));
  return *this;
}

Encoder& Encoder::Add(const DateTime& value) { return Add(value.Ticks()); }

Encoder& Encoder::Add(const Guid& value) {
  const auto& b = value.Data();
  return Add(NByteSpan(ByteSpan(b.data(), b.size())));
}

Encoder& Encoder::Add(char16_t value) {
  return Add(std::string_view(utf::Utf16ToUtf8(std::u16string_view(&value, 1))));
}

Encoder& Encoder::Add(std::string_view value) {
  if (value.empty()) return WriteByte(MarkerEmpty);
  Bytes utf8 = StringProcessing::To_UTF8Bytes(value);
  return Add(NByteSpan(utf8));
}

Encoder& Encoder::Add(const char* value) {
  if (value == nullptr) return WriteByte(MarkerNull);
  return Add(std::string_view(value));
}

Encoder& Encoder::Add(NByteSpan value) {
  if (value.IsNull()) return WriteByte(MarkerNull);
  if (value.empty()) return WriteByte(MarkerEmpty);
  Bytes& out = Out();
  out.push_back(MarkerPresent);
  AppendVarint(out, value.size());
  out.insert(out.end(), value.Span().begin(), value.Span().end());
  return *this;
}

Encoder& Encoder::Add(const IEncoder* item) {
  if (item == nullptr) return WriteByte(MarkerNull);
  item->PlixoEncoder(this);
  return *this;
}

size_t Encoder::BeginCollection() {
  Bytes& out = Out();
  out.push_back(MarkerPresent);
  out.push_back(0);  // reserved for the length
  return out.size();
}

// With 5 item bytes k is 0 and the reserved byte simply becomes 05. With 300 the varint is AC 02
// and k is 1: AC fills the reserved byte, 02 overwrites the first item byte, and that byte is
// appended at the end, where a reader has to fetch it back from. The length counts item bytes
// only, including those an inner collection has moved.
void Encoder::EndCollection(size_t itemsStart) {
  Bytes& out = Out();
  uint64_t d = out.size() - itemsStart;
  size_t k = VarintSize(d) - 1;
  if (k == 0) {
    out[itemsStart - 1] = static_cast<uint8_t>(d);
    return;
  }
  // The varint takes the reserved byte and the first k item bytes; those move to the end.
  uint8_t displaced[MaxVarintLength];
  // Saved before the loop below overwrites them; k above 0 means at least 128 item bytes, so these
  // exist.
  for (size_t i = 0; i < k; ++i) displaced[i] = out[itemsStart + i];
  size_t at = itemsStart - 1;
  uint64_t v = d;
  while (v >= 0x80) {
    out[at++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[at] = static_cast<uint8_t>(v);
  out.insert(out.end(), displaced, displaced + k);
}

Encoder& Encoder::JSAdd(int64_t value) {
  if (value < -JSMaxLong || value > JSMaxLong)
    throw std::out_of_range(
        "Plixo.Encoder.JSAdd(long) value is out of range -999999999999999...999999999999999 ");
  return Add(value);
}

Encoder& Encoder::JSAdd(uint64_t value) {
  // Checked as the unsigned number it is: reading a large one as a negative long would
  // store a different number.
  if (value > static_cast<uint64_t>(JSMaxLong)) return JSAdd(JSMaxLong + 1);
  return JSAdd(static_cast<int64_t>(value));
}

Encoder& Encoder::JSAdd(const DateTime& value) {
  int64_t sinceEpoch = LocalTime::ToUniversalTicks(value) - DateTime::UnixEpochTicks;
  int64_t ms = sinceEpoch / 10'000;
  int64_t rest = sinceEpoch % 10'000;
  // Division truncates toward zero, so a negative remainder is shifted into 0 to 9,999 and ms
  // lowered to match. -15,000 ticks give ms -2 and rest 5,000, and the even -2 stays; -5,000 ticks
  // give the odd -1, which goes up to 0.
  if (rest < 0) {
    rest += 10'000;
    --ms;
  }
  if (rest > 5'000 || (rest == 5'000 && (ms & 1) != 0)) ++ms;
  return JSAdd(ms);
}

Encoder& Encoder::JSAdd(double value) {
  auto bits = std::bit_cast<uint64_t>(value);
  Bytes& out = Out();
  out.push_back(0);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return *this;
}

Encoder& Encoder::JSAdd(const Decimal& value) {
  long double v = static_cast<long double>(value.Mantissa());
  for (int i = 0; i < value.Scale(); ++i) v /= 10;
  return JSAdd(static_cast<double>(value.IsNegative() ? -v : v));
}

Encoder& Encoder::JSAdd(std::string_view value) {
  std::u16string units = utf::Utf8ToUtf16(value);
  return Add(units, [&](char16_t unit) { JSAdd(static_cast<int64_t>(unit)); });
}

Encoder& Encoder::JSAdd(const char* value) {
  if (value == nullptr) return WriteByte(MarkerNull);
  return JSAdd(std::string_view(value));
}

Encoder& Encoder::JSAdd(const std::optional<std::string>& value) {
  if (!value) return WriteByte(MarkerNull);
  return JSAdd(std::string_view(*value));
}

// The length is zigzag coded here, so 3 bytes are announced as 06. Null and empty look the same to
// a reader.
Encoder& Encoder::JSAdd(NByteSpan value) {
  if (value.empty()) return WriteByte(0);
  Add(static_cast<int64_t>(value.size()));
  Bytes& out = Out();
  out.insert(out.end(), value.Span().begin(), value.Span().end());
  return *this;
}

Encoder& Encoder::JSAdd(const IJSEncoder* item) {
  if (item == nullptr) return WriteByte(MarkerNull);
  item->PlixoJSEncoder(this);
  return *this;
}

// A nested encoder leaves the stream open because the root still writes to it. A second call on
// the root throws from Out(), since the first one closed the stream.
NBytes Encoder::Encode() {
  if (externalEncoderExists_) return std::nullopt;
  Bytes result = std::move(Out());
  ms_->closed = true;
  ms_->bytes.clear();
  return result;
}

}  // namespace quarnel::Plixo
