// Integer segment classification and the crossing-count point-in-polygon test used by picking.
#include "landscape/geometri.h"

#include <cassert>
#include <cstdint>
#include <utility>

namespace {

// The ray of insidePolygon runs from the tested point to this x, or further right where the
// point or the polygon reaches beyond it (wide screens), so that the ray always leaves the polygon.
constexpr int RAY_END_X = 3000;

int rayEnd(int n, const int* points, int x) {
    int end = RAY_END_X;
    if (x >= end) end = x + 1;
    for (int i = 0; i < n; ++i) {
        if (points[2 * i] >= end) end = points[2 * i] + 1;
    }
    return end;
}

// The widest coordinate difference that orient meets: from -GEOMETRY_COORD_LIMIT to a ray end one
// past GEOMETRY_COORD_LIMIT.
constexpr int64_t WIDEST_DIFFERENCE = 2 * int64_t{GEOMETRY_COORD_LIMIT} + 1;
static_assert(WIDEST_DIFFERENCE <= INT32_MAX &&
                  WIDEST_DIFFERENCE * WIDEST_DIFFERENCE <= INT64_MAX / 2,
              "beyond GEOMETRY_COORD_LIMIT, a coordinate difference would overflow an int or an "
              "orientation an int64_t");

// Twice the signed area of the triangle P, Q, R; zero exactly when the three are collinear.
int64_t orient(int xp, int yp, int xq, int yq, int xr, int yr) {
    return int64_t{xq - xp} * (yr - yp) - int64_t{xr - xp} * (yq - yp);
}

bool oppositeSigns(int64_t a, int64_t b) {
    return (a < 0 && b > 0) || (a > 0 && b < 0);
}

bool within(int lo, int v, int hi) {
    return lo <= v && v <= hi;
}

// intersectLine without its precondition: insidePolygon's ray may end one past the limit.
int classify(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (x3 > x4) {
        std::swap(x3, x4);
        std::swap(y3, y4);
    }
    const int64_t d1 = orient(x1, y1, x2, y2, x3, y3);
    const int64_t d2 = orient(x1, y1, x2, y2, x4, y4);
    const int64_t d3 = orient(x3, y3, x4, y4, x1, y1);
    const int64_t d4 = orient(x3, y3, x4, y4, x2, y2);

    if (oppositeSigns(d1, d2) && oppositeSigns(d3, d4)) return 1;
    bool touch = false;
    if (d1 == 0 && d2 == 0) {
        touch = x3 <= x2 && x1 <= x4;
    } else if (d1 == 0) {
        touch = within(x1, x3, x2);
    } else if (d2 == 0) {
        touch = within(x1, x4, x2);
    } else if (d3 == 0) {
        touch = within(x3, x1, x4);
    } else if (d4 == 0) {
        touch = within(x3, x2, x4);
    }
    return touch ? -1 : 0;
}

}  // namespace

int intersectLine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    assert(inGeometryRange(x1, y1, x2, y2, x3, y3, x4, y4));
    return classify(x1, y1, x2, y2, x3, y3, x4, y4);
}

bool insidePolygon(int n, const int* points, int x, int y, int) {
    assert(inGeometryRange(x, y));
    for (int i = 0; i < n; ++i) assert(inGeometryRange(points[2 * i], points[2 * i + 1]));
    const int end = rayEnd(n, points, x);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1 < n) ? i + 1 : 0;
        const int xa = points[2 * i], ya = points[2 * i + 1];
        const int xb = points[2 * j], yb = points[2 * j + 1];
        const int r = classify(x, y, end, y, xa, ya, xb, yb);
        if (r == 1) {
            ++count;
        } else if (r == -1 && ya != yb && (ya < yb ? ya : yb) == y) {
            ++count;
        }
    }
    return count % 2 == 1;
}
