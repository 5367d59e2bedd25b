// The header record of a vector index: the last node id handed out and the entry node.
// Layout in VectorRecords.h. `Changed` lives in memory only: set whenever Id or
// EntryNodeId changes, so the next save writes the header.
#pragma once

#include <cstdint>

#include "Utils/Plixo/Encoder.h"
#include "Utils/Plixo/IEncoder.h"
#include "quarnel/Bytes.h"
#include "quarnel/BytesProcessing.h"

namespace quarnel::Plixo {
class Decoder;
}

namespace quarnel::VectorLayer {

class VectorStat : public Plixo::IEncoder {
 public:
  int64_t Id = -1;
  // Carried in the record for its readers; the index never sets it.
  int32_t VectorDimension = -1;
  int64_t EntryNodeId = -1;

  bool Changed = false;

  Plixo::Encoder PlixoEncoder(Plixo::Encoder* existingEncoder) const override;
  // Over bytes (no decoder) or over an open decoder (after its null check). No object for
  // null or empty bytes or a null marker; throws std::runtime_error for a damaged record.
  static std::optional<VectorStat> PlixoDecode(NByteSpan bytes, Plixo::Decoder* decoder);
};

}  // namespace quarnel::VectorLayer
