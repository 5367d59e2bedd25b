/*
 * Keeps stopwatches in one registry and prints their figures. Calls by name look the counter up
 * under the registry lock and then let it take its own mutex; counters never call back into the
 * registry, so the two locks are taken in that order. A map serves the lookup and a list keeps the
 * print order, both sharing ownership of the same counters. A counter obtained from GetCounter
 * therefore outlives ClearAll, but its name then leads to a new one.
 */
#include "Diagnostic/SpeedStatistic.h"

#include <cstdio>

namespace quarnel {

std::atomic<bool> SpeedStatistic::ToConsole{false};

namespace {

void Emit(const std::string& line) {
  if (SpeedStatistic::ToConsole.load()) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
}

}  // namespace

// A start while running adds a run but keeps the first start time: starts at 0 and 10 ms and a
// stop at 30 ms give 2 runs and 30 ms.
void SpeedStatistic::Counter::Start() {
  std::lock_guard lk(mutex_);
  ++cnt;
  if (!running_) {
    running_ = true;
    startedAt_ = Clock::now();
  }
}

void SpeedStatistic::Counter::Stop() {
  std::lock_guard lk(mutex_);
  if (running_) {
    accumulated_ += Clock::now() - startedAt_;
    running_ = false;
  }
}

void SpeedStatistic::Counter::Clear() {
  std::lock_guard lk(mutex_);
  running_ = false;
  accumulated_ = Clock::duration{0};
  cnt = 0;
}

// The caller must hold mutex_, which is not recursive. A running stretch is included without being
// ended.
SpeedStatistic::Counter::Clock::duration SpeedStatistic::Counter::ElapsedLocked() const {
  return running_ ? accumulated_ + (Clock::now() - startedAt_) : accumulated_;
}

int64_t SpeedStatistic::Counter::ElapsedMs() const {
  std::lock_guard lk(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(ElapsedLocked()).count();
}

int64_t SpeedStatistic::Counter::ElapsedTicks() const {
  std::lock_guard lk(mutex_);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(ElapsedLocked()).count();
}

uint64_t SpeedStatistic::Counter::QuantityRuns() const {
  std::lock_guard lk(mutex_);
  return cnt;
}

std::string SpeedStatistic::Counter::Line() const {
  std::lock_guard lk(mutex_);
  // Read once, so both printed figures describe the same moment; 1,500,000 ns prints as 1 ms and
  // 1500000 ticks.
  const auto elapsed = ElapsedLocked();
  return name + ": " + std::to_string(cnt) + "; Time: " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
         " ms; " +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) +
         " ticks ";
}

void SpeedStatistic::Counter::PrintOut() const { Emit(Line()); }

SpeedStatistic::Registry& SpeedStatistic::Instance() {
  static Registry registry;
  return registry;
}

std::shared_ptr<SpeedStatistic::Counter> SpeedStatistic::Find(Registry& r,
                                                              const std::string& counterName) {
  auto it = r.byName.find(counterName);
  return it == r.byName.end() ? nullptr : it->second;
}

void SpeedStatistic::StartCounter(const std::string& counterName) {
  Registry& r = Instance();
  DbReaderWriterLock::UpgradeableGuard upgradeable(r._sync);
  if (auto counter = Find(r, counterName)) {
    counter->Start();
    return;
  }
  DbReaderWriterLock::WriteGuard write(r._sync);
  // Looked up again under the write lock, so a counter is created just when the name is still
  // absent.
  auto counter = Find(r, counterName);
  if (!counter) {
    counter = std::make_shared<Counter>(counterName);
    r._cntrs.push_back(counter);
    r.byName.emplace(counterName, counter);
  }
  counter->Start();
}

void SpeedStatistic::StopCounter(const std::string& counterName) {
  Registry& r = Instance();
  DbReaderWriterLock::ReadGuard read(r._sync);
  if (auto counter = Find(r, counterName)) counter->Stop();
}

std::shared_ptr<SpeedStatistic::Counter> SpeedStatistic::GetCounter(
    const std::string& counterName) {
  Registry& r = Instance();
  DbReaderWriterLock::ReadGuard read(r._sync);
  return Find(r, counterName);
}

void SpeedStatistic::ClearAll() {
  Registry& r = Instance();
  DbReaderWriterLock::WriteGuard write(r._sync);
  // Callers may still hold these counters; stopping them first freezes their time.
  for (auto& counter : r._cntrs) counter->Stop();
  r._cntrs.clear();
  r.byName.clear();
}

void SpeedStatistic::PrintOut(bool withResetingStatistic) {
  Registry& r = Instance();
  {
    // This guard must be released before ClearAll, which takes the same lock for writing.
    DbReaderWriterLock::ReadGuard read(r._sync);
    for (const auto& counter : r._cntrs) counter->PrintOut();
  }
  if (withResetingStatistic) ClearAll();
}

void SpeedStatistic::PrintOut(const std::string& counterName, bool withClearingCounter) {
  Registry& r = Instance();
  DbReaderWriterLock::ReadGuard read(r._sync);
  if (auto counter = Find(r, counterName)) {
    counter->PrintOut();
    // Zeroes the figures but leaves the counter registered, unlike ClearAll.
    if (withClearingCounter) counter->Clear();
  }
}

}  // namespace quarnel
