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

// G toggles the outlines in every frame in which it is held, so one press leaves them on or off
// by the parity of the frames it spanned: press until they show, and between presses the picture
// must be the plain one.
TEST(Picture, GShowsOutlinesInTheFaceColourPlusTwenty) {
    Session s;
    Pt cursor{};
    const Image plain = startPicture(s.window, &cursor);
    const Scene outlined(firstMap(), 1200, 0, 640, 480, true);
    const std::vector<Pt> edges = outlined.outlinePixels();
    Comparison c;
    bool shown = false;
    for (int attempt = 0; attempt < 24 && !shown; ++attempt) {
        s.window.key("g");
        std::this_thread::sleep_for(150ms);
        const Image img = s.window.grab();
        c = compareLandscape(img, outlined, 0, overlayAreas(cursor), 3, edges);
        shown = c.mismatched == 0;
        if (!shown) {
            ASSERT_EQ(countDifferences(plain, img, {RATE_LINE}), 0)
                << "neither the plain picture nor the outlined one:\n"
                << ::testing::PrintToString(c.report);
        }
    }
    ASSERT_TRUE(shown) << "no press of G showed the outlines";
    EXPECT_TRUE(matches(c, 25000));
    // The pixels on the lines alone, of which there must be plenty that no later tile hides.
    const Image img = s.window.grab();
    EXPECT_TRUE(
        matches(compareLandscape(img, outlined, 0, overlayAreas(cursor), 1 << 20, edges), 2000));
}

// C loads the next ramp in every frame in which it is held: press until the colours change, then
// every face must show in one and the same ramp, the text in its entry 255.
TEST(Picture, CChangesToAnotherColourRamp) {
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    const Scene scene(firstMap(), 1200, 0, 640, 480, false);
    int ramp = 0;
    Image img;
    for (int attempt = 0; attempt < 24 && ramp == 0; ++attempt) {
        s.window.key("c");
        std::this_thread::sleep_for(150ms);
        img = s.window.grab();
        ramp = -1;
        for (int t = 0; t < 8 && ramp < 0; ++t) {
            if (compareLandscape(img, scene, t, overlayAreas(cursor), 7).mismatched == 0) ramp = t;
        }
        ASSERT_GE(ramp, 0) << "the picture is in none of the eight ramps";
    }
    ASSERT_NE(ramp, 0) << "no press of C changed the colours";
    EXPECT_TRUE(matches(compareLandscape(img, scene, ramp, overlayAreas(cursor)), 20000));
    const Rgb ink = rampColour(ramp, 255);
    EXPECT_EQ(readText(img, 8, 24, 23, ink), START_LINE);
    EXPECT_TRUE(crossAt(img, cursor.x, cursor.y, ink));
}

}  // namespace
