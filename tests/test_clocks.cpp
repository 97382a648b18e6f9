// Unit tests of the platform's real clocks against the system's steady clock: the rates they count
// at, not timings of the program's own code, so the tolerance is wide.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Within a quarter of the expected count, or `slack` units of it (the counts are truncated).
::testing::AssertionResult aboutAsMany(double got, double expected, double slack) {
    const double allowed = expected / 4 + slack;
    if (got >= expected - allowed && got <= expected + allowed) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << got << " counted where " << expected << " were due";
}

TEST(RealClocks, CountAtTheirRatesOverASecond) {
    EXPECT_EQ(tickCount(), 0) << "the first reading of the run";
    EXPECT_EQ(clockUnits(), 0) << "the first reading of the run";
    const Clock::time_point begin = Clock::now();
    const int ticks0 = tickCount();
    const long units0 = clockUnits();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int ticks1 = tickCount();
    const long units1 = clockUnits();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    EXPECT_TRUE(aboutAsMany(ticks1 - ticks0, seconds * TICKS_PER_SECOND, 2)) << "timer ticks";
    EXPECT_TRUE(
        aboutAsMany(static_cast<double>(units1 - units0), seconds * CLOCK_UNITS_PER_SECOND, 1000))
        << "clock units";
}

}  // namespace
