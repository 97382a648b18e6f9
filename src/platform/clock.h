// The clocks of a run: timer ticks at 18.2 a second for the map's seed, and real time in clock
// units for the frame rate, both counted from their first reading.
#pragma once

// Timer ticks per second, for the map's random seed.
constexpr double TICKS_PER_SECOND = 18.2;
// Clock units per second: the frame rate is measured in microseconds, so that it stays exact at
// thousands of frames a second.
constexpr long CLOCK_UNITS_PER_SECOND = 1000000;

// Whole timer ticks (1/18.2 s) since the first call of the run; the first call returns 0.
int tickCount();

// Elapsed real time in clock units (microseconds) since the first call of the run.
long clockUnits();
