// Fuzz target: the scene traversal, drawing and picking at any scroll position, bitmap size and
// map.
//
// Each input gives a map (100 x 100 tiles or smaller, on the heap so that ASan sees reads past its
// corners, heights anywhere within -3 ... 10), a scroll position within +-POSITION_LIMIT, a bitmap
// of 1 ... 8000 pixels a side (area capped for speed, so that the extremes of one side and of the
// aspect ratio stay reachable; or the largest, 8000 x 8000, kept from input to input and not drawn
// into) and a few points on and off the bitmap, as far off as a pointer can be.
// Checked (besides ASan and UBSan, which see any overflow in picking's arithmetic):
//  - traverse visits only tiles on the map, each row at most once, in increasing (row, column)
//    order, at most 10000 tiles, each at the anchor that the projection gives it (one column step
//    24 px right and 16 down, one row step 24 px left and 16 down, from the scroll position's own
//    tile at the origin), and every tile that can put a pixel into the bitmap for some heights:
//    whose vertices' box (24 px either side of the anchor, 60 px above it, 50 px below) meets it;
//  - render draws those tiles without reading outside the map, the tables or the bitmap;
//  - getMapPos writes -1, -1 or a corner of a tile on the map, and that tile's four vertices as
//    drawn enclose the point; for a point on the bitmap it is the top corner of the last tile in
//    row-major order (the one drawn last) whose faces hold the point.
// libFuzzer's -timeout catches a traversal or pick that does not end.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "allegro_env.h"
#include "fuzz_input.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "run/app.h"

namespace {

constexpr int MAP_TILES = 100;
constexpr int MAX_VISITS = 10000;
constexpr int MAX_BITMAP_AREA = 1 << 17;
constexpr int NEAR_SIXTIETHS = 150 * SUBTILES;  // scroll positions up to 150 tiles off the map
// Points as the frame loop passes them: a pointer anywhere an X server can report (16-bit window
// coordinates), its y moved 16 px down.
constexpr int POINT_MIN_X = -32768, POINT_MAX_X = 32767;
constexpr int POINT_MIN_Y = POINT_MIN_X + 16, POINT_MAX_Y = POINT_MAX_X + 16;

// The map of the input's size, kept from one input to the next while the size stays (building
// 10201 corners costs more than the rest of a run), with every height set anew.
Map& makeMap(FuzzInput& in) {
    static std::unique_ptr<Map> kept;
    const bool small = in.byte() & 1;
    const int tilesX = small ? in.intIn(1, MAP_TILES) : MAP_TILES;
    const int tilesY = small ? in.intIn(1, MAP_TILES) : MAP_TILES;
    if (!kept || kept->tilesX != tilesX || kept->tilesY != tilesY) {
        kept = std::make_unique<Map>(tilesX, tilesY);
    }
    Map* m = kept.get();
    const int fill = in.byte() % 3;  // level, random heights, only the two extremes
    uint64_t state = in.inRange(0, UINT32_MAX);
    for (int y = 0; y < m->cornersY; ++y) {
        for (int x = 0; x < m->cornersX; ++x) {
            const uint32_t r = nextRandom(state);
            m->getMapElemRef(x, y).height =
                fill == 0   ? 0
                : fill == 1 ? MIN_HEIGHT + static_cast<int>(r % (MAX_HEIGHT - MIN_HEIGHT + 1))
                            : (r & 1 ? MAX_HEIGHT : MIN_HEIGHT);
        }
    }
    for (int edits = in.byte() % 16; edits > 0; --edits) {
        const int x = in.intIn(0, m->cornersX - 1), y = in.intIn(0, m->cornersY - 1);
        m->getMapElemRef(x, y).height = in.intIn(MIN_HEIGHT, MAX_HEIGHT);
    }
    return *m;
}

int scrollCoordinate(FuzzInput& in, bool nearMap, int mapSixtieths) {
    return nearMap ? in.intIn(-NEAR_SIXTIETHS, mapSixtieths + NEAR_SIXTIETHS)
                   : in.intIn(-POSITION_LIMIT, POSITION_LIMIT);
}

// Whether a tile anchored at (ax, ay) can put a pixel into a w x h bitmap for some heights.
bool canShow(int64_t ax, int64_t ay, int64_t w, int64_t h) {
    return ax + TILE_HALF_W >= 0 && ax - TILE_HALF_W <= w - 1 && ay + TILE_REACH_DOWN >= 0 &&
           ay - TILE_REACH_UP <= h - 1;
}

struct Projection {
    int64_t x0, y0;  // anchor of tile (tx, ty)
    int64_t tx, ty;
    int64_t ax(int64_t c, int64_t r) const { return x0 + TILE_HALF_W * ((c - tx) - (r - ty)); }
    int64_t ay(int64_t c, int64_t r) const { return y0 + TILE_HALF_H * ((c - tx) + (r - ty)); }
};

void checkTraversal(const MapView& view, const Map& m, int X, int Y, const Projection& proj) {
    std::vector<char> visited(static_cast<size_t>(m.tilesX) * m.tilesY, 0);
    int visits = 0, lastRow = INT32_MIN, lastCol = INT32_MIN;
    view.traverse(X, Y, [&](int col, int row, int x, int y) {
        if (col < 0 || col >= m.tilesX || row < 0 || row >= m.tilesY) {
            fuzzFail("traverse(%d, %d) visits tile (%d, %d) off the %d x %d map", X, Y, col, row,
                     m.tilesX, m.tilesY);
        }
        if (++visits > MAX_VISITS) fuzzFail("traverse(%d, %d) visits over %d tiles", X, Y, visits);
        if (row < lastRow || (row == lastRow && col <= lastCol)) {
            fuzzFail("traverse(%d, %d) visits (%d, %d) after (%d, %d)", X, Y, col, row, lastCol,
                     lastRow);
        }
        lastRow = row;
        lastCol = col;
        if (x != proj.ax(col, row) || y != proj.ay(col, row)) {
            fuzzFail("traverse(%d, %d) gives tile (%d, %d) the anchor (%d, %d), not (%lld, %lld)",
                     X, Y, col, row, x, y, static_cast<long long>(proj.ax(col, row)),
                     static_cast<long long>(proj.ay(col, row)));
        }
        visited[static_cast<size_t>(row) * m.tilesX + col] = 1;
    });
    const int w = view.bmp->w, h = view.bmp->h;
    for (int r = 0; r < m.tilesY; ++r) {
        for (int c = 0; c < m.tilesX; ++c) {
            if (!visited[static_cast<size_t>(r) * m.tilesX + c] &&
                canShow(proj.ax(c, r), proj.ay(c, r), w, h)) {
                fuzzFail(
                    "traverse(%d, %d) on a %d x %d bitmap misses tile (%d, %d) at (%lld, %lld)", X,
                    Y, w, h, c, r, static_cast<long long>(proj.ax(c, r)),
                    static_cast<long long>(proj.ay(c, r)));
            }
        }
    }
}

// Of the tiles whose faces hold the point, the last in row-major order; -1, -1 when none does. Only
// tiles whose vertices' box holds the point can hold it (none of their edges meets the point's
// row otherwise), so the others are not asked.
void frontMostHolding(const MapView& view, const Map& m, int sx, int sy, const Projection& proj,
                      int& col, int& row) {
    col = row = -1;
    for (int r = 0; r < m.tilesY; ++r) {
        for (int c = 0; c < m.tilesX; ++c) {
            const int64_t ax = proj.ax(c, r), ay = proj.ay(c, r);
            if (ax < sx - TILE_HALF_W || ax > sx + TILE_HALF_W) continue;
            if (ay < sy - TILE_REACH_DOWN || ay > sy + TILE_REACH_UP) continue;
            const TileFaces f = view.faces(c, r, static_cast<int>(ax), static_cast<int>(ay));
            if (f.contains(sx, sy, view.bmp->h)) col = c, row = r;
        }
    }
}

void checkPick(MapView& view, const Map& m, int X, int Y, int sx, int sy, const Projection& proj) {
    int col = 12345, row = 12345;
    view.getMapPos(X, Y, sx, sy, col, row);
    if (sx >= 0 && sx < view.bmp->w && sy >= 0 && sy < view.bmp->h) {
        int wantCol, wantRow;
        frontMostHolding(view, m, sx, sy, proj, wantCol, wantRow);
        if (col != wantCol || row != wantRow) {
            fuzzFail(
                "getMapPos(%d, %d, %d, %d) gives (%d, %d), the front-most tile holding the "
                "point is (%d, %d)",
                X, Y, sx, sy, col, row, wantCol, wantRow);
        }
    }
    if (col == -1 && row == -1) return;
    if (col < 0 || col >= m.tilesX || row < 0 || row >= m.tilesY) {
        fuzzFail("getMapPos(%d, %d, %d, %d) gives (%d, %d) on a %d x %d map", X, Y, sx, sy, col,
                 row, m.tilesX, m.tilesY);
    }
    const int64_t ax = proj.ax(col, row), ay = proj.ay(col, row);
    const int64_t top = ay - HEIGHT_STEP * m.heightAt(col, row);
    const int64_t left = ay + TILE_HALF_H - HEIGHT_STEP * m.heightAt(col, row + 1);
    const int64_t right = ay + TILE_HALF_H - HEIGHT_STEP * m.heightAt(col + 1, row);
    const int64_t bottom = ay + 2 * TILE_HALF_H - HEIGHT_STEP * m.heightAt(col + 1, row + 1);
    const int64_t minY = std::min({top, left, right, bottom});
    const int64_t maxY = std::max({top, left, right, bottom});
    if (sx < ax - TILE_HALF_W || sx > ax + TILE_HALF_W || sy < minY || sy > maxY) {
        fuzzFail("getMapPos(%d, %d, %d, %d) gives tile (%d, %d), which lies at (%lld, %lld)", X, Y,
                 sx, sy, col, row, static_cast<long long>(ax), static_cast<long long>(ay));
    }
}

// The largest bitmap the program accepts, made once: too big to clear and fill for every input,
// it serves the traversal and picking checks (which touch at most the marker's pixels) only.
BITMAP* largestBitmap() {
    static const BitmapPtr kept = makeBitmap(MAX_SCREEN_SIZE, MAX_SCREEN_SIZE);
    return kept.get();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessAllegro();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Map& m = makeMap(in);

    const int where = in.byte();
    const int X = scrollCoordinate(in, !(where & 1), m.tilesX * SUBTILES);
    const int Y = scrollCoordinate(in, !(where & 2), m.tilesY * SUBTILES);

    const int shape = in.byte();
    const bool largest = shape & 2;
    BITMAP* bmp;
    BitmapPtr small;
    if (largest) {
        bmp = largestBitmap();
    } else {
        const int first = in.intIn(1, MAX_SCREEN_SIZE);
        const int second = in.intIn(1, std::min(MAX_SCREEN_SIZE, MAX_BITMAP_AREA / first));
        small = (shape & 1) ? makeBitmap(second, first) : makeBitmap(first, second);
        bmp = small.get();
    }
    const int w = bmp->w, h = bmp->h;

    MapView view(bmp, &m);
    view.showGrid = in.byte() & 1;
    Projection proj{0, 0, X / SUBTILES, Y / SUBTILES};
    int x0, y0;
    view.origin(X, Y, x0, y0);
    proj.x0 = x0;
    proj.y0 = y0;

    checkTraversal(view, m, X, Y, proj);
    if (!largest) view.render(X, Y);
    for (int points = in.byte() % 8; points > 0; --points) {
        int sx, sy;
        switch (in.byte() % 3) {
            case 0:  // on the bitmap
                sx = in.intIn(0, w - 1);
                sy = in.intIn(0, h - 1);
                break;
            case 1:  // anywhere
                sx = in.intIn(POINT_MIN_X, POINT_MAX_X);
                sy = in.intIn(POINT_MIN_Y, POINT_MAX_Y);
                break;
            default: {  // over a tile at or just beyond the map's edges, as high as corners lift
                const int c = in.intIn(-2, m.tilesX + 1), r = in.intIn(-2, m.tilesY + 1);
                sx = static_cast<int>(std::clamp<int64_t>(proj.ax(c, r) + in.intIn(-30, 30),
                                                          POINT_MIN_X, POINT_MAX_X));
                sy = static_cast<int>(std::clamp<int64_t>(proj.ay(c, r) + in.intIn(-70, 40),
                                                          POINT_MIN_Y, POINT_MAX_Y));
            }
        }
        checkPick(view, m, X, Y, sx, sy, proj);
    }
    return 0;
}
