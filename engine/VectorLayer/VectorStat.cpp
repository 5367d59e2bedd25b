/*
 * Writes and reads the index header as three numbers whose order must match on both sides.
 */
#include "VectorLayer/VectorStat.h"

#include "Utils/Plixo/Decoder.h"
#include "VectorLayer/RecordReader.h"

namespace quarnel::VectorLayer {

Plixo::Encoder VectorStat::PlixoEncoder(Plixo::Encoder* existingEncoder) const {
  Plixo::Encoder e(existingEncoder);
  // Changed is left out, so a decoded header starts as unchanged.
  e.Add(Id).Add(VectorDimension).Add(EntryNodeId);
  return e;
}

std::optional<VectorStat> VectorStat::PlixoDecode(NByteSpan bytes, Plixo::Decoder* decoder) {
  std::optional<Plixo::Decoder> own;
  if (decoder == nullptr) {
    if (bytes.IsNull() || bytes.empty()) return std::nullopt;
    // own lives until the function returns, so decoder may point into it.
    own.emplace(bytes);
    decoder = &*own;
  } else if (decoder->CheckNull()) {
    return std::nullopt;
  }
  RecordReader r(*decoder);
  VectorStat s;
  s.Id = r.Long();
  s.VectorDimension = r.Int();
  s.EntryNodeId = r.Long();
  return s;
}

}  // namespace quarnel::VectorLayer
