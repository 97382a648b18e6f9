// Integer segment classification and the crossing-count point-in-polygon test used by picking.
#pragma once

// The largest coordinate, in size, that intersectLine and insidePolygon accept: 2^30 - 1. Their
// orientations are differences of two products of coordinate differences, taken in 64 bits, and
// insidePolygon's ray ends up to one pixel right of its point or its furthest vertex; so a
// difference spans at most 2 * GEOMETRY_COORD_LIMIT + 1 = 2^31 - 1, within an int, and an
// orientation at most 2 * (2^31 - 1)^2, within an int64_t. Picking passes pointer positions
// (16-bit X coordinates) and vertices within a tile of the bitmap, far inside the range.
constexpr int GEOMETRY_COORD_LIMIT = (1 << 30) - 1;

// Whether every value given lies within -GEOMETRY_COORD_LIMIT ... GEOMETRY_COORD_LIMIT.
template <typename... Coords>
constexpr bool inGeometryRange(Coords... v) {
    return ((-GEOMETRY_COORD_LIMIT <= v && v <= GEOMETRY_COORD_LIMIT) && ...);
}

// How segment (x1, y1)-(x2, y2) meets segment (x3, y3)-(x4, y4):
// 1: they cross inside both; -1: they touch (an end point lies on the other, or they overlap on
// one line); 0: they do not meet.
// Precondition (asserted in debug builds): every coordinate inGeometryRange.
int intersectLine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

// Whether (x, y) lies inside the polygon of n vertices stored as x0, y0, x1, y1, ...
// The last argument is not read.
// Precondition (asserted in debug builds): the point and every vertex inGeometryRange.
bool insidePolygon(int n, const int* points, int x, int y, int);
