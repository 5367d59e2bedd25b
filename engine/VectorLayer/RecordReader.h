// Reads the fields of a vector-index record from a Plixo decoder and refuses damaged
// data: where the plain decoder hands out 0 or null at the end of the data, these throw
// std::runtime_error, so a cut-off record never reads as a valid one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Utils/Plixo/Decoder.h"
#include "quarnel/Bytes.h"

namespace quarnel::VectorLayer {

class RecordReader {
 public:
  explicit RecordReader(Plixo::Decoder& decoder) : d_(decoder) {}

  int64_t Long();
  int32_t Int();
  double Double();
  bool Bool();
  NBytes ByteArray();
  // A collection of longs; none for the null marker.
  std::optional<std::vector<int64_t>> Longs();
  // Marker 01: none; marker 00: an int count and that many doubles.
  std::optional<std::vector<double>> Doubles();

  [[noreturn]] static void Damaged(const char* what);

 private:
  uint64_t Varint();
  Plixo::Decoder& d_;
};

}  // namespace quarnel::VectorLayer
