// Process-wide named stopwatches for timing code paths during development.
//
// StartCounter/StopCounter around the measured code; PrintOut emits one line per counter,
// "{name}: {runs}; Time: {ms} ms; {ticks} ticks ", in order of creation. Lines go to standard
// output when ToConsole is set and nowhere otherwise.
//
// Any thread may call. The counter list is guarded by a DbReaderWriterLock (starting a new
// name takes it in upgradeable then write mode; stops and prints share it; ClearAll takes it
// exclusively), so the calls may block briefly. Each counter keeps its own small lock, so
// concurrent starts and stops of one name are safe, though its figures are exact only when
// one thread at a time times it. Ticks are steady-clock nanoseconds. Nothing touches disk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/Concurrency/DbReaderWriterLock.h"

namespace quarnel {

class SpeedStatistic {
 public:
  class Counter {
   public:
    explicit Counter(std::string counterName) : name(std::move(counterName)) {}

    // One more run; the stopwatch starts (a running one keeps running).
    void Start();
    // Stops the stopwatch, keeping the time so far.
    void Stop();
    // Stops, zeroes the time and the runs.
    void Clear();
    void PrintOut() const;

    int64_t ElapsedMs() const;
    int64_t ElapsedTicks() const;
    uint64_t QuantityRuns() const;
    const std::string& Name() const { return name; }
    // "{name}: {runs}; Time: {ms} ms; {ticks} ticks "
    std::string Line() const;

   private:
    using Clock = std::chrono::steady_clock;
    Clock::duration ElapsedLocked() const;

    mutable std::mutex mutex_;
    uint64_t cnt = 0;
    Clock::duration accumulated_{0};
    bool running_ = false;
    Clock::time_point startedAt_;
    const std::string name;
  };

  SpeedStatistic() = delete;

  static void StartCounter(const std::string& counterName);
  // A name without a counter does nothing.
  static void StopCounter(const std::string& counterName);
  // The named counter, or null.
  static std::shared_ptr<Counter> GetCounter(const std::string& counterName);
  // Stops every counter and removes them all.
  static void ClearAll();
  static void PrintOut(bool withResetingStatistic = false);
  // Nothing for a name without a counter.
  static void PrintOut(const std::string& counterName, bool withClearingCounter = false);
  // A literal name must not turn into the bool overload.
  static void PrintOut(const char* counterName, bool withClearingCounter = false) {
    PrintOut(std::string(counterName), withClearingCounter);
  }

  static std::atomic<bool> ToConsole;

 private:
  struct Registry {
    DbReaderWriterLock _sync;
    std::map<std::string, std::shared_ptr<Counter>> byName;
    std::vector<std::shared_ptr<Counter>> _cntrs;  // in order of creation
  };
  static Registry& Instance();
  static std::shared_ptr<Counter> Find(Registry& r, const std::string& counterName);
};

}  // namespace quarnel
