// Where the X server's time stamps fall on the run's clock.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"

// The X server stamps every event with its own time: milliseconds in 32 bits, wrapping after about
// 49 days, from a start of its own. The offset between that time and the run's clock is never
// read directly; it is bounded from both sides instead. An event stamped T had happened by the
// moment zarn held it, so the offset is at most (that moment - T); a request that zarn sent at s
// and the server stamped T was handled after s, so the offset is at least (s - T - 1 ms). Each
// event lowers the estimate to its upper bound when that is less, which maps every event to a
// moment no later than it was held; each stamped request raises it to its lower bound, should the
// two clocks drift apart. The estimate then errs late by the least delay any event has had.
class ServerClock {
  public:
    static constexpr long long UNITS_PER_MS = CLOCK_UNITS_PER_SECOND / 1000;

    // A request sent at `sent` was stamped `stamp` by the server, and its answer had come by
    // `received` (moments of the run's clock).
    void stamped(long sent, uint32_t stamp, long received) {
        const long long at = serverUnits(stamp);
        settle(received - at);
        offset_ = std::max(offset_, sent - at - UNITS_PER_MS);
    }

    // The moment of the run's clock at which an event stamped `stamp` happened, given that zarn
    // held it at `received`: never later than that.
    long eventAt(uint32_t stamp, long received) {
        const long long at = serverUnits(stamp);
        settle(received - at);
        return static_cast<long>(at + offset_);
    }

  private:
    // The server's time of a stamp, in clock units, counted on past each wrap of the 32 bits.
    long long serverUnits(uint32_t stamp) {
        if (!started_) {
            latest_ = stamp;
            started_ = true;
        }
        ms_ += static_cast<int32_t>(stamp - latest_);
        latest_ = stamp;
        return ms_ * UNITS_PER_MS;
    }

    void settle(long long upperBound) {
        offset_ = known_ ? std::min(offset_, upperBound) : upperBound;
        known_ = true;
    }

    bool started_ = false, known_ = false;
    uint32_t latest_ = 0;
    long long ms_ = 0;  // the server's time in ms, since its first stamp seen, unwrapped
    long long offset_ = 0;
};
