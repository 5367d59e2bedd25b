// Byte arrays as the engine passes them around.
// A null value (NBytes without a value) and an empty value are different things
// and both can be stored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarnel {

using Bytes = std::vector<uint8_t>;
using NBytes = std::optional<Bytes>;
using ByteSpan = std::span<const uint8_t>;

}  // namespace quarnel
