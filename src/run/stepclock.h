// The step clock: real time cut into steps of 1/60 s, so that what input does to the view is the
// same at any frame rate.
#pragma once

#include <climits>

#include "platform/clock.h"

// Steps a second: each step the arrow keys change the velocity by one unit, and the view moves by
// the velocity over each step's time.
constexpr int STEPS_PER_SECOND = 60;
// Time is counted in ticks of 1/STEPS_PER_SECOND clock unit, so that a step is a whole number of
// them whatever the clock's unit: one clock unit is exactly STEPS_PER_SECOND ticks.
constexpr long long TICKS_PER_STEP = CLOCK_UNITS_PER_SECOND;
// After a long frame, or a run stopped and continued, no more than this many steps are caught up
// (a quarter of a second), so that a stall never turns into a jump.
constexpr int MAX_CATCH_UP_STEPS = STEPS_PER_SECOND / 4;

// Goes through time from one clock reading to the next: move(ticks) for the time between step
// boundaries, step() at each boundary. A frame goes through its time in pieces, to each moment at
// which something happened and then to its end, so that what happened acts between the steps it
// lay between.
class StepClock {
  public:
    // The time starts at this clock reading, with no step behind it.
    void start(long reading) {
        last_ = ticksAt(reading);
        steppedAtLast_ = true;
    }

    // A frame that ends at `reading` goes through no more than MAX_CATCH_UP_STEPS steps, and as
    // much time, before it: the time before that is dropped, with its steps.
    void dropBeyondCatchUp(long reading) {
        const long long earliest = ticksAt(reading) - MAX_CATCH_UP_STEPS * TICKS_PER_STEP;
        if (earliest > last_) {
            last_ = earliest;
            steppedAtLast_ = true;
        }
    }

    // Whether a moment lies before the time gone through (or was dropped): what happened then
    // acts at once, with no step or move before it.
    bool behind(long reading) const { return reading == LONG_MIN || ticksAt(reading) < last_; }

    // How many step boundaries at or after the moment `reading` have had their step, at most
    // MAX_CATCH_UP_STEPS: the steps that a key held from then was held across, had it been seen.
    int stepsSince(long reading) const {
        const long long from = ticksAt(reading);
        const long long first =
            boundaryAtOrBefore(from) == from ? from : boundaryAtOrBefore(from) + TICKS_PER_STEP;
        const long long lastStepped = firstUnstepped() - TICKS_PER_STEP;
        if (lastStepped < first) return 0;
        const long long n = (lastStepped - first) / TICKS_PER_STEP + 1;
        return n < MAX_CATCH_UP_STEPS ? static_cast<int>(n) : MAX_CATCH_UP_STEPS;
    }

    // Goes through the time up to the moment `reading`, a boundary at that very moment not yet:
    // what happens at a boundary counts at its step. Nothing for a moment behind.
    template <typename Move, typename Step>
    void moveUpTo(long reading, Move move, Step step) {
        if (!behind(reading)) goThrough(ticksAt(reading), false, move, step);
    }

    // Goes through the time up to the reading and the boundary there, dropping what lies beyond
    // the catch-up first. A clock that went back gives nothing, and goes on from there.
    template <typename Move, typename Step>
    void advance(long reading, Move move, Step step) {
        dropBeyondCatchUp(reading);
        goThrough(ticksAt(reading), true, move, step);
    }

  private:
    static long long ticksAt(long reading) {
        return static_cast<long long>(reading) * STEPS_PER_SECOND;
    }

    // The boundary at or before a moment (floor division, so that it holds before the clock's zero
    // too).
    static long long boundaryAtOrBefore(long long t) {
        return (t / TICKS_PER_STEP - (t % TICKS_PER_STEP < 0 ? 1 : 0)) * TICKS_PER_STEP;
    }

    // The first boundary not stepped at yet.
    long long firstUnstepped() const {
        const long long b = boundaryAtOrBefore(last_);
        return b < last_ || steppedAtLast_ ? b + TICKS_PER_STEP : b;
    }

    template <typename Move, typename Step>
    void goThrough(long long until, bool stepAtUntil, Move& move, Step& step) {
        long long from = last_;
        for (long long b = firstUnstepped(); b < until || (stepAtUntil && b == until);
             b += TICKS_PER_STEP) {
            if (b > from) move(b - from);
            step();
            from = b;
        }
        if (until > from) move(until - from);
        if (stepAtUntil) {
            steppedAtLast_ = true;
        } else if (until != last_) {
            steppedAtLast_ = false;
        }
        last_ = until;
    }

    long long last_ = 0;
    // Whether the boundary at last_, if it is one, has had its step.
    bool steppedAtLast_ = true;
};
