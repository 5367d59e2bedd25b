// A storage that forwards to another one, counts its writes and commits, and fails the n-th
// operation of a chosen sort on request: the failure is raised before the call reaches the
// inner storage, so it takes no effect there. One FaultPlan is shared between the test
// and every storage it wraps (so it survives reopening). Thread-safe (atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "Storage/ForwardingStorage.h"

namespace quarnel::test {

struct InjectedStorageFailure : std::runtime_error {
  InjectedStorageFailure() : std::runtime_error("injected storage failure") {}
};

struct FaultPlan {
  enum Sort : int { Writes = 1, Commits = 2, Reads = 4 };
  // The operations of these sorts are counted down; the one that reaches 0 fails.
  void FailAt(int64_t n, int sorts) {
    sorts_.store(sorts);
    countdown_.store(n);
  }
  void Off() { countdown_.store(-1); }

  std::atomic<int64_t> writes{0};
  std::atomic<int64_t> commits{0};
  std::atomic<int64_t> failures{0};

  void Step(Sort sort) {
    if ((sorts_.load() & sort) == 0 || countdown_.load() <= 0) return;
    if (countdown_.fetch_sub(1) == 1) {
      failures.fetch_add(1);
      throw InjectedStorageFailure();
    }
  }

 private:
  std::atomic<int> sorts_{0};
  std::atomic<int64_t> countdown_{-1};
};

class FailingStorage final : public ForwardingStorage {
 public:
  FailingStorage(std::unique_ptr<IStorage> inner, std::shared_ptr<FaultPlan> faults)
      : ForwardingStorage(std::move(inner)), faults_(std::move(faults)) {}

  void Commit() override {
    faults_->Step(FaultPlan::Commits);
    faults_->commits.fetch_add(1);
    ForwardingStorage::Commit();
  }
  void Table_WriteByOffset(int64_t offset, ByteSpan data) override {
    Wrote();
    ForwardingStorage::Table_WriteByOffset(offset, data);
  }
  void Table_WriteByOffset(ByteSpan offsetPointer, ByteSpan data) override {
    Wrote();
    ForwardingStorage::Table_WriteByOffset(offsetPointer, data);
  }
  Bytes Table_WriteToTheEnd(ByteSpan data) override {
    Wrote();
    return ForwardingStorage::Table_WriteToTheEnd(data);
  }
  // Committed reads must come here to be failed: its read roots hold no commit of their own.
  StorageSnapshot TakeSnapshot() override { return {}; }
  Bytes Table_Read(bool useCache, int64_t offset, int32_t quantity) override {
    faults_->Step(FaultPlan::Reads);
    return ForwardingStorage::Table_Read(useCache, offset, quantity);
  }
  Bytes Table_Read(bool useCache, ByteSpan offsetPointer, int32_t quantity) override {
    faults_->Step(FaultPlan::Reads);
    return ForwardingStorage::Table_Read(useCache, offsetPointer, quantity);
  }

 private:
  void Wrote() {
    faults_->Step(FaultPlan::Writes);
    faults_->writes.fetch_add(1);
  }
  std::shared_ptr<FaultPlan> faults_;
};

}  // namespace quarnel::test
