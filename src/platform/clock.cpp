// The clocks of a run: timer ticks at 18.2 a second for the map's seed, and real time in clock
// units for the frame rate, both counted from their first reading.
#include "platform/clock.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Time since `first`, in the given unit count per second.
long long unitsSince(Clock::time_point first, double unitsPerSecond) {
    const std::chrono::duration<double> seconds = Clock::now() - first;
    return static_cast<long long>(seconds.count() * unitsPerSecond);
}

}  // namespace

// Each clock's start is the moment of its first reading; the library's input thread reads the
// run's clock too, and a function's static is set once whichever thread comes first.
int tickCount() {
    static const Clock::time_point first = Clock::now();
    return static_cast<int>(unitsSince(first, TICKS_PER_SECOND));
}

long clockUnits() {
    static const Clock::time_point first = Clock::now();
    return static_cast<long>(unitsSince(first, CLOCK_UNITS_PER_SECOND));
}
