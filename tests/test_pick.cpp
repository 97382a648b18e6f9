// Unit tests of screen-to-map picking (MapView::getMapPos): results, the marker, and map bounds.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>  // ASAN_(UN)POISON_MEMORY_REGION; no-ops without the sanitizer

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "allegro_env.h"
#include "closed_form.h"
#include "landscape/map.h"
#include "landscape/mapview.h"

#if defined(__SANITIZE_ADDRESS__)
#define PICK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICK_TEST_ASAN 1
#endif
#endif

namespace {

// A 100 x 100 map whose corners lie inside a larger grid: PAD extra corners on every side of every
// row and PAD extra rows above and below. cornersX is set to the padded row length, so corner
// (x, y) is still elems[x + y * cornersX], but every corner just off the map, (-1, y), (101, y),
// (x, -1), (x, 101) and a few beyond, is a padding element rather than a neighbouring row's corner.
// Under AddressSanitizer the padding is poisoned and any read of it ends the test with a report;
// reads further out leave the allocation and are caught as heap overflows. Without the sanitizer
// the padding only keeps such reads off real corners, and the results alone are checked.
class GuardedMap {
  public:
    static constexpr int PAD = 3;
    static constexpr int STRIDE = 101 + 2 * PAD;
    static constexpr int ROWS = 101 + 2 * PAD;
    Map map;

    GuardedMap() : map(100, 100), store(new MapElem[STRIDE * ROWS]) {
        own = map.elems;
        map.elems = &store[PAD * STRIDE + PAD];
        map.cornersX = STRIDE;
        for (int y = 0; y < ROWS; ++y) {
            for (int x = 0; x < STRIDE; ++x) {
                const bool onMap = x >= PAD && x < PAD + 101 && y >= PAD && y < PAD + 101;
                if (!onMap) ASAN_POISON_MEMORY_REGION(&store[x + y * STRIDE], sizeof(MapElem));
            }
        }
    }
    ~GuardedMap() {
        ASAN_UNPOISON_MEMORY_REGION(store.get(), sizeof(MapElem) * STRIDE * ROWS);
        map.elems = own;
        map.cornersX = 101;
    }
    GuardedMap(const GuardedMap&) = delete;
    GuardedMap& operator=(const GuardedMap&) = delete;

    void set(int x, int y, int h) { map.getMapElemRef(x, y).height = h; }
    int at(int x, int y) const { return map.heightAt(x, y); }
    void level(int h = 0) {
        for (int y = 0; y < 101; ++y) {
            for (int x = 0; x < 101; ++x) set(x, y, h);
        }
    }

  private:
    std::unique_ptr<MapElem[]> store;
    MapElem* own;
};

#ifdef PICK_TEST_ASAN
// Reads one height through a pointer the optimiser cannot see through.
int readHeight(const MapElem* e) {
    const MapElem* volatile p = e;
    return p->height;
}

TEST(GuardedMapDeathTest, ReadingACornerOffTheMapIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedMap g;
    const MapElem* elems = g.map.elems;
    EXPECT_EQ(readHeight(elems + 100 + 100 * GuardedMap::STRIDE), 0);  // corner (100, 100)
    EXPECT_DEATH(readHeight(elems + 101), "use-after-poison");         // (101, 0)
    EXPECT_DEATH(readHeight(elems - 1 + 5 * GuardedMap::STRIDE), "use-after-poison");    // (-1, 5)
    EXPECT_DEATH(readHeight(elems + 7 - GuardedMap::STRIDE), "use-after-poison");        // (7, -1)
    EXPECT_DEATH(readHeight(elems + 7 + 101 * GuardedMap::STRIDE), "use-after-poison");  // (7, 101)
}
#endif

struct Rect {
    int x1, y1, x2, y2;
};

// What getMapPos left in a bitmap that was all colour 0 before: the number of non-zero pixels,
// their bounding box and whether all of them are colour 255.
struct Marks {
    int count = 0;
    Rect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    bool all255 = true;
};

Marks readMarks(BITMAP* bmp) {
    Marks m;
    for (int y = 0; y < bmp->h; ++y) {
        for (int x = 0; x < bmp->w; ++x) {
            const int c = getpixel(bmp, x, y);
            if (c == 0) continue;
            ++m.count;
            m.box = {std::min(m.box.x1, x), std::min(m.box.y1, y), std::max(m.box.x2, x),
                     std::max(m.box.y2, y)};
            m.all255 = m.all255 && c == 255;
        }
    }
    return m;
}

// Whether every pixel of the bitmap is colour 0 (rows compared whole, so it stays cheap).
bool allZero(BITMAP* bmp) {
    static const std::vector<unsigned char> zeros(8192, 0);
    for (int y = 0; y < bmp->h; ++y) {
        if (std::memcmp(bmp->line[y], zeros.data(), bmp->w) != 0) return false;
    }
    return true;
}

struct Pick {
    int col, row;
    bool operator==(const Pick& o) const { return col == o.col && row == o.row; }
};
std::ostream& operator<<(std::ostream& os, const Pick& p) {
    return os << "(" << p.col << ", " << p.row << ")";
}
const Pick kNothing{-1, -1};

// A view over a cleared bitmap and a guarded map.
struct PickScene {
    BitmapPtr bmp;
    GuardedMap terrain;
    MapView view;
    explicit PickScene(int w = 640, int h = 480)
        : bmp(makeBitmap(w, h)), view(bmp.get(), &terrain.map) {}

    // Clears the bitmap and picks; the out-parameters start with values no result can have.
    Pick pick(int X, int Y, int sx, int sy) {
        clear_bitmap(bmp.get());
        Pick p{12345, -12345};
        view.getMapPos(X, Y, sx, sy, p.col, p.row);
        return p;
    }
};

// ---------------------------------------------------------------------------------------------
// Known points.

// Corners set on a level map: (column, row, height).
using Corners = std::vector<std::array<int, 3>>;
const Corners kLevel = {};
const Corners kTileInFrontRaised = {{22, 18, 10}, {23, 18, 10}, {22, 19, 10}, {23, 19, 10}};
const Corners kCornerRaised = {{20, 16, 10}};

void shape(GuardedMap& m, const Corners& corners) {
    m.level();
    for (const auto& [x, y, h] : corners) m.set(x, y, h);
}

struct PickCase {
    const char* what;
    Corners corners;
    int X, Y, sx, sy;
    Pick expected;
    bool marked;
    Rect marker;  // as drawn, before clipping to the bitmap
};

std::ostream& operator<<(std::ostream& os, const PickCase& c) {
    return os << c.what;
}

class PickKnownPoints : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickKnownPoints, ResultAndMarker) {
    const PickCase& c = GetParam();
    PickScene s;
    shape(s.terrain, c.corners);
    ASSERT_EQ(s.pick(c.X, c.Y, c.sx, c.sy), c.expected);
    const Marks m = readMarks(s.bmp.get());
    const Rect clipped{std::max(c.marker.x1, 0), std::max(c.marker.y1, 0),
                       std::min(c.marker.x2, 639), std::min(c.marker.y2, 479)};
    if (!c.marked || clipped.x1 > clipped.x2 || clipped.y1 > clipped.y2) {
        EXPECT_EQ(m.count, 0) << "pixels drawn, in " << m.box.x1 << ", " << m.box.y1 << " to "
                              << m.box.x2 << ", " << m.box.y2;
        return;
    }
    EXPECT_EQ(m.count, (clipped.x2 - clipped.x1 + 1) * (clipped.y2 - clipped.y1 + 1));
    EXPECT_EQ(m.box.x1, clipped.x1);
    EXPECT_EQ(m.box.y1, clipped.y1);
    EXPECT_EQ(m.box.x2, clipped.x2);
    EXPECT_EQ(m.box.y2, clipped.y2);
    EXPECT_TRUE(m.all255);
}

// Level map, 640 x 480 bitmap, unless the corners say otherwise. At (1200, 0) the point's band for
// x = 304 to 352 meets, at level k, the tiles (12 + k, 8 + k) at (304, -30 + 32k), (13 + k, 7 + k)
// at (352, -30 + 32k) and (13 + k, 8 + k) at (328, -14 + 32k).
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, PickKnownPoints,
    ::testing::Values(
        PickCase{"worked example", kLevel, 1200, 0, 320, 256, {21, 16}, true, {327, 241, 329, 243}},
        PickCase{"left edge", kLevel, 1200, 0, 0, 16, {7, 15}, true, {15, 1, 17, 3}},
        PickCase{"right edge, marker clipped", kLevel, 1200, 0, 639, 16, {20, 2}, true,
                 {639, 1, 641, 3}},
        PickCase{"top row", kLevel, 1200, 0, 320, 16, {13, 9}, true, {303, 1, 305, 3}},
        PickCase{"inside (20, 16)", kLevel, 1200, 0, 292, 250, {20, 16}, true,
                 {303, 225, 305, 227}},
        PickCase{"right corner of (20, 16)", kLevel, 1200, 0, 328, 242, {20, 16}, true,
                 {303, 225, 305, 227}},
        // Where tiles (19, 15), (20, 15), (19, 16) and (20, 16) meet: the bottom, left and top
        // vertex of the band's three tiles, which hold none of them, and the right vertex of
        // (19, 16) in the band to the left, which holds it.
        PickCase{"corner where four tiles meet", kLevel, 1200, 0, 304, 226, {19, 16}, true,
                 {279, 209, 281, 211}},
        PickCase{"origin position, negative columns skipped", kLevel, 0, 0, 320, 256, {1, 16},
                 true, {327, 241, 329, 243}},
        // The point 16 px below a pointer on the bottom row lies in tile (28, 24), level 16,
        // anchored at (304, 482) below the bitmap; its marker is clipped away entirely.
        PickCase{"below the bitmap", kLevel, 1200, 0, 320, 495, {28, 24}, true,
                 {303, 481, 305, 483}},
        // Tile (22, 18), raised whole to 10, is drawn over the point, in front of (20, 16).
        PickCase{"raised tile in front wins", kTileInFrontRaised, 1200, 0, 304, 246, {22, 18},
                 true, {303, 229, 305, 231}},
        PickCase{"raised corner picked", kCornerRaised, 1200, 0, 304, 230, {20, 16}, true,
                 {303, 165, 305, 167}},
        // Just below the raised corner, the face of (20, 16) pulled up to it covers (19, 15) and
        // (18, 14), which hold the point too.
        PickCase{"raised corner's face in front of the tiles behind", kCornerRaised, 1200, 0, 304,
                 170, {20, 16}, true, {303, 165, 305, 167}},
        // Raising the middle tile's left or right corner pulls its face over the band's left or
        // right tile, which lies behind it.
        PickCase{"middle tile in front of the left one", {{21, 17, 10}}, 1200, 0, 316, 235,
                 {21, 16}, true, {327, 241, 329, 243}},
        PickCase{"middle tile in front of the right one", {{22, 16, 10}}, 1200, 0, 340, 234,
                 {21, 16}, true, {327, 241, 329, 243}},
        // Folded tiles: the point lies in the triangle tested second. With the top corner at 1
        // the fold runs left-right and the point is in the lower triangle; the marker sits on the
        // lifted top corner. With the left corner at 1 the fold runs top-bottom and the point is
        // in the right triangle.
        PickCase{"second triangle, fold left-right", {{20, 16, 1}}, 1200, 0, 304, 250, {20, 16},
                 true, {303, 219, 305, 221}},
        PickCase{"second triangle, fold top-bottom", {{20, 17, 1}}, 1200, 0, 316, 242, {20, 16},
                 true, {303, 225, 305, 227}}),
    [](const ::testing::TestParamInfo<PickCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
            if (*c == ' ') name += '_';
        }
        return name;
    });
// clang-format on

// In the raised cases a tile further back holds the point too, so the pick must look past it;
// the picture at the point is the picked tile's face, drawn over the other. (The points lie a few
// pixels inside the faces: on a face's boundary the fill and the crossing rule may disagree.)
TEST(PickKnownPoints, TheTileBehindHoldsThePointAndThePictureShowsThePicked) {
    const struct {
        Corners corners;
        Pick behind, picked;
        int sx, sy;
    } cases[] = {{kTileInFrontRaised, {20, 16}, {22, 18}, 304, 246},
                 {kCornerRaised, {19, 15}, {20, 16}, 304, 170},
                 {{{21, 17, 10}}, {20, 16}, {21, 16}, 316, 225},
                 {{{22, 16, 10}}, {21, 15}, {21, 16}, 340, 225}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "point (" << c.sx << ", " << c.sy << ")");
        PickScene s;
        shape(s.terrain, c.corners);
        const auto [bx, by] = projectedAnchor(640, 1200, 0, c.behind.col, c.behind.row);
        EXPECT_TRUE(
            s.view.faces(c.behind.col, c.behind.row, static_cast<int>(bx), static_cast<int>(by))
                .contains(c.sx, c.sy, 480));
        ASSERT_EQ(s.pick(1200, 0, c.sx, c.sy), c.picked);
        clear_bitmap(s.bmp.get());
        s.view.render(1200, 0);
        const int seen = getpixel(s.bmp.get(), c.sx, c.sy);
        clear_bitmap(s.bmp.get());
        const auto [px, py] = projectedAnchor(640, 1200, 0, c.picked.col, c.picked.row);
        s.view.drawTile(c.picked.col, c.picked.row, static_cast<int>(px), static_cast<int>(py));
        EXPECT_EQ(getpixel(s.bmp.get(), c.sx, c.sy), seen);
    }
}

// Far from the map every candidate lies off it.
TEST(PickNothing, FarPositions) {
    PickScene s;
    for (const auto& [X, Y] : {std::pair{6000, 6000}, std::pair{-6000, 0}}) {
        for (int sy = 0; sy < 480; sy += 7) {
            for (int sx = 0; sx < 640; sx += 9) {
                ASSERT_EQ(s.pick(X, Y, sx, sy), kNothing)
                    << "position (" << X << ", " << Y << "), point (" << sx << ", " << sy << ")";
                ASSERT_TRUE(allZero(s.bmp.get()));
            }
        }
    }
}

// A point 48 pixels or more left of the bitmap's edge walks off the left: nothing, whatever the
// map or the position. At (1240, 0) the origin lies at x = 672, so the walk passes an anchor at
// exactly x = -48, whose tile on the map would hold the point (-48, y) on its vertical diagonal.
TEST(PickNothing, PointsFarLeftOfTheBitmap) {
    PickScene s;
    for (const Corners& corners : {kLevel, kTileInFrontRaised, kCornerRaised}) {
        shape(s.terrain, corners);
        for (const auto& [X, Y] : {std::pair{1200, 0}, std::pair{1240, 0}, std::pair{0, 0},
                                   std::pair{-3000, 3000}, std::pair{6000, -600}}) {
            for (int sx : {-48, -49, -100, -5000, INT_MIN}) {
                for (int sy : {-100, 0, 16, 240, 479, 600}) {
                    ASSERT_EQ(s.pick(X, Y, sx, sy), kNothing)
                        << "position (" << X << ", " << Y << "), point (" << sx << ", " << sy
                        << ")";
                    ASSERT_TRUE(allZero(s.bmp.get()));
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Random maps, positions and points.

// Fills the map with one of three kinds of terrain, all within -3 to 10: noise, smooth hills,
// level ground with single spikes and pits.
void randomTerrain(GuardedMap& m, std::mt19937& rng, int kind) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    if (kind == 0) {
        for (int y = 0; y < 101; ++y) {
            for (int x = 0; x < 101; ++x) m.set(x, y, pick(-3, 10));
        }
        return;
    }
    m.level(kind == 1 ? 0 : pick(-3, 10));
    if (kind == 1) {
        for (int hill = 0; hill < 40; ++hill) {
            const int cx = pick(0, 100), cy = pick(0, 100), r = pick(2, 12), up = pick(-2, 3);
            for (int y = std::max(0, cy - r); y <= std::min(100, cy + r); ++y) {
                for (int x = std::max(0, cx - r); x <= std::min(100, cx + r); ++x) {
                    const int h = m.at(x, y) + up;
                    m.set(x, y, std::clamp(h, -3, 10));
                }
            }
        }
    } else {
        for (int spike = 0; spike < 600; ++spike) m.set(pick(0, 100), pick(0, 100), pick(-3, 10));
    }
}

struct PickStats {
    int samples = 0, hits = 0, exact = 0;
};

// Picks one point and checks the result against the pixels of the one tile it names: drawn alone
// into `faces` (all colour 1 beforehand), that tile must cover the point. insidePolygon and the
// library's scanline fill treat boundary pixels by different rules (the ray rule counts a point on
// a left edge in and on a right edge out, the fill rounds each scanline's ends on its own), so a
// point on the boundary may be picked although the fill left its pixel out; such a point must have
// a face pixel among its eight neighbours. The bitmap of the view must hold exactly the marker,
// centred on the tile's top corner as drawn, or nothing at all when nothing is picked.
void checkPick(PickScene& s, MapView& facesView, int X, int Y, int sx, int sy, PickStats& stats) {
    BITMAP* bmp = s.bmp.get();
    BITMAP* faces = facesView.bmp;
    const int w = bmp->w, h = bmp->h;
    Pick p{12345, -12345};
    s.view.getMapPos(X, Y, sx, sy, p.col, p.row);
    ++stats.samples;
    const std::string where = "position (" + std::to_string(X) + ", " + std::to_string(Y) +
                              "), point (" + std::to_string(sx) + ", " + std::to_string(sy) + ")";
    if (p.col == -1) {
        ASSERT_EQ(p.row, -1) << where;
        ASSERT_TRUE(allZero(bmp)) << where << ": drawn on although nothing was picked";
        return;
    }
    ++stats.hits;
    ASSERT_TRUE(p.col >= 0 && p.col < 100 && p.row >= 0 && p.row < 100) << where << ": " << p;

    const auto [anchorX, anchorY] = projectedAnchor(w, X, Y, p.col, p.row);
    const int ax = static_cast<int>(anchorX), ay = static_cast<int>(anchorY);
    const int topY = ay - 6 * s.terrain.at(p.col, p.row);
    for (int y = std::max(0, topY - 1); y <= std::min(h - 1, topY + 1); ++y) {
        for (int x = std::max(0, ax - 1); x <= std::min(w - 1, ax + 1); ++x) {
            ASSERT_EQ(getpixel(bmp, x, y), 255)
                << where << ": marker pixel (" << x << ", " << y << ") of " << p;
            putpixel(bmp, x, y, 0);
        }
    }
    ASSERT_TRUE(allZero(bmp)) << where << ": more than the marker of " << p << " was drawn";

    facesView.drawTile(p.col, p.row, ax, ay);
    auto isFace = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        const int c = getpixel(faces, x, y);
        return c >= 48 && c <= 230;
    };
    bool near = false;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) near = near || isFace(sx + dx, sy + dy);
    }
    stats.exact += isFace(sx, sy);
    // Put the tile's whole extent (heights -3 to 10) back to the background colour.
    rectfill(faces, ax - 25, ay - 61, ax + 25, ay + 51, 1);
    ASSERT_TRUE(near) << where << ": " << p << " does not cover the point as drawn";
}

// A pick scene of one size, with a second view over a bitmap of colour 1 on which checkPick draws
// each picked tile alone, and the counts of what the checks saw.
struct CheckedPicks {
    PickScene s;
    BitmapPtr facesBmp;
    MapView facesView;
    PickStats stats;

    CheckedPicks(int w, int h)
        : s(w, h), facesBmp(makeBitmap(w, h)), facesView(facesBmp.get(), &s.terrain.map) {
        clear_to_color(facesBmp.get(), 1);
    }
    void check(int X, int Y, int sx, int sy) { checkPick(s, facesView, X, Y, sx, sy, stats); }
};

TEST(PickProperties, PickedTileCoversThePointAndOnlyItsCornerIsMarked) {
    std::mt19937 rng(1357);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    struct Size {
        int w, h;
    };
    // The wide bitmap reaches past x = 3000, where the crossing ray has to go further.
    for (const Size& size : {Size{640, 480}, Size{320, 200}, Size{3200, 240}, Size{200, 600}}) {
        SCOPED_TRACE(::testing::Message() << "bitmap " << size.w << "x" << size.h);
        CheckedPicks c(size.w, size.h);
        PickScene& s = c.s;
        for (int round = 0; round < 24; ++round) {
            randomTerrain(s.terrain, rng, round % 3);
            for (int position = 0; position < 6; ++position) {
                const int X = pick(-1500, 6500), Y = pick(-2500, 6500);
                for (int point = 0; point < 30; ++point) {
                    int sx = pick(0, size.w - 1), sy = pick(0, size.h - 1);
                    if (point % 3 != 2) {
                        // On an edge of some tile (one in three a vertex), or near one, where
                        // faces meet and the boundary rules decide.
                        const int col = pick(0, 99), row = pick(0, 99);
                        const auto [ax, ay] = projectedAnchor(size.w, X, Y, col, row);
                        // The corners top, right, bottom, left as screen points, lifted.
                        const int dc[4] = {0, 1, 1, 0}, dr[4] = {0, 0, 1, 1};
                        int vx[4], vy[4];
                        for (int i = 0; i < 4; ++i) {
                            vx[i] = ax + 24 * (dc[i] - dr[i]);
                            vy[i] = ay + 16 * (dc[i] + dr[i]) -
                                    6 * s.terrain.at(col + dc[i], row + dr[i]);
                        }
                        const int from = pick(0, 3), to = (from + pick(1, 2)) % 4;
                        const int k = point % 3 == 0 ? 0 : pick(0, 24);
                        int nx = vx[from] + (vx[to] - vx[from]) * k / 24;
                        int ny = vy[from] + (vy[to] - vy[from]) * k / 24;
                        if (point % 9 == 1) {
                            nx += pick(-1, 1);
                            ny += pick(-1, 1);
                        }
                        if (nx >= 0 && nx < size.w && ny >= 0 && ny < size.h) {
                            sx = nx;
                            sy = ny;
                        }
                    }
                    c.check(X, Y, sx, sy);
                    if (HasFatalFailure()) return;
                }
            }
        }
        // Both outcomes occur often, and most hits fall on a drawn pixel itself.
        const PickStats& stats = c.stats;
        EXPECT_GT(stats.hits, stats.samples / 4) << stats.hits << " of " << stats.samples;
        EXPECT_GT(stats.samples - stats.hits, 0);
        EXPECT_GT(stats.exact, stats.hits * 9 / 10) << stats.exact << " of " << stats.hits;
    }
}

// The pick by brute force: of the tiles whose faces hold the point, the last in row-major order,
// which render draws last and so in front. A tile holds only points within its vertices' box, 24 px
// either side of its anchor, up to a top corner at the highest height above it and a bottom corner
// at the lowest below (none of its edges meets the point's row otherwise), so the others are not
// asked.
Pick frontMostHolding(const MapView& view, int X, int Y, int sx, int sy) {
    Pick front = kNothing;
    for (int row = 0; row < view.map->tilesY; ++row) {
        for (int col = 0; col < view.map->tilesX; ++col) {
            const auto [ax, ay] = projectedAnchor(view.bmp->w, X, Y, col, row);
            if (ax < sx - TILE_HALF_W || ax > sx + TILE_HALF_W || ay < sy - TILE_REACH_DOWN ||
                ay > sy + TILE_REACH_UP) {
                continue;
            }
            const int x = static_cast<int>(ax), y = static_cast<int>(ay);
            if (view.faces(col, row, x, y).contains(sx, sy, view.bmp->h)) front = {col, row};
        }
    }
    return front;
}

// Points where the answer is hardest: on the edges of the bands the pick walks to, on and beside
// the vertices of tiles, on the front slopes just below raised corners, and anywhere.
std::vector<std::pair<int, int>> hardPoints(const GuardedMap& m, std::mt19937& rng, int w, int h,
                                            int X, int Y, int count) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::pair<int, int>> out;
    const auto [originX, originY] = projectedAnchor(w, X, Y, X / 60, Y / 60);
    for (int i = 0; i < count; ++i) {
        const int anywhereX = pick(0, w - 1), anywhereY = pick(0, h - 1);
        int sx = anywhereX, sy = anywhereY;
        // The tile whose anchor lies near that point, kept on the map.
        const auto [baseX, baseY] = projectedAnchor(w, X, Y, 0, 0);
        const long long d = floorDiv(anywhereX - baseX, 24), sum = floorDiv(anywhereY - baseY, 16);
        const int col = static_cast<int>(std::clamp<long long>(floorDiv(sum + d, 2), 0, 99));
        const int row = static_cast<int>(std::clamp<long long>(floorDiv(sum - d, 2), 0, 99));
        const auto [ax, ay] = projectedAnchor(w, X, Y, col, row);
        switch (i % 4) {
            case 0:  // a band's left edge
                sx = static_cast<int>(originX - 48 * pick(1, static_cast<int>(originX / 48)));
                break;
            case 1: {  // a vertex of a tile, or a pixel beside it
                const int corner = pick(0, 3), dc = corner & 1, dr = corner >> 1;
                sx = static_cast<int>(ax + 24 * (dc - dr)) + pick(-1, 1);
                sy = static_cast<int>(ay + 16 * (dc + dr)) - 6 * m.at(col + dc, row + dr) +
                     pick(-1, 1);
                break;
            }
            case 2:  // below a tile's top corner, on the slopes down from it
                sx = static_cast<int>(ax) + pick(-20, 20);
                sy = static_cast<int>(ay) - 6 * m.at(col, row) + pick(0, 40);
                break;
            default:
                break;
        }
        // A tile off the bitmap gives a point anywhere instead.
        if (sx < 0 || sx >= w || sy < 0 || sy >= h) sx = anywhereX, sy = anywhereY;
        out.push_back({sx, sy});
    }
    return out;
}

// Sets every corner to `low` or, one in `oneIn`, to `high`.
void scatter(GuardedMap& m, std::mt19937& rng, int low, int high, int oneIn) {
    for (int y = 0; y < 101; ++y) {
        for (int x = 0; x < 101; ++x) {
            m.set(x, y, std::uniform_int_distribution<int>(1, oneIn)(rng) == 1 ? high : low);
        }
    }
}

// getMapPos picks the front-most tile that holds the point, the one drawn last, on every kind of
// terrain, at positions near the map's top rows and corners and anywhere near it, for points on
// band edges, vertices and slopes; the marker sits on that tile's top corner.
TEST(PickProperties, PicksTheFrontMostTileThatHoldsThePoint) {
    std::mt19937 rng(2468);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    struct Size {
        int w, h;
    };
    for (const Size& size : {Size{640, 480}, Size{320, 200}, Size{200, 900}}) {
        SCOPED_TRACE(::testing::Message() << "bitmap " << size.w << "x" << size.h);
        CheckedPicks c(size.w, size.h);
        PickScene& s = c.s;
        for (int round = 0; round < 15; ++round) {
            switch (round % 5) {
                case 0:
                    scatter(s.terrain, rng, 0, MAX_HEIGHT, 5);  // towers
                    break;
                case 1:
                    scatter(s.terrain, rng, 0, MIN_HEIGHT, 2);  // valleys
                    break;
                default:
                    randomTerrain(s.terrain, rng, round % 5 - 2);
            }
            for (int position = 0; position < 6; ++position) {
                const bool nearTop = position % 2 == 0;
                const int X = pick(-600, 6600), Y = nearTop ? pick(-120, 120) : pick(-600, 6600);
                for (const auto& [sx, sy] : hardPoints(s.terrain, rng, size.w, size.h, X, Y, 60)) {
                    const Pick want = frontMostHolding(s.view, X, Y, sx, sy);
                    ASSERT_EQ(s.pick(X, Y, sx, sy), want)
                        << "position (" << X << ", " << Y << "), point (" << sx << ", " << sy
                        << ")";
                    c.check(X, Y, sx, sy);
                    if (HasFatalFailure()) return;
                }
            }
        }
        EXPECT_GT(c.stats.hits, c.stats.samples / 3) << c.stats.hits << " of " << c.stats.samples;
    }
}

// On a map raised to the top of the range, the tiles that hold a point below the bitmap lie up to
// the highest reach of a top corner further down still. The pick is exact for points from the
// bottom row to a tile's height below it (the frame loop picks 16 px below the pointer): for every
// one of those rows, at positions that shift the anchors against them by every pixel of a level of
// the pick's scan (X + Y over 120 sixtieths, 32 px), it is the front-most tile holding the point.
TEST(PickProperties, ExactUpToATilesHeightBelowTheBitmapOnARaisedMap) {
    std::mt19937 rng(8642);
    struct Size {
        int w, h;
    };
    for (const Size& size : {Size{640, 480}, Size{200, 900}}) {
        SCOPED_TRACE(::testing::Message() << "bitmap " << size.w << "x" << size.h);
        PickScene s(size.w, size.h);
        s.terrain.level(MAX_HEIGHT);
        for (int k = 0; k < 2 * SUBTILES; ++k) {
            const int X = 1200 + k, Y = 0;
            for (int sy = size.h - 1; sy <= size.h - 1 + 2 * TILE_HALF_H; ++sy) {
                const int sx = std::uniform_int_distribution<int>(0, size.w - 1)(rng);
                const Pick want = frontMostHolding(s.view, X, Y, sx, sy);
                ASSERT_FALSE(want == kNothing) << "the map does not cover the point (" << sx << ", "
                                               << sy << ") at position (" << X << ", " << Y << ")";
                ASSERT_EQ(s.pick(X, Y, sx, sy), want)
                    << "position (" << X << ", " << Y << "), point (" << sx << ", " << sy << ")";
            }
        }
    }
}

}  // namespace
