// The isometric view: projection tables, tile faces and shading, scene traversal and picking.
#include "landscape/mapview.h"

#include <cassert>
#include <type_traits>

#include "landscape/geometri.h"
#include "landscape/raster.h"

int MapView::deltax[SUB_RANGE][SUB_RANGE];
int MapView::deltay[SUB_RANGE][SUB_RANGE];
int MapView::deltah[HEIGHT_LEVELS];
int MapView::multblx[COLUMN_TABLE_SIZE];
int MapView::multbly[COLUMN_TABLE_SIZE];

namespace {

constexpr int SUB_OFFSET = SUBTILES - 1;  // index of sub-tile part 0 in deltax and deltay
// deltax and deltay at sub-tile (0, 0), in sixtieths of a pixel: a tile's width (48 px) right of
// the edge, a tile's height (32 px) above the top.
constexpr int ORIGIN_X_SIXTIETHS = 2 * TILE_HALF_W * SUBTILES;
constexpr int ORIGIN_Y_SIXTIETHS = -2 * TILE_HALF_H * SUBTILES;
constexpr int ORIGIN_Y_NUDGE = 2;    // added to the origin's y after the division
constexpr int OUTLINE_LIGHTER = 20;  // an outline is this much brighter than its face
constexpr int MIN_FACE_COLOUR = 48;
constexpr int MAX_FACE_COLOUR = 230;

static_assert(std::extent_v<decltype(MapView::deltax), 0> == SUB_OFFSET + SUBTILES &&
                  std::extent_v<decltype(MapView::deltax), 1> == SUB_OFFSET + SUBTILES &&
                  std::extent_v<decltype(MapView::deltay), 0> == SUB_OFFSET + SUBTILES &&
                  std::extent_v<decltype(MapView::deltay), 1> == SUB_OFFSET + SUBTILES,
              "origin() indexes deltax and deltay by a sub-tile part, -(SUBTILES - 1) ... "
              "SUBTILES - 1, plus SUB_OFFSET: each axis needs an entry for every part");
static_assert(ORIGIN_X_SIXTIETHS - 2 * SUB_OFFSET * TILE_HALF_W > 0 &&
                  ORIGIN_Y_SIXTIETHS + 2 * SUB_OFFSET * TILE_HALF_H < 0,
              "deltax must stay positive and deltay negative at every sub-tile part, or the "
              "division in origin() rounds some of them the other way, a pixel off the rest");
static_assert(std::extent_v<decltype(MapView::deltah)> == HEIGHT_LEVELS,
              "lift() indexes deltah by height - MIN_HEIGHT: it needs an entry for every height "
              "of the range");
static_assert(MAX_FACE_COLOUR + OUTLINE_LIGHTER < HIGHLIGHT_COLOUR,
              "the outline of the brightest face would take the palette index of the text, the "
              "cursor and the pick marker");

// How far a corner at `height` is drawn above one at height 0 (a negative offset: up).
// Precondition: heightInRange(height).
int lift(int height) {
    assert(heightInRange(height));
    return MapView::deltah[height - MIN_HEIGHT];
}

// Applies a tenth of c against the sign of (more - less): darker when more is larger.
int tenthBy(int c, int more, int less) {
    if (more > less) return c - c / 10;
    if (more < less) return c + c / 10;
    return c;
}

}  // namespace

int shade(int T, int L, int R, int B) {
    const int d = (R + B) - (T + L);
    int c = (3 * d + 255) / 2;
    c = tenthBy(c, T + R, L + B);
    c = tenthBy(c, T + L, R + B);
    if (c > MAX_FACE_COLOUR) return MAX_FACE_COLOUR;
    if (c < MIN_FACE_COLOUR) return MIN_FACE_COLOUR;
    return c;
}

MapView::MapView(BITMAP* bmp, Map* map) : bmp(bmp), map(map) {
    initTable();
    limitY = bmp->h + LIMIT_Y_MARGIN;
    showGrid = 0;
}

void MapView::initTable() {
    recalcTable();
}

void MapView::recalcTable() {
    for (int subY = -SUB_OFFSET; subY <= SUB_OFFSET; ++subY) {
        for (int subX = -SUB_OFFSET; subX <= SUB_OFFSET; ++subX) {
            deltax[subY + SUB_OFFSET][subX + SUB_OFFSET] =
                ORIGIN_X_SIXTIETHS - TILE_HALF_W * (subX - subY);
            deltay[subY + SUB_OFFSET][subX + SUB_OFFSET] =
                -TILE_HALF_H * (subY + subX) + ORIGIN_Y_SIXTIETHS;
        }
    }
    for (int h = MIN_HEIGHT; h <= MAX_HEIGHT; ++h) deltah[h - MIN_HEIGHT] = -HEIGHT_STEP * h;
    for (int k = 0; k < COLUMN_TABLE_SIZE; ++k) {
        multblx[k] = TILE_HALF_W * k;
        multbly[k] = TILE_HALF_H * k;
    }
}

void MapView::origin(int X, int Y, int& x, int& y) const {
    const int i = Y % SUBTILES + SUB_OFFSET;
    const int j = X % SUBTILES + SUB_OFFSET;
    x = bmp->w + deltax[i][j] / SUBTILES;
    y = deltay[i][j] / SUBTILES + ORIGIN_Y_NUDGE;
}

int MapView::linesAbove(int originY) {
    // A tile on the k-th line above has its lowest pixel at originY - 16k + TILE_REACH_DOWN.
    return std::max(0, (originY + TILE_REACH_DOWN) / TILE_HALF_H);
}

TileFaces MapView::faces(int col, int row, int x, int y) const {
    assert(map->hasTile(col, row));
    TileFaces f;
    f.T = map->heightAt(col, row);
    f.L = map->heightAt(col, row + 1);
    f.R = map->heightAt(col + 1, row);
    f.B = map->heightAt(col + 1, row + 1);
    const int top[2] = {x, y + lift(f.T)};
    const int left[2] = {x - TILE_HALF_W, y + TILE_HALF_H + lift(f.L)};
    const int right[2] = {x + TILE_HALF_W, y + TILE_HALF_H + lift(f.R)};
    const int bottom[2] = {x, y + 2 * TILE_HALF_H + lift(f.B)};
    f.fold = (f.T + f.B) - (f.L + f.R);
    const int* order[4];
    if (f.fold == 0) {
        order[0] = top, order[1] = left, order[2] = bottom, order[3] = right;
    } else if (f.fold > 0) {
        order[0] = top, order[1] = left, order[2] = right, order[3] = bottom;
    } else {
        order[0] = left, order[1] = top, order[2] = bottom, order[3] = right;
    }
    for (int i = 0; i < 4; ++i) {
        f.points[2 * i] = order[i][0];
        f.points[2 * i + 1] = order[i][1];
    }
    f.topX = top[0];
    f.topY = top[1];
    return f;
}

bool TileFaces::contains(int sx, int sy, int bitmapHeight) const {
    if (!folded()) return insidePolygon(4, points, sx, sy, bitmapHeight);
    return insidePolygon(3, points, sx, sy, bitmapHeight) ||
           insidePolygon(3, points + 2, sx, sy, bitmapHeight);
}

namespace {

// Whether every vertex lies beyond one side of the bitmap's clip rectangle, so nothing would show.
bool outsideClip(const BITMAP* bmp, const int* p) {
    int minX = p[0], maxX = p[0], minY = p[1], maxY = p[1];
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, p[2 * i]);
        maxX = std::max(maxX, p[2 * i]);
        minY = std::min(minY, p[2 * i + 1]);
        maxY = std::max(maxY, p[2 * i + 1]);
    }
    return maxX < bmp->cl || minX >= bmp->cr || maxY < bmp->ct || minY >= bmp->cb;
}

void face(const MapView& view, int n, const int* p, int colour) {
    if (view.throughLibrary) {
        polygon(view.bmp, n, p, colour);
    } else {
        fillFace(view.bmp, n, p, colour);
    }
}

void outline(const MapView& view, const int* p, int from, int to, int colour) {
    const int x1 = p[2 * from], y1 = p[2 * from + 1], x2 = p[2 * to], y2 = p[2 * to + 1];
    if (view.throughLibrary) {
        line(view.bmp, x1, y1, x2, y2, colour + OUTLINE_LIGHTER);
    } else {
        drawSegment(view.bmp, x1, y1, x2, y2, colour + OUTLINE_LIGHTER);
    }
}

}  // namespace

void MapView::drawTile(int col, int row, int x, int y) const {
    const TileFaces f = faces(col, row, x, y);
    if (outsideClip(bmp, f.points)) return;
    const int* p = f.points;
    const int T = f.T, L = f.L, R = f.R, B = f.B;
    if (f.fold == 0) {
        const int c = shade(T, L, R, B);
        face(*this, 4, p, c);
        if (!showGrid) return;
        outline(*this, p, 0, 1, c);  // top to left
        outline(*this, p, 3, 0, c);  // right to top
    } else if (f.fold > 0) {
        const int c1 = shade(T, L, R, L + R - T);
        const int c2 = shade(L + R - B, L, R, B);
        face(*this, 3, p, c1);
        face(*this, 3, p + 2, c2);
        if (!showGrid) return;
        outline(*this, p, 0, 1, c1);  // top to left
        outline(*this, p, 0, 2, c1);  // top to right
        outline(*this, p, 1, 2, c2);  // the fold, left to right
    } else {
        const int c1 = shade(T, L, T + B - L, B);
        const int c2 = shade(T, T + B - R, R, B);
        face(*this, 3, p, c1);
        face(*this, 3, p + 2, c2);
        if (!showGrid) return;
        outline(*this, p, 1, 3, c2);  // top to right
        outline(*this, p, 1, 2, c2);  // the fold, top to bottom
        outline(*this, p, 1, 0, c1);  // top to left
    }
}

void MapView::render(int X, int Y) const {
    traverse(X, Y, [this](int col, int row, int x, int y) { drawTile(col, row, x, y); });
}

// A tile that holds the point, and where its top corner is drawn.
struct MapView::Hit {
    int col = -1, row = -1;
    int topX = 0, topY = 0;
};

namespace {

// Whether tile (c, r) is drawn after tile (c2, r2): render draws the rows in ascending order,
// each from left to right, so later tiles cover earlier ones.
bool drawnAfter(int c, int r, int c2, int r2) {
    return r > r2 || (r == r2 && c > c2);
}

}  // namespace

// Tile (c, r) with its anchor at (ax, ay) replaces the front-most hit so far when it holds the
// point and is drawn after it. Tiles off the map hold nothing and are not read; nor are tiles
// whose anchor's whole reach, TILE_REACH_UP above it to TILE_REACH_DOWN below it, lies above or
// below the point: at no heights could a face of theirs hold it.
void MapView::considerCandidate(int c, int r, int ax, int ay, int sx, int sy, Hit& front) const {
    if (c < 0 || c >= map->tilesX || r < 0 || r >= map->tilesY) return;
    if (sy < ay - TILE_REACH_UP || sy > ay + TILE_REACH_DOWN) return;
    if (front.col >= 0 && !drawnAfter(c, r, front.col, front.row)) return;
    const TileFaces f = faces(c, r, ax, ay);
    if (!f.contains(sx, sy, bmp->h)) return;
    front = {c, r, f.topX, f.topY};
}

void MapView::getMapPos(int X, int Y, int sx, int sy, int& col, int& row) {
    col = row = -1;
    int a = X / SUBTILES, b = Y / SUBTILES;
    int x0, y;
    origin(X, Y, x0, y);
    // Walk left along the origin's screen row to the 48-pixel band that holds the point.
    const int band = 2 * TILE_HALF_W;
    int x = x0 - band;
    for (;;) {
        if (x <= -band) return;
        --a;
        ++b;
        if (x <= sx) break;
        x -= band;
    }
    // Start as high as render does: two diagonal lines a level.
    const int levelsUp = (linesAbove(y) + 1) / 2;
    a -= levelsUp;
    b -= levelsUp;
    y -= 2 * TILE_HALF_H * levelsUp;
    // Descend the band level by level, until no tile further down reaches up to the point: its
    // left part, its right part, its middle, and where the point lies on the band's left edge the
    // tile of the band to the left, whose right vertex is there.
    Hit front;
    for (; y <= limitY && y - TILE_REACH_UP <= sy; ++a, ++b, y += 2 * TILE_HALF_H) {
        considerCandidate(a, b, x, y, sx, sy, front);
        considerCandidate(a + 1, b - 1, x + band, y, sx, sy, front);
        considerCandidate(a + 1, b, x + TILE_HALF_W, y + TILE_HALF_H, sx, sy, front);
        if (sx == x) considerCandidate(a, b + 1, x - TILE_HALF_W, y + TILE_HALF_H, sx, sy, front);
    }
    if (front.col < 0) return;
    rectfill(bmp, front.topX - 1, front.topY - 1, front.topX + 1, front.topY + 1, HIGHLIGHT_COLOUR);
    col = front.col;
    row = front.row;
}
