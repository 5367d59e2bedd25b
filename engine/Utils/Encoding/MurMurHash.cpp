/*
 * Folds the input into a 32-bit state four bytes at a time, then mixes in the leftover bytes, the
 * length and a final scramble. The wider results rerun that digest over the whole input with other
 * seeds and join the outputs. The 64-bit form therefore reads the data twice and the 128-bit form
 * four times.
 */
#include "Utils/Encoding/MurMurHash.h"

#include "quarnel/BytesProcessing.h"

namespace quarnel {

namespace {

constexpr uint32_t kC1 = 0xCC9E2D51u;
constexpr uint32_t kC2 = 0x1B873593u;

uint32_t MixBlock(uint32_t k) {
  k *= kC1;
  k = MurMurHash::rotl32(k, 15);
  return k * kC2;
}

uint64_t Combine(ByteSpan data, uint32_t upperSeed, uint32_t lowerSeed) {
  return (uint64_t{MurMurHash::MurmurHash3(data, upperSeed)} << 32) |
         MurMurHash::MurmurHash3(data, lowerSeed);
}

}  // namespace

uint32_t MurMurHash::MurmurHash3(ByteSpan data, uint32_t seed) {
  uint32_t h = seed;
  const size_t blocks = data.size() / 4;
  for (size_t i = 0; i < blocks; ++i) {
    // Building the word from single bytes, lowest first, gives the same digest on any byte order.
    const uint8_t* p = data.data() + i * 4;
    const uint32_t k =
        uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    h ^= MixBlock(k);
    h = rotl32(h, 13);
    h = h * 5 + 0xE6546B64u;
  }
  const uint8_t* tail = data.data() + blocks * 4;
  uint32_t k = 0;
  // With 7 bytes, one block is done and the other three enter at case 3 and fall through; with
  // none left over, h stays as it is.
  switch (data.size() & 3) {
    case 3:
      k ^= uint32_t{tail[2]} << 16;
      [[fallthrough]];
    case 2:
      k ^= uint32_t{tail[1]} << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= MixBlock(k);
  }
  // The length joins as 32 bits, as the published algorithm does.
  h ^= static_cast<uint32_t>(data.size());
  return fmix(h);
}

uint64_t MurMurHash::MixedMurMurHash3_64(ByteSpan data) { return Combine(data, 42, 37); }

Bytes MurMurHash::MixedMurMurHash3_128(ByteSpan data) {
  Bytes out = BytesProcessing::To_8_bytes_array_BigEndian(Combine(data, 42, 37));
  const Bytes low = BytesProcessing::To_8_bytes_array_BigEndian(Combine(data, 26, 7));
  out.insert(out.end(), low.begin(), low.end());
  return out;
}

}  // namespace quarnel
