// Fuzz target: intersectLine and insidePolygon against their invariants, in their whole range.
//
// intersectLine(S, T) with S = P1-P2 and T = P3-P4 orders each segment by x, takes the four
// orientations d1 = o(P1,P2,P3), d2 = o(P1,P2,P4), d3 = o(P3,P4,P1), d4 = o(P3,P4,P2), returns 1 on
// a strict sign change in both pairs, and otherwise -1 or 0 by the first of the rows "d1 = d2 = 0:
// x ranges overlap", "d1 = 0: x3 within S", "d2 = 0: x4 within S", "d3 = 0: x1 within T", "d4 = 0:
// x2 within T". The invariants that follow from those rules, and are checked here:
//  1. Giving the end points of S, or of T, in the other order never changes the result. (For
//     x1 != x2 the ordering undoes the swap; for a vertical S the swap negates d1 and d2 and
//     exchanges d3 and d4, and every row's condition and comparison is unchanged by that.)
//  2. Exchanging S and T: the result is 1 for one order exactly when it is 1 for the other (the
//     crossing test is symmetric). When neither segment is a single point the two results are
//     equal: two end points on the other line with distinct lines means a shared end point (-1 both
//     ways), one zero is answered by the mirrored row with the same comparison, all four zero is
//     the symmetric first row. When one segment is a single point Q the results can differ: with Q
//     off the other segment's line, (segment, Q) is -1 only when Q has the x of the segment's left
//     end (row d3 = 0), while (Q, segment) is -1 whenever Q's x lies in the segment's x range (row
//     d1 = d2 = 0). So a 0 from one order does not imply a 0 from the other: S = (0,0)-(10,0) with
//     T = (5,5)-(5,5) gives 0, the exchange gives -1.
//  3. Against exact geometry: 1 exactly when the segments cross at a point inside both; 0 only when
//     they have no point in common; -1 without a common point only when one of the segments is
//     vertical or a single point (the within tests compare x only, so a point on a vertical
//     segment's line counts as on the segment whatever its y).
//
// insidePolygon: rotating or reversing the vertex list never changes the result, polygons of one or
// two vertices contain nothing, and the result equals an independent crossing count: a non-
// horizontal edge with upper end U (smaller y) and lower end D counts when yU <= y < yD and it
// meets the point's line right of the point, or at the point itself when that is U (so a point on
// an edge's interior is not counted, a vertex is counted for each edge leaving it downward).
//
// All coordinates lie within +-GEOMETRY_COORD_LIMIT, the range the two accept (geometri.h), so
// UBSan must see no overflow and no assert may fire.
#include <algorithm>
#include <cstdint>

#include "fuzz_input.h"
#include "landscape/geometri.h"

namespace {

constexpr int RANGE = GEOMETRY_COORD_LIMIT;
constexpr int MAX_VERTICES = 8;

struct Pt {
    int x, y;
};

int64_t orient(Pt p, Pt q, Pt r) {
    return int64_t{q.x - p.x} * (r.y - p.y) - int64_t{r.x - p.x} * (q.y - p.y);
}
int sign(int64_t v) {
    return (v > 0) - (v < 0);
}

bool onSegment(Pt p, Pt a, Pt b) {
    return orient(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

bool properCrossing(Pt p1, Pt p2, Pt p3, Pt p4) {
    return sign(orient(p1, p2, p3)) * sign(orient(p1, p2, p4)) < 0 &&
           sign(orient(p3, p4, p1)) * sign(orient(p3, p4, p2)) < 0;
}

bool commonPoint(Pt p1, Pt p2, Pt p3, Pt p4) {
    return properCrossing(p1, p2, p3, p4) || onSegment(p3, p1, p2) || onSegment(p4, p1, p2) ||
           onSegment(p1, p3, p4) || onSegment(p2, p3, p4);
}

int classify(Pt a, Pt b, Pt c, Pt d) {
    return intersectLine(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y);
}

// Points either anywhere in the accepted range or, to make collinear and shared points common,
// within a few pixels of one base point.
struct PointSource {
    FuzzInput& in;
    bool clustered;
    Pt base;

    PointSource(FuzzInput& in) : in(in), clustered(in.byte() & 1), base{coord(), coord()} {}
    int coord() { return in.intIn(-RANGE, RANGE); }
    int near(int b) { return std::clamp(b + in.intIn(-8, 8), -RANGE, RANGE); }
    Pt next() { return clustered ? Pt{near(base.x), near(base.y)} : Pt{coord(), coord()}; }
};

void checkSegments(Pt p1, Pt p2, Pt p3, Pt p4) {
    const int r = classify(p1, p2, p3, p4);
    if (r < -1 || r > 1) fuzzFail("intersectLine returned %d", r);
    if (classify(p2, p1, p3, p4) != r || classify(p1, p2, p4, p3) != r ||
        classify(p2, p1, p4, p3) != r) {
        fuzzFail("intersectLine (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) = %d changes with end point order",
                 p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y, r);
    }
    const int exchanged = classify(p3, p4, p1, p2);
    const bool point1 = p1.x == p2.x && p1.y == p2.y;
    const bool point2 = p3.x == p4.x && p3.y == p4.y;
    if ((r == 1) != (exchanged == 1) || (!point1 && !point2 && r != exchanged)) {
        fuzzFail("intersectLine (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) = %d, exchanged %d", p1.x, p1.y,
                 p2.x, p2.y, p3.x, p3.y, p4.x, p4.y, r, exchanged);
    }
    const bool cross = properCrossing(p1, p2, p3, p4);
    const bool common = commonPoint(p1, p2, p3, p4);
    const bool vertical = p1.x == p2.x || p3.x == p4.x;
    if ((r == 1) != cross || (r == 0 && common) || (r == -1 && !common && !vertical)) {
        fuzzFail("intersectLine (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) = %d; crossing %d, common point %d",
                 p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y, r, cross, common);
    }
}

bool referenceInside(int n, const int* v, Pt p) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        Pt u{v[2 * i], v[2 * i + 1]}, d{v[2 * j], v[2 * j + 1]};
        if (u.y == d.y) continue;
        if (u.y > d.y) std::swap(u, d);
        if (p.y < u.y || p.y >= d.y) continue;
        // Where the edge meets the point's line, relative to the point: the sign of this value.
        const int64_t side = int64_t{d.x - u.x} * (p.y - u.y) - int64_t{p.x - u.x} * (d.y - u.y);
        if (p.y == u.y ? side >= 0 : side > 0) ++count;
    }
    return count % 2 == 1;
}

void checkPolygon(int n, const int* v, Pt p, int h) {
    const bool inside = insidePolygon(n, v, p.x, p.y, h);
    if (n <= 2 && inside) fuzzFail("insidePolygon: a polygon of %d vertices contains a point", n);
    if (inside != referenceInside(n, v, p)) {
        fuzzFail("insidePolygon (n %d, point (%d,%d)) = %d, crossing count says %d", n, p.x, p.y,
                 inside, !inside);
    }
    int turned[2 * MAX_VERTICES];
    for (int reversed = 0; reversed < 2; ++reversed) {
        for (int k = 0; k < n; ++k) {
            for (int i = 0; i < n; ++i) {
                const int from = reversed ? (k - i + n) % n : (k + i) % n;
                turned[2 * i] = v[2 * from];
                turned[2 * i + 1] = v[2 * from + 1];
            }
            if (insidePolygon(n, turned, p.x, p.y, 0) != inside) {
                fuzzFail(
                    "insidePolygon (n %d, point (%d,%d)) = %d changes when the list is %s "
                    "from vertex %d",
                    n, p.x, p.y, inside, reversed ? "reversed" : "rotated", k);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    {
        PointSource src(in);
        const Pt p1 = src.next(), p2 = src.next(), p3 = src.next(), p4 = src.next();
        checkSegments(p1, p2, p3, p4);
    }
    PointSource src(in);
    const int n = 1 + in.byte() % MAX_VERTICES;
    int v[2 * MAX_VERTICES];
    for (int i = 0; i < n; ++i) {
        const Pt q = src.next();
        v[2 * i] = q.x;
        v[2 * i + 1] = q.y;
    }
    // The tested point: often a vertex itself, else anywhere the source gives.
    const int vertex = in.byte();
    const Pt p = vertex < n ? Pt{v[2 * vertex], v[2 * vertex + 1]} : src.next();
    checkPolygon(n, v, p, in.intIn(-RANGE, RANGE));
    return 0;
}
