// Unit tests of the frame loop run frame by frame: the keyboard gate and commands, the rate and
// position lines, saturation, the copy to the screen, the clear before each frame and the text
// drawn over the landscape, and the mouse steps (editing, read-out, cursor), with the library's
// input state set by the test and a scripted clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allegro_env.h"
#include "app.h"
#include "map.h"
#include "mapview.h"
#include "standin_display.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;
constexpr int WHITE = 255;       // text, marker and cursor
constexpr int LEVEL_FACE = 127;  // a level tile
constexpr int LEVEL_OUTLINE = 147;

// Pointer positions for the level map at the start position (1200, 0). The pick looks 16 pixels
// below the pointer.
struct Pointer {
    int x, y;
};
constexpr Pointer OVER_21_16 = {320, 240};  // point (320, 256): corner (21, 16)
constexpr Pointer OVER_20_16 = {292, 234};  // point (292, 250): corner (20, 16)
constexpr Pointer OVER_7_15 = {0, 0};       // point (0, 16): corner (7, 15)
constexpr Pointer OVER_20_2 = {639, 0};     // point (639, 16): corner (20, 2)
// Point (304, 226), the corner where tiles (19, 15), (20, 15), (19, 16) and (20, 16) meet: the
// right vertex of (19, 16), the last of them drawn that holds it. Its top corner is drawn at
// (280, 210), outside the cursor's 17 x 17 box.
constexpr Pointer OVER_19_16 = {304, 210};
constexpr int MARKER_19_16_X = 280, MARKER_19_16_Y = 210;
// At the start position the level map covers the whole window, so every point is over terrain.
// At (0, 0) the map's top corner lies near the top right, and the point (100, 100) is over nothing.
constexpr int MAP_CORNER_IN_SIGHT = 0;
constexpr Pointer OVER_NOTHING_AT_0_0 = {100, 84};
// Point (330, 266) lies in the lower half of tile (21, 16), just right of its top-bottom line, and
// in no other tile that the pick meets first, whatever the height of corner (21, 16) between -3
// and 10 with its neighbours level: the pointer for repeated edits of that corner.
constexpr Pointer EDIT_21_16 = {330, 250};

// ---------------------------------------------------------------------------------------------
// A scripted clock: reads return the script's values in turn, the last one once it runs out.

std::vector<long> clockScript;
size_t clockReads = 0;

long scriptedClock() {
    long v = 0;
    if (!clockScript.empty()) {
        v = clockScript[std::min(clockReads, clockScript.size() - 1)];
    }
    ++clockReads;
    return v;
}

// The ramp that pal is (0 grey ... 7 dark grey), or -1: in ramp t, red is dim (i / 32) when bit 0
// of t is set and full (i / 4) otherwise, green likewise by bit 1, blue by bit 2.
int rampOf(const RGB* pal) {
    for (int t = 0; t < 8; ++t) {
        bool all = true;
        for (int i = 0; i < 256 && all; ++i) {
            const int full = i / 4, dim = i / 32;
            all = pal[i].r == ((t & 1) ? dim : full) && pal[i].g == ((t & 2) ? dim : full) &&
                  pal[i].b == ((t & 4) ? dim : full);
        }
        if (all) return t;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Pixel helpers.

// Whether the 8-pixel text band starting at row y shows exactly the string text drawn at x = 8 in
// colour 255, transparent: every pixel of the band is 255 where the reference text is and is not
// 255 elsewhere.
::testing::AssertionResult showsLine(BITMAP* bmp, int y, const std::string& text) {
    BitmapPtr ref = makeBitmap(bmp->w, bmp->h);
    textout_ex(ref.get(), font, text.c_str(), 8, y, WHITE, -1);
    for (int row = y; row < y + 8; ++row) {
        for (int x = 0; x < bmp->w; ++x) {
            const bool want = getpixel(ref.get(), x, row) == WHITE;
            const bool got = getpixel(bmp, x, row) == WHITE;
            if (want != got) {
                return ::testing::AssertionFailure()
                       << "the line at y " << y << " is not \"" << text << "\": pixel (" << x
                       << ", " << row << ") is " << getpixel(bmp, x, row);
            }
        }
    }
    return ::testing::AssertionSuccess() << "\"" << text << "\"";
}

// Whether the text band at row y holds no pixel of colour 255.
::testing::AssertionResult bandIsEmpty(BITMAP* bmp, int y) {
    for (int row = y; row < y + 8; ++row) {
        for (int x = 0; x < bmp->w; ++x) {
            if (getpixel(bmp, x, row) == WHITE) {
                return ::testing::AssertionFailure()
                       << "text at (" << x << ", " << row << ") in the band at y " << y;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

int countColour(BITMAP* bmp, int colour, int x0 = 0, int y0 = 0, int x1 = W - 1, int y1 = H - 1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) n += getpixel(bmp, x, y) == colour;
    }
    return n;
}

// Pixels in the box that are neither a level face nor text, marker or cursor.
int countShaded(BITMAP* bmp, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int c = getpixel(bmp, x, y);
            n += c != LEVEL_FACE && c != WHITE && c != 0;
        }
    }
    return n;
}

bool samePixels(BITMAP* a, BITMAP* b) {
    if (a->w != b->w || a->h != b->h) return false;
    for (int y = 0; y < a->h; ++y) {
        if (std::memcmp(a->line[y], b->line[y], static_cast<size_t>(a->w)) != 0) return false;
    }
    return true;
}

std::string positionLine(int X, int vX, int Y, int vY) {
    char s[96];
    std::snprintf(s, sizeof s, "X:%4d(%+3d) Y:%4d(%+3d)", X, vX, Y, vY);
    return s;
}

std::string readout(int col, int row, int height) {
    char s[96];
    std::snprintf(s, sizeof s, "MapX:%3d MapY:%3d Height:%d", col, row, height);
    return s;
}

int& height(int col, int row) {
    return map.getMapElemRef(col, row).height;
}

void levelMap() {
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) map.elems[i].height = 0;
}

int countNonZeroHeights() {
    int n = 0;
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) n += map.elems[i].height != 0;
    return n;
}

// ---------------------------------------------------------------------------------------------
// The fixture: the library headless, a 640 x 480 target under a view of the global map, the
// cursor as start-up builds it, an output bitmap for the screen and the scripted clock. Input
// state and the keyboard gate are reset for every test.

class FrameLoopTest : public ::testing::Test {
  protected:
    BitmapPtr target, out;
    std::unique_ptr<MapView> mapView;
    FrameLoop loop;

    static void SetUpTestSuite() {
        headlessAllegro();
        if (cursor == nullptr) initMouse();  // once: the sprite lives for the whole process
    }

    void SetUp() override { reset(); }
    void TearDown() override { cleanUp(); }

    // A fresh start: level map, new bitmaps and view, no input, gate closed, loop started. Table
    // tests call it for every case.
    void reset() {
        cleanUp();
        target = makeBitmap(W, H);
        out = makeBitmap(W, H);
        levelMap();
        mapView = std::make_unique<MapView>(target.get(), &map);
        view = mapView.get();
        releaseAll();
        clear_keybuf();  // closes the keyboard gate
        moveTo(OVER_19_16);
        mouse_b = 0;
        closeRequested = false;
        clockScript = {0};
        clockReads = 0;
        loop.start(programWorld(), out.get(), scriptedClock);
    }

    void cleanUp() {
        releaseAll();
        clear_keybuf();
        mouse_b = 0;
        closeRequested = false;
        view = nullptr;
        levelMap();
    }

    static void releaseAll() {
        for (int k = 0; k < KEY_MAX; ++k) key[k] = 0;
    }
    // A held key reads as non-zero; under X11 it is -1.
    static void hold(int k) { key[k] = -1; }
    static void release(int k) { key[k] = 0; }
    static void openGate() { simulate_keypress((KEY_A << 8) | 'a'); }
    static void moveTo(Pointer p) {
        mouse_x = p.x;
        mouse_y = p.y;
    }

    // Runs n frames; false if any of them ended the loop.
    bool frames(int n) {
        bool running = true;
        for (int i = 0; i < n; ++i) running = loop.frame() && running;
        return running;
    }

    // One click: a frame with the buttons down, then a frame with them up.
    void click(int buttons) {
        mouse_b = buttons;
        loop.frame();
        mouse_b = 0;
        loop.frame();
    }

    BITMAP* t() { return target.get(); }
};

// ---------------------------------------------------------------------------------------------
// The first frame and the keyboard gate.

TEST_F(FrameLoopTest, FirstFrameAtTheStartPosition) {
    EXPECT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 8, "Preparing to calculate FPS"));
    EXPECT_TRUE(showsLine(t(), 24, "X:1200( +0) Y:   0( +0)"));
    EXPECT_TRUE(showsLine(t(), 40, readout(19, 16, 0))) << "the corner under the pointer";
    EXPECT_GT(countColour(t(), LEVEL_FACE), W * H / 4) << "the level landscape";
    EXPECT_EQ(countColour(t(), LEVEL_OUTLINE), 0) << "outlines off";
    EXPECT_TRUE(samePixels(out.get(), t()));
}

TEST_F(FrameLoopTest, KeysDoNothingUntilAKeypressOpensTheGateThenActEveryFrame) {
    hold(KEY_RIGHT);
    hold(KEY_ESC);
    hold(KEY_O);
    loop.X = 1500;
    EXPECT_TRUE(frames(3)) << "Escape acted with the gate closed";
    EXPECT_EQ(loop.vX, 0);
    EXPECT_EQ(loop.vY, 0);
    EXPECT_EQ(loop.X, 1500) << "O acted with the gate closed";

    release(KEY_ESC);
    release(KEY_O);
    openGate();
    EXPECT_TRUE(loop.frame());
    EXPECT_EQ(loop.vX, 1);
    EXPECT_EQ(loop.vY, -1);
    EXPECT_TRUE(loop.frame());
    EXPECT_EQ(loop.vX, 2) << "a held key acts in every frame";
    EXPECT_EQ(loop.vY, -2);

    // Released: nothing more; held again later: acts again, no new keypress needed.
    release(KEY_RIGHT);
    EXPECT_TRUE(frames(2));
    EXPECT_EQ(loop.vX, 2);
    hold(KEY_RIGHT);
    EXPECT_TRUE(loop.frame());
    EXPECT_EQ(loop.vX, 3);
    EXPECT_EQ(loop.vY, -3);
}

// ---------------------------------------------------------------------------------------------
// Arrow keys and Space.

TEST_F(FrameLoopTest, ArrowKeysChangeTheVelocityByOnePerFrame) {
    const struct {
        const char* name;
        std::vector<int> keys;
        int frames;
        int vX, vY;  // per frame held
    } cases[] = {
        {"Up", {KEY_UP}, 1, -1, -1},
        {"Left", {KEY_LEFT}, 1, -1, +1},
        {"Right", {KEY_RIGHT}, 1, +1, -1},
        {"Down", {KEY_DOWN}, 1, +1, +1},
        {"Up three frames", {KEY_UP}, 3, -1, -1},
        {"Down five frames", {KEY_DOWN}, 5, +1, +1},
        {"Up and Left", {KEY_UP, KEY_LEFT}, 2, -2, 0},
        {"Right and Down", {KEY_RIGHT, KEY_DOWN}, 2, +2, 0},
        {"Up and Right", {KEY_UP, KEY_RIGHT}, 1, 0, -2},
        {"Up and Down cancel", {KEY_UP, KEY_DOWN}, 3, 0, 0},
        {"Left and Right cancel", {KEY_LEFT, KEY_RIGHT}, 3, 0, 0},
        {"all four", {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}, 2, 0, 0},
        {"Space with Up", {KEY_UP, KEY_SPACE}, 3, 0, 0},
        {"Space with all four", {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_SPACE}, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        openGate();
        for (int k : c.keys) hold(k);
        ASSERT_TRUE(frames(c.frames));
        EXPECT_EQ(loop.vX, c.vX * c.frames);
        EXPECT_EQ(loop.vY, c.vY * c.frames);
        // The velocity of frame k (0, 1, ..., n - 1 steps) moved the position after that frame.
        const int steps = c.frames * (c.frames - 1) / 2;
        EXPECT_EQ(loop.X, 1200 + c.vX * steps);
        EXPECT_EQ(loop.Y, 0 + c.vY * steps);
        // The next frame shows the new state.
        releaseAll();
        ASSERT_TRUE(loop.frame());
        EXPECT_TRUE(showsLine(
            t(), 24,
            positionLine(1200 + c.vX * steps, c.vX * c.frames, c.vY * steps, c.vY * c.frames)));
    }
}

TEST_F(FrameLoopTest, UpHeldThreeFramesReadsMinusThree) {
    openGate();
    hold(KEY_UP);
    ASSERT_TRUE(frames(3));
    release(KEY_UP);
    ASSERT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 24, "X:1197( -3) Y:  -3( -3)"));
}

TEST_F(FrameLoopTest, SpaceAfterArrowsStopsTheView) {
    openGate();
    hold(KEY_RIGHT);
    ASSERT_TRUE(frames(3));  // velocity (3, -3), position (1203, -3)
    release(KEY_RIGHT);
    hold(KEY_SPACE);
    ASSERT_TRUE(loop.frame());  // moves once more by (3, -3), then stops
    EXPECT_EQ(loop.vX, 0);
    EXPECT_EQ(loop.vY, 0);
    EXPECT_EQ(loop.X, 1206);
    EXPECT_EQ(loop.Y, -6);
    release(KEY_SPACE);
    ASSERT_TRUE(frames(3));
    EXPECT_EQ(loop.X, 1206);
    EXPECT_EQ(loop.Y, -6);
    EXPECT_TRUE(showsLine(t(), 24, "X:1206( +0) Y:  -6( +0)"));
}

// ---------------------------------------------------------------------------------------------
// O, G, M, C and Escape.

TEST_F(FrameLoopTest, OriginKeepsTheVelocity) {
    openGate();
    hold(KEY_RIGHT);
    ASSERT_TRUE(frames(2));  // velocity (2, -2), position (1201, -1)
    release(KEY_RIGHT);
    ASSERT_TRUE(loop.frame());  // (1203, -3)
    EXPECT_TRUE(showsLine(t(), 24, "X:1201( +2) Y:  -1( -2)"));
    hold(KEY_O);
    ASSERT_TRUE(loop.frame());  // drawn at (1203, -3), then back to the origin
    EXPECT_TRUE(showsLine(t(), 24, "X:1203( +2) Y:  -3( -2)"));
    release(KEY_O);
    ASSERT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 24, "X:1200( +2) Y:   0( -2)")) << "drawn at the origin";
    ASSERT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 24, "X:1202( +2) Y:  -2( -2)")) << "moving on at the same speed";
}

TEST_F(FrameLoopTest, GToggledInEveryFrameItIsHeld) {
    setGrid();  // as start-up does; the stored flag is kept across tests, so follow from here
    const bool before = view->showGrid != 0;

    auto outlinesShown = [this] {
        releaseAll();
        loop.frame();
        return countColour(t(), LEVEL_OUTLINE) > 0;
    };
    EXPECT_EQ(outlinesShown(), before);

    openGate();
    hold(KEY_G);
    ASSERT_TRUE(frames(2));
    EXPECT_EQ(view->showGrid != 0, before) << "an even number of frames changes nothing";
    EXPECT_EQ(outlinesShown(), before);

    hold(KEY_G);
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(view->showGrid != 0, !before) << "an odd number of frames toggles";
    EXPECT_EQ(outlinesShown(), !before);

    hold(KEY_G);
    ASSERT_TRUE(frames(3));
    EXPECT_EQ(outlinesShown(), before);
}

TEST_F(FrameLoopTest, MRegeneratesTheMap) {
    height(21, 16) = -3;  // an edit that generation can never produce
    ASSERT_TRUE(loop.frame());
    openGate();
    hold(KEY_M);
    ASSERT_TRUE(loop.frame());
    releaseAll();
    EXPECT_NE(height(21, 16), -3) << "the edit survived";
    EXPECT_GT(countNonZeroHeights(), 1000) << "no hills";
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) {
        ASSERT_GE(map.elems[i].height, 0);
        ASSERT_LE(map.elems[i].height, 10);
    }
    for (int k = 0; k <= 100; ++k) {
        EXPECT_EQ(height(100, k), 0);
        EXPECT_EQ(height(k, 100), 0);
    }
    // The next frame draws the hills: shaded faces, not only level ones.
    ASSERT_TRUE(loop.frame());
    EXPECT_GT(countShaded(t(), 0, 48, W - 1, H - 1), 1000);
}

TEST_F(FrameLoopTest, CLoadsTheNextRampInEveryFrameItIsHeld) {
    StandInDisplay display;
    PALETTE junk, pal;
    for (int i = 0; i < 256; ++i) junk[i] = RGB{1, 2, 3, 0};
    set_palette_range(junk, 0, 255, FALSE);

    hold(KEY_C);
    ASSERT_TRUE(loop.frame());
    get_palette(pal);
    EXPECT_EQ(rampOf(pal), -1) << "C acted with the gate closed";

    openGate();
    ASSERT_TRUE(loop.frame());
    get_palette(pal);
    const int first = rampOf(pal);
    ASSERT_NE(first, -1) << "C loaded no ramp";
    EXPECT_EQ(StandInDisplay::uploads.size(), 1u + 1u);  // the junk, then one ramp

    ASSERT_TRUE(loop.frame());
    get_palette(pal);
    EXPECT_EQ(rampOf(pal), (first + 1) % 8);
    ASSERT_TRUE(frames(7));
    get_palette(pal);
    EXPECT_EQ(rampOf(pal), first) << "eight ramps, then the cycle starts again";

    release(KEY_C);
    ASSERT_TRUE(frames(2));
    get_palette(pal);
    EXPECT_EQ(rampOf(pal), first);
}

TEST_F(FrameLoopTest, EscapeEndsTheLoopAfterTheKeysBeforeIt) {
    height(21, 16) = -3;
    openGate();
    hold(KEY_UP);
    hold(KEY_M);
    hold(KEY_ESC);
    EXPECT_FALSE(loop.frame());
    EXPECT_NE(height(21, 16), -3) << "M held with Escape regenerates the map once more";
    EXPECT_GT(countNonZeroHeights(), 1000);
    EXPECT_EQ(loop.vX, -1) << "Up acted before Escape";
    EXPECT_EQ(loop.vY, -1);
    EXPECT_TRUE(samePixels(out.get(), t())) << "the last frame was still shown";
}

TEST_F(FrameLoopTest, EscapeAloneEndsTheLoopOnceTheGateIsOpen) {
    hold(KEY_ESC);
    EXPECT_TRUE(loop.frame());
    openGate();
    EXPECT_FALSE(loop.frame());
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
    // Reads: the start, then two per update (the one that ends the interval and the one after
    // formatting that starts the next).
    // The clock counts microseconds.
    clockScript = {
        1000, 8000, 10000, 19000, 30000, 30000, 31000, 31000 + 160000000, 31000 + 160000000};
    clockReads = 0;
    loop.start(programWorld(), out.get(), scriptedClock);
    EXPECT_EQ(clockReads, 1u);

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
        EXPECT_EQ(clockReads, 1u + 2u * static_cast<unsigned>(f / 16));
    }
}

// ---------------------------------------------------------------------------------------------
// Bounds of the position and the velocity.

TEST_F(FrameLoopTest, PositionAndVelocityStayWithinTheirLimits) {
    constexpr int P = POSITION_LIMIT, V = VELOCITY_LIMIT;
    const struct {
        const char* name;
        int X, Y, vX, vY;
        std::vector<int> keys;
        int wantX, wantY, wantVX, wantVY;  // after one frame
    } cases[] = {
        {"X up to the limit", P - 3, 0, 5, 0, {}, P, 0, 5, 0},
        {"X down to the limit", -P + 3, 0, -5, 0, {}, -P, 0, -5, 0},
        {"Y up to the limit", 0, P - 1, 0, V, {}, 0, P, 0, V},
        {"Y down to the limit", 0, -P + 1, 0, -V, {}, 0, -P, 0, -V},
        {"at the limit, still pushing", P, -P, V, -V, {}, P, -P, V, -V},
        {"exactly to the limit", P - 5, 0, 5, 0, {}, P, 0, 5, 0},
        {"Right at the velocity limit", 0, 0, V, 0, {KEY_RIGHT}, V, 0, V, -1},
        {"Left at the velocity limits", 0, 0, -V, V, {KEY_LEFT}, -V, V, -V, V},
        {"Up at the velocity limits", 0, 0, -V, -V, {KEY_UP}, -V, -V, -V, -V},
        {"Down to the velocity limit", 0, 0, V - 1, V - 1, {KEY_DOWN}, V - 1, V - 1, V, V},
        {"Down from the negative limit", 0, 0, -V, -V, {KEY_DOWN}, -V, -V, -V + 1, -V + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        openGate();
        loop.X = c.X;
        loop.Y = c.Y;
        loop.vX = c.vX;
        loop.vY = c.vY;
        for (int k : c.keys) hold(k);
        ASSERT_TRUE(loop.frame());
        EXPECT_TRUE(showsLine(t(), 24, positionLine(c.X, c.vX, c.Y, c.vY)));
        EXPECT_EQ(loop.X, c.wantX);
        EXPECT_EQ(loop.Y, c.wantY);
        EXPECT_EQ(loop.vX, c.wantVX);
        EXPECT_EQ(loop.vY, c.wantVY);
    }

    // Held against the limits for many frames, everything stays put.
    reset();
    openGate();
    loop.X = P - 10;
    loop.Y = -P + 10;
    loop.vX = V - 2;
    loop.vY = -V + 2;
    hold(KEY_RIGHT);
    ASSERT_TRUE(frames(10));
    EXPECT_EQ(loop.X, P);
    EXPECT_EQ(loop.Y, -P);
    EXPECT_EQ(loop.vX, V);
    EXPECT_EQ(loop.vY, -V);
    EXPECT_TRUE(bandIsEmpty(t(), 40)) << "nothing of the map in sight";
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

// ---------------------------------------------------------------------------------------------
// The frame's background: cleared before each frame, and left alone by the text around its
// glyphs.

// A map of hills in a fixed pattern, so that the faces under the text have many shades.
void patternedMap() {
    for (int row = 0; row < map.cornersY; ++row) {
        for (int col = 0; col < map.cornersX; ++col) height(col, row) = (col + 2 * row) % 5;
    }
}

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
// Mouse: editing.

TEST_F(FrameLoopTest, AReleaseNotAPressEditsTheCornerUnderThePointer) {
    const struct {
        const char* name;
        int button;
        int change;
    } cases[] = {{"left raises", 1, +1}, {"right lowers", 2, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        moveTo(OVER_21_16);
        mouse_b = c.button;
        for (int f = 0; f < 3; ++f) {
            ASSERT_TRUE(loop.frame());
            EXPECT_EQ(height(21, 16), 0) << "changed while held";
            EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, 0)));
        }
        mouse_b = 0;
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

TEST_F(FrameLoopTest, ButtonHeldBeforeTheFirstFrameAndReleasedInItCounts) {
    mouse_b = 1;
    loop.start(programWorld(), out.get(), scriptedClock);
    moveTo(OVER_21_16);
    mouse_b = 0;
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(height(21, 16), 1);
}

TEST_F(FrameLoopTest, PressOverOneCornerReleaseOverAnotherEditsTheSecond) {
    moveTo(OVER_21_16);
    mouse_b = 1;
    ASSERT_TRUE(loop.frame());
    moveTo(OVER_20_16);
    mouse_b = 0;
    ASSERT_TRUE(loop.frame());
    EXPECT_EQ(height(20, 16), 1);
    EXPECT_EQ(height(21, 16), 0);
    EXPECT_TRUE(showsLine(t(), 40, readout(20, 16, 1)));
}

TEST_F(FrameLoopTest, AReleaseOverNothingIsUsedUp) {
    loop.X = loop.Y = MAP_CORNER_IN_SIGHT;
    moveTo(OVER_21_16);  // corner (1, 16) at (0, 0)
    mouse_b = 1;
    ASSERT_TRUE(loop.frame());
    moveTo(OVER_NOTHING_AT_0_0);
    mouse_b = 0;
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
        click(3);
        EXPECT_EQ(height(21, 16), c.to);
        EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, c.to)));
    }
}

TEST_F(FrameLoopTest, RaisesStopAtTenAndLoweringsAtMinusThree) {
    moveTo(EDIT_21_16);
    for (int n = 1; n <= 11; ++n) {
        SCOPED_TRACE("raise " + std::to_string(n));
        click(1);
        const int want = std::min(n, 10);
        ASSERT_EQ(height(21, 16), want);
        ASSERT_TRUE(showsLine(t(), 40, readout(21, 16, want)));
    }
    for (int n = 1; n <= 14; ++n) {
        SCOPED_TRACE("lowering " + std::to_string(n));
        click(2);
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

}  // namespace
