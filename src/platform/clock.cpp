// The clocks of a run: timer ticks at 18.2 a second for the map's seed, and real time in clock
// units for the frame rate, both counted from their first reading.
#include "platform/clock.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Time since the first reading taken through this function, in the given unit count per second.
long long elapsedUnits(Clock::time_point& first, bool& started, double unitsPerSecond) {
    const Clock::time_point now = Clock::now();
    if (!started) {
        first = now;
        started = true;
    }
    const std::chrono::duration<double> seconds = now - first;
    return static_cast<long long>(seconds.count() * unitsPerSecond);
}

}  // namespace

int tickCount() {
    static Clock::time_point first;
    static bool started = false;
    return static_cast<int>(elapsedUnits(first, started, TICKS_PER_SECOND));
}

long clockUnits() {
    static Clock::time_point first;
    static bool started = false;
    return static_cast<long>(elapsedUnits(first, started, CLOCK_UNITS_PER_SECOND));
}
