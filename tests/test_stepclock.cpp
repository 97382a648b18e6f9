// Unit tests of the step clock: real time cut at every 1/60 s, a long frame caught up a quarter of a
// second at most. A step is 1,000,000 ticks, a clock unit (a microsecond) 60 ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/stepclock.h"

namespace {

// What advance() did, as text: "m<ticks>" for each move, "s" for each step.
std::string advanceLog(StepClock& clock, long reading) {
    std::string log;
    clock.advance(
        reading,
        [&](long long ticks) {
            if (!log.empty()) log += ' ';
            log += "m" + std::to_string(ticks);
        },
        [&] { log += " s"; });
    return log;
}

TEST(StepClock, CutsTheTimeAtEachStepBoundary) {
    const struct {
        const char* name;
        long start;
        std::vector<long> readings;
        std::vector<std::string> logs;  // one per reading
    } cases[] = {
        {"within a step", 0, {1000, 2000}, {"m60000", "m60000"}},
        {"onto a boundary", 0, {50000}, {"m1000000 s m1000000 s m1000000 s"}},
        {"across a boundary", 0, {10000, 20000}, {"m600000", "m400000 s m200000"}},
        {"from a boundary", 50000, {60000}, {"m600000"}},
        {"no time", 1000, {1000, 1000}, {"", ""}},
        {"the clock going back", 5000, {4000, 4500}, {"", "m30000"}},
        {"before the clock's zero", -20000, {-10000}, {"m200000 s m400000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepClock clock;
        clock.start(c.start);
        for (size_t i = 0; i < c.readings.size(); ++i) {
            EXPECT_EQ(advanceLog(clock, c.readings[i]), c.logs[i]) << "reading " << i + 1;
        }
    }
}

TEST(StepClock, ALongFrameTakesAQuarterOfASecondAtMost) {
    StepClock clock;
    clock.start(0);
    std::string quarter;  // from one boundary, 15 whole steps
    for (int i = 0; i < MAX_CATCH_UP_STEPS; ++i)
        quarter += (i ? " " : "") + std::string("m1000000 s");
    EXPECT_EQ(advanceLog(clock, 10 * 1000000), quarter) << "ten seconds";
    // Then on as before: no time of the stall is owed.
    EXPECT_EQ(advanceLog(clock, 10 * 1000000 + 1000), "m60000");
    // Off a boundary, the quarter of a second ends where the reading does.
    EXPECT_EQ(advanceLog(clock, 20 * 1000000 + 1000), "m940000 s" + quarter.substr(10) + " m60000");
}

}  // namespace
