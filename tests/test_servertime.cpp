// Unit tests of the mapping of the X server's time stamps onto the run's clock: bounded by when
// events were held and when stamped requests were sent, never later than an event was held, and
// counted on across the wrap of the server's 32-bit milliseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/servertime.h"

namespace {

constexpr long MS = 1000;  // clock units

// The server's clock here runs TRUE_OFFSET behind the run's, in clock units.
constexpr long TRUE_OFFSET = 5'000'000;
uint32_t stampAt(long runTime) {
    return static_cast<uint32_t>((runTime - TRUE_OFFSET) / MS);
}

// Key events held with a delay each: the mapping follows the least delay seen so far, and never
// maps an event after the moment it was held.
TEST(ServerClock, EventsMapNoLaterThanHeldAndAsEarlyAsTheQuickestDelay) {
    const struct {
        long happened, delay;  // an event at a moment of the run's clock, held that much later
        long want;             // its mapped moment
    } events[] = {
        {10'000 * MS, 30 * MS, 10'030 * MS},  // the first: its delay is all that is known
        {10'100 * MS, 50 * MS, 10'130 * MS},  // a slower one keeps the estimate
        {10'200 * MS, 2 * MS, 10'202 * MS},   // a quicker one lowers it
        {10'300 * MS, 90 * MS, 10'302 * MS},  // from there on
    };
    ServerClock clock;
    for (const auto& e : events) {
        const long held = e.happened + e.delay;
        const long at = clock.eventAt(stampAt(e.happened), held);
        EXPECT_EQ(at, e.want) << "event at " << e.happened;
        EXPECT_LE(at, held);
    }
}

// A stamped request sets bounds from both sides: the answer's arrival from above, the sending from
// below, so that a clock that drifts apart is followed either way.
TEST(ServerClock, StampedRequestsBoundTheOffsetFromBothSides) {
    ServerClock clock;
    // Sent at 1000 ms, stamped then, answered by 1001 ms: the first event, held 40 ms late, maps
    // to within the round trip of its moment.
    clock.stamped(1000 * MS, stampAt(1000 * MS), 1001 * MS);
    EXPECT_EQ(clock.eventAt(stampAt(2000 * MS), 2040 * MS), 2001 * MS);
    // The server's clock falls 20 ms behind: a request sent at 3000 ms is stamped as 2980 ms.
    // The estimate rises to what that allows, so that events are not mapped before their time.
    clock.stamped(3000 * MS, stampAt(2980 * MS), 3001 * MS);
    const long at = clock.eventAt(stampAt(3980 * MS), 4010 * MS);  // happened at 4000 ms
    EXPECT_GE(at, 3999 * MS);
    EXPECT_LE(at, 4001 * MS);
}

// The server's milliseconds wrap after 2^32 (about 49 days): the moments go on past the wrap.
TEST(ServerClock, CountsOnAcrossTheWrapOfTheServersTime) {
    ServerClock clock;
    const uint32_t beforeWrap = 0xFFFFFF00u;
    EXPECT_EQ(clock.eventAt(beforeWrap, 100 * MS), 100 * MS);
    EXPECT_EQ(clock.eventAt(beforeWrap + 0x200u, 612 * MS), 612 * MS) << "0x200 ms later";
    EXPECT_EQ(clock.eventAt(beforeWrap + 0x100u, 400 * MS), 356 * MS) << "an earlier stamp";
}

}  // namespace
