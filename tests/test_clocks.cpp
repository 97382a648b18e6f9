// Unit tests of the platform's real clocks against the system's steady clock: the rates they count
// at, not timings of the program's own code, so the tolerance is wide.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Each clock counts from its first reading in the run, which is 0. Checked in a process of its
// own: in this one, any test before may have read the clocks already.
TEST(RealClocks, TheFirstReadingOfTheRunIsZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    EXPECT_EXIT(
        {
            const int ticks = tickCount();
            const long units = clockUnits();
            std::fprintf(stderr, "first readings: %d ticks, %ld clock units\n", ticks, units);
            std::_Exit(ticks == 0 && units == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "first readings: 0 ticks, 0 clock units");
}

TEST(RealClocks, CountAtTheirRatesOverASecond) {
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
