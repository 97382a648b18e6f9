// Test support for the frame loop: the library headless, a view of the global map over a memory
// bitmap, a record of input of the test's own, a clock the test sets, and helpers that read the
// text lines and count pixels of a frame.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allegro_env.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "platform/inputrecord.h"
#include "run/app.h"

namespace frameloop_test {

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
// Time. The clock counts microseconds; a step is 1/60 s, 16,666.67 of them.

constexpr long US_PER_SECOND = 1000000;
constexpr long US_PER_MS = 1000;
// Three steps are a whole number of microseconds: frames at multiples of it end on a boundary.
constexpr long THREE_STEPS_US = 3 * US_PER_SECOND / STEPS_PER_SECOND;

// The first microsecond at or after step boundary n (boundary n lies at n / 60 s).
inline long boundaryUs(long n) {
    return (n * US_PER_SECOND + STEPS_PER_SECOND - 1) / STEPS_PER_SECOND;
}

// The test's clock: the time the test has set, or, with a script, the script's values in turn (the
// last one once it runs out). Counts its readings.
struct TestClock {
    long now = 0;
    std::vector<long> script;
    size_t reads = 0;

    void reset() {
        now = 0;
        script.clear();
        reads = 0;
    }
};
inline TestClock testClock;

inline long readTestClock() {
    long v = testClock.now;
    if (!testClock.script.empty()) {
        v = testClock.script[std::min(testClock.reads, testClock.script.size() - 1)];
    }
    ++testClock.reads;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Pixels and text.

// Whether the 8-pixel text band starting at row y shows exactly the string text drawn at x = 8 in
// colour 255, transparent: every pixel of the band is 255 where the reference text is and is not
// 255 elsewhere.
inline ::testing::AssertionResult showsLine(BITMAP* bmp, int y, const std::string& text) {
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
inline ::testing::AssertionResult bandIsEmpty(BITMAP* bmp, int y) {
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

inline int countColour(BITMAP* bmp, int colour, int x0 = 0, int y0 = 0, int x1 = W - 1,
                       int y1 = H - 1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) n += getpixel(bmp, x, y) == colour;
    }
    return n;
}

// Pixels in the box that are neither a level face nor text, marker or cursor.
inline int countShaded(BITMAP* bmp, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int c = getpixel(bmp, x, y);
            n += c != LEVEL_FACE && c != WHITE && c != 0;
        }
    }
    return n;
}

inline bool samePixels(BITMAP* a, BITMAP* b) {
    if (a->w != b->w || a->h != b->h) return false;
    for (int y = 0; y < a->h; ++y) {
        if (std::memcmp(a->line[y], b->line[y], static_cast<size_t>(a->w)) != 0) return false;
    }
    return true;
}

inline std::string positionLine(int X, int vX, int Y, int vY) {
    char s[96];
    std::snprintf(s, sizeof s, "X:%4d(%+3d) Y:%4d(%+3d)", X, vX, Y, vY);
    return s;
}

inline std::string readout(int col, int row, int height) {
    char s[96];
    std::snprintf(s, sizeof s, "MapX:%3d MapY:%3d Height:%d", col, row, height);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The map.

inline int& height(int col, int row) {
    return map.getMapElemRef(col, row).height;
}

inline void levelMap() {
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) map.elems[i].height = 0;
}

inline int countNonZeroHeights() {
    int n = 0;
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) n += map.elems[i].height != 0;
    return n;
}

// A map of hills in a fixed pattern, so that the faces under the text have many shades.
inline void patternedMap() {
    for (int row = 0; row < map.cornersY; ++row) {
        for (int col = 0; col < map.cornersX; ++col) height(col, row) = (col + 2 * row) % 5;
    }
}

// The library's mouse-callback flags of one button.
struct Button {
    int down, up;
};
constexpr Button LEFT = {MOUSE_FLAG_LEFT_DOWN, MOUSE_FLAG_LEFT_UP};
constexpr Button RIGHT = {MOUSE_FLAG_RIGHT_DOWN, MOUSE_FLAG_RIGHT_UP};

// ---------------------------------------------------------------------------------------------
// The fixture: the library headless, a target under a view of the global map, the cursor as
// start-up builds it, an output bitmap for the screen, a fresh record of input and the test's
// clock at 0. reset() starts all of that afresh, for each case of a table.

class FrameLoopTest : public ::testing::Test {
  protected:
    BitmapPtr target, out;
    std::unique_ptr<MapView> mapView;
    std::unique_ptr<InputRecord> input;
    FrameLoop loop;

    static void SetUpTestSuite() {
        headlessAllegro();
        if (cursor == nullptr) initMouse();  // once: the sprite lives for the whole process
    }

    void SetUp() override { reset(); }
    void TearDown() override { cleanUp(); }

    void reset(int w = W, int h = H) {
        cleanUp();
        target = makeBitmap(w, h);
        out = makeBitmap(w, h);
        levelMap();
        mapView = std::make_unique<MapView>(target.get(), &map);
        view = mapView.get();
        input = std::make_unique<InputRecord>();
        moveTo(OVER_19_16);
        closeRequested = false;
        testClock.reset();
        startLoop();
    }

    void startLoop() {
        FrameWorld world = programWorld();
        world.input = input.get();
        loop.start(world, out.get(), readTestClock);
    }

    void cleanUp() {
        std::memset(const_cast<char*>(key), 0, KEY_MAX);
        clear_keybuf();
        mouse_b = 0;
        closeRequested = false;
        view = nullptr;
        levelMap();
    }

    // Keys at the given time, or at the time of the last frame (between it and the next), and
    // buttons as the library's input thread reports them.
    void press(int k, long us) { input->onKey(k, us); }
    void release(int k, long us) { input->onKey(k | SCANCODE_RELEASED, us); }
    void press(int k) { press(k, testClock.now); }
    void release(int k) { release(k, testClock.now); }
    void tap(int k) {
        press(k);
        release(k);
    }
    void mouse(int flags) { input->onMouse(flags); }
    // One click: the button down in one frame, up in the next.
    void click(Button b) {
        mouse(b.down);
        loop.frame();
        mouse(b.up);
        loop.frame();
    }
    static void moveTo(Pointer p) {
        mouse_x = p.x;
        mouse_y = p.y;
    }

    // A frame at the given time.
    bool frameAt(long us) {
        testClock.now = us;
        return loop.frame();
    }
    // Frames every frameUs until the time is at least untilUs; false if any of them ended the loop.
    bool framesUntil(long untilUs, long frameUs = US_PER_MS) {
        bool running = true;
        while (testClock.now < untilUs) {
            running = frameAt(std::min(testClock.now + frameUs, untilUs)) && running;
        }
        return running;
    }
    // n frames with no time passing between them.
    bool frames(int n) {
        bool running = true;
        for (int i = 0; i < n; ++i) running = loop.frame() && running;
        return running;
    }

    BITMAP* t() { return target.get(); }
};

}  // namespace frameloop_test
