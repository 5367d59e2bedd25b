/*
 * Turns the raw digits and bytes of a Plixo decoder into typed fields, refusing input that is cut
 * off or out of range. Integer fields and markers pass through Varint, which throws when no digit
 * is left; Long undoes the zigzag form and Int narrows its result. Calls advance one shared
 * decoder, so fields must be read in the order they were written, and a throw does not restore the
 * position.
 */
#include "VectorLayer/RecordReader.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

#include "Utils/Plixo/PlixoFormat.h"

namespace quarnel::VectorLayer {

void RecordReader::Damaged(const char* what) {
  throw std::runtime_error(std::string("Vector index: damaged record: ") + what);
}

uint64_t RecordReader::Varint() {
  std::optional<uint64_t> v = d_.GetDigit();
  if (!v) Damaged("the record ends early");
  return *v;
}

int64_t RecordReader::Long() {
  const uint64_t u = Varint();
  // Zigzag: the low bit is the sign. For u = 3, 1 ^ all ones gives -2; for u = 4, 2 ^ 0 gives 2.
  return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

int32_t RecordReader::Int() {
  const int64_t v = Long();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    Damaged("an int field is out of range");
  return static_cast<int32_t>(v);
}

// The varint carries the raw bit pattern, with no zigzag step.
double RecordReader::Double() { return std::bit_cast<double>(Varint()); }

bool RecordReader::Bool() {
  NBytes b = d_.Read(1);
  if (!b) Damaged("the record ends early");
  // A byte other than 1 reads as false.
  return (*b)[0] == 1;
}

NBytes RecordReader::ByteArray() {
  const uint64_t marker = Varint();
  // Null and empty stay distinct results, and neither marker is followed by a length.
  if (marker == Plixo::MarkerNull) return std::nullopt;
  if (marker == Plixo::MarkerEmpty) return Bytes{};
  if (marker != Plixo::MarkerPresent) Damaged("a byte array has an unknown marker");
  const uint64_t length = Varint();
  if (length > std::numeric_limits<uint32_t>::max()) Damaged("a byte array is too long");
  NBytes bytes = d_.Read(static_cast<size_t>(length));
  if (!bytes) Damaged("the record ends early");
  return bytes;
}

std::optional<std::vector<int64_t>> RecordReader::Longs() {
  const uint64_t marker = Varint();
  if (marker == Plixo::MarkerNull) return std::nullopt;
  if (marker != Plixo::MarkerPresent) Damaged("a collection has an unknown marker");
  std::vector<int64_t> items;
  d_.GetCollection([this] { return Long(); }, items, true);
  return items;
}

std::optional<std::vector<double>> RecordReader::Doubles() {
  const uint64_t marker = Varint();
  if (marker == Plixo::MarkerNull) return std::nullopt;
  if (marker != Plixo::MarkerPresent) Damaged("a vector has an unknown marker");
  const int32_t count = Int();
  if (count < 0) Damaged("a vector has a negative length");
  std::vector<double> items;
  // Each element takes at least one byte, so a false count fails at the end of the data.
  items.reserve(std::min<size_t>(static_cast<size_t>(count), 4096));
  for (int32_t i = 0; i < count; ++i) items.push_back(Double());
  return items;
}

}  // namespace quarnel::VectorLayer
