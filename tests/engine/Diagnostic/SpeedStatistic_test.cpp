/*
 * The tests drive the static counter registry through start, stop, print and clear, and check the
 * counters and the text written to standard output. The registry and its console switch are
 * process-wide, so the fixture resets both around a test and the cases don't depend on their
 * order. Printed output is captured and compared. Elapsed times differ from run to run, so the
 * checks use the line format, equality on stopped counters, or "not less than" an earlier reading.
 */
#include "Diagnostic/SpeedStatistic.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <vector>
#include <string>

namespace quarnel {
namespace {

// `line` is `head` followed by "Time: <digits> ms; <digits> ticks " (the trailing blank too).
bool IsLine(const std::string& line, const std::string& head) {
  size_t pos = 0;
  // Matches `text` at `pos` and steps past it only on success. If fewer characters remain than
  // `text` has, the comparison is unequal, so `pos` never passes the end of the line.
  auto literal = [&](const std::string& text) {
    if (line.compare(pos, text.size(), text) != 0) return false;
    pos += text.size();
    return true;
  };
  // Takes the whole run of digits and needs at least one, so an empty number fails.
  auto digits = [&] {
    const size_t from = pos;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) ++pos;
    return pos > from;
  };
  // The order matters because each part starts where the one before stopped. With head "mid: 1; ",
  // the line "mid: 1; Time: 0 ms; 512 ticks " passes, while one without the last blank fails at "
  // ticks ". The final test on `pos` refuses trailing text.
  return literal(head) && literal("Time: ") && digits() && literal(" ms; ") && digits() &&
         literal(" ticks ") && pos == line.size();
}

class SpeedStatisticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpeedStatistic::ClearAll();
    // PrintOut writes to standard output only while this is on, so captured text would be empty
    // without it. TearDown switches it off again for tests outside this fixture.
    SpeedStatistic::ToConsole = true;
  }
  void TearDown() override {
    SpeedStatistic::ClearAll();
    SpeedStatistic::ToConsole = false;
  }
  template <typename F>
  static std::string Printed(F print) {
    ::testing::internal::CaptureStdout();
    print();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(SpeedStatisticTest, StartCountsRunsAndKeepsARunningStopwatchRunning) {
  SpeedStatistic::StartCounter("load");
  auto counter = SpeedStatistic::GetCounter("load");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->QuantityRuns(), 1u);
  // Read while the watch runs, so it is a lower bound for the reading after the second start.
  const int64_t first = counter->ElapsedTicks();
  SpeedStatistic::StartCounter("load");  // no stop in between
  EXPECT_EQ(counter->QuantityRuns(), 2u);
  EXPECT_GE(counter->ElapsedTicks(), first);  // not restarted from zero

  SpeedStatistic::StopCounter("load");
  const int64_t stopped = counter->ElapsedTicks();
  EXPECT_EQ(counter->ElapsedTicks(), stopped);  // a stopped watch stands still
  // A second stop must neither add time nor restart the watch.
  SpeedStatistic::StopCounter("load");
  EXPECT_EQ(counter->ElapsedTicks(), stopped);

  SpeedStatistic::StartCounter("load");
  SpeedStatistic::StopCounter("load");
  EXPECT_EQ(counter->QuantityRuns(), 3u);
  EXPECT_GE(counter->ElapsedTicks(), stopped);  // time accumulates over the intervals
  // The division drops the remainder: 1999999 ticks are 1 ms. The counter is stopped here, so both
  // calls see the same time.
  EXPECT_EQ(counter->ElapsedMs(), counter->ElapsedTicks() / 1000000);
}

TEST_F(SpeedStatisticTest, UnknownNamesChangeNothingAndEmitNothing) {
  SpeedStatistic::StartCounter("known");
  SpeedStatistic::StopCounter("unknown");
  EXPECT_EQ(SpeedStatistic::GetCounter("unknown"), nullptr);
  EXPECT_EQ(Printed([] { SpeedStatistic::PrintOut("unknown"); }), "");
  EXPECT_EQ(Printed([] { SpeedStatistic::PrintOut("unknown", true); }), "");
  // Asked again because neither the stop nor the two prints may have created the counter they were
  // given.
  EXPECT_EQ(SpeedStatistic::GetCounter("unknown"), nullptr);
  EXPECT_EQ(SpeedStatistic::GetCounter("known")->QuantityRuns(), 1u);
}

TEST_F(SpeedStatisticTest, LinesFollowCreationOrderAndTheirFormat) {
  // The names are deliberately not in alphabetical order: a registry that sorted them would print
  // alpha first and fail.
  for (const char* name : {"zeta", "alpha", "mid"}) {
    SpeedStatistic::StartCounter(name);
    SpeedStatistic::StopCounter(name);
  }
  // A restart raises alpha to 2 runs but must leave it in second place.
  SpeedStatistic::StartCounter("alpha");
  SpeedStatistic::StopCounter("alpha");
  const std::string out = Printed([] { SpeedStatistic::PrintOut(); });
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_TRUE(IsLine(lines[0], "zeta: 1; ")) << lines[0];
  EXPECT_TRUE(IsLine(lines[1], "alpha: 2; ")) << lines[1];
  EXPECT_TRUE(IsLine(lines[2], "mid: 1; ")) << lines[2];

  auto alpha = SpeedStatistic::GetCounter("alpha");
  EXPECT_EQ(alpha->Line(), "alpha: 2; Time: " + std::to_string(alpha->ElapsedMs()) + " ms; " +
                               std::to_string(alpha->ElapsedTicks()) + " ticks ");
  EXPECT_EQ(Printed([] { SpeedStatistic::PrintOut("alpha"); }), alpha->Line() + "\n");

  SpeedStatistic::ToConsole = false;
  EXPECT_EQ(Printed([] { SpeedStatistic::PrintOut(); }), "");
}

TEST_F(SpeedStatisticTest, PrintingWithResetRemovesEveryCounter) {
  SpeedStatistic::StartCounter("a");
  SpeedStatistic::StartCounter("b");
  const std::string out = Printed([] { SpeedStatistic::PrintOut(true); });
  EXPECT_NE(out.find("a: 1;"), std::string::npos);
  EXPECT_NE(out.find("b: 1;"), std::string::npos);
  EXPECT_EQ(SpeedStatistic::GetCounter("a"), nullptr);
  EXPECT_EQ(SpeedStatistic::GetCounter("b"), nullptr);
  EXPECT_EQ(Printed([] { SpeedStatistic::PrintOut(); }), "");
}

TEST_F(SpeedStatisticTest, PrintingOneWithClearingZeroesItInItsPlace) {
  // The counters are left running, so the clearing print below has to stop "second" as well as
  // zero it.
  for (const char* name : {"first", "second", "third"}) SpeedStatistic::StartCounter(name);
  SpeedStatistic::StartCounter("second");
  // The line is made before the clearing takes effect: it still shows 2 runs, and the zeros appear
  // only in later reads.
  const std::string line = Printed([] { SpeedStatistic::PrintOut("second", true); });
  EXPECT_EQ(line.rfind("second: 2; Time: ", 0), 0u) << line;

  auto second = SpeedStatistic::GetCounter("second");
  EXPECT_EQ(second->QuantityRuns(), 0u);
  EXPECT_EQ(second->ElapsedMs(), 0);
  EXPECT_EQ(second->ElapsedTicks(), 0);  // and stopped: it stays at zero
  EXPECT_EQ(second->ElapsedTicks(), 0);
  const std::string all = Printed([] { SpeedStatistic::PrintOut(); });
  // The exact zeros and the trailing blank can be matched here because a cleared, stopped counter
  // has no varying time. The comparison of positions proves that "second" kept its place between
  // its neighbours.
  EXPECT_LT(all.find("first: 1;"), all.find("second: 0; Time: 0 ms; 0 ticks \n"));
  EXPECT_LT(all.find("second: 0;"), all.find("third: 1;"));
}

TEST_F(SpeedStatisticTest, ClearAllStopsCountersHeldElsewhere) {
  SpeedStatistic::StartCounter("held");
  auto held = SpeedStatistic::GetCounter("held");
  SpeedStatistic::ClearAll();
  // The test's own handle keeps the counter usable after the registry has dropped it. Two equal
  // readings show that it was stopped and not just forgotten.
  const int64_t ticks = held->ElapsedTicks();
  EXPECT_EQ(held->ElapsedTicks(), ticks);
  EXPECT_EQ(SpeedStatistic::GetCounter("held"), nullptr);
  SpeedStatistic::StartCounter("held");  // a new counter, not the old one
  EXPECT_NE(SpeedStatistic::GetCounter("held"), held);
  EXPECT_EQ(SpeedStatistic::GetCounter("held")->QuantityRuns(), 1u);
}

}  // namespace
}  // namespace quarnel
