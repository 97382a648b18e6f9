// Unit tests of the step clock: real time cut at every 1/60 s, gone through in pieces to the
// moments keys changed, a long frame caught up a quarter of a second at most. A step is 1,000,000
// ticks, a clock unit (a microsecond) 60 ticks.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "run/stepclock.h"

namespace {

// What advance() did, as text: "m<ticks>" for each move, "s" for each step; with upTo, what
// moveUpTo() did.
std::string advanceLog(StepClock& clock, long reading, bool upTo = false) {
    std::string log;
    auto move = [&](long long ticks) {
        if (!log.empty()) log += ' ';
        log += "m" + std::to_string(ticks);
    };
    auto step = [&] { log += log.empty() ? "s" : " s"; };
    if (upTo) {
        clock.moveUpTo(reading, move, step);
    } else {
        clock.advance(reading, move, step);
    }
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

// A frame goes through its time in pieces, up to each moment at which a key changed: a boundary at
// such a moment has its step after what happened there, and only once.
TEST(StepClock, GoesUpToEachMomentThenThroughTheFrame) {
    const struct {
        const char* name;
        std::vector<long> upTo;  // the moments, in turn, then the frame's end
        long end;
        std::vector<std::string> logs;  // one per moment, then the end's
    } cases[] = {
        {"a moment within a step", {10000}, 20000, {"m600000", "m400000 s m200000"}},
        {"a moment on a boundary", {50000}, 60000, {"m1000000 s m1000000 s m1000000", "s m600000"}},
        {"two moments at one time",
         {50000, 50000},
         50000,
         {"m1000000 s m1000000 s m1000000", "", "s"}},
        {"the end on the moment's boundary",
         {40000},
         50000,
         {"m1000000 s m1000000 s m400000", "m600000 s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepClock clock;
        clock.start(0);
        for (size_t i = 0; i < c.upTo.size(); ++i) {
            EXPECT_EQ(advanceLog(clock, c.upTo[i], true), c.logs[i]) << "moment " << i + 1;
        }
        EXPECT_EQ(advanceLog(clock, c.end), c.logs.back()) << "the end";
        EXPECT_EQ(advanceLog(clock, c.end), "") << "no step twice";
    }
}

// What lies before the time gone through, or beyond the catch-up, is behind: it acts at once.
TEST(StepClock, TellsWhatLiesBehind) {
    StepClock clock;
    clock.start(0);
    advanceLog(clock, 50000);
    EXPECT_TRUE(clock.behind(49999));
    EXPECT_FALSE(clock.behind(50000));
    EXPECT_FALSE(clock.behind(60000));
    EXPECT_TRUE(clock.behind(LONG_MIN)) << "long ago";
    EXPECT_EQ(advanceLog(clock, 40000, true), "") << "nothing for a moment behind";
    clock.dropBeyondCatchUp(10 * 1000000);
    EXPECT_TRUE(clock.behind(10 * 1000000 - 250001));
    EXPECT_FALSE(clock.behind(10 * 1000000 - 250000));
}

// The steps gone through since a moment: each boundary at or after it that has had its step, a
// boundary reached by moveUpTo not yet, and no more than the catch-up's 15.
TEST(StepClock, CountsTheStepsGoneThroughSinceAMoment) {
    const struct {
        const char* name;
        long until;
        bool upTo;  // reached by moveUpTo rather than advance
        long since;
        int steps;
    } cases[] = {
        {"three boundaries", 50000, false, 1000, 3},
        {"just after the first", 50000, false, 16667, 2},
        {"just before the first", 50000, false, 16666, 3},
        {"on the last, stepped", 50000, false, 50000, 1},
        {"after the last", 50000, false, 50001, 0},
        {"on the last, not yet stepped", 50000, true, 33334, 0},
        {"up to a boundary, not yet stepped", 50000, true, 1000, 2},
        {"a long frame", 10 * 1000000, false, 1000, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepClock clock;
        clock.start(1000);
        advanceLog(clock, c.until, c.upTo);
        EXPECT_EQ(clock.stepsSince(c.since), c.steps);
    }
}

}  // namespace
