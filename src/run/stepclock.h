// The step clock: real time cut into steps of 1/60 s, so that what input does to the view is the
// same at any frame rate.
#pragma once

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

class StepClock {
  public:
    // The time starts at this clock reading, with no step behind it.
    void start(long reading) { last_ = ticksAt(reading); }

    // The time from the last reading to this one, in order: move(ticks) for the part before each
    // step boundary, step() at the boundary, and move(ticks) for the rest. At most
    // MAX_CATCH_UP_STEPS steps, and as much time, are taken; a clock that went back gives nothing.
    template <typename Move, typename Step>
    void advance(long reading, Move move, Step step) {
        const long long now = ticksAt(reading);
        long long from = last_;
        if (now - from > MAX_CATCH_UP_STEPS * TICKS_PER_STEP) {
            from = now - MAX_CATCH_UP_STEPS * TICKS_PER_STEP;
        }
        for (long long boundary = nextBoundary(from); boundary <= now; boundary += TICKS_PER_STEP) {
            move(boundary - from);
            step();
            from = boundary;
        }
        if (now > from) move(now - from);
        last_ = now;
    }

  private:
    static long long ticksAt(long reading) {
        return static_cast<long long>(reading) * STEPS_PER_SECOND;
    }
    // The first boundary after t (floor division, so that it holds before the clock's zero too).
    static long long nextBoundary(long long t) {
        const long long q = t / TICKS_PER_STEP - (t % TICKS_PER_STEP < 0 ? 1 : 0);
        return (q + 1) * TICKS_PER_STEP;
    }

    long long last_ = 0;
};
