/*
 * Turns a flat byte array back into numbers, texts, arrays and collections, moving forward only.
 * Varints and single bytes come through Fetch, while Read copies whole runs; both advance taken_,
 * by which open collections measure how much of their length is used. A collection whose length
 * took more than one byte has its first item bytes stored behind the others, so BeginCollection
 * copies them into a frame and Fetch hands them out first. After each item NextItem must be called
 * until it returns false, because that call closes the frame and steps over the stored bytes.
 */
#include "Utils/Plixo/Decoder.h"

#include <bit>
#include <cstring>

#include "Utils/Encoding/StringProcessing.h"
#include "unicode/Utf.h"

namespace quarnel::Plixo {

Decoder::Decoder(NByteSpan encoded) : data_(encoded.Span()) {}

void Decoder::Malformed(const char* what) {
  throw std::runtime_error(std::string("Plixo.Decoder: ") + what);
}

// Displaced bytes first, from the innermost open collection that still holds some: they
// are the first bytes of its items, which come before anything still pending further out.
std::optional<uint8_t> Decoder::Fetch() {
  // pending_ is the sum of the unread displaced bytes over frames_, so at 0 the walk over the open
  // collections is skipped.
  if (pending_ > 0) {
    for (size_t j = frames_.size(); j-- > 0;) {
      Frame& f = frames_[j];
      if (f.passed == f.shift) continue;
      uint8_t b = f.buffer[f.passed++];
      --pending_;
      ++taken_;
      // The byte belongs to collection j and those inside it; for the outer ones it is
      // counted when they pass over its place at the end of collection j.
      for (size_t i = 0; i < j; ++i) ++frames_[i].excluded;
      return b;
    }
  }
  if (next_ >= data_.size()) return std::nullopt;
  ++taken_;
  return data_[next_++];
}

// The byte `offset` places ahead in the order Fetch would hand them out.
uint8_t Decoder::PeekAhead(uint64_t offset) const {
  // Changes no state and needs offset < Available(), which BeginCollection checks first. With one
  // byte left in the inner frame and two in the outer, offset 2 becomes 1 after the inner frame
  // and picks the outer frame's second unread byte.
  for (size_t j = frames_.size(); j-- > 0;) {
    const Frame& f = frames_[j];
    uint64_t left = f.shift - f.passed;
    if (offset < left) return f.buffer[f.passed + offset];
    offset -= left;
  }
  return data_[next_ + offset];
}

// Each byte adds seven bits, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. Data that ends
// inside a varint also gives none, and the bytes read so far stay consumed. qb_ is left behind for
// BeginCollection.
std::optional<uint64_t> Decoder::GetDigit() {
  uint64_t result = 0;
  qb_ = 0;
  for (;;) {
    std::optional<uint8_t> b = Fetch();
    if (!b) return std::nullopt;
    if (qb_ == MaxVarintLength) Malformed("varint longer than 10 bytes");
    result |= static_cast<uint64_t>(*b & 0x7F) << (7 * qb_);
    ++qb_;
    if ((*b & 0x80) == 0) return result;
  }
}

NBytes Decoder::Read(size_t length) {
  if (length == 0) return Bytes{};
  if (Available() == 0) return std::nullopt;
  if (length > Available()) Malformed("byte run past the end of the data");
  Bytes out;
  out.reserve(length);
  while (pending_ > 0 && out.size() < length) out.push_back(*Fetch());
  // If anything remains to copy, the displaced bytes are used up, so the rest is one contiguous
  // run of data_. This path bypasses Fetch and must move taken_ itself, or Consumed would come out
  // short.
  size_t rest = length - out.size();
  out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(next_),
             data_.begin() + static_cast<std::ptrdiff_t>(next_ + rest));
  next_ += rest;
  taken_ += rest;
  return out;
}

bool Decoder::CheckNull() {
  std::optional<uint64_t> marker = GetDigit();
  return !marker || *marker != MarkerPresent;
}

// The marker of an optional value: none when the value is absent.
std::optional<uint64_t> Decoder::GetPresentMarker() {
  std::optional<uint64_t> marker = GetDigit();
  if (!marker || *marker == MarkerNull) return std::nullopt;
  return marker;
}

int64_t Decoder::GetLong() {
  std::optional<uint64_t> v = GetDigit();
  return v ? DecodeZigZag(*v) : 0;
}
int32_t Decoder::GetInt() { return static_cast<int32_t>(GetLong()); }
int16_t Decoder::GetShort() { return static_cast<int16_t>(GetLong()); }

uint64_t Decoder::GetULong() { return GetDigit().value_or(0); }
uint32_t Decoder::GetUInt() { return static_cast<uint32_t>(GetULong()); }
uint16_t Decoder::GetUShort() { return static_cast<uint16_t>(GetULong()); }

bool Decoder::GetBool() { return Fetch().value_or(0) == 1; }
uint8_t Decoder::GetByte() { return Fetch().value_or(0); }
int8_t Decoder::GetSByte() { return static_cast<int8_t>(Fetch().value_or(0)); }

float Decoder::GetFloat() { return std::bit_cast<float>(static_cast<uint32_t>(GetULong())); }
double Decoder::GetDouble() { return std::bit_cast<double>(GetULong()); }

Decimal Decoder::GetDecimal() {
  std::optional<uint64_t> first = GetDigit();
  if (!first) return Decimal();
  uint32_t parts[4] = {static_cast<uint32_t>(DecodeZigZag(*first)), 0, 0, 0};
  for (int i = 1; i < 4; ++i) parts[i] = static_cast<uint32_t>(GetLong());
  // The scale sits in bits 16-23 and the sign in bit 31; the mask below rejects the other bits.
  // Parts 12345, 0, 0 with flags 0x80020000 give scale 2 and a negative sign: -123.45.
  uint32_t flags = parts[3];
  uint32_t scale = (flags >> 16) & 0xFF;
  if ((flags & 0x7F00FFFFu) != 0 || scale > Decimal::MaxScale)
    throw std::invalid_argument(
        "Decimal byte array constructor requires an array of length four containing valid "
        "decimal bytes.");
  return Decimal(parts[0], parts[1], parts[2], (flags & 0x80000000u) != 0,
                 static_cast<uint8_t>(scale));
}

DateTime Decoder::GetDateTime() {
  int64_t ticks = GetLong();
  if (!DateTime::IsValidTicks(ticks))
    throw std::out_of_range(
        "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.");
  return DateTime(ticks);
}

NBytes Decoder::GetByteArray() {
  std::optional<uint64_t> marker = GetDigit();
  if (!marker) return std::nullopt;
  if (*marker == MarkerEmpty) return Bytes{};
  if (*marker != MarkerPresent) return std::nullopt;
  std::optional<uint64_t> length = GetDigit();
  if (!length) return std::nullopt;
  return Read(static_cast<size_t>(*length));
}

std::optional<std::string> Decoder::GetString() {
  NBytes bytes = GetByteArray();
  if (!bytes) return std::nullopt;
  return StringProcessing::UTF8_GetString(ByteSpan(*bytes));
}

char16_t Decoder::GetChar() {
  std::optional<std::string> text = GetString();
  if (!text || text->empty()) return 0;
  return utf::Utf8ToUtf16(*text)[0];
}

Guid Decoder::GetGuid() {
  NBytes bytes = GetByteArray();
  if (!bytes) throw std::invalid_argument("Plixo.Decoder: a GUID needs 16 bytes, found none");
  return Guid(ByteSpan(*bytes));
}

std::optional<Guid> Decoder::GetGuid_NULL() {
  NBytes bytes = GetByteArray();
  if (!bytes) return std::nullopt;
  return Guid(ByteSpan(*bytes));
}

// If the data ends right after a present marker, the plain getter supplies its end-of-data result,
// so a number comes back as 0 and not as null.
#define QV_PLIXO_NULLABLE(Type, Name)             \
  std::optional<Type> Decoder::Name##_NULL() {    \
    if (!GetPresentMarker()) return std::nullopt; \
    return Name();                                \
  }
QV_PLIXO_NULLABLE(int64_t, GetLong)
QV_PLIXO_NULLABLE(int32_t, GetInt)
QV_PLIXO_NULLABLE(int16_t, GetShort)
QV_PLIXO_NULLABLE(uint64_t, GetULong)
QV_PLIXO_NULLABLE(uint32_t, GetUInt)
QV_PLIXO_NULLABLE(uint16_t, GetUShort)
QV_PLIXO_NULLABLE(bool, GetBool)
QV_PLIXO_NULLABLE(uint8_t, GetByte)
QV_PLIXO_NULLABLE(int8_t, GetSByte)
QV_PLIXO_NULLABLE(float, GetFloat)
QV_PLIXO_NULLABLE(double, GetDouble)
QV_PLIXO_NULLABLE(Decimal, GetDecimal)
QV_PLIXO_NULLABLE(DateTime, GetDateTime)
QV_PLIXO_NULLABLE(char16_t, GetChar)
#undef QV_PLIXO_NULLABLE

int64_t Decoder::JSGetLong() { return GetLong(); }

DateTime Decoder::JSGetDate() {
  int64_t ms = GetLong();
  // The limits are scaled down to milliseconds so that the range test runs before ms * 10'000,
  // which could otherwise overflow.
  constexpr int64_t kMaxMs = (DateTime::MaxTicks - DateTime::UnixEpochTicks) / 10'000;
  constexpr int64_t kMinMs = -DateTime::UnixEpochTicks / 10'000;
  if (ms < kMinMs || ms > kMaxMs)
    throw std::out_of_range(
        "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.");
  return DateTime(DateTime::UnixEpochTicks + ms * 10'000, DateTime::Kind::Utc);
}

double Decoder::JSGetDouble() {
  NBytes raw = Read(9);
  if (!raw) return 0;
  uint64_t bits = 0;
  // 1.0 has the bits 3F F0 and six zero bytes: 01 3F F0 00 00 00 00 00 00 and 00 00 00 00 00 00 00
  // F0 3F both give it.
  bool mostSignificantFirst = (*raw)[0] != 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t b = mostSignificantFirst ? (*raw)[1 + i] : (*raw)[8 - i];
    bits = (bits << 8) | b;
  }
  return std::bit_cast<double>(bits);
}

std::optional<std::string> Decoder::JSGetString() {
  std::optional<uint64_t> marker = GetDigit();
  if (!marker || *marker != MarkerPresent) return std::nullopt;
  std::u16string units;
  if (BeginCollection(/*isNullChecked=*/true)) {
    do units.push_back(static_cast<char16_t>(GetLong()));
    while (NextItem());
  }
  return utf::Utf16ToUtf8(units);
}

bool Decoder::JSGetBool() { return Fetch().value_or(1) == 1; }

NBytes Decoder::JSGetByteArray() {
  int64_t length = GetLong();
  // The length alone stands for null here, with no marker. The test must precede the cast, as a
  // negative length would become a huge size_t.
  if (length <= 0) return std::nullopt;
  return Read(static_cast<size_t>(length));
}

bool Decoder::BeginCollection(bool isNullChecked) {
  if (!isNullChecked && CheckNull()) return false;
  std::optional<uint64_t> length = GetDigit();
  if (!length || *length == 0) return false;
  // Must follow the length's GetDigit directly, since qb_ describes the last varint. A length of
  // 200 is stored as C8 01, two bytes, so shift is 1: the first item byte lies in the last of the
  // 200 places, behind the other 199.
  uint8_t shift = static_cast<uint8_t>(qb_ - 1);
  if (*length > Available()) Malformed("collection length past the end of the data");
  if (!frames_.empty()) {
    const Frame& outer = frames_.back();
    if (*length > outer.length - std::min(outer.length, Consumed(outer)))
      Malformed("collection length past the end of its enclosing collection");
  }
  // Without this test *length - shift would wrap below; the padded varint 81 80 00, for instance,
  // has length 1 but shift 2.
  if (shift > *length) Malformed("collection length shorter than its displaced bytes");
  Frame f;
  f.length = *length;
  f.shift = shift;
  // The displaced bytes are the last `shift` of the items' place.
  for (uint8_t i = 0; i < shift; ++i) f.buffer[i] = PeekAhead(*length - shift + i);
  // Set after the marker and length are read, so those count towards the enclosing collection and
  // not this one.
  f.start = taken_;
  frames_.push_back(f);
  pending_ += shift;
  return true;
}

bool Decoder::NextItem() {
  if (frames_.empty()) Malformed("no open collection");
  Frame& f = frames_.back();
  uint64_t consumed = Consumed(f);
  if (consumed < f.length) {
    // Each item has to advance the position, or a reader that takes no bytes would keep the
    // caller's loop running forever.
    if (consumed == f.itemStart) Malformed("collection item read no bytes");
    f.itemStart = consumed;
    return true;
  }
  if (consumed > f.length) Malformed("collection items run past its length");
  // Copied out because pop_back ends the life of f. The pop comes before the skipping so that
  // those Fetch calls count towards the enclosing collection, which left these bytes out through
  // excluded when they were handed out.
  uint8_t shift = f.shift;
  pending_ -= f.shift - f.passed;  // none left in well-formed data
  frames_.pop_back();
  // Step over the place of the displaced bytes, which the items took first.
  for (uint8_t i = 0; i < shift; ++i) Fetch();
  return false;
}

}  // namespace quarnel::Plixo
