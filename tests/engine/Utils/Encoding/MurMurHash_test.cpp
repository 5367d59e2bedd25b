/*
 * Compares the 32-bit MurmurHash3 digest with known values, then checks the wider fingerprints
 * made from several seeded digests and the rotation step beneath them. The digests belong to data
 * and seed together, so changing either needs a new expected value.
 */
#include "Utils/Encoding/MurMurHash.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

// Takes the characters without a terminating zero, which would change the digest.
Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(MurMurHash, DigestsMatchThePublishedVectors) {
  struct Case {
    Bytes data;
    uint32_t seed;
    uint32_t digest;
  };
  // The hash reads blocks of four bytes and then a tail of 0 to 3, so the rows cover each tail
  // length; "Hello, world!" has 13 bytes, three blocks and one tail byte.
  const Case cases[] = {
      {{}, 0, 0},
      {{}, 1, 0x514E28B7},
      {{}, 0xFFFFFFFF, 0x81F16F39},
      {Ascii("hello"), 0, 0x248BFA47},
      {{0, 0, 0, 0}, 0, 0x2362F9DE},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x76293B50},
      {Ascii("a"), 0x9747B28C, 0x7FA09EA6},     // one tail byte
      {Ascii("aa"), 0x9747B28C, 0x5D211726},    // two
      {Ascii("aaa"), 0x9747B28C, 0x283E0130},   // three
      {Ascii("aaaa"), 0x9747B28C, 0x5A97808A},  // one block, no tail
      {Ascii("abc"), 0x9747B28C, 0xC84A62DD},
      {Ascii("abcd"), 0x9747B28C, 0xF0478627},
      {Ascii("Hello, world!"), 0x9747B28C, 0x24884CBA},
      {Ascii("The quick brown fox jumps over the lazy dog"), 0x9747B28C, 0x2FA826CD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data.begin(), c.data.end()) + " seed " + std::to_string(c.seed));
    EXPECT_EQ(MurMurHash::MurmurHash3(c.data, c.seed), c.digest);
  }
}

TEST(MurMurHash, MixedFingerprintsCombineSeededDigests) {
  const Bytes abc = Ascii("abc");
  EXPECT_EQ(MurMurHash::MixedMurMurHash3_64(abc), 0x4E4F1E68FF57D215ull);
  // The first eight bytes are the 64-bit value above, high byte first.
  EXPECT_EQ(MurMurHash::MixedMurMurHash3_128(abc),
            (Bytes{0x4E, 0x4F, 0x1E, 0x68, 0xFF, 0x57, 0xD2, 0x15, 0xA2, 0xEE, 0x94, 0x18, 0x38,
                   0x13, 0x56, 0xA9}));
  const Bytes empty;
  // Shows the make-up of the 64-bit value: the digest with seed 42 in the high half, the one with
  // seed 37 in the low half.
  EXPECT_EQ(
      MurMurHash::MixedMurMurHash3_64(empty),
      (uint64_t{MurMurHash::MurmurHash3(empty, 42)} << 32) | MurMurHash::MurmurHash3(empty, 37));
  EXPECT_EQ(MurMurHash::MixedMurMurHash3_128(empty).size(), 16u);
}

TEST(MurMurHash, RotationIsTakenModulo32) {
  struct Case {
    uint32_t x;
    uint8_t r;
    uint32_t rotated;
  };
  // 255 is 31 modulo 32, and turning left by 31 equals turning right by 1: 12345678 becomes
  // 091A2B3C.
  const Case cases[] = {
      {0x80000001, 0, 0x80000001},   {0x80000001, 1, 0x00000003},  {0x80000001, 31, 0xC0000000},
      {0x80000001, 32, 0x80000001},  {0x80000001, 33, 0x00000003}, {0x12345678, 8, 0x34567812},
      {0x12345678, 255, 0x091A2B3C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MurMurHash::rotl32(c.x, c.r), c.rotated) << c.x << " by " << int{c.r};
  }
  // Zero stays zero, which fits the empty input with seed 0 hashing to 0.
  EXPECT_EQ(MurMurHash::fmix(0), 0u);
}

}  // namespace
}  // namespace quarnel
