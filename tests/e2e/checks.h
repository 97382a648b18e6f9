// Picture checks: against the expected landscape, against each other, the cursor cross.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "model.h"

namespace e2e {

// A half-open rectangle of pixels.
struct Rect {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Where the three text lines at the top left can draw.
constexpr Rect TEXT_AREA{8, 8, 8 + 8 * 32, 48};
// The first text line alone (the frame rate, which changes on its own).
constexpr Rect RATE_LINE{8, 8, 8 + 8 * 32, 16};

// The cursor around pointer (x, y), and the band above the picked point where the pick marker
// can be: the pick is the top corner of a tile holding the point 16 px below the pointer.
std::vector<Rect> pointerArea(int x, int y);

struct Comparison {
    int checked = 0;                  // pixels whose expected colour was certain and compared
    int mismatched = 0;               // of those, how many differed
    std::vector<std::string> report;  // the first few mismatches, for the failure message
    std::set<int> indices;            // the palette indices that the checked pixels showed
};

// Compares every step-th pixel of the picture (and every pixel of extra) outside skip with the
// colour the scene gives it in colour ramp `ramp`; pixels whose colour is uncertain are passed
// over.
Comparison compareLandscape(const Image& img, const Scene& scene, int ramp,
                            const std::vector<Rect>& skip, int step = 3,
                            const std::vector<Pt>& extra = {});

// Pixels that differ between two pictures of the same size, outside skip.
int countDifferences(const Image& a, const Image& b, const std::vector<Rect>& skip = {});
// The bounding rectangle of those pixels (empty when none).
std::optional<Rect> differenceBounds(const Image& a, const Image& b,
                                     const std::vector<Rect>& skip = {});

// The 33 pixels of the 17 x 17 cross centred on (x, y).
std::vector<Pt> crossPixels(int x, int y);
// Whether the whole cross centred on (x, y) shows in ink.
bool crossAt(const Image& img, int x, int y, Rgb ink);
// Whether the cross centred on (x, y) shows in white wherever it lies on the picture, and some of
// it does (it may lie partly off the picture).
bool visibleCrossAt(const Image& img, int x, int y);
// Where the cross shows, if it shows exactly once.
std::optional<Pt> findCross(const Image& img, Rgb ink);

// The ink of the text, the cursor and the marker in the grey ramp.
const Rgb WHITE = rampColour(0, 255);
// The position line at the start position, with no velocity.
constexpr const char* START_LINE = "X:1200( +0) Y:   0( +0)";

// Success when at least minChecked pixels were compared and none differed; the failure lists
// the first mismatches.
::testing::AssertionResult matches(const Comparison& c, int minChecked);

// Waits for the start picture (the position line of the start position, the cursor drawn once)
// and returns it with the cursor's place; throws if it does not show in time.
Image startPicture(const AppWindow& w, Pt* cursor);

// What a comparison with the landscape leaves out: the text lines and the pointer's area.
std::vector<Rect> overlayAreas(Pt cursor);

// The position line "X:%4d(%+3d) Y:%4d(%+3d)": the scroll position and the velocity.
struct PositionLine {
    int X, vX, Y, vY;
};
// The position line as the picture shows it, or nullopt when it does not read as one.
std::optional<PositionLine> readPositionLine(const Image& img);

// Waits (up to 10 s) until the frame loop draws: the position line of the start position is on the
// screen.
bool frameLoopRunning(const AppWindow& w);

// Whether two sets of terminal settings agree in every flag, control character and speed.
::testing::AssertionResult sameTerminalSettings(const termios& before, const termios& after);

// The text with every carriage return dropped (a terminal turns "\n" into "\r\n").
std::string withoutCarriageReturns(const std::string& s);

}  // namespace e2e
