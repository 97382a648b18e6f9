// The projection written out in closed form, as an independent reference for the view's tables.
#pragma once

#include <utility>

// True floor and ceiling of a / b for b > 0.
inline long long floorDiv(long long a, long long b) {
    long long q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}
inline long long ceilDiv(long long a, long long b) {
    return -floorDiv(-a, b);
}

// Screen anchor (top corner at height 0) of tile (col, row) at scroll position (X, Y) on a target
// w pixels wide: x = w + 48 + 24 (col - row) - ceil(2 (X - Y) / 5),
// y = -30 + 16 (col + row) - floor(4 (X + Y) / 15).
inline std::pair<long long, long long> projectedAnchor(int w, int X, int Y, int col, int row) {
    const long long x = w + 48 + 24LL * (col - row) - ceilDiv(2LL * (1LL * X - Y), 5);
    const long long y = -30 + 16LL * (col + row) - floorDiv(4LL * (1LL * X + Y), 15);
    return {x, y};
}
