// End-to-end picture of the real zarn: the first frame and the keys Space, O, G and C.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "checks.h"
#include "harness.h"
#include "model.h"

using namespace e2e;

namespace {

TEST(ExpectedPicture, ShadeRuleGivesTheTableColours) {
    // A few rows of the colour table for sample tiles, as (T, L, R, B) -> fill colours.
    struct Row {
        int T, L, R, B;
        std::vector<int> fills;
    };
    const Row rows[] = {
        {0, 0, 0, 0, {127}},      {1, 0, 0, 0, {101, 127}},    {0, 0, 0, 1, {127, 157}},
        {0, 1, 0, 0, {123, 127}}, {0, 0, 1, 0, {127, 128}},    {1, 0, 1, 0, {115}},
        {-3, -3, 10, 10, {182}},  {10, -3, -3, -3, {72, 127}}, {-3, -3, -3, 10, {127, 200}},
        {-3, 10, -3, 10, {139}},
    };
    for (const Row& r : rows) {
        HeightMap m;
        m.at(0, 0) = r.T, m.at(0, 1) = r.L, m.at(1, 0) = r.R, m.at(1, 1) = r.B;
        const TileOnScreen t = tileOnScreen(m, 0, 0, {300, 200}, false);
        std::vector<int> fills;
        for (const Face& f : t.faces) fills.push_back(f.colour);
        EXPECT_EQ(fills, r.fills) << r.T << " " << r.L << " " << r.R << " " << r.B;
    }
    EXPECT_EQ(shadeOf(0, 0, 30, 30), 230);
    EXPECT_EQ(shadeOf(30, 30, 0, 0), 48);
    // The start position puts tile (20, 0) at (688, -30) and tile (21, 38) at (-200, 594).
    EXPECT_EQ(anchorOf(1200, 0, 640, 20, 0).x, 688);
    EXPECT_EQ(anchorOf(1200, 0, 640, 20, 0).y, -30);
    EXPECT_EQ(anchorOf(1200, 0, 640, 21, 38).x, -200);
    EXPECT_EQ(anchorOf(1200, 0, 640, 21, 38).y, 594);
}

TEST(Picture, FirstFrameShowsTheFirstMapShadedInTheGreyRamp) {
    Session s;
    Pt cursor{};
    const Image img = startPicture(s.window, &cursor);
    const Scene scene(firstMap(), 1200, 0, 640, 480, false);
    const Comparison c = compareLandscape(img, scene, 0, overlayAreas(cursor));
    EXPECT_TRUE(matches(c, 20000));
    EXPECT_GE(c.indices.size(), 8u) << "too few distinct face colours to tell shading apart";

    const std::string rate = readText(img, 8, 8, 32, WHITE);
    EXPECT_TRUE(rate == "Preparing to calculate FPS" ||
                std::regex_match(rate, std::regex(R"(\d+\.\d\d frames/sec|inf frames/sec)")))
        << rate;
    const std::string pick = readText(img, 8, 40, 32, WHITE);
    EXPECT_TRUE(std::regex_match(pick, std::regex(R"(MapX: *\d+ MapY: *\d+ Height:\d+)"))) << pick;
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

TEST(Picture, SpaceThenOBringsTheViewBackToTheStartPicture) {
    Session s;
    Pt cursor{};
    const Image start = startPicture(s.window, &cursor);
    s.window.key("Right");
    bool moved = false;
    const Image away = s.window.grabUntil(
        [&](const Image& i) { return countDifferences(start, i, {TEXT_AREA}) > 10000; }, 5s,
        &moved);
    ASSERT_TRUE(moved) << "the view did not move after Right";
    EXPECT_NE(readText(away, 8, 24, 32, WHITE), START_LINE);

    s.window.key("space");
    s.window.key("o");
    bool back = false;
    const Image img = s.window.grabUntil(
        [&](const Image& i) { return countDifferences(start, i, {RATE_LINE}) == 0; }, 5s, &back);
    EXPECT_TRUE(back) << countDifferences(start, img, {RATE_LINE})
                      << " pixels differ from the start picture; position line: "
                      << readText(img, 8, 24, 32, WHITE);
    // Stopped: it stays there.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(countDifferences(start, s.window.grab(), {RATE_LINE}), 0);
}

// Each press of G toggles the outlines once, however long it is held (the longest past the
// system's key repeat): ten presses alternate exactly. The outlines are in the face colour plus
// twenty.
TEST(Picture, TenPressesOfGAlternateTheOutlines) {
    Session s;
    Pt cursor{};
    const Image plain = startPicture(s.window, &cursor);
    const Scene outlined(firstMap(), 1200, 0, 640, 480, true);
    const std::vector<Pt> edges = outlined.outlinePixels();
    const milliseconds holds[] = {80ms, 0ms, 30ms, 1200ms, 80ms, 0ms, 200ms, 80ms, 0ms, 80ms};
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("press " + std::to_string(n) + ", held " +
                     std::to_string(holds[n - 1].count()) + " ms");
        s.window.key("g", holds[n - 1]);
        const bool on = n % 2 == 1;
        auto shows = [&](const Image& i) {
            return on ? compareLandscape(i, outlined, 0, overlayAreas(cursor), 3, edges)
                                .mismatched == 0
                      : countDifferences(plain, i, {RATE_LINE}) == 0;
        };
        bool shown = false;
        s.window.grabUntil(shows, 3s, &shown);
        ASSERT_TRUE(shown) << "the outlines should be " << (on ? "on" : "off");
        std::this_thread::sleep_for(100ms);
        const Image img = s.window.grab();
        ASSERT_TRUE(shows(img)) << "the press acted more than once";
        if (n == 1) {
            EXPECT_TRUE(
                matches(compareLandscape(img, outlined, 0, overlayAreas(cursor), 3, edges), 25000));
            // The pixels on the lines alone, of which there must be plenty that no later tile
            // hides.
            EXPECT_TRUE(matches(
                compareLandscape(img, outlined, 0, overlayAreas(cursor), 1 << 20, edges), 2000));
        }
    }
}

// Each press of C loads the next ramp: eight presses step through the ramps in order and back to
// the grey one; every face shows in that ramp, the text and the cursor in its entry 255.
TEST(Picture, EightPressesOfCStepThroughTheRampsInOrder) {
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    const Scene scene(firstMap(), 1200, 0, 640, 480, false);
    for (int n = 1; n <= 8; ++n) {
        const int ramp = n % 8;
        SCOPED_TRACE("press " + std::to_string(n) + ", ramp " + std::to_string(ramp));
        s.window.key("c", n == 4 ? 1200ms : 80ms);  // one held past the key repeat
        auto inRamp = [&](const Image& i) {
            return compareLandscape(i, scene, ramp, overlayAreas(cursor), 7).mismatched == 0;
        };
        bool shown = false;
        s.window.grabUntil(inRamp, 3s, &shown);
        ASSERT_TRUE(shown) << "the picture is not in the ramp that comes next";
        std::this_thread::sleep_for(100ms);
        const Image img = s.window.grab();
        ASSERT_TRUE(inRamp(img)) << "the press acted more than once";
        EXPECT_TRUE(matches(compareLandscape(img, scene, ramp, overlayAreas(cursor)), 20000));
        const Rgb ink = rampColour(ramp, 255);
        EXPECT_EQ(readText(img, 8, 24, 23, ink), START_LINE);
        EXPECT_TRUE(crossAt(img, cursor.x, cursor.y, ink));
    }
}

}  // namespace
