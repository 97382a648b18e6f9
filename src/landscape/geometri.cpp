// Integer segment classification and the crossing-count point-in-polygon test used by picking.
#include "landscape/geometri.h"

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

// Twice the signed area of the triangle P, Q, R; zero exactly when the three are collinear.
int orient(int xp, int yp, int xq, int yq, int xr, int yr) {
    return xp * yq + xq * yr + xr * yp - xq * yp - xr * yq - xp * yr;
}

bool oppositeSigns(int a, int b) {
    return int64_t{a} * b < 0;
}

bool within(int lo, int v, int hi) {
    return lo <= v && v <= hi;
}

}  // namespace

int intersectLine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (x3 > x4) {
        std::swap(x3, x4);
        std::swap(y3, y4);
    }
    const int d1 = orient(x1, y1, x2, y2, x3, y3);
    const int d2 = orient(x1, y1, x2, y2, x4, y4);
    const int d3 = orient(x3, y3, x4, y4, x1, y1);
    const int d4 = orient(x3, y3, x4, y4, x2, y2);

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

bool insidePolygon(int n, const int* points, int x, int y, int) {
    const int end = rayEnd(n, points, x);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1 < n) ? i + 1 : 0;
        const int xa = points[2 * i], ya = points[2 * i + 1];
        const int xb = points[2 * j], yb = points[2 * j + 1];
        const int r = intersectLine(x, y, end, y, xa, ya, xb, yb);
        if (r == 1) {
            ++count;
        } else if (r == -1 && ya != yb && (ya < yb ? ya : yb) == y) {
            ++count;
        }
    }
    return count % 2 == 1;
}
