// End-to-end keys of the real zarn: the arrows' velocity by the time a key is held at the X server,
// not by the frames drawn meanwhile, read from the position line.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "keytimes.h"

using namespace e2e;

namespace {

// A press of Right for 100 ms covers about six steps of 1/60 s: what its length at the X server
// allows, about (+6, -6), at any frame rate (at thousands of frames a second, one unit a frame
// gave hundreds).
TEST(ArrowKeys, APressOfAHundredMillisecondsGivesAboutSixUnits) {
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    KeyListener keys(s.server, s.window.id());
    s.window.key("Right", 100ms);
    const std::vector<Tap> taps = keys.waitForTaps("Right", 1);
    EXPECT_TRUE(velocityAllowed(settledLine(s.window), taps));
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

// An instant press still counts: once, or for each step boundary that the X server's stamps say
// it covered; the view then moves 60 units (a tile) a second for each unit.
TEST(ArrowKeys, AnInstantPressGivesOneUnitAndATileASecond) {
    constexpr auto MEASURED = 2s;
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    KeyListener keys(s.server, s.window.id());
    s.window.key("Right", 0ms);
    const std::vector<Tap> taps = keys.waitForTaps("Right", 1);
    const PositionLine first = settledLine(s.window);
    ASSERT_TRUE(velocityAllowed(first, taps));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const std::optional<PositionLine> a = readPositionLine(s.window.grab());
    std::this_thread::sleep_for(MEASURED);
    const std::optional<PositionLine> b = readPositionLine(s.window.grab());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->vX, first.vX) << "the velocity changed with no key";
    const double perSecondAndUnit = (b->X - a->X) / seconds / first.vX;
    EXPECT_GT(perSecondAndUnit, 45);
    EXPECT_LT(perSecondAndUnit, 75);
    EXPECT_NEAR(b->Y - a->Y, -(b->X - a->X), 2 * first.vX);
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

}  // namespace
