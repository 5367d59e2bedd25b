// The file operations of one remote table (data, rollback and rollback helper
// file), as the remote table storage uses them. Positions are plain values that
// only the caller moves; lengths are those the peer last reported. One caller
// at a time; every operation is one synchronous request and may block.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "quarnel/Bytes.h"

namespace quarnel {

class IRemoteInstanceCommander {
 public:
  virtual ~IRemoteInstanceCommander() = default;

  virtual void OpenRemoteTable(const std::string& fileName) = 0;
  virtual void CloseRemoteTable() = 0;
  virtual void DeleteRemoteTable() = 0;

  virtual int64_t DataFileLength() const = 0;
  virtual int64_t RollbackFileLength() const = 0;
  virtual int64_t RollbackHelperFileLength() const = 0;

  virtual int64_t DataFilePosition() const = 0;
  virtual void DataFilePosition(int64_t position) = 0;
  virtual int64_t RollbackFilePosition() const = 0;
  virtual void RollbackFilePosition(int64_t position) = 0;
  virtual int64_t RollbackHelperFilePosition() const = 0;
  virtual void RollbackHelperFilePosition(int64_t position) = 0;

  // Writes array[offset, offset + count) at the file's position; the position stays.
  virtual void DataFileWrite(ByteSpan array, int32_t offset, int32_t count, bool withFlush) = 0;
  virtual void RollbackFileWrite(ByteSpan array, int32_t offset, int32_t count, bool withFlush) = 0;
  virtual void RollbackHelperFileWrite(ByteSpan array, int32_t offset, int32_t count,
                                       bool withFlush) = 0;

  // Reads count - offset bytes at the file's position into the start of `array`
  // (zeros past the end of the file); returns array's length. The position stays.
  virtual int32_t DataFileRead(std::span<uint8_t> array, int32_t offset, int32_t count) = 0;
  virtual int32_t RollbackFileRead(std::span<uint8_t> array, int32_t offset, int32_t count) = 0;
  virtual int32_t RollbackHelperFileRead(std::span<uint8_t> array, int32_t offset,
                                         int32_t count) = 0;

  virtual void RollbackFileRecreate() = 0;
  virtual void DataFileFlush() = 0;
  virtual void RollbackFileFlush() = 0;
};

}  // namespace quarnel
