// Wire format of the remote storage: one request, one reply, both byte arrays
// delimited by the transport. Shared by the client (RemoteInstanceCommander) and
// the server (RemoteTablesHandler). All integers little-endian two's complement
// (ids unsigned); the table name is UTF-8 without terminator.
//
// Request: [0] version (1), [1] command, then the command's fields:
//   1  OpenRemoteTable          [2] name length, int32   [6] name bytes
//   2  CloseRemoteTable         [2] table id, uint64                         (10 bytes)
//   3  DeleteRemoteTable        [2] table id                                 (10 bytes)
//   4  DataFileWrite            [2] id  [10] position, int64  [18] flush flag
//   5  RollbackFileWrite            (1 = durable before the reply)  [19..] the bytes (>= 1)
//   6  RollbackHelperFileWrite
//   7  DataFileRead             [2] id  [10] position, int64  [18] count, int32  (22 bytes)
//   8  RollbackFileRead
//   9  RollbackHelperFileRead
//   10 DataFileFlush            [2] id                                       (10 bytes)
//   11 RollbackFileFlush        [2] id                                       (10 bytes)
//   12 RollbackFileRecreate     [2] id                                       (10 bytes)
// Success reply: [0] status 1, then
//   open: [1] table id, uint64  [9] data, [17] rollback, [25] helper file length, int64 (33 bytes)
//   writes: [1] the file's length after the write, int64                                (9 bytes)
//   reads: [1] exactly `count` bytes, zeros past the end of the file              (1 + count)
//   others: nothing                                                                     (1 byte)
// Failure reply: the single byte 0xFF. No reply at all: version not 1, or a
// command outside 1..12 for a known table id.
//
// Example (fresh server, table "t1"): open 01 01 02 00 00 00 74 31 -> 01, id
// 01 00 00 00 00 00 00 00, 24 x 00.
// Pure functions and constants; any thread.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "quarnel/Bytes.h"

namespace quarnel::RemoteProtocol {

inline constexpr uint8_t kVersion = 1;
inline constexpr uint8_t kStatusOk = 1;
inline constexpr uint8_t kStatusFailed = 0xFF;

enum Command : uint8_t {
  kOpenRemoteTable = 1,
  kCloseRemoteTable = 2,
  kDeleteRemoteTable = 3,
  kDataFileWrite = 4,
  kRollbackFileWrite = 5,
  kRollbackHelperFileWrite = 6,
  kDataFileRead = 7,
  kRollbackFileRead = 8,
  kRollbackHelperFileRead = 9,
  kDataFileFlush = 10,
  kRollbackFileFlush = 11,
  kRollbackFileRecreate = 12,
};
inline constexpr uint8_t kLastCommand = kRollbackFileRecreate;

// The three files of a remote table; write and read commands follow this order.
enum class FileKind : uint8_t { Data = 0, Rollback = 1, RollbackHelper = 2 };
constexpr uint8_t WriteCommand(FileKind kind) { return kDataFileWrite + static_cast<uint8_t>(kind); }
constexpr uint8_t ReadCommand(FileKind kind) { return kDataFileRead + static_cast<uint8_t>(kind); }

// Request field offsets.
inline constexpr size_t kVersionAt = 0;
inline constexpr size_t kCommandAt = 1;
inline constexpr size_t kNameLengthAt = 2;
inline constexpr size_t kNameAt = 6;
inline constexpr size_t kTableIdAt = 2;
inline constexpr size_t kPositionAt = 10;
inline constexpr size_t kFlushFlagAt = 18;
inline constexpr size_t kWriteDataAt = 19;
inline constexpr size_t kCountAt = 18;
// Request sizes.
inline constexpr size_t kIdRequestSize = 10;
inline constexpr size_t kReadRequestSize = 22;
// Reply sizes and field offsets.
inline constexpr size_t kOpenReplySize = 33;
inline constexpr size_t kWriteReplySize = 9;
inline constexpr size_t kReplyIdAt = 1;
inline constexpr size_t kReplyDataLengthAt = 9;
inline constexpr size_t kReplyRollbackLengthAt = 17;
inline constexpr size_t kReplyHelperLengthAt = 25;
inline constexpr size_t kReplyLengthAt = 1;

// Largest byte count of one read request: the server allocates the whole reply,
// so a 22-byte request must not make it allocate gigabytes. Clients split larger reads.
inline constexpr int32_t kMaxReadCount = 64 << 20;
// Largest payload the client puts in one write request.
inline constexpr size_t kMaxWriteChunk = 64 << 20;

inline void PutLE(Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `width` little-endian bytes at `at`; throws when the message is too short.
inline uint64_t GetLE(ByteSpan in, size_t at, int width) {
  if (at > in.size() || in.size() - at < static_cast<size_t>(width)) {
    throw std::out_of_range("remote protocol: message too short for its fields");
  }
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | in[at + static_cast<size_t>(i)];
  return v;
}
inline int64_t GetInt64(ByteSpan in, size_t at) { return static_cast<int64_t>(GetLE(in, at, 8)); }
inline uint64_t GetUInt64(ByteSpan in, size_t at) { return GetLE(in, at, 8); }
inline int32_t GetInt32(ByteSpan in, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(GetLE(in, at, 4)));
}

// The head of every request: version and command.
inline Bytes Head(uint8_t command) { return Bytes{kVersion, command}; }

}  // namespace quarnel::RemoteProtocol
