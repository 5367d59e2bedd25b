/*
 * Checks gzip compression and decompression by round trips, by exchanging files with the system's
 * gzip command, and by feeding damaged input. Payload makes repeatable test data; ReadFile,
 * WriteFile and Shell carry it through a temporary directory. The two exchange tests need a shell
 * and gzip on the machine. Damage is expected to raise std::runtime_error, while a stream without
 * content gives null.
 */
#include "Utils/Encoding/Compression.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "support/engine/Seeds.h"
#include "support/common/TempDir.h"

namespace quarnel {
namespace {

// A file that can't be opened reads as empty, so a missing output shows up as a mismatch with the
// expected data.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is flushed and closed when the function returns, so a command started afterwards sees
// the whole file.
void WriteFile(const std::string& path, ByteSpan data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Gives the raw std::system status, where 0 means the command succeeded.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Text-like bytes that compress, mixed with noise that does not.
Bytes Payload(size_t size, uint64_t seed) {
  // Blocks of 1000 bytes take turns: bytes 0 to 999 are noise, 1000 to 1999 use the letters a to
  // d, and so on.
  std::mt19937_64 rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i)
    out[i] = (i / 1000) % 2 ? static_cast<uint8_t>('a' + rng() % 4) : static_cast<uint8_t>(rng());
  return out;
}

TEST(Compression, RoundTripsPayloadsAroundTheReadChunk) {
  for (size_t size : {size_t{1}, size_t{99999}, size_t{100000}, size_t{100001}, size_t{250000}}) {
    Bytes data = Payload(size, size);
    Bytes gz = Compression::GZip_Compress(data);
    // 18 bytes is the least a gzip member can need for its framing: a 10-byte header and an 8-byte
    // trailer.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz[0], 0x1F);
    EXPECT_EQ(gz[1], 0x8B);
    NBytes back = Compression::GZip_Decompress(gz);
    // Must stop here on null, because the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << size;
    EXPECT_EQ(*back, data) << size;
  }
}

TEST(Compression, EmptyPayloadDecompressesToNull) {
  Bytes gz = Compression::GZip_Compress(Bytes{});
  EXPECT_GE(gz.size(), 18u);  // still a complete stream with header and trailer
  // An empty payload comes back as null and not as an empty array, so callers can't tell it from
  // no input at all.
  EXPECT_FALSE(Compression::GZip_Decompress(gz).has_value());
  EXPECT_FALSE(Compression::GZip_Decompress(Bytes{}).has_value());
}

TEST(Compression, OutputIsReadBySystemGzip) {
  qvtest::TempDir dir;
  Bytes data = Payload(250000, 7);
  WriteFile(dir.File("ours.gz"), Compression::GZip_Compress(data));
  // gzip checks the checksum and length in the trailer, so status 0 confirms those as well as the
  // data.
  ASSERT_EQ(Shell("gzip -dc '" + dir.File("ours.gz") + "' > '" + dir.File("plain") + "'"), 0);
  EXPECT_EQ(ReadFile(dir.File("plain")), data);
}

TEST(Compression, ReadsFilesMadeBySystemGzip) {
  qvtest::TempDir dir;
  Bytes data = Payload(180000, 11);
  WriteFile(dir.File("plain"), data);
  for (const char* level : {"-1", "-9"}) {
    ASSERT_EQ(Shell(std::string("gzip ") + level + " -c '" + dir.File("plain") + "' > '" +
                    dir.File("theirs.gz") + "'"),
              0);
    NBytes back = Compression::GZip_Decompress(ReadFile(dir.File("theirs.gz")));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data) << level;
  }
  // gzip keeps the file name in the header (FNAME); two members concatenated read as one.
  Bytes two = ReadFile(dir.File("theirs.gz"));
  // theirs.gz still holds the -9 output from the last pass of the loop, so the joined result is
  // data followed by x and y.
  Bytes second = Compression::GZip_Compress(Bytes{'x', 'y'});
  two.insert(two.end(), second.begin(), second.end());
  Bytes expect = data;
  expect.push_back('x');
  expect.push_back('y');
  EXPECT_EQ(Compression::GZip_Decompress(two), expect);
}

TEST(Compression, DecompressionIsBoundedByTheCap) {
  Bytes zeros(1 << 20, 0);  // compresses to about a kilobyte
  Bytes gz = Compression::GZip_Compress(zeros);
  // The cap is inclusive: exactly 1048576 bytes pass, while one less raises and doesn't return a
  // shortened result.
  EXPECT_EQ(Compression::GZip_Decompress(gz, zeros.size())->size(), zeros.size());
  EXPECT_THROW(Compression::GZip_Decompress(gz, zeros.size() - 1), std::runtime_error);
  // A cap of 0 is a real limit and doesn't mean unlimited.
  EXPECT_THROW(Compression::GZip_Decompress(gz, 0), std::runtime_error);
}

TEST(Compression, DamagedStreamsRaise) {
  Bytes good = Compression::GZip_Compress(Payload(5000, 3));
  struct Case {
    const char* what;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"not gzip", Bytes{'h', 'e', 'l', 'l', 'o'}});
  cases.push_back({"magic only", Bytes{0x1F, 0x8B}});
  cases.push_back({"truncated body", Bytes(good.begin(), good.begin() + good.size() / 2)});
  cases.push_back({"truncated trailer", Bytes(good.begin(), good.end() - 1)});
  Bytes badCrc = good;
  // The trailer is four bytes of CRC and then four of length. The sixth byte from the end lies in
  // the CRC, the second from the end in the length.
  badCrc[badCrc.size() - 6] ^= 0xFF;
  cases.push_back({"bad crc", badCrc});
  Bytes badSize = good;
  badSize[badSize.size() - 2] ^= 0x01;
  cases.push_back({"bad length", badSize});
  Bytes trailing = good;
  trailing.push_back(0x00);
  cases.push_back({"trailing garbage", trailing});
  for (const auto& c : cases)
    EXPECT_THROW(Compression::GZip_Decompress(c.data), std::runtime_error) << c.what;
}

TEST(Compression, RandomAndTruncatedBytesReturnOrRaise) {
  for (uint64_t seed : test::Seeds(2)) {
    test::PrintSeed("gzip fuzz", seed);
    std::mt19937_64 rng(seed);
    Bytes good = Compression::GZip_Compress(Payload(3000, seed));
    for (int round = 0; round < 300; ++round) {
      Bytes data = good;
      if (round % 3 == 0) {
        // The new size is below the old one and can be 0, so this round really cuts something off.
        data.resize(rng() % data.size());
      } else {
        for (int flips = 1 + rng() % 4; flips > 0; --flips) data[rng() % data.size()] = rng();
      }
      // The result doesn't matter here. A std::runtime_error is accepted, but any other exception
      // type fails the test.
      try {
        (void)Compression::GZip_Decompress(data, 1 << 16);
      } catch (const std::runtime_error&) {
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
