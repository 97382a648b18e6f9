// The isometric view: projection tables, tile faces and shading, scene traversal and picking.
#pragma once

#include <allegro.h>

#include <algorithm>
#include <cassert>

#include "landscape/map.h"

// Screen steps of the projection, in pixels.
constexpr int TILE_HALF_W = 24;  // one column step moves a point this far right (a row step: left)
constexpr int TILE_HALF_H = 16;  // one column or row step moves a point this far down
constexpr int HEIGHT_STEP = 6;   // one unit of height lifts a point this far
constexpr int SUBTILES = 60;     // scroll positions count sixtieths of a tile
constexpr int SUB_RANGE = 2 * (SUBTILES - 1) + 1;  // sub-tile parts -59 ... 59
constexpr int COLUMN_TABLE_SIZE = 2000;
// How far a tile's pixels reach from its anchor: up to a top corner at the highest height, down to
// a bottom corner at the lowest.
constexpr int TILE_REACH_UP = HEIGHT_STEP * MAX_HEIGHT;
constexpr int TILE_REACH_DOWN = 2 * TILE_HALF_H - HEIGHT_STEP * MIN_HEIGHT;
// Traversal and picking go this far below the bitmap. A point up to a tile's height below it (the
// frame loop picks 16 px below the pointer) lies in tiles anchored up to TILE_REACH_UP lower still,
// under a top corner at the highest height, and picking scans down to them; the traversal needs
// less.
constexpr int LIMIT_Y_MARGIN = TILE_REACH_UP + 2 * TILE_HALF_H;
// Palette index of the text lines, the cursor and the pick marker: the ramp's brightest entry.
constexpr int HIGHLIGHT_COLOUR = 255;

// The faces of one tile as drawn and as picked: its corner heights, its screen vertices in the
// order of its case, and where the top corner lies on the screen.
//  fold == 0: one quadrilateral, points top, left, bottom, right;
//  fold > 0:  two triangles folded along left-right, points top, left, right, bottom;
//  fold < 0:  two triangles folded along top-bottom, points left, top, bottom, right.
// A folded tile's first triangle is points 0..2, its second points 1..3.
struct TileFaces {
    int T, L, R, B;
    int fold;
    int points[8];
    int topX, topY;

    bool folded() const { return fold != 0; }
    bool contains(int sx, int sy, int bitmapHeight) const;
};

// Palette index of a planar face from the heights of its top, left, right and bottom corners.
int shade(int T, int L, int R, int B);

// Binds one height map, its heights within MIN_HEIGHT ... MAX_HEIGHT, to one target bitmap.
class MapView {
  public:
    BITMAP* bmp;
    Map* map;
    int limitY;
    char showGrid;
    // Draw faces and outlines with the library's polygon() and line() instead of the exact raster
    // code: the reference that tests and the benchmark hold the raster code to.
    bool throughLibrary = false;

    static int deltax[SUB_RANGE][SUB_RANGE];
    static int deltay[SUB_RANGE][SUB_RANGE];
    static int deltah[HEIGHT_LEVELS];
    static int multblx[COLUMN_TABLE_SIZE];
    static int multbly[COLUMN_TABLE_SIZE];

    MapView(BITMAP* bmp, Map* map);
    MapView(const MapView&) = delete;
    MapView& operator=(const MapView&) = delete;
    virtual ~MapView() = default;

    static void initTable();
    static void recalcTable();

    // Anchor (top corner at height 0) of the tile at the scroll position's own tile.
    void origin(int X, int Y, int& x, int& y) const;
    // The tiles of the diagonal lines above the origin's (col + row smaller by k) have their
    // anchors 16k px higher, and lowered corners still bring their bottoms down into the bitmap:
    // the number of such lines that can reach its top row, for an origin at height originY.
    static int linesAbove(int originY);
    // Faces of tile (col, row) with its anchor at (x, y). Preconditions: map->hasTile(col, row),
    // and its corners' heights within MIN_HEIGHT ... MAX_HEIGHT.
    TileFaces faces(int col, int row, int x, int y) const;

    // Draws tile (col, row) with its anchor at (x, y); the preconditions of faces.
    void drawTile(int col, int row, int x, int y) const;
    void render(int X, int Y) const;
    // Calls visit(col, row, x, y) for every tile that render draws, in drawing order.
    template <class Visit>
    void traverse(int X, int Y, Visit&& visit) const;
    // The top corner of the front-most tile whose faces hold the point (sx, sy), marked in the
    // bitmap; -1, -1 when none does. Exact for points on the bitmap and up to a tile's height
    // (2 * TILE_HALF_H) below it.
    void getMapPos(int X, int Y, int sx, int sy, int& col, int& row);

  private:
    struct Hit;
    void considerCandidate(int c, int r, int ax, int ay, int sx, int sy, Hit& front) const;
};

// Offsets of a tile's anchor when its column grows by k along one row, from the tables where they
// reach and computed beyond them. Precondition: k >= 0.
inline int columnShiftX(int k) {
    assert(k >= 0);
    return k < COLUMN_TABLE_SIZE ? MapView::multblx[k] : TILE_HALF_W * k;
}
inline int columnShiftY(int k) {
    assert(k >= 0);
    return k < COLUMN_TABLE_SIZE ? MapView::multbly[k] : TILE_HALF_H * k;
}

template <class Visit>
void MapView::traverse(int X, int Y, Visit&& visit) const {
    const int tilesX = map->tilesX;
    const int tilesY = map->tilesY;
    int startX, startY;
    origin(X, Y, startX, startY);
    // The start goes back as many diagonal lines as can still reach the top row: half of them a
    // row up, the rest a column left, so that the strip's end keeps its place at the right.
    const int lead = linesAbove(startY);
    const int rowsUp = lead / 2, columnsLeft = lead - rowsUp;
    int sc = X / SUBTILES - columnsLeft;
    int ec = X / SUBTILES + 1 - rowsUp;
    int r = Y / SUBTILES - rowsUp;
    startX += TILE_HALF_W * (rowsUp - columnsLeft);
    startY -= TILE_HALF_H * lead;

    // Draws the strip of row r from the start column to the end column; returns its reach.
    auto strip = [&]() {
        if (r < 0) return startY;
        int col = sc, x = startX, y = startY;
        if (sc < 0) {
            col = 0;
            x += columnShiftX(-sc);
            y += columnShiftY(-sc);
        }
        const int last = std::min(ec, tilesX - 1);
        for (; col <= last; ++col, x += TILE_HALF_W, y += TILE_HALF_H) visit(col, r, x, y);
        return y;
    };
    // The next row's strip starts one column left on the same screen row, or, at column 0 and
    // left of the map, at the same column one row down.
    auto stepStart = [&]() {
        if (sc > 0) {
            --sc;
            startX -= 2 * TILE_HALF_W;
        } else {
            startX -= TILE_HALF_W;
            startY += TILE_HALF_H;
        }
        ++r;
    };

    // Phase 1: the strip's end walks down the right side.
    int reach = 0;
    while (reach <= limitY) {
        if (r >= tilesY) return;
        if (r < 0 && sc > 0 && startY <= limitY) {
            // Rows above the map while the start walks left along the top: each draws nothing and
            // reaches startY, so they are passed over together.
            const int k = std::min(-r, sc);
            sc -= k;
            startX -= 2 * TILE_HALF_W * k;
            ec += k;
            r += k;
            reach = startY;
            continue;
        }
        reach = strip();
        stepStart();
        ++ec;
    }
    // Phase 2: the strip's end walks left along the bottom.
    while (startX >= 0) {
        if (r >= tilesY) return;
        strip();
        stepStart();
        --ec;
    }
    // Phase 3: the strip's start walks down the left side. A start that phase 1 took further
    // left than the edge first moves along its strip to within a tile of it: the tiles it passes
    // lie wholly left of the bitmap, and so do those left of the start in every later row.
    const int pastEdge = (-1 - startX) / TILE_HALF_W;
    sc += pastEdge;
    startX += TILE_HALF_W * pastEdge;
    startY += TILE_HALF_H * pastEdge;
    while (sc <= ec) {
        if (r >= tilesY) return;
        if (r < 0) {
            // Rows above the map draw nothing; pass over as many as the phase still has.
            const int k = std::min(-r, (ec - sc) / 2 + 1);
            sc += k;
            ec -= k;
            startY += 2 * TILE_HALF_H * k;
            r += k;
            continue;
        }
        strip();
        ++sc;
        startY += 2 * TILE_HALF_H;
        --ec;
        ++r;
    }
}
