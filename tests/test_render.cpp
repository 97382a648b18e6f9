// Unit tests of the scene traversal (MapView::traverse) and of what MapView::render draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "allegro_env.h"
#include "app.h"
#include "closed_form.h"
#include "map.h"
#include "mapview.h"

namespace {

// One drawTile call as the traversal issues it.
struct Call {
    int col, row, x, y;
    bool operator==(const Call& o) const {
        return col == o.col && row == o.row && x == o.x && y == o.y;
    }
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "(" << c.col << ", " << c.row << ", " << c.x << ", " << c.y << ")";
}

// A view over a bitmap of the given size and a map of its own.
struct Scene {
    BitmapPtr bmp;
    Map terrain;
    MapView view;
    Scene(int w, int h, int tilesX = 100, int tilesY = 100)
        : bmp(makeBitmap(w, h)), terrain(tilesX, tilesY), view(bmp.get(), &terrain) {}
};

std::vector<Call> traversed(const MapView& view, int X, int Y) {
    std::vector<Call> calls;
    view.traverse(X, Y, [&](int col, int row, int x, int y) { calls.push_back({col, row, x, y}); });
    return calls;
}

// The traversal exactly as its three phases are written out, one row per loop pass, with no
// shortcut for rows above the map. Column offsets come from multblx/multbly while they reach and
// are computed as 24k and 16k beyond them.
std::vector<Call> plainTraversal(int w, int limitY, int tilesX, int tilesY, int X, int Y) {
    std::vector<Call> calls;
    const int tileX = X / 60, subX = X % 60;
    const int tileY = Y / 60, subY = Y % 60;
    int startX = w + MapView::deltax[subY + 59][subX + 59] / 60;
    int startY = MapView::deltay[subY + 59][subX + 59] / 60 + 2;
    int sc = tileX, ec = tileX + 1, r = tileY;

    auto drawStrip = [&]() {
        if (r < 0) return startY;
        int col, x, y;
        if (sc >= 0) {
            col = sc;
            x = startX;
            y = startY;
        } else {
            const int k = -sc;
            col = 0;
            x = startX + (k < 2000 ? MapView::multblx[k] : 24 * k);
            y = startY + (k < 2000 ? MapView::multbly[k] : 16 * k);
        }
        const int last = std::min(ec, tilesX - 1);
        for (; col <= last; ++col) {
            calls.push_back({col, r, x, y});
            x += 24;
            y += 16;
        }
        return y;
    };
    auto stepStart = [&]() {
        if (sc > 0) {
            sc -= 1;
            startX -= 48;
        } else {
            startX -= 24;
            startY += 16;
        }
        r += 1;
    };

    int reach = 0;
    while (reach <= limitY) {
        if (r >= tilesY) return calls;
        reach = drawStrip();
        stepStart();
        ec += 1;
    }
    while (startX >= 0) {
        if (r >= tilesY) return calls;
        drawStrip();
        stepStart();
        ec -= 1;
    }
    while (sc <= ec) {
        if (r >= tilesY) return calls;
        drawStrip();
        sc += 1;
        startY += 32;
        ec -= 1;
        r += 1;
    }
    return calls;
}

// Whether a flat diamond with its top vertex at (x, y) shares area with the part of a w x h bitmap
// from row minRow down (the rectangle [0, w] x [minRow, h] in continuous coordinates). The
// diamond's interior is 16 |px - x| + 24 |py - (y + 16)| < 384; its minimum over the rectangle is
// found by clamping each coordinate separately.
bool flatDiamondOverlaps(long long x, long long y, int w, int h, int minRow) {
    if (minRow >= h) return false;
    const long long cy = y + 16;
    const long long px = std::clamp<long long>(x, 0, w);
    const long long py = std::clamp<long long>(cy, minRow, h);
    return 16 * std::llabs(px - x) + 24 * std::llabs(py - cy) < 384;
}

struct Size {
    int w, h;
};
const Size kSizes[] = {{320, 200},   {640, 480},  {800, 600},  {1024, 768}, {1920, 1080},
                       {3840, 2160}, {200, 1200}, {480, 3000}, {3840, 200}, {1, 1}};

std::ostream& operator<<(std::ostream& os, const Size& s) {
    return os << s.w << "x" << s.h;
}

// Scroll positions of every kind: near the map, further out, anywhere within the saturation
// bounds, and the far corners where the rows above the map are many.
std::vector<std::pair<int, int>> samplePositions(std::mt19937& rng, int near, int mid, int far,
                                                 int farCorner, bool bounds = true) {
    std::vector<std::pair<int, int>> out;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < near; ++i) out.push_back({pick(-8000, 14000), pick(-8000, 14000)});
    for (int i = 0; i < mid; ++i) out.push_back({pick(-300000, 300000), pick(-300000, 300000)});
    for (int i = 0; i < far; ++i) {
        out.push_back(
            {pick(-POSITION_LIMIT, POSITION_LIMIT), pick(-POSITION_LIMIT, POSITION_LIMIT)});
    }
    for (int i = 0; i < farCorner; ++i) {
        // Large X with very negative Y: the start walks left along the top for up to a million
        // rows.
        out.push_back(
            {pick(POSITION_LIMIT / 2, POSITION_LIMIT), pick(-POSITION_LIMIT, -POSITION_LIMIT / 2)});
        // Very negative X and Y.
        out.push_back({pick(-POSITION_LIMIT, -POSITION_LIMIT / 2),
                       pick(-POSITION_LIMIT, -POSITION_LIMIT / 2)});
    }
    // Sub-tile boundaries around zero and the saturation bounds themselves.
    for (int X : {-61, -60, -59, -1, 0, 1, 59, 60}) {
        for (int Y : {-61, -60, -1, 0, 59, 60}) out.push_back({X, Y});
    }
    if (!bounds) return out;
    for (int X : {-POSITION_LIMIT, 0, POSITION_LIMIT}) {
        for (int Y : {-POSITION_LIMIT, 0, POSITION_LIMIT}) out.push_back({X, Y});
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Scroll positions with known results, 100 x 100 map, 640 x 480 bitmap.

struct KnownCase {
    int X, Y;
    size_t calls;
    std::vector<Call> first;  // the opening calls, in order
    bool hasLast;
    Call last;
    int minCol, maxCol;  // bounds of every column drawn (when calls > 0)
};

class TraverseKnownPositions : public ::testing::TestWithParam<KnownCase> {};

TEST_P(TraverseKnownPositions, CountsFirstAndLastCalls) {
    const KnownCase& c = GetParam();
    Scene s(640, 480);
    ASSERT_EQ(s.view.limitY, 572);
    const std::vector<Call> calls = traversed(s.view, c.X, c.Y);
    ASSERT_EQ(calls.size(), c.calls);
    ASSERT_LE(c.first.size(), calls.size());
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(calls[i], c.first[i]) << "call " << i;
    if (c.hasLast) {
        EXPECT_EQ(calls.back(), c.last);
    }
    for (const Call& call : calls) {
        EXPECT_GE(call.col, c.minCol) << call;
        EXPECT_LE(call.col, c.maxCol) << call;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, TraverseKnownPositions,
    ::testing::Values(
        KnownCase{1200, 0, 800, {{20, 0, 688, -30}, {21, 0, 712, -14}, {19, 1, 640, -30}},
                  true, {21, 38, -200, 594}, 0, 99},
        KnownCase{3000, 3000, 800, {{50, 50, 688, -30}}, false, {}, 0, 99},
        KnownCase{0, 6000, 0, {}, false, {}, 0, 99},
        KnownCase{0, 7000, 0, {}, false, {}, 0, 99},
        KnownCase{0, -600, 345, {{0, 0, 448, 130}}, false, {}, 0, 99},
        KnownCase{-600, 0, 121, {{0, 9, 712, 274}}, false, {}, 0, 10},
        KnownCase{-7200, 0, 0, {}, false, {}, 0, 99},
        KnownCase{5940, 5940, 1, {{99, 99, 688, -30}}, true, {99, 99, 688, -30}, 99, 99},
        KnownCase{0, 0, 410, {{0, 0, 688, -30}}, false, {}, 0, 99}));
// clang-format on

// The rows and column spans of the start position: rows 0 to 18 grow by a column on each side,
// rows 19 to 38 shrink by one on each side. (3000, 3000) shows the same shape 30 columns right and
// 50 rows down.
TEST(TraverseRows, StartPositionShapeAndItsShiftedCopy) {
    Scene s(640, 480);
    for (const auto& [X, Y, dc, dr] : {std::tuple{1200, 0, 0, 0}, std::tuple{3000, 3000, 30, 50}}) {
        SCOPED_TRACE(::testing::Message() << "position (" << X << ", " << Y << ")");
        std::vector<std::pair<int, int>> expected;  // (row, col) in drawing order
        for (int r = 0; r <= 18; ++r) {
            for (int c = 20 - r; c <= 21 + r; ++c) expected.push_back({r + dr, c + dc});
        }
        for (int r = 19; r <= 38; ++r) {
            for (int c = r - 18; c <= 59 - r; ++c) expected.push_back({r + dr, c + dc});
        }
        std::vector<std::pair<int, int>> got;
        for (const Call& c : traversed(s.view, X, Y)) got.push_back({c.row, c.col});
        EXPECT_EQ(got, expected);
    }
}

// At (0, 0) all three phases draw: 19 strips that grow to the right, 10 that shrink from the
// right, 6 that shrink from both sides.
TEST(TraverseRows, OriginUsesAllThreePhases) {
    Scene s(640, 480);
    std::vector<std::pair<int, int>> expected;
    for (int r = 0; r <= 18; ++r) {
        for (int c = 0; c <= r + 1; ++c) expected.push_back({r, c});
    }
    for (int r = 19; r <= 28; ++r) {
        for (int c = 0; c <= 39 - r; ++c) expected.push_back({r, c});
    }
    for (int r = 29; r <= 34; ++r) {
        for (int c = r - 29; c <= 39 - r; ++c) expected.push_back({r, c});
    }
    std::vector<std::pair<int, int>> got;
    for (const Call& c : traversed(s.view, 0, 0)) got.push_back({c.row, c.col});
    EXPECT_EQ(got, expected);
}

// ---------------------------------------------------------------------------------------------
// Properties over many positions and bitmap sizes.

// The first call that breaks one of the rules of OrderRangeAndAnchors, described; empty when all
// hold.
std::string orderFault(const std::vector<Call>& calls, int w, int X, int Y) {
    std::ostringstream fault;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.col < 0 || c.col > 99 || c.row < 0 || c.row > 99) {
            fault << "call " << c << " is off the map";
            return fault.str();
        }
        const auto [ax, ay] = projectedAnchor(w, X, Y, c.col, c.row);
        if (c.x != ax || c.y != ay) {
            fault << "call " << c << " should have the anchor (" << ax << ", " << ay << ")";
            return fault.str();
        }
        if (i > 0) {
            const Call& p = calls[i - 1];
            if (!(p.row < c.row || (p.row == c.row && p.col + 1 == c.col))) {
                fault << "call " << p << " is followed by " << c;
                return fault.str();
            }
        }
    }
    return "";
}

// Rows ascending, columns ascending within a row, every tile on the map, each strip a contiguous
// run of columns, and every anchor where the closed form of the projection puts that tile.
TEST(TraverseProperties, OrderRangeAndAnchors) {
    std::mt19937 rng(20240611);
    for (const Size& size : kSizes) {
        Scene s(size.w, size.h);
        for (const auto& [X, Y] : samplePositions(rng, 80, 30, 30, 2)) {
            ASSERT_EQ(orderFault(traversed(s.view, X, Y), size.w, X, Y), "")
                << "bitmap " << size << ", position (" << X << ", " << Y << ")";
        }
    }
}

// The traversal issues exactly the calls of the plain three-phase loop, for every kind of position,
// bitmap size and a few map shapes.
TEST(TraverseProperties, SameCallsAsThePlainLoop) {
    std::mt19937 rng(777);
    for (const Size& size : kSizes) {
        SCOPED_TRACE(::testing::Message() << "bitmap " << size);
        Scene s(size.w, size.h);
        for (const auto& [X, Y] : samplePositions(rng, 150, 40, 4, 1)) {
            const std::vector<Call> expected = plainTraversal(size.w, size.h + 92, 100, 100, X, Y);
            ASSERT_EQ(traversed(s.view, X, Y), expected) << "position (" << X << ", " << Y << ")";
        }
    }
    // Maps of other shapes: one tile, a few long rows, many short rows.
    for (const auto& [tx, ty] : {std::pair{1, 1}, std::pair{150, 3}, std::pair{4, 180}}) {
        for (const Size& size : {Size{640, 480}, Size{200, 1200}, Size{3840, 200}}) {
            SCOPED_TRACE(::testing::Message() << "map " << tx << "x" << ty << ", bitmap " << size);
            Scene s(size.w, size.h, tx, ty);
            for (const auto& [X, Y] : samplePositions(rng, 100, 20, 3, 0, false)) {
                ASSERT_EQ(traversed(s.view, X, Y),
                          plainTraversal(size.w, size.h + 92, tx, ty, X, Y))
                    << "position (" << X << ", " << Y << ")";
            }
        }
    }
}

// Every tile whose flat diamond overlaps the bitmap is visited, and so is every tile that heights
// of up to 10 (60 px up) could lift into it from below. A tile whose bottom tip reaches only the
// top two pixel rows may be passed over: the start row begins at the start tile, so that tile's
// left neighbour in the row is never visited, and with the origin as low as y = -14 (sub-tile parts
// adding up to -57 or less) the neighbour's bottom tip lies at y = 2.
void expectCoverage(const Scene& s, int w, int h, int X, int Y) {
    std::vector<char> visited(100 * 100, 0);
    for (const Call& c : traversed(s.view, X, Y)) {
        ASSERT_EQ(visited[c.col + 100 * c.row], 0) << "tile visited twice: " << c;
        visited[c.col + 100 * c.row] = 1;
    }
    const auto [baseX, baseY] = projectedAnchor(w, X, Y, 0, 0);
    // Only anchors with y in (-32, h + 60) can overlap, flat or raised: that bounds col + row.
    const long long sumLo = ceilDiv(-40 - baseY, 16), sumHi = floorDiv(h + 60 - baseY, 16);
    for (int row = 0; row < 100; ++row) {
        const long long from = std::max<long long>(0, sumLo - row);
        const long long to = std::min<long long>(99, sumHi - row);
        for (long long col = from; col <= to; ++col) {
            const long long x = baseX + 24 * (col - row), y = baseY + 16 * (col + row);
            const bool flat = flatDiamondOverlaps(x, y, w, h, 2);
            const bool raised = flatDiamondOverlaps(x, y - 60, w, h, 2);
            if ((flat || raised) && !visited[col + 100 * row]) {
                FAIL() << "bitmap " << w << "x" << h << ", position (" << X << ", " << Y
                       << "): tile (" << col << ", " << row << ") with anchor (" << x << ", " << y
                       << ") is not visited" << (flat ? "" : " (only when raised)");
            }
        }
    }
}

TEST(TraverseProperties, VisitsEveryTileThatCanShow) {
    std::mt19937 rng(4242);
    for (const Size& size : kSizes) {
        Scene s(size.w, size.h);
        for (const auto& [X, Y] : samplePositions(rng, 80, 10, 10, 1)) {
            expectCoverage(s, size.w, size.h, X, Y);
            if (HasFatalFailure()) return;
        }
    }
    // Every pair of sub-tile parts, both signs, where the map's top corner is near the top edge.
    Scene s(640, 480);
    for (int a = -59; a <= 59; a += 4) {
        for (int b = -59; b <= 59; b += 3) {
            expectCoverage(s, 640, 480, (a >= 0 ? 600 : 0) + a, b);
            expectCoverage(s, 640, 480, (a >= 0 ? 600 : -600) + a, (b >= 0 ? 1200 : 0) + b);
            if (HasFatalFailure()) return;
        }
    }
}

// Far from the map the traversal stays cheap: each tile at most once, and a frame at the far
// corners costs about as much as a frame at the start position, instead of one loop pass per row
// between the position and the map (up to a million). The ratio bound is loose on purpose: the
// plain loop takes hundreds of times as long there.
TEST(TraverseProperties, FarPositionsCostLittle) {
    for (const Size& size : {Size{640, 480}, Size{3840, 2160}}) {
        SCOPED_TRACE(::testing::Message() << "bitmap " << size);
        Scene s(size.w, size.h);
        const std::pair<int, int> far[] = {{POSITION_LIMIT, -POSITION_LIMIT},
                                           {POSITION_LIMIT, -POSITION_LIMIT + 4321},
                                           {POSITION_LIMIT - 77, -POSITION_LIMIT / 2},
                                           {-POSITION_LIMIT, -POSITION_LIMIT},
                                           {-POSITION_LIMIT, 0},
                                           {-POSITION_LIMIT, POSITION_LIMIT},
                                           {POSITION_LIMIT, POSITION_LIMIT},
                                           {0, -POSITION_LIMIT}};
        for (const auto& [X, Y] : far) {
            long calls = 0;
            std::set<std::pair<int, int>> tiles;
            s.view.traverse(X, Y, [&](int col, int row, int, int) {
                ++calls;
                tiles.insert({col, row});
            });
            EXPECT_LE(calls, 100 * 100) << "(" << X << ", " << Y << ")";
            EXPECT_EQ(static_cast<size_t>(calls), tiles.size()) << "(" << X << ", " << Y << ")";
        }

        using Clock = std::chrono::steady_clock;
        auto cost = [&](int X, int Y) {
            long perFrame = 0;
            s.view.traverse(X, Y, [&](int, int, int, int) { ++perFrame; });
            // The best of a few rounds of 20 frames, so that one interruption does not count.
            Clock::duration best = Clock::duration::max();
            for (int round = 0; round < 5; ++round) {
                long calls = 0;
                const auto t0 = Clock::now();
                for (int i = 0; i < 20; ++i)
                    s.view.traverse(X, Y, [&](int, int, int, int) { ++calls; });
                best = std::min(best, Clock::now() - t0);
                EXPECT_EQ(calls, 20 * perFrame);
            }
            return std::chrono::duration<double>(best).count();
        };
        const double start = cost(ORIGIN_X, ORIGIN_Y);
        const double farCorner = cost(POSITION_LIMIT, -POSITION_LIMIT);
        EXPECT_LT(farCorner, 40 * start + 0.002)
            << "start frame " << start << " s, far " << farCorner;
    }
}

// ---------------------------------------------------------------------------------------------
// What render draws.

int countColour(BITMAP* bmp, int colour, int fromRow) {
    int n = 0;
    for (int y = fromRow; y < bmp->h; ++y) {
        for (int x = 0; x < bmp->w; ++x) n += getpixel(bmp, x, y) == colour;
    }
    return n;
}

// A level map covers the whole bitmap in the level colour wherever the view lies inside the map:
// at the start position every pixel, elsewhere every pixel below the top two rows.
TEST(Render, LevelMapCoversTheBitmap) {
    Scene s(640, 480);
    s.view.render(ORIGIN_X, ORIGIN_Y);
    EXPECT_EQ(countColour(s.bmp.get(), 127, 0), 640 * 480);
    for (const auto& [X, Y] : {std::pair{3000, 3000}, std::pair{1830, 1234}, std::pair{2999, 601},
                               std::pair{1501, 2222}, std::pair{4000, 1999}}) {
        clear_bitmap(s.bmp.get());
        s.view.render(X, Y);
        EXPECT_EQ(countColour(s.bmp.get(), 127, 2), 640 * 478) << "(" << X << ", " << Y << ")";
    }
}

// render draws what drawTile draws for the plain loop's calls, in that order, pixel for pixel,
// on a rugged map where later tiles overdraw earlier ones.
TEST(Render, DrawsThePlainLoopsTilesInOrder) {
    Scene s(640, 480);
    Scene ref(640, 480);
    for (Map* m : {&s.terrain, &ref.terrain}) {
        std::mt19937 heights(5);
        for (int y = 0; y < m->cornersY; ++y) {
            for (int x = 0; x < m->cornersX; ++x) {
                m->getMapElemRef(x, y).height = std::uniform_int_distribution<int>(-3, 10)(heights);
            }
        }
    }
    s.view.showGrid = ref.view.showGrid = 1;
    // Position and whether some of the map shows.
    const std::tuple<int, int, bool> positions[] = {
        {1200, 0, true},     {0, 0, true},         {-600, 0, true},
        {0, -600, true},     {3000, 3000, true},   {2345, 1234, true},
        {5940, 5940, false}, {-1234, 2345, false}, {4321, -987, true}};
    for (const auto& [X, Y, shows] : positions) {
        SCOPED_TRACE(::testing::Message() << "position (" << X << ", " << Y << ")");
        clear_bitmap(s.bmp.get());
        clear_bitmap(ref.bmp.get());
        s.view.render(X, Y);
        const std::vector<Call> calls = plainTraversal(640, 572, 100, 100, X, Y);
        for (const Call& c : calls) ref.view.drawTile(c.col, c.row, c.x, c.y);
        int differing = 0, drawn = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                differing += getpixel(s.bmp.get(), x, y) != getpixel(ref.bmp.get(), x, y);
                drawn += getpixel(s.bmp.get(), x, y) != 0;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(drawn > 0, shows) << drawn << " pixels drawn";
    }
}

// Far positions, where the anchors lie millions of pixels away, draw nothing and must not hand
// such vertices to the library.
TEST(Render, FarPositionsDrawNothing) {
    std::mt19937 rng(3);
    Scene s(640, 480);
    for (int j = 0; j < s.terrain.cornersX * s.terrain.cornersY; ++j) {
        s.terrain.elems[j].height = std::uniform_int_distribution<int>(-3, 10)(rng);
    }
    for (const auto& [X, Y] :
         {std::pair{POSITION_LIMIT, -POSITION_LIMIT}, std::pair{-POSITION_LIMIT, -POSITION_LIMIT},
          std::pair{-POSITION_LIMIT, 0}, std::pair{0, -POSITION_LIMIT},
          std::pair{POSITION_LIMIT, 0}, std::pair{-POSITION_LIMIT, POSITION_LIMIT}}) {
        clear_bitmap(s.bmp.get());
        s.view.render(X, Y);
        EXPECT_EQ(countColour(s.bmp.get(), 0, 0), 640 * 480) << "(" << X << ", " << Y << ")";
    }
}

}  // namespace
