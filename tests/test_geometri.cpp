// Unit tests of the segment classification and the crossing-count point-in-polygon test.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

#include "landscape/geometri.h"
#include "precondition_death.h"

namespace {

// ---- intersectLine ----

struct Pt {
    int x, y;
};

constexpr int E = GEOMETRY_COORD_LIMIT;  // the end of the accepted range

struct SegmentCase {
    const char* what;
    Pt s1, s2, t1, t2;
    int expected;
};

std::ostream& operator<<(std::ostream& os, const SegmentCase& c) {
    return os << c.what << ": (" << c.s1.x << ", " << c.s1.y << ")-(" << c.s2.x << ", " << c.s2.y
              << ") with (" << c.t1.x << ", " << c.t1.y << ")-(" << c.t2.x << ", " << c.t2.y << ")";
}

int classify(Pt a, Pt b, Pt c, Pt d) {
    return intersectLine(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y);
}

const SegmentCase SEGMENT_CASES[] = {
    {"cross", {0, 0}, {10, 0}, {5, -5}, {5, 5}, 1},
    {"cross, both reversed", {10, 0}, {0, 0}, {5, 5}, {5, -5}, 1},
    {"diagonals cross", {0, 0}, {10, 10}, {0, 10}, {10, 0}, 1},
    {"T through an end point of S", {0, 0}, {10, 0}, {10, -5}, {10, 5}, -1},
    {"shared end point", {0, 0}, {10, 0}, {10, 0}, {20, 5}, -1},
    {"end point of T on S", {0, 0}, {10, 0}, {3, 0}, {3, 7}, -1},
    {"end point of T on S, T reversed", {0, 0}, {10, 0}, {3, 7}, {3, 0}, -1},
    {"collinear, overlapping", {0, 0}, {10, 0}, {5, 0}, {15, 0}, -1},
    {"collinear, apart", {0, 0}, {10, 0}, {11, 0}, {15, 0}, 0},
    {"collinear, apart on the left", {0, 0}, {10, 0}, {-5, 0}, {-1, 0}, 0},
    {"parallel", {0, 0}, {10, 0}, {0, 1}, {10, 1}, 0},
    {"T through the start of S", {5, 0}, {3000, 0}, {0, -4}, {10, 4}, -1},
    {"lines cross beyond T", {0, 0}, {10, 0}, {20, -5}, {20, 5}, 0},
    {"lines cross beyond both", {0, 0}, {10, 10}, {20, 0}, {30, -10}, 0},
    {"collinear, one inside the other", {0, 0}, {10, 0}, {2, 0}, {8, 0}, -1},
    {"collinear, touching end to end", {0, 0}, {10, 0}, {10, 0}, {15, 0}, -1},
    // Containment is judged on x alone: a point collinear with a vertical segment counts as on it.
    {"collinear with a vertical S, judged on x", {5, 0}, {5, 10}, {5, 20}, {9, 25}, -1},
    // Orientation values of about 3 million: their products need 64 bits. Truncated to 32 bits,
    // the first product comes out positive (a crossing missed), the second pair negative (a
    // crossing invented).
    {"wide crossing", {0, 0}, {3000, 0}, {1500, -1007}, {1501, 1007}, 1},
    {"wide, no crossing", {0, 0}, {3000, 0}, {1500, 1028}, {1600, 2056}, 0},
    // At the ends of the accepted range the orientations reach 2^62 in size: computed in 32 bits
    // they wrap, and the sign tests answer at random.
    {"diagonals of the range cross", {-E, -E}, {E, E}, {-E, E}, {E, -E}, 1},
    {"collinear across the range, apart", {-E, -E}, {-1, -1}, {1, 1}, {E, E}, 0},
    {"crossing half a unit from the end", {-E, -E}, {E, E}, {E - 1, E}, {E, E - 1}, 1},
    {"one unit short of that crossing", {-E, -E}, {E - 1, E - 1}, {E - 1, E}, {E, E - 1}, 0},
    {"parallel one unit apart", {-E, -E}, {E - 1, E}, {-E + 1, -E}, {E, E}, 0},
};

class IntersectLineTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(IntersectLineTest, ClassifiesAsListed) {
    const SegmentCase& c = GetParam();
    EXPECT_EQ(classify(c.s1, c.s2, c.t1, c.t2), c.expected);
}

TEST_P(IntersectLineTest, ResultIgnoresEndPointOrderAndWhichSegmentComesFirst) {
    const SegmentCase& c = GetParam();
    const Pt s[2][2] = {{c.s1, c.s2}, {c.s2, c.s1}};
    const Pt t[2][2] = {{c.t1, c.t2}, {c.t2, c.t1}};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(classify(s[i][0], s[i][1], t[j][0], t[j][1]), c.expected)
                << "S order " << i << ", T order " << j;
            EXPECT_EQ(classify(t[j][0], t[j][1], s[i][0], s[i][1]), c.expected)
                << "exchanged, S order " << i << ", T order " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IntersectLineTest, ::testing::ValuesIn(SEGMENT_CASES));

// ---- insidePolygon ----

struct PointCase {
    int x, y;
    bool inside;
};

// Top, left, bottom and right vertex of a level tile anchored at (300, 200).
const std::vector<int> DIAMOND = {300, 200, 276, 216, 300, 232, 324, 216};

const PointCase DIAMOND_CASES[] = {
    {300, 216, true},   // centre
    {300, 200, false},  // top vertex
    {276, 216, false},  // left vertex
    {300, 232, false},  // bottom vertex
    {324, 216, true},   // right vertex
    {288, 208, true},   // middle of the upper-left edge
    {288, 224, true},   // middle of the lower-left edge
    {312, 208, false},  // middle of the upper-right edge
    {312, 224, false},  // middle of the lower-right edge
    {275, 216, false},  // one pixel beyond the left vertex
    {300, 199, false},  // one pixel above the top vertex
    {323, 216, true},   // one pixel left of the right vertex
    {325, 216, false},  // one pixel beyond the right vertex
    {300, 233, false},  // one pixel below the bottom vertex
    {300, 201, true},   // just below the top vertex
    {300, 231, true},   // just above the bottom vertex
    // Rays that pass through vertices from outside on the left: both edges below the top vertex
    // count twice, both edges above the bottom vertex not at all, and the side vertices once each.
    {250, 200, false},
    {250, 232, false},
    {250, 216, false},
    {400, 216, false},  // right of the polygon: the ray meets nothing
};

bool inside(const std::vector<int>& poly, int x, int y) {
    return insidePolygon(static_cast<int>(poly.size() / 2), poly.data(), x, y, 480);
}

std::vector<int> translated(const std::vector<int>& poly, int dx, int dy) {
    std::vector<int> out = poly;
    for (size_t i = 0; i < out.size(); i += 2) {
        out[i] += dx;
        out[i + 1] += dy;
    }
    return out;
}

// The vertex list started at vertex `first`, in the given direction.
std::vector<int> relisted(const std::vector<int>& poly, int first, bool reversed) {
    const int n = static_cast<int>(poly.size() / 2);
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
        const int i = reversed ? ((first - k) % n + n) % n : (first + k) % n;
        out.push_back(poly[2 * i]);
        out.push_back(poly[2 * i + 1]);
    }
    return out;
}

// Every starting vertex and both directions of a polygon give the same answers.
void expectCasesForAllListings(const std::vector<int>& poly, const PointCase* cases, size_t count,
                               int dx = 0) {
    const int n = static_cast<int>(poly.size() / 2);
    for (int first = 0; first < n; ++first) {
        for (bool reversed : {false, true}) {
            const std::vector<int> p = relisted(poly, first, reversed);
            for (size_t k = 0; k < count; ++k) {
                const PointCase& c = cases[k];
                EXPECT_EQ(inside(p, c.x + dx, c.y), c.inside)
                    << "point (" << c.x + dx << ", " << c.y << "), list from vertex " << first
                    << (reversed ? " reversed" : "");
            }
        }
    }
}

TEST(InsidePolygonTest, DiamondCasesInEveryListing) {
    expectCasesForAllListings(DIAMOND, DIAMOND_CASES, std::size(DIAMOND_CASES));
}

// The ray is extended past x = 3000 where the point or the polygon reaches it, so a tile on a
// wide screen is judged exactly as one further left: straddling 3000, right of it, and near the
// largest screen width.
TEST(InsidePolygonTest, DiamondBeyondX3000GivesTheSameAnswers) {
    for (int dx : {2700, 2690, 2710, 3700, 7600}) {
        SCOPED_TRACE(::testing::Message() << "diamond shifted by " << dx);
        expectCasesForAllListings(translated(DIAMOND, dx, 0), DIAMOND_CASES,
                                  std::size(DIAMOND_CASES), dx);
    }
}

TEST(InsidePolygonTest, PointBeyondX3000OutsideAPolygonLeftOfIt) {
    EXPECT_FALSE(inside(DIAMOND, 3100, 216));
    EXPECT_FALSE(inside(DIAMOND, 3000, 216));
    EXPECT_FALSE(inside(translated(DIAMOND, 2700, 0), 3100, 216));
}

// The two triangles of a tile folded along its left-right diagonal (top corner one step up).
TEST(InsidePolygonTest, FoldedTileTrianglesShareNoPoint) {
    const std::vector<int> folded = {300, 194, 276, 216, 324, 216, 300, 232};
    const std::vector<int> upper(folded.begin(), folded.begin() + 6);
    const std::vector<int> lower(folded.begin() + 2, folded.end());
    struct Case {
        int x, y;
        bool inUpper, inLower;
    };
    const Case cases[] = {
        {300, 215, true, false},   // just above the fold
        {300, 216, false, true},   // on the fold
        {276, 216, false, false},  // shared left vertex
        {324, 216, false, true},   // shared right vertex
        {300, 195, true, false},   // just below the top vertex
        {300, 231, false, true},   // just above the bottom vertex
        {300, 194, false, false},  // top vertex
        {300, 232, false, false},  // bottom vertex
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insidePolygon(3, upper.data(), c.x, c.y, 480), c.inUpper)
            << "upper, (" << c.x << ", " << c.y << ")";
        EXPECT_EQ(insidePolygon(3, folded.data() + 2, c.x, c.y, 480), c.inLower)
            << "lower, (" << c.x << ", " << c.y << ")";
        for (int first = 0; first < 3; ++first) {
            for (bool reversed : {false, true}) {
                EXPECT_EQ(inside(relisted(upper, first, reversed), c.x, c.y), c.inUpper)
                    << "upper relisted, (" << c.x << ", " << c.y << ")";
                EXPECT_EQ(inside(relisted(lower, first, reversed), c.x, c.y), c.inLower)
                    << "lower relisted, (" << c.x << ", " << c.y << ")";
            }
        }
    }
}

// A notch rising from the bottom edge puts a vertex on the ray whose two edges both go down:
// it counts twice, so points left of it stay inside, and so does the vertex itself (its two
// downward edges plus the right-hand side).
TEST(InsidePolygonTest, VertexWithBothEdgesBelowTheRayCountsTwice) {
    const std::vector<int> notched = {0, 0, 40, 0, 40, 30, 30, 10, 20, 30, 0, 30};
    const PointCase cases[] = {
        {10, 10, true},  {35, 10, true}, {29, 10, true}, {30, 10, true},  {25, 25, false},
        {35, 25, false}, {10, 25, true}, {38, 25, true}, {-5, 10, false}, {45, 10, false},
    };
    expectCasesForAllListings(notched, cases, std::size(cases));
}

TEST(InsidePolygonTest, OneOrTwoVerticesContainNothing) {
    const std::vector<int> one = {300, 216};
    const std::vector<int> two = {276, 216, 324, 216};
    const std::vector<int> slanted = {276, 200, 324, 232};
    const Pt probes[] = {{300, 216}, {276, 216}, {324, 216}, {299, 216}, {250, 216},
                         {300, 215}, {300, 200}, {276, 200}, {250, 200}, {300, 232}};
    for (const Pt& p : probes) {
        EXPECT_FALSE(inside(one, p.x, p.y)) << "one vertex, (" << p.x << ", " << p.y << ")";
        EXPECT_FALSE(inside(two, p.x, p.y)) << "two vertices, (" << p.x << ", " << p.y << ")";
        EXPECT_FALSE(inside(slanted, p.x, p.y)) << "slanted, (" << p.x << ", " << p.y << ")";
    }
}

// Picking passes the bitmap's height (480 here), but bounds nothing by it: a face straddling the
// bitmap's last row, just below it (where the traversal still reaches) or far below is judged as
// the same face on the bitmap.
TEST(InsidePolygonTest, DiamondBelowTheBitmapGivesTheSameAnswers) {
    for (int dy : {264, 300, 10000}) {
        SCOPED_TRACE(::testing::Message() << "diamond shifted down by " << dy);
        const std::vector<int> below = translated(DIAMOND, 0, dy);
        for (const PointCase& c : DIAMOND_CASES) {
            EXPECT_EQ(inside(below, c.x, c.y + dy), c.inside)
                << "point (" << c.x << ", " << c.y + dy << ")";
        }
    }
}

// ---- The accepted range ----

// A square spanning the whole range holds a point as one in screen range does: the ray from a
// point on its left edge ends one past the range, at E + 1, and still counts exactly.
TEST(GeometryRangeTest, SquareOfTheWholeRangeHoldsItsPointsAsASmallOneDoes) {
    const std::vector<int> square = {-E, -E, E, -E, E, E, -E, E};
    const PointCase cases[] = {
        {0, 0, true},          // centre
        {-E, 0, true},         // on the left edge, as a diamond's upper-left edge
        {E, 0, false},         // on the right edge
        {E - 1, E - 1, true},  // a pixel inside the bottom-right corner
        {-E, -E, false},       // the top-left vertex
        {E, E - 1, false},     // the right edge near the bottom
        {-E + 1, E, false},    // the bottom edge
        {-E + 1, -E, true},    // the top edge: the right edge leaves the ray downwards
    };
    expectCasesForAllListings(square, cases, std::size(cases));
}

using GeometryDeathTest = PreconditionDeathTest;

// Every argument of intersectLine, and the point and each vertex of insidePolygon, is refused one
// past the range on either side, and at the ends of an int.
TEST_F(GeometryDeathTest, CoordinatesBeyondTheRangeAreRefused) {
    for (const int beyond : {E + 1, -E - 1, INT_MAX, INT_MIN}) {
        for (int k = 0; k < 8; ++k) {
            int c[8] = {0, 0, 10, 0, 5, -5, 5, 5};
            c[k] = beyond;
            SCOPED_TRACE(::testing::Message() << "intersectLine argument " << k << " = " << beyond);
            EXPECT_DEATH(intersectLine(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]),
                         "inGeometryRange");
        }
        for (size_t k = 0; k < DIAMOND.size(); ++k) {
            std::vector<int> poly = DIAMOND;
            poly[k] = beyond;
            SCOPED_TRACE(::testing::Message() << "vertex coordinate " << k << " = " << beyond);
            EXPECT_DEATH(inside(poly, 300, 216), "inGeometryRange");
        }
        SCOPED_TRACE(::testing::Message() << "point coordinate " << beyond);
        EXPECT_DEATH(inside(DIAMOND, beyond, 216), "inGeometryRange");
        EXPECT_DEATH(inside(DIAMOND, 300, beyond), "inGeometryRange");
    }
}

}  // namespace
