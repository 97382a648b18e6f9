// The expected landscape, worked out apart from the program: first map, shading, tile faces.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace e2e {

namespace {

constexpr double FACE_MARGIN = 1.5;  // pixels nearer than this to a face's edge are uncertain
constexpr double LINE_MARGIN = 1.5;  // likewise for outline lines
// Picking tests points against the faces' exact geometry, so only points on an edge are uncertain.
constexpr double PICK_MARGIN = 1e-9;

// Division truncates toward zero, so an inexact negative quotient is lowered by one: floorDiv(-6,
// 5) is -2, not -1. Points left of or above the origin need this.
int floorDiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int>(q);
}

// Smallest signed distance from p to the edges of a convex polygon: positive inside.
double insideDepth(const std::vector<Pt>& v, double px, double py) {
    // Only the sign of this sum is used: it tells the winding, so the vertices may run either way
    // round.
    double area = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const Pt& a = v[i];
        const Pt& b = v[(i + 1) % v.size()];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    const double sign = area > 0 ? 1 : -1;
    double depth = 1e9;
    for (size_t i = 0; i < v.size(); ++i) {
        const Pt& a = v[i];
        const Pt& b = v[(i + 1) % v.size()];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double len = std::hypot(ex, ey);
        // The cross product over the edge length is the signed distance to the edge's line. No
        // tile edge has length 0: top and bottom lie 32 + 6 (T - B) px apart, never 0 for whole
        // heights, and other corners differ in x.
        const double d = sign * (ex * (py - a.y) - ey * (px - a.x)) / len;
        depth = std::min(depth, d);
    }
    return depth;
}

double distanceToSegment(const Line& l, double px, double py) {
    const double ex = l.b.x - l.a.x, ey = l.b.y - l.a.y;
    const double len2 = ex * ex + ey * ey;
    double t = len2 > 0 ? ((px - l.a.x) * ex + (py - l.a.y) * ey) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (l.a.x + t * ex), py - (l.a.y + t * ey));
}

bool exactlyOn(const Line& l, int px, int py) {
    const long long ex = l.b.x - l.a.x, ey = l.b.y - l.a.y;
    // Whole-number arithmetic keeps this exact; the box test below then confines the endless line
    // to the segment.
    if (ex * (py - l.a.y) - ey * (px - l.a.x) != 0) return false;
    return std::min(l.a.x, l.b.x) <= px && px <= std::max(l.a.x, l.b.x) &&
           std::min(l.a.y, l.b.y) <= py && py <= std::max(l.a.y, l.b.y);
}

bool inside(Pt p, int w, int h) {
    return p.x >= 0 && p.y >= 0 && p.x < w && p.y < h;
}

}  // namespace

HeightMap firstMap() {
    HeightMap m;
    srandom(0);
    for (int i = 0; i < 5000; ++i) {
        const long long r1 = random();
        const long long r2 = random();
        // random() is at most 2^31 - 1, half the divisor, so the quotient is 0 to 49 and x an even
        // number from 0 to 98. Blocks therefore never overlap partly, and corner row and column
        // 100 stay 0.
        const int x = static_cast<int>(2 * ((99 * r1) / 4294967294LL));
        const int y = static_cast<int>(2 * ((99 * r2) / 4294967294LL));
        const int corners[4][2] = {{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}};
        for (const auto& c : corners) {
            int& height = m.at(c[0], c[1]);
            if (height <= 9) ++height;
        }
    }
    return m;
}

// Flat ground gives 127. With T = 1 and the rest 0, d is -1 and c starts at 126; less 12 it is
// 114, and less a tenth of that, 103.
int shadeOf(int T, int L, int R, int B) {
    const int d = (R + B) - (T + L);
    int c = (3 * d + 255) / 2;
    if (T + R > L + B) {
        c -= c / 10;
    } else if (T + R < L + B) {
        c += c / 10;
    }
    if (T + L > R + B) {
        c -= c / 10;
    } else if (T + L < R + B) {
        c += c / 10;
    }
    // The upper limit leaves room for outlines, which go up to 230 + 20 = 250.
    return std::clamp(c, 48, 230);
}

Pt anchorOf(int X, int Y, int screenW, int col, int row) {
    // x = w + 48 + 24 (col - row) - ceil(2 (X - Y) / 5); y = -30 + 16 (col + row) - floor(4 (X +
    // Y) / 15), with the tile part of the position taken off both.
    const long long dx = 2LL * (X - Y), dy = 4LL * (X + Y);
    // A ceiling is the negated floor of the negated value: X = 3, Y = 0 gives dx = 6 and ceilX =
    // 2, while floorY is 0. A scroll of 60 in X moves the anchor 24 px left and 16 px up, exactly
    // one column.
    const int ceilX = -floorDiv(-dx, 5);
    const int floorY = floorDiv(dy, 15);
    return {screenW + 48 + 24 * (col - row) - ceilX, -30 + 16 * (col + row) - floorY};
}

TileOnScreen tileOnScreen(const HeightMap& m, int col, int row, Pt a, bool outlines) {
    TileOnScreen t;
    t.col = col;
    t.row = row;
    const int T = m.at(col, row), L = m.at(col, row + 1), R = m.at(col + 1, row),
              B = m.at(col + 1, row + 1);
    t.top = {a.x, a.y - 6 * T};
    t.left = {a.x - 24, a.y + 16 - 6 * L};
    t.right = {a.x + 24, a.y + 16 - 6 * R};
    t.bottom = {a.x, a.y + 32 - 6 * B};
    if (T + B == L + R) {
        const int c = shadeOf(T, L, R, B);
        t.faces = {{{t.top, t.left, t.bottom, t.right}, c}};
        // Just the two upper edges get lines; the lower two are upper edges of the neighbouring
        // tiles drawn later, so the outer edges of the last row and column have none.
        if (outlines) t.lines = {{t.top, t.left, c + 20}, {t.right, t.top, c + 20}};
    } else if (T + B > L + R) {
        // The tile folds from left to right. Each triangle is shaded as if its plane went on, the
        // fourth height worked out from its three: T = 1 and the rest 0 gives c1 = shadeOf(1, 0,
        // 0, -1) = 101 and c2 = shadeOf(0, 0, 0, 0) = 127.
        const int c1 = shadeOf(T, L, R, L + R - T), c2 = shadeOf(L + R - B, L, R, B);
        t.faces = {{{t.top, t.left, t.right}, c1}, {{t.left, t.right, t.bottom}, c2}};
        if (outlines) {
            t.lines = {
                {t.top, t.left, c1 + 20}, {t.top, t.right, c1 + 20}, {t.left, t.right, c2 + 20}};
        }
    } else {
        // Here the fold runs from top to bottom, so the right and then the left height is worked
        // out.
        const int c1 = shadeOf(T, L, T + B - L, B), c2 = shadeOf(T, T + B - R, R, B);
        t.faces = {{{t.left, t.top, t.bottom}, c1}, {{t.top, t.bottom, t.right}, c2}};
        if (outlines) {
            t.lines = {
                {t.top, t.right, c2 + 20}, {t.top, t.bottom, c2 + 20}, {t.top, t.left, c1 + 20}};
        }
    }
    return t;
}

Scene::Scene(const HeightMap& m, int X, int Y, int w, int h, bool outlines)
    : X_(X), Y_(Y), w_(w), h_(h), outlines_(outlines), origin_(anchorOf(X, Y, w, 0, 0)) {
    tiles_.reserve(HeightMap::TILES * HeightMap::TILES);
    for (int row = 0; row < HeightMap::TILES; ++row) {
        for (int col = 0; col < HeightMap::TILES; ++col) {
            const Pt a{origin_.x + 24 * (col - row), origin_.y + 16 * (col + row)};
            tiles_.push_back(tileOnScreen(m, col, row, a, outlines));
        }
    }
}

void Scene::updateCorner(const HeightMap& m, int col, int row) {
    // Up to four tiles share a corner; at the map's border there are fewer, and corner (0, 0)
    // belongs to tile (0, 0) alone.
    for (int r = row - 1; r <= row; ++r) {
        for (int c = col - 1; c <= col; ++c) {
            if (c < 0 || r < 0 || c >= HeightMap::TILES || r >= HeightMap::TILES) continue;
            const Pt a{origin_.x + 24 * (c - r), origin_.y + 16 * (c + r)};
            tiles_[c + r * HeightMap::TILES] = tileOnScreen(m, c, r, a, outlines_);
        }
    }
}

std::vector<const TileOnScreen*> Scene::near(int x, int y) const {
    // col - row = k puts the anchor at origin.x + 24 k, and a tile spans 24 px either side of it;
    // col + row = s puts it at origin.y + 16 s, and corner heights of -3 to 10 move its corners
    // 18 px down to 60 px up from a flat diamond 32 px high.
    std::vector<const TileOnScreen*> found;
    // The extra step at both ends also takes in tiles that miss the point but lie within the
    // uncertainty margins.
    const int kLo = floorDiv(x - origin_.x - 24, 24) - 1,
              kHi = floorDiv(x - origin_.x + 24, 24) + 1;
    const int sLo = floorDiv(y - origin_.y - 32 - 18, 16) - 1,
              sHi = floorDiv(y - origin_.y + 60, 16) + 1;
    for (int s = sLo; s <= sHi; ++s) {
        for (int k = kLo; k <= kHi; ++k) {
            // s + k is twice the column, so an odd sum belongs to no tile; s = 5, k = 1 is column
            // 3, row 2.
            if (((s + k) & 1) != 0) continue;
            const int col = (s + k) / 2, row = (s - k) / 2;
            if (col < 0 || row < 0 || col >= HeightMap::TILES || row >= HeightMap::TILES) continue;
            found.push_back(&tile(col, row));
        }
    }
    // The loops go diagonal by diagonal, but callers need drawing order, because later tiles cover
    // earlier ones.
    std::sort(found.begin(), found.end(), [](const TileOnScreen* a, const TileOnScreen* b) {
        return a->row != b->row ? a->row < b->row : a->col < b->col;
    });
    return found;
}

std::optional<int> Scene::indexAt(int x, int y) const {
    int index = 0;  // the cleared frame
    bool certain = true;
    for (const TileOnScreen* t : near(x, y)) {
        for (const Face& f : t->faces) {
            const double d = insideDepth(f.v, x, y);
            if (d >= FACE_MARGIN) {
                // A face that surely covers the pixel also settles any doubt left by what was
                // drawn before it; a later edge nearby brings doubt back.
                index = f.colour;
                certain = true;
            } else if (d > -FACE_MARGIN) {
                certain = false;
            }
        }
        for (const Line& l : t->lines) {
            // A line that leaves the screen is not relied on to hit its exact points, so pixels on
            // it fall to the distance test and become uncertain.
            const bool drawnExactly = inside(l.a, w_, h_) && inside(l.b, w_, h_);
            if (drawnExactly && exactlyOn(l, x, y)) {
                index = l.colour;
                certain = true;
            } else if (distanceToSegment(l, x, y) < LINE_MARGIN) {
                certain = false;
            }
        }
    }
    if (!certain) return std::nullopt;
    return index;
}

std::vector<Pt> Scene::outlinePixels() const {
    std::vector<Pt> pixels;
    if (!outlines_) return pixels;
    for (const TileOnScreen& t : tiles_) {
        for (const Line& l : t.lines) {
            if (!inside(l.a, w_, h_) || !inside(l.b, w_, h_)) continue;
            const int dx = l.b.x - l.a.x, dy = l.b.y - l.a.y;
            // The whole-numbered points cut a line into gcd(|dx|, |dy|) equal steps: a flat tile's
            // top-left line, dx = -24 and dy = 16, has 8 steps of (-3, 2), so 9 pixels. Tiles in
            // front are not considered here.
            const int g = std::gcd(std::abs(dx), std::abs(dy));
            if (g == 0) continue;
            for (int i = 0; i <= g; ++i) pixels.push_back({l.a.x + dx / g * i, l.a.y + dy / g * i});
        }
    }
    return pixels;
}

std::optional<std::vector<std::pair<int, int>>> Scene::certainHolders(int sx, int sy) const {
    std::vector<std::pair<int, int>> holders;
    for (const TileOnScreen* t : near(sx, sy)) {
        double depth = -1e9;
        // The deepest face decides for the tile. A point on the fold between two triangles has
        // depth 0 in both and so counts as uncertain.
        for (const Face& f : t->faces) depth = std::max(depth, insideDepth(f.v, sx, sy));
        if (depth >= PICK_MARGIN) {
            holders.push_back({t->col, t->row});
        } else if (depth > -PICK_MARGIN) {
            return std::nullopt;  // on an edge or a vertex: the boundary rules decide
        }
    }
    return holders;
}

std::optional<std::pair<int, int>> Scene::certainPick(int sx, int sy) const {
    const auto holders = certainHolders(sx, sy);
    // An empty list means that surely no tile is there; a caller that must tell this from doubt
    // needs certainHolders.
    if (!holders || holders->empty()) return std::nullopt;
    return holders->back();  // drawn last, in front
}

}  // namespace e2e
