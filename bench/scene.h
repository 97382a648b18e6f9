// Benchmark scenes: the first map, one frame buffer and screen stand-in per size, the positions
// drawn, and the reference drawings (the fills alone, and every tile through the library's clip).
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

#include "landscape/mapview.h"

struct Position {
    int X, Y;
};

struct Size {
    int w, h;
    const char* name;
};

// The four sizes measured.
extern const Size SIZES[4];

// The position the program starts at.
constexpr Position START_POSITION = {1200, 0};

// One library drawing call of a frame's picture, worked out beforehand.
struct DrawOp {
    enum Kind : unsigned char { FILL, LINE };
    Kind kind;
    int n;       // vertices of a fill
    int colour;  // palette index
    int p[8];    // a fill's n points, or a line's x1, y1, x2, y2
};

// The whole picture of one position: every fill and outline of every tile of the map, in the
// order the back-to-front traversal draws them, worked out from the projection rule here.
// With `clipToBitmap`, only the calls whose bounding box touches the w x h bitmap are kept.
std::vector<DrawOp> pictureOps(const Map& map, int w, int h, Position pos, bool grid,
                               bool clipToBitmap);

// Hands the calls to the library.
void drawOps(BITMAP* bmp, const std::vector<DrawOp>& ops);

// Everything that one size needs. The frame buffer and the view are what the program's globals
// `bufscr` and `view` point at while a benchmark of this size runs.
struct Scene {
    Size size{};
    BITMAP* buf = nullptr;  // the frame buffer
    BITMAP* out = nullptr;  // stands for the screen
    MapView* view = nullptr;
    Position covered{};       // the map's centre at the bitmap's centre
    double coveredShare = 0;  // share of the bitmap the map covers there

    // Points the program's globals at this scene and sets the outlines, and whether the view
    // draws through the library's calls instead of the raster code.
    void activate(bool grid, bool library = false) const;
};

// Creates the scene of one size (the first map must already be in the global `map`).
Scene makeScene(const Size& size);

// Releases its bitmaps and view (and the program's globals that point at them).
void releaseScene(Scene& scene);

// The position that puts the map's centre corner (at height 0) at the bitmap's centre.
Position centredPosition(int w, int h);

// Share of the bitmap's pixels that are not colour 0.
double paintedShare(BITMAP* bmp);

// A run of n pixels of row y from column x on.
struct PixelRun {
    int y, x, n;
};

// The runs of pixels that are not colour 0: on a cleared bitmap, what a frame's faces cover.
std::vector<PixelRun> paintedRuns(BITMAP* bmp);

// Whether two bitmaps of the same size hold the same pixels.
bool samePixels(BITMAP* a, BITMAP* b);

// The positions of the sweep: the corners and edges of the saturated range, positions far off
// the map in every direction and positions in and around it. Deterministic.
std::vector<Position> sweepPositions(int count);

// CPU time used by this thread, in nanoseconds.
int64_t threadCpuNanos();

std::string positionName(Position p);
