// Unit tests of the frame loop, frame by frame: the first frame, the rate and position lines, the
// copy to the screen, the clear before each frame and the text drawn over the landscape, and the
// mouse steps (editing on each release, read-out, cursor), with the pointer set by the test, its
// buttons reported as the library's input thread reports them, and the test's clock. The keys are
// tested in test_frameloop_keys.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameloop_fixture.h"

using namespace frameloop_test;

namespace {

// ---------------------------------------------------------------------------------------------
// The first frame, and the end of the loop by the close button.

TEST_F(FrameLoopTest, FirstFrameAtTheStartPosition) {
    EXPECT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 8, "Preparing to calculate FPS"));
    EXPECT_TRUE(showsLine(t(), 24, "X:1200( +0) Y:   0( +0)"));
    EXPECT_TRUE(showsLine(t(), 40, readout(19, 16, 0))) << "the corner under the pointer";
    EXPECT_GT(countColour(t(), LEVEL_FACE), W * H / 4) << "the level landscape";
    EXPECT_EQ(countColour(t(), LEVEL_OUTLINE), 0) << "outlines off";
    EXPECT_TRUE(samePixels(out.get(), t()));
}

TEST_F(FrameLoopTest, CloseButtonEndsTheLoopAfterTheFrameIsShown) {
    EXPECT_TRUE(loop.frame());
    closeRequested = true;  // as the close-button callback does, gate closed
    clear_to_color(out.get(), 9);
    EXPECT_FALSE(loop.frame());
    EXPECT_TRUE(samePixels(out.get(), t()));
    EXPECT_TRUE(showsLine(t(), 24, "X:1200( +0) Y:   0( +0)"));
    closeRequested = false;
    EXPECT_TRUE(loop.frame());
}

// ---------------------------------------------------------------------------------------------
// The rate line.

TEST_F(FrameLoopTest, RateTextRenewedEverySixteenFrames) {
    // Reads: the start, then one in every frame for its steps, and before it, in every 16th frame,
    // two for the rate (the one that ends the interval and the one after formatting that starts
    // the next). The clock counts microseconds.
    const long rateReads[4][2] = {
        {8000, 10000}, {19000, 30000}, {30000, 31000}, {31000 + 160000000, 31000 + 160000000}};
    testClock.script = {1000};
    for (int f = 1; f <= 64; ++f) {
        if (f % 16 == 0) {
            testClock.script.push_back(rateReads[f / 16 - 1][0]);
            testClock.script.push_back(rateReads[f / 16 - 1][1]);
        }
        testClock.script.push_back(testClock.script.back());  // the steps' reading
    }
    testClock.reads = 0;
    startLoop();
    EXPECT_EQ(testClock.reads, 1u);

    const char* const preparing = "Preparing to calculate FPS";
    for (int f = 1; f <= 64; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        ASSERT_TRUE(loop.frame());
        const char* expected = f < 16   ? preparing
                               : f < 32 ? "2285.71 frames/sec"  // 16 frames in 7 ms
                               : f < 48 ? "1777.78 frames/sec"  // in 19000 - 10000 us
                               : f < 64 ? "inf frames/sec"      // no time measured
                                        : "0.10 frames/sec";    // in 160 s
        ASSERT_TRUE(showsLine(t(), 8, expected));
        EXPECT_EQ(testClock.reads, 1u + f + 2u * static_cast<unsigned>(f / 16));
    }
}

// ---------------------------------------------------------------------------------------------
// The copy to the screen.

TEST_F(FrameLoopTest, TheWholeFinishedFrameReachesTheScreen) {
    moveTo(OVER_21_16);
    clear_to_color(out.get(), 9);
    ASSERT_TRUE(loop.frame());
    EXPECT_TRUE(samePixels(out.get(), t()));
    EXPECT_EQ(getpixel(out.get(), OVER_21_16.x, OVER_21_16.y), WHITE) << "with the cursor";
    EXPECT_TRUE(showsLine(out.get(), 40, readout(21, 16, 0))) << "with the read-out";
}

// A world's own presenter gets the finished frame, and the output bitmap is left to it.
BITMAP* presented = nullptr;
BITMAP* presentedTo = nullptr;
int presentedAt = 0;  // the frame's colour at the read-out's start, when it was presented
void capturePresent(BITMAP* frame, BITMAP* out) {
    presented = frame;
    presentedTo = out;
    presentedAt = getpixel(frame, OVER_21_16.x, OVER_21_16.y);
}

TEST_F(FrameLoopTest, AWorldsPresenterGetsTheFinishedFrameInsteadOfTheBlit) {
    moveTo(OVER_21_16);
    FrameWorld world = programWorld();
    world.input = input.get();
    world.present = capturePresent;
    loop.start(world, out.get(), readTestClock);
    clear_to_color(out.get(), 9);
    presented = presentedTo = nullptr;
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(presented, t());
    EXPECT_EQ(presentedTo, out.get());
    EXPECT_EQ(presentedAt, WHITE) << "presented before the cursor was drawn";
    EXPECT_EQ(countColour(out.get(), 9), W * H) << "blitted as well";
}

// ---------------------------------------------------------------------------------------------
// The frame's background: cleared before each frame, and left alone by the text around its
// glyphs.

// After a frame full of landscape, text, marker and cursor, a frame with the view far off the map
// holds only its own two text lines and the cursor, on colour 0: nothing of the frame before.
TEST_F(FrameLoopTest, EachFrameStartsFromAClearedBuffer) {
    patternedMap();
    moveTo(OVER_21_16);
    ASSERT_TRUE(loop.frame());
    ASSERT_LT(countColour(t(), 0), W * H / 2) << "the first frame should be mostly landscape";
    ASSERT_FALSE(bandIsEmpty(t(), 40)) << "the first frame should show a read-out";

    constexpr int FAR_OFF_THE_MAP = -7200;
    loop.X = FAR_OFF_THE_MAP;
    loop.Y = 0;
    ASSERT_TRUE(loop.frame());
    BitmapPtr expected = makeBitmap(W, H);
    textout_ex(expected.get(), font, "Preparing to calculate FPS", 8, 8, WHITE, -1);
    textout_ex(expected.get(), font, positionLine(FAR_OFF_THE_MAP, 0, 0, 0).c_str(), 8, 24, WHITE,
               -1);
    draw_sprite(expected.get(), cursor, OVER_21_16.x - 8, OVER_21_16.y - 8);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            ASSERT_EQ(getpixel(t(), x, y), getpixel(expected.get(), x, y))
                << "left over from the frame before at (" << x << ", " << y << ")";
        }
    }
}

// The text is drawn without a background: in each of the three text bands, every pixel that is not
// part of a glyph keeps the colour that the landscape alone gives it.
TEST_F(FrameLoopTest, TextLeavesTheLandscapeBetweenItsGlyphs) {
    patternedMap();
    moveTo(OVER_21_16);
    constexpr int INSIDE_X = 3000, INSIDE_Y = 3000;  // the map covers the whole screen here
    loop.X = INSIDE_X;
    loop.Y = INSIDE_Y;
    ASSERT_TRUE(loop.frame());
    BitmapPtr landscape = makeBitmap(W, H);
    MapView alone(landscape.get(), &map);
    alone.render(INSIDE_X, INSIDE_Y);

    int mx, my;
    view->getMapPos(INSIDE_X, INSIDE_Y, OVER_21_16.x, OVER_21_16.y + 16, mx, my);
    ASSERT_NE(mx, -1) << "the pointer should pick a corner, for the read-out line";
    for (int band : {8, 24, 40}) {
        SCOPED_TRACE("band at y " + std::to_string(band));
        int shades[256] = {};
        int between = 0;
        for (int y = band; y < band + 8; ++y) {
            for (int x = 0; x < W; ++x) {
                const int under = getpixel(landscape.get(), x, y);
                ASSERT_NE(under, 0) << "no landscape under the text at (" << x << ", " << y << ")";
                const int got = getpixel(t(), x, y);
                if (got == WHITE) continue;  // a glyph pixel; showsLine checks their places
                ++between;
                ++shades[under];
                ASSERT_EQ(got, under)
                    << "the text covered the landscape at (" << x << ", " << y << ")";
            }
        }
        EXPECT_GT(between, 8 * W / 2);
        int distinct = 0;
        for (int n : shades) distinct += n > 0;
        EXPECT_GE(distinct, 3) << "the landscape under the band should have several shades";
    }
}

// ---------------------------------------------------------------------------------------------
// Mouse: editing, once for each release.

TEST_F(FrameLoopTest, AReleaseNotAPressEditsTheCornerUnderThePointer) {
    const struct {
        const char* name;
        Button button;
        int change;
    } cases[] = {{"left raises", LEFT, +1}, {"right lowers", RIGHT, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        moveTo(OVER_21_16);
        mouse(c.button.down);
        for (int f = 0; f < 3; ++f) {
            ASSERT_TRUE(loop.frame());
            EXPECT_EQ(height(21, 16), 0) << "changed while held";
            EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, 0)));
        }
        mouse(c.button.up);
        ASSERT_TRUE(loop.frame());
        EXPECT_EQ(height(21, 16), c.change);
        EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, c.change))) << "shown at once";
        EXPECT_EQ(countNonZeroHeights(), 1) << "only that corner";
        // The frame of the release was drawn before the edit; the next one shows it.
        EXPECT_EQ(countShaded(t(), 290, 220, 366, 290), 0);
        ASSERT_TRUE(loop.frame());
        EXPECT_EQ(height(21, 16), c.change) << "a release counts once";
        EXPECT_GT(countShaded(t(), 290, 220, 366, 290), 0) << "the edited corner is not drawn";
    }
}

// Clicks whose press and release both fall between two frames, as quick clicks do at large
// windows: each one edits once, several between the same two frames each once.
TEST_F(FrameLoopTest, ClicksBetweenTwoFramesEachEditOnce) {
    const struct {
        const char* name;
        int leftClicks, rightClicks;
        int from, to;
    } cases[] = {
        {"one left", 1, 0, 0, 1},          {"one right", 0, 1, 0, -1},
        {"three left", 3, 0, 2, 5},        {"two right", 0, 2, 0, -2},
        {"left at the top", 1, 0, 10, 10}, {"right at the bottom", 0, 1, -3, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        height(21, 16) = c.from;
        moveTo(EDIT_21_16);
        ASSERT_TRUE(loop.frame());
        for (int i = 0; i < c.leftClicks; ++i) {
            mouse(LEFT.down);
            mouse(LEFT.up);
        }
        for (int i = 0; i < c.rightClicks; ++i) {
            mouse(RIGHT.down);
            mouse(RIGHT.up);
        }
        ASSERT_TRUE(loop.frame());
        EXPECT_EQ(height(21, 16), c.to);
        EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, c.to)));
        ASSERT_TRUE(frames(3));
        EXPECT_EQ(height(21, 16), c.to) << "a release acted again in a later frame";
    }
}

// The library can report a whole click in one call of its callback.
TEST_F(FrameLoopTest, AClickReportedInOneCallbackEditsOnce) {
    moveTo(EDIT_21_16);
    mouse(LEFT.down | LEFT.up);
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(height(21, 16), 1);
    mouse(MOUSE_FLAG_MOVE);
    ASSERT_TRUE(frames(2));
    EXPECT_EQ(height(21, 16), 1) << "a move is not a click";
}

TEST_F(FrameLoopTest, ButtonHeldWhenTheRecordBeganAndReleasedInTheFirstFrameCounts) {
    input->seedButtons(1);  // as start-up does with the library's mouse_b
    moveTo(OVER_21_16);
    mouse(LEFT.up);
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(height(21, 16), 1);
}

TEST_F(FrameLoopTest, PressOverOneCornerReleaseOverAnotherEditsTheSecond) {
    moveTo(OVER_21_16);
    mouse(LEFT.down);
    ASSERT_TRUE(loop.frame());
    moveTo(OVER_20_16);
    mouse(LEFT.up);
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(height(20, 16), 1);
    EXPECT_EQ(height(21, 16), 0);
    EXPECT_TRUE(showsLine(t(), 40, readout(20, 16, 1)));
}

TEST_F(FrameLoopTest, AReleaseOverNothingIsUsedUp) {
    loop.X = loop.Y = MAP_CORNER_IN_SIGHT;
    moveTo(OVER_21_16);  // corner (1, 16) at (0, 0)
    mouse(LEFT.down);
    ASSERT_TRUE(loop.frame());
    moveTo(OVER_NOTHING_AT_0_0);
    mouse(LEFT.up);
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(countNonZeroHeights(), 0);
    EXPECT_TRUE(bandIsEmpty(t(), 40));
    moveTo(OVER_21_16);
    ASSERT_TRUE(frames(2));
    EXPECT_EQ(countNonZeroHeights(), 0) << "the release acted later";
    EXPECT_TRUE(showsLine(t(), 40, readout(1, 16, 0)));
}

TEST_F(FrameLoopTest, BothButtonsReleasedTogetherRaiseThenLower) {
    const struct {
        int from, to;
    } cases[] = {{10, 9}, {-3, -3}, {0, 0}, {9, 9}, {-2, -2}, {4, 4}, {-1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from));
        reset();
        height(21, 16) = c.from;
        moveTo(EDIT_21_16);
        mouse(LEFT.down | RIGHT.down);
        ASSERT_TRUE(loop.frame());
        mouse(LEFT.up | RIGHT.up);
        ASSERT_TRUE(loop.frame());
        EXPECT_EQ(height(21, 16), c.to);
        EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, c.to)));
    }
}

TEST_F(FrameLoopTest, RaisesStopAtTenAndLoweringsAtMinusThree) {
    moveTo(EDIT_21_16);
    for (int n = 1; n <= 11; ++n) {
        SCOPED_TRACE("raise " + std::to_string(n));
        click(LEFT);
        const int want = std::min(n, 10);
        ASSERT_EQ(height(21, 16), want);
        ASSERT_TRUE(showsLine(t(), 40, readout(21, 16, want)));
    }
    for (int n = 1; n <= 14; ++n) {
        SCOPED_TRACE("lowering " + std::to_string(n));
        click(RIGHT);
        const int want = std::max(10 - n, -3);
        ASSERT_EQ(height(21, 16), want);
        ASSERT_TRUE(showsLine(t(), 40, readout(21, 16, want)));
    }
    EXPECT_EQ(countNonZeroHeights(), 1);
}

// ---------------------------------------------------------------------------------------------
// Mouse: read-out and cursor.

TEST_F(FrameLoopTest, ReadOutOnlyWhenACornerIsPicked) {
    const struct {
        const char* name;
        int X, Y;
        Pointer pointer;
        int col, row;  // -1: nothing picked
    } cases[] = {
        {"middle", 1200, 0, OVER_21_16, 21, 16},
        {"left edge", 1200, 0, OVER_7_15, 7, 15},
        {"right edge", 1200, 0, OVER_20_2, 20, 2},
        {"where four tiles meet", 1200, 0, OVER_19_16, 19, 16},
        {"beside the map", MAP_CORNER_IN_SIGHT, MAP_CORNER_IN_SIGHT, OVER_NOTHING_AT_0_0, -1, -1},
        {"map far behind", 6000, 6000, OVER_21_16, -1, -1},
        {"map far left", -6000, 0, OVER_21_16, -1, -1},
        {"origin (0, 0)", 0, 0, OVER_21_16, 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        loop.X = c.X;
        loop.Y = c.Y;
        moveTo(c.pointer);
        ASSERT_TRUE(loop.frame());
        if (c.col == -1) {
            EXPECT_TRUE(bandIsEmpty(t(), 40));
        } else {
            EXPECT_TRUE(showsLine(t(), 40, readout(c.col, c.row, 0)));
        }
    }
    reset();
    height(21, 16) = 10;
    moveTo(EDIT_21_16);
    ASSERT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, 10)));
}

TEST_F(FrameLoopTest, CursorSpriteIsASeventeenPixelCross) {
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->w, 17);
    ASSERT_EQ(cursor->h, 17);
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 17; ++x) {
            EXPECT_EQ(getpixel(cursor, x, y), (x == 8 || y == 8) ? WHITE : 0)
                << "(" << x << ", " << y << ")";
        }
    }
}

TEST_F(FrameLoopTest, CursorCrossIsDrawnOverTheLandscapeCentredOnThePointer) {
    moveTo(OVER_19_16);
    ASSERT_TRUE(loop.frame());
    const int px = OVER_19_16.x, py = OVER_19_16.y;
    int cross = 0;
    for (int y = py - 8; y <= py + 8; ++y) {
        for (int x = px - 8; x <= px + 8; ++x) {
            const int c = getpixel(t(), x, y);
            if (x == px || y == py) {
                EXPECT_EQ(c, WHITE) << "(" << x << ", " << y << ")";
                cross += c == WHITE;
            } else {
                EXPECT_EQ(c, LEVEL_FACE) << "landscape left alone at (" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_EQ(cross, 33);
    const int mx = MARKER_19_16_X, my = MARKER_19_16_Y;
    EXPECT_EQ(countColour(t(), WHITE, mx - 1, my - 1, mx + 1, my + 1), 9) << "the marker";
    EXPECT_EQ(countColour(t(), WHITE, 0, 48, W - 1, H - 1), 33 + 9) << "nothing else in white";
}

TEST_F(FrameLoopTest, CursorCrossIsClippedAtTheEdges) {
    const Pointer corners[] = {{0, 0},     {W - 1, H - 1}, {0, H - 1},
                               {W - 1, 0}, {3, 300},       {636, 477}};
    for (const Pointer& p : corners) {
        SCOPED_TRACE("pointer (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
        reset();
        loop.X = -6000;  // no map in sight: nothing but the text and the cross
        moveTo(p);
        ASSERT_TRUE(loop.frame());
        // The two text lines lie within these boxes; white pixels outside them are the visible
        // part of the cross and nothing else (no wrap-around to the other side of the bitmap).
        auto inText = [](int x, int y) {
            return x >= 8 && x < 240 && ((y >= 8 && y < 16) || (y >= 24 && y < 32));
        };
        int expectedWhite = 0;
        for (int d = -8; d <= 8; ++d) {
            const int cx[2] = {p.x + d, p.x}, cy[2] = {p.y, p.y + d};
            for (int i = 0; i < (d == 0 ? 1 : 2); ++i) {
                if (cx[i] < 0 || cx[i] >= W || cy[i] < 0 || cy[i] >= H) continue;
                EXPECT_EQ(getpixel(t(), cx[i], cy[i]), WHITE)
                    << "(" << cx[i] << ", " << cy[i] << ")";
                expectedWhite += !inText(cx[i], cy[i]);
            }
        }
        int white = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) white += !inText(x, y) && getpixel(t(), x, y) == WHITE;
        }
        EXPECT_EQ(white, expectedWhite);
        EXPECT_TRUE(samePixels(out.get(), t()));
    }
}

// ---------------------------------------------------------------------------------------------
// The world the loop is given: every piece it calls through must be there.

class FrameLoopDeathTest : public FrameLoopTest {
  protected:
    void SetUp() override {
#ifdef NDEBUG
        GTEST_SKIP() << "the asserts are compiled out of this build (NDEBUG)";
#endif
        FrameLoopTest::SetUp();
    }
};

TEST_F(FrameLoopDeathTest, AWorldWithAPieceMissingIsRefused) {
    const struct {
        const char* name;
        void (*remove)(FrameWorld&);
    } pieces[] = {
        {"view", [](FrameWorld& w) { w.view = nullptr; }},
        {"map", [](FrameWorld& w) { w.map = nullptr; }},
        {"cursor", [](FrameWorld& w) { w.cursor = nullptr; }},
        {"input", [](FrameWorld& w) { w.input = nullptr; }},
        {"new map", [](FrameWorld& w) { w.newMap = nullptr; }},
        {"next ramp", [](FrameWorld& w) { w.nextRamp = nullptr; }},
        {"outlines", [](FrameWorld& w) { w.toggleOutlines = nullptr; }},
    };
    for (const auto& p : pieces) {
        SCOPED_TRACE(p.name);
        FrameWorld world = programWorld();
        world.input = input.get();
        p.remove(world);
        FrameLoop other;
        EXPECT_DEATH(other.start(world, out.get(), readTestClock), "nullptr");
    }
    // Whole, it starts.
    FrameWorld world = programWorld();
    world.input = input.get();
    FrameLoop whole;
    whole.start(world, out.get(), readTestClock);
    EXPECT_TRUE(whole.frame());
}

}  // namespace
