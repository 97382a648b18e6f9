// End-to-end keys of the real zarn: the arrows' velocity by the time a key is held, not by the
// frames drawn meanwhile, read from the position line.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "checks.h"
#include "harness.h"

using namespace e2e;

namespace {

// Waits until the position line shows a velocity other than (0, 0) and returns it.
PositionLine movingLine(const AppWindow& w) {
    std::optional<PositionLine> line;
    bool moving = false;
    w.grabUntil(
        [&](const Image& i) {
            line = readPositionLine(i);
            return line && (line->vX != 0 || line->vY != 0);
        },
        5s, &moving);
    if (!moving) throw Failure("the velocity did not change");
    return *line;
}

// A press of Right for 100 ms is six steps of 1/60 s: about (+6, -6), at any frame rate (at
// thousands of frames a second, one unit a frame gave hundreds).
TEST(ArrowKeys, APressOfAHundredMillisecondsGivesAboutSixUnits) {
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    s.window.key("Right", 100ms);
    movingLine(s.window);
    std::this_thread::sleep_for(100ms);  // the release has surely been seen
    const std::optional<PositionLine> line = readPositionLine(s.window.grab());
    ASSERT_TRUE(line.has_value());
    EXPECT_GE(line->vX, 5);
    EXPECT_LE(line->vX, 8);
    EXPECT_EQ(line->vY, -line->vX);
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

// An instant press still counts, once: (+1, -1), and the view then moves 60 units (a tile) a
// second.
TEST(ArrowKeys, AnInstantPressGivesOneUnitAndATileASecond) {
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    s.window.key("Right", 0ms);
    const PositionLine first = movingLine(s.window);
    EXPECT_EQ(first.vX, 1);
    EXPECT_EQ(first.vY, -1);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const std::optional<PositionLine> a = readPositionLine(s.window.grab());
    std::this_thread::sleep_for(1s);
    const std::optional<PositionLine> b = readPositionLine(s.window.grab());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->vX, 1) << "the velocity changed with no key";
    const double perSecond = (b->X - a->X) / seconds;
    EXPECT_GT(perSecond, 45);
    EXPECT_LT(perSecond, 75);
    EXPECT_NEAR(b->Y - a->Y, -(b->X - a->X), 2);
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

}  // namespace
