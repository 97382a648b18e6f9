// Unit tests of the scene traversal (MapView::traverse) and of what MapView::render draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "allegro_env.h"
#include "closed_form.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "run/app.h"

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
// shortcut for rows above the map. It starts k diagonal lines above the origin's, k the number of
// lines whose tiles, 16 px higher a line, still reach row 0 with a bottom corner at -3 (50 px
// below the anchor): k / 2 rows up and the rest columns left. Column offsets come from
// multblx/multbly while they reach and are computed as 24k and 16k beyond them.
std::vector<Call> plainTraversal(int w, int limitY, int tilesX, int tilesY, int X, int Y) {
    std::vector<Call> calls;
    const int tileX = X / 60, subX = X % 60;
    const int tileY = Y / 60, subY = Y % 60;
    const int originX = w + MapView::deltax[subY + 59][subX + 59] / 60;
    const int originY = MapView::deltay[subY + 59][subX + 59] / 60 + 2;
    int lines = 0;
    while (originY - 16 * (lines + 1) + 50 >= 0) ++lines;
    const int up = lines / 2, left = lines - up;
    int startX = originX - 24 * left + 24 * up;
    int startY = originY - 16 * lines;
    int sc = tileX - left, ec = tileX + 1 - up, r = tileY - up;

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
    // The start moves along its strip to within a tile of the left edge.
    while (startX < -24) {
        sc += 1;
        startX += 24;
        startY += 16;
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

// Whether a tile anchored at (x, y) can put a pixel into a w x h bitmap for some corner heights
// within -3 to 10: its vertices, and so its pixels, lie within 24 px left and right of the
// anchor, 60 px above it (a top corner at 10) and 50 px below (a bottom corner at -3).
bool canShow(long long x, long long y, int w, int h) {
    return x + 24 >= 0 && x - 24 <= w - 1 && y + 50 >= 0 && y - 60 <= h - 1;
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

// The start position begins a line above the origin's, with tile (19, 0) 16 px above and 24 px
// left of tile (20, 0): tiles of that line reach down to y = -14 + 18, into the bitmap, when their
// bottom corners are lowered.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, TraverseKnownPositions,
    ::testing::Values(
        KnownCase{1200, 0, 655,
                  {{19, 0, 664, -46}, {20, 0, 688, -30}, {21, 0, 712, -14}, {18, 1, 616, -46}},
                  true, {25, 34, -8, 594}, 0, 99},
        KnownCase{3000, 3000, 655, {{49, 50, 664, -46}}, false, {}, 0, 99},
        KnownCase{0, 6000, 0, {}, false, {}, 0, 99},
        KnownCase{0, 7000, 0, {}, false, {}, 0, 99},
        KnownCase{-7200, 0, 0, {}, false, {}, 0, 99},
        // Both tiles of the last row's strip lie right of the bitmap.
        KnownCase{5940, 5940, 2, {{98, 99, 664, -46}, {99, 99, 688, -30}}, true,
                  {99, 99, 688, -30}, 98, 99}));
// clang-format on

// The rows and column spans of the start position: rows 0 to 18 grow by a column on each side;
// phase 1 has taken the start 248 px left of the edge, so phase 3 begins ten columns further along
// row 19, at x = -8, and rows 19 to 34 shrink by one on each side. (3000, 3000) shows the same
// shape 30 columns right and 50 rows down.
TEST(TraverseRows, StartPositionShapeAndItsShiftedCopy) {
    Scene s(640, 480);
    for (const auto& [X, Y, dc, dr] : {std::tuple{1200, 0, 0, 0}, std::tuple{3000, 3000, 30, 50}}) {
        SCOPED_TRACE(::testing::Message() << "position (" << X << ", " << Y << ")");
        std::vector<std::pair<int, int>> expected;  // (row, col) in drawing order
        for (int r = 0; r <= 18; ++r) {
            for (int c = 19 - r; c <= 21 + r; ++c) expected.push_back({r + dr, c + dc});
        }
        for (int r = 19; r <= 34; ++r) {
            for (int c = r - 9; c <= 59 - r; ++c) expected.push_back({r + dr, c + dc});
        }
        std::vector<std::pair<int, int>> got;
        for (const Call& c : traversed(s.view, X, Y)) got.push_back({c.row, c.col});
        EXPECT_EQ(got, expected);
    }
}

// At (0, 0) all three phases draw: 19 strips that grow to the right, 9 that shrink from the
// right, 7 that shrink from both sides. The line above the origin's lies left of column 0.
TEST(TraverseRows, OriginUsesAllThreePhases) {
    Scene s(640, 480);
    std::vector<std::pair<int, int>> expected;
    for (int r = 0; r <= 18; ++r) {
        for (int c = 0; c <= r + 1; ++c) expected.push_back({r, c});
    }
    for (int r = 19; r <= 29; ++r) {
        for (int c = 0; c <= 39 - r; ++c) expected.push_back({r, c});
    }
    for (int r = 30; r <= 34; ++r) {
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

// Every tile that can put a pixel into the bitmap, whatever its heights, is visited, once.
void expectCoverage(const Scene& s, int w, int h, int X, int Y) {
    std::vector<char> visited(100 * 100, 0);
    for (const Call& c : traversed(s.view, X, Y)) {
        ASSERT_EQ(visited[c.col + 100 * c.row], 0) << "tile visited twice: " << c;
        visited[c.col + 100 * c.row] = 1;
    }
    const auto [baseX, baseY] = projectedAnchor(w, X, Y, 0, 0);
    // Only anchors with y in [-50, h + 59] can show: that bounds col + row.
    const long long sumLo = ceilDiv(-50 - baseY, 16), sumHi = floorDiv(h + 59 - baseY, 16);
    for (int row = 0; row < 100; ++row) {
        const long long from = std::max<long long>(0, sumLo - row);
        const long long to = std::min<long long>(99, sumHi - row);
        for (long long col = from; col <= to; ++col) {
            const long long x = baseX + 24 * (col - row), y = baseY + 16 * (col + row);
            if (canShow(x, y, w, h) && !visited[col + 100 * row]) {
                FAIL() << "bitmap " << w << "x" << h << ", position (" << X << ", " << Y
                       << "): tile (" << col << ", " << row << ") with anchor (" << x << ", " << y
                       << ") is not visited";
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
    // Along the map's top rows, where the origin lies highest (negative sub-tile parts of Y).
    for (const Size& size : {Size{640, 480}, Size{200, 1200}}) {
        Scene top(size.w, size.h);
        for (int X = -1000; X <= 7000; X += 97) {
            for (int Y = -130; Y <= 130; Y += 11) {
                expectCoverage(top, size.w, size.h, X, Y);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Far from the map the traversal stays cheap: each tile at most once, so no more calls than the
// map has tiles, however many rows lie between the position and the map (up to a million). Those
// rows draw nothing and are passed over in bulk rather than one loop pass each, which calls cannot
// show: the benchmark's sweep, which holds the costliest of 1,000 positions, the far corners
// among them, to the cost of a covered frame, times them.
TEST(TraverseProperties, FarPositionsVisitLittle) {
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
                                           {0, -POSITION_LIMIT},
                                           {6000, -7172}};
        for (const auto& [X, Y] : far) {
            const std::vector<Call> calls = traversed(s.view, X, Y);
            std::set<std::pair<int, int>> tiles;
            for (const Call& c : calls) tiles.insert({c.col, c.row});
            EXPECT_LE(calls.size(), 100u * 100u) << "(" << X << ", " << Y << ")";
            EXPECT_EQ(calls.size(), tiles.size()) << "(" << X << ", " << Y << ")";
        }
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

// A level map covers the whole bitmap in the level colour wherever the view lies inside the map,
// the top rows included.
TEST(Render, LevelMapCoversTheBitmap) {
    Scene s(640, 480);
    for (const auto& [X, Y] : {std::pair{ORIGIN_X, ORIGIN_Y}, std::pair{3000, 3000},
                               std::pair{1830, 1234}, std::pair{2999, 601}, std::pair{1501, 2222},
                               std::pair{4000, 1999}, std::pair{3001, 1141}}) {
        clear_bitmap(s.bmp.get());
        s.view.render(X, Y);
        EXPECT_EQ(countColour(s.bmp.get(), 127, 0), 640 * 480) << "(" << X << ", " << Y << ")";
    }
}

// Corner heights that bring tiles into the bitmap from beyond the edges of their flat diamonds.
enum class Terrain { LEVEL, FIRST_MAP, VALLEYS, TOWERS, RUGGED };

const char* terrainName(Terrain t) {
    switch (t) {
        case Terrain::LEVEL:
            return "a level map";
        case Terrain::FIRST_MAP:
            return "the first map";
        case Terrain::VALLEYS:
            return "valleys at -3";
        case Terrain::TOWERS:
            return "towers at 10";
        case Terrain::RUGGED:
            return "random heights";
    }
    return "";
}

// The map the program starts with, made once: generateMap seeds with the run's first tick, 0.
const std::vector<int>& firstMapHeights() {
    static const std::vector<int> heights = [] {
        generateMap();
        std::vector<int> h;
        for (int i = 0; i < map.cornersX * map.cornersY; ++i) h.push_back(map.elems[i].height);
        return h;
    }();
    return heights;
}

void shapeTerrain(Map& m, Terrain t, std::mt19937& rng) {
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    const int n = m.cornersX * m.cornersY;
    for (int i = 0; i < n; ++i) {
        int& h = m.elems[i].height;
        switch (t) {
            case Terrain::LEVEL:
                h = 0;
                break;
            case Terrain::FIRST_MAP:
                h = firstMapHeights()[i];
                break;
            case Terrain::VALLEYS:
                h = chance(60) ? MIN_HEIGHT : 0;
                break;
            case Terrain::TOWERS:
                h = chance(25) ? MAX_HEIGHT : 0;
                break;
            case Terrain::RUGGED:
                h = std::uniform_int_distribution<int>(MIN_HEIGHT, MAX_HEIGHT)(rng);
                break;
        }
    }
}

// Every tile of the map in row-major order, each at the anchor of the projection's closed form:
// of two tiles that can overlap, the later in that order lies in front. This is the picture, and
// render must draw it pixel for pixel.
void drawEveryTile(const MapView& view, int X, int Y) {
    for (int row = 0; row < view.map->tilesY; ++row) {
        for (int col = 0; col < view.map->tilesX; ++col) {
            const auto [x, y] = projectedAnchor(view.bmp->w, X, Y, col, row);
            view.drawTile(col, row, static_cast<int>(x), static_cast<int>(y));
        }
    }
}

// The first pixel where two bitmaps of one size differ, as "(x, y)", or "".
std::string firstDifference(BITMAP* a, BITMAP* b) {
    for (int y = 0; y < a->h; ++y) {
        if (std::memcmp(a->line[y], b->line[y], a->w) == 0) continue;
        int x = 0;
        while (a->line[y][x] == b->line[y][x]) ++x;
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
    return "";
}

// Positions where the map's top rows, its corners and its edges cross the bitmap, and others at
// random. At (6540, -54) the origin lies as high as y = -15, and the level tiles of the line above
// it reach down to y = 1.
std::vector<std::pair<int, int>> framePositions(std::mt19937& rng, int w, int h) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::pair<int, int>> out = {{ORIGIN_X, ORIGIN_Y}, {6540, -54}};
    for (int i = 0; i < 8; ++i) out.push_back({pick(-600, 6600), pick(-130, 130)});
    // The position that puts corner (c, r) at the bitmap's centre, for the map's four corners.
    for (const auto& [c, r] :
         {std::pair{0, 0}, std::pair{100, 0}, std::pair{0, 100}, std::pair{100, 100}}) {
        const int diff = (5 * (w - w / 2 + 48 + 24 * (c - r))) / 2;
        const int sum = (15 * (16 * (c + r) - 30 - h / 2)) / 4;
        out.push_back({(sum + diff) / 2 + pick(-59, 59), (sum - diff) / 2 + pick(-59, 59)});
    }
    for (int i = 0; i < 6; ++i) out.push_back({pick(-3000, 9000), pick(-3000, 9000)});
    return out;
}

// render's frame equals the whole map drawn in row-major order, outlines off and on, on terrain
// that reaches into the bitmap from above and below, at many sizes, a tall narrow one among them.
TEST(Render, DrawsEveryTileThatReachesTheBitmap) {
    std::mt19937 rng(15);
    for (const Size& size : {Size{640, 480}, Size{320, 200}, Size{200, 1200}, Size{1280, 1024}}) {
        Scene s(size.w, size.h);
        Scene ref(size.w, size.h);
        for (const Terrain t : {Terrain::LEVEL, Terrain::FIRST_MAP, Terrain::VALLEYS,
                                Terrain::TOWERS, Terrain::RUGGED}) {
            shapeTerrain(s.terrain, t, rng);
            for (int i = 0; i < s.terrain.cornersX * s.terrain.cornersY; ++i) {
                ref.terrain.elems[i].height = s.terrain.elems[i].height;
            }
            for (const auto& [X, Y] : framePositions(rng, size.w, size.h)) {
                for (const char grid : {0, 1}) {
                    s.view.showGrid = ref.view.showGrid = grid;
                    clear_bitmap(s.bmp.get());
                    clear_bitmap(ref.bmp.get());
                    s.view.render(X, Y);
                    drawEveryTile(ref.view, X, Y);
                    ASSERT_EQ(firstDifference(s.bmp.get(), ref.bmp.get()), "")
                        << "bitmap " << size << ", " << terrainName(t) << ", position (" << X
                        << ", " << Y << ")" << (grid ? ", outlines on" : "");
                }
            }
        }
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
