// Unit tests of tile drawing: faces, shade colours and outlines, checked on 8-bit memory bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "allegro_env.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "precondition_death.h"

namespace {

// The tile under test sits inside a small map whose other corners carry a decoy height, so a
// corner read from the wrong place changes the picture.
constexpr int COL = 2;
constexpr int ROW = 1;
constexpr int DECOY = 5;
constexpr int AX = 60;  // anchor used unless a test says otherwise
constexpr int AY = 90;
constexpr int W = 120;  // room for a tile at the anchor with any heights from -3 to 10
constexpr int H = 160;

struct V {
    int x, y;
};

// Heights (T, L, R, B), the case letter and the colours in drawing order.
struct TileCase {
    int T, L, R, B;
    char kind;
    std::vector<int> fills;
    std::vector<int> lines;
};

std::ostream& operator<<(std::ostream& os, const TileCase& c) {
    return os << "heights " << c.T << ", " << c.L << ", " << c.R << ", " << c.B << " (case "
              << c.kind << ")";
}

const TileCase TILE_CASES[] = {
    {0, 0, 0, 0, 'A', {127}, {147, 147}},
    {10, 10, 10, 10, 'A', {127}, {147, 147}},
    {1, 0, 0, 0, 'B', {101, 127}, {121, 121, 147}},
    {0, 0, 0, 1, 'B', {127, 157}, {147, 147, 177}},
    {0, 1, 0, 0, 'C', {123, 127}, {147, 147, 143}},
    {0, 0, 1, 0, 'C', {127, 128}, {148, 148, 147}},
    {1, 0, 0, 1, 'B', {101, 157}, {121, 121, 177}},
    {0, 1, 1, 0, 'C', {123, 128}, {148, 148, 143}},
    {0, 0, 1, 1, 'A', {143}, {163, 163}},
    {1, 1, 0, 0, 'A', {112}, {132, 132}},
    {0, 1, 0, 1, 'A', {139}, {159, 159}},
    {-3, 10, -3, 10, 'A', {139}, {159, 159}},
    {1, 0, 1, 0, 'A', {115}, {135, 135}},
    {-3, -3, 10, 10, 'A', {182}, {202, 202}},
    {10, -3, -3, -3, 'B', {72, 127}, {92, 92, 147}},
    {-3, -3, -3, 10, 'B', {127, 200}, {147, 147, 220}},
};

// What a tile must look like, worked out from its heights and anchor alone: its vertices, its
// faces in drawing order and its outline lines in drawing order.
struct Expected {
    V top, left, right, bottom;
    char kind;
    std::vector<std::vector<V>> faces;
    std::vector<std::pair<V, V>> lines;
};

Expected expectedTile(int T, int L, int R, int B, int x, int y) {
    Expected e;
    e.top = {x, y - 6 * T};
    e.left = {x - 24, y + 16 - 6 * L};
    e.right = {x + 24, y + 16 - 6 * R};
    e.bottom = {x, y + 32 - 6 * B};
    if (T + B == L + R) {
        e.kind = 'A';
        e.faces = {{e.top, e.left, e.bottom, e.right}};
        e.lines = {{e.top, e.left}, {e.right, e.top}};
    } else if (T + B > L + R) {
        e.kind = 'B';
        e.faces = {{e.top, e.left, e.right}, {e.left, e.right, e.bottom}};
        e.lines = {{e.top, e.left}, {e.top, e.right}, {e.left, e.right}};
    } else {
        e.kind = 'C';
        e.faces = {{e.left, e.top, e.bottom}, {e.top, e.bottom, e.right}};
        e.lines = {{e.top, e.right}, {e.top, e.bottom}, {e.top, e.left}};
    }
    return e;
}

// The picture drawn straight with the library's primitives from the expected faces and lines.
BitmapPtr referencePicture(const Expected& e, const std::vector<int>& fills,
                           const std::vector<int>& lines, bool grid, int w = W, int h = H) {
    BitmapPtr bmp = makeBitmap(w, h);
    for (size_t i = 0; i < e.faces.size(); ++i) {
        std::vector<int> pts;
        for (const V& v : e.faces[i]) {
            pts.push_back(v.x);
            pts.push_back(v.y);
        }
        polygon(bmp.get(), static_cast<int>(e.faces[i].size()), pts.data(), fills[i]);
    }
    if (grid) {
        for (size_t i = 0; i < e.lines.size(); ++i) {
            const auto& [a, b] = e.lines[i];
            line(bmp.get(), a.x, a.y, b.x, b.y, lines[i]);
        }
    }
    return bmp;
}

// Signed distance of (px, py) inside a convex polygon: the smallest distance to an edge line,
// positive inside, negative outside.
double insideDepth(const std::vector<V>& poly, double px, double py) {
    double area = 0;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const V& a = poly[i];
        const V& b = poly[(i + 1) % n];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    const double sign = area > 0 ? 1.0 : -1.0;
    double depth = 1e9;
    for (size_t i = 0; i < n; ++i) {
        const V& a = poly[i];
        const V& b = poly[(i + 1) % n];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double len = std::hypot(ex, ey);
        const double cross = ex * (py - a.y) - ey * (px - a.x);
        depth = std::min(depth, sign * cross / len);
    }
    return depth;
}

double segmentDistance(V a, V b, double px, double py) {
    const double ex = b.x - a.x, ey = b.y - a.y;
    double t = ((px - a.x) * ex + (py - a.y) * ey) / (ex * ex + ey * ey);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * ex), py - (a.y + t * ey));
}

// One pixel of an 8-bit memory bitmap.
int pixel(BITMAP* bmp, int x, int y) {
    return bmp->line[y][x];
}

std::set<int> coloursIn(BITMAP* bmp) {
    bool present[256] = {};
    for (int y = 0; y < bmp->h; ++y)
        for (int x = 0; x < bmp->w; ++x) present[pixel(bmp, x, y)] = true;
    std::set<int> colours;
    for (int c = 0; c < 256; ++c)
        if (present[c]) colours.insert(c);
    return colours;
}

// Empty when both bitmaps hold the same pixels, otherwise the first differences.
std::string pixelDiff(BITMAP* got, BITMAP* want) {
    std::string out;
    int shown = 0;
    for (int y = 0; y < want->h; ++y) {
        for (int x = 0; x < want->w; ++x) {
            const int g = pixel(got, x, y), w = pixel(want, x, y);
            if (g != w && shown++ < 8) {
                out += "(" + std::to_string(x) + ", " + std::to_string(y) +
                       "): " + std::to_string(g) + ", expected " + std::to_string(w) + "\n";
            }
        }
    }
    return out;
}

class TileFixture {
  public:
    explicit TileFixture(int w = W, int h = H) : map_(4, 4), bmp_(makeBitmap(w, h)) {
        for (int i = 0; i < map_.cornersX * map_.cornersY; ++i) map_.elems[i].height = DECOY;
        view_ = std::make_unique<MapView>(bmp_.get(), &map_);
    }

    void setHeights(int T, int L, int R, int B) {
        map_.getMapElemRef(COL, ROW).height = T;
        map_.getMapElemRef(COL, ROW + 1).height = L;
        map_.getMapElemRef(COL + 1, ROW).height = R;
        map_.getMapElemRef(COL + 1, ROW + 1).height = B;
    }
    void setGrid(bool on) { view_->showGrid = on ? 1 : 0; }
    void draw(int x = AX, int y = AY) {
        clear_bitmap(bmp_.get());
        view_->drawTile(COL, ROW, x, y);
    }
    BITMAP* bmp() const { return bmp_.get(); }
    const MapView& view() const { return *view_; }

  private:
    Map map_;
    BitmapPtr bmp_;
    std::unique_ptr<MapView> view_;
};

class DrawTileTest : public ::testing::TestWithParam<TileCase> {
  protected:
    void SetUp() override {
        const TileCase& c = GetParam();
        tile.setHeights(c.T, c.L, c.R, c.B);
        e = expectedTile(c.T, c.L, c.R, c.B, AX, AY);
        ASSERT_EQ(e.kind, c.kind);
        ASSERT_EQ(c.fills.size(), e.faces.size());
        ASSERT_EQ(c.lines.size(), e.lines.size());
        for (int l : c.lines) {
            ASSERT_EQ(std::count(c.fills.begin(), c.fills.end(), l), 0) << "ambiguous colours";
        }
    }

    // Every pixel at least two pixels inside a face (and, with outlines, two pixels from every
    // outline) shows the colour of the last face drawn over it, and every pixel two pixels clear
    // of all faces is untouched.
    void expectFaceInteriors(const std::vector<int>& fills, bool grid) {
        std::vector<int> sampled(fills.size(), 0);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // The face drawn last among those that surely cover the pixel, unless a face
                // drawn after it passes too close to tell.
                int face = -1;
                bool sure = true, nearAny = false;
                for (size_t i = 0; i < e.faces.size(); ++i) {
                    const double d = insideDepth(e.faces[i], x, y);
                    if (d > -2.0) nearAny = true;
                    if (d >= 2.0) {
                        face = static_cast<int>(i);
                        sure = true;
                    } else if (d > -2.0) {
                        sure = false;
                    }
                }
                if (grid) {
                    for (const auto& [a, b] : e.lines) {
                        if (segmentDistance(a, b, x, y) < 2.0) sure = false;
                    }
                }
                if (!nearAny) {
                    ASSERT_EQ(pixel(tile.bmp(), x, y), 0) << "outside, (" << x << ", " << y << ")";
                } else if (face >= 0 && sure) {
                    ++sampled[face];
                    ASSERT_EQ(pixel(tile.bmp(), x, y), fills[face])
                        << "face " << face << ", (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_GT(sampled.back(), 20) << "too few pixels checked in the last face";
    }

    TileFixture tile;
    Expected e;
};

TEST_P(DrawTileTest, OutlinesOffDrawsTheFacesInTheirShadeColours) {
    const TileCase& c = GetParam();
    tile.setGrid(false);
    tile.draw();

    expectFaceInteriors(c.fills, false);

    // Only fill colours, the last fill always visible, no outline colour anywhere.
    const std::set<int> colours = coloursIn(tile.bmp());
    for (int col : colours) {
        EXPECT_TRUE(col == 0 || std::count(c.fills.begin(), c.fills.end(), col) > 0)
            << "unexpected colour " << col;
    }
    EXPECT_EQ(colours.count(c.fills.back()), 1u);

    // Pixel for pixel the same as the expected faces filled in the expected order.
    const BitmapPtr ref = referencePicture(e, c.fills, c.lines, false);
    EXPECT_EQ(pixelDiff(tile.bmp(), ref.get()), "");
}

TEST_P(DrawTileTest, OutlinesOnDrawsTheUpperEdgesAndFoldOverTheFaces) {
    const TileCase& c = GetParam();
    tile.setGrid(true);
    tile.draw();

    // The faces stay as they were away from the lines.
    expectFaceInteriors(c.fills, true);

    // Each vertex shows the last line drawn through it.
    for (const V& v : {e.top, e.left, e.right, e.bottom}) {
        int want = -1;
        for (size_t i = 0; i < e.lines.size(); ++i) {
            const auto& [p, q] = e.lines[i];
            if ((p.x == v.x && p.y == v.y) || (q.x == v.x && q.y == v.y)) want = c.lines[i];
        }
        if (want >= 0) {
            EXPECT_EQ(pixel(tile.bmp(), v.x, v.y), want) << "vertex (" << v.x << ", " << v.y << ")";
        }
    }

    // Every pixel in an outline colour lies on a line of that colour, and every line shows.
    std::vector<int> seen(c.lines.size(), 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int col = pixel(tile.bmp(), x, y);
            if (std::count(c.lines.begin(), c.lines.end(), col) == 0) continue;
            bool near = false;
            for (size_t i = 0; i < e.lines.size(); ++i) {
                if (c.lines[i] == col &&
                    segmentDistance(e.lines[i].first, e.lines[i].second, x, y) < 1.0) {
                    near = true;
                    ++seen[i];
                }
            }
            EXPECT_TRUE(near) << "colour " << col << " off its lines at (" << x << ", " << y << ")";
        }
    }
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_GT(seen[i], 10) << "line " << i;

    const BitmapPtr ref = referencePicture(e, c.fills, c.lines, true);
    EXPECT_EQ(pixelDiff(tile.bmp(), ref.get()), "");
}

INSTANTIATE_TEST_SUITE_P(ColourTable, DrawTileTest, ::testing::ValuesIn(TILE_CASES));

// The rows of the table drawn as two triangles.
std::vector<TileCase> foldedCases() {
    std::vector<TileCase> folded;
    for (const TileCase& c : TILE_CASES)
        if (c.kind != 'A') folded.push_back(c);
    return folded;
}

class FoldedTileTest : public DrawTileTest {};

TEST_P(FoldedTileTest, SecondTriangleCoversTheSharedDiagonal) {
    const TileCase& c = GetParam();
    tile.setGrid(false);
    tile.draw();
    // The fold of every folded tile of the table is level (case B) or vertical (case C), so
    // every pixel between its ends lies exactly on it.
    const V a = c.kind == 'B' ? e.left : e.top;
    const V b = c.kind == 'B' ? e.right : e.bottom;
    ASSERT_TRUE(a.x == b.x || a.y == b.y);
    const int steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (int s = 1; s < steps; ++s) {
        const int x = a.x + (b.x - a.x) * s / steps, y = a.y + (b.y - a.y) * s / steps;
        EXPECT_EQ(pixel(tile.bmp(), x, y), c.fills[1]) << "(" << x << ", " << y << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(ColourTable, FoldedTileTest, ::testing::ValuesIn(foldedCases()));

// ---- The worked examples ----

TEST(DrawTileExampleTest, FoldedTileWithRaisedTopCorner) {
    TileFixture tile(400, 300);
    tile.setHeights(1, 0, 0, 0);
    const TileFaces f = tile.view().faces(COL, ROW, 300, 200);
    const int expected[8] = {300, 194, 276, 216, 324, 216, 300, 232};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.points[i], expected[i]) << "point list entry " << i;

    tile.draw(300, 200);
    EXPECT_EQ(pixel(tile.bmp(), 300, 194), 101);  // top vertex, upper face
    EXPECT_EQ(pixel(tile.bmp(), 300, 193), 0);
    EXPECT_EQ(pixel(tile.bmp(), 300, 215), 101);
    EXPECT_EQ(pixel(tile.bmp(), 300, 216), 127);  // the fold, lower face drawn last
    EXPECT_EQ(pixel(tile.bmp(), 276, 216), 127);
    EXPECT_EQ(pixel(tile.bmp(), 275, 216), 0);
    EXPECT_EQ(pixel(tile.bmp(), 324, 216), 127);
    EXPECT_EQ(pixel(tile.bmp(), 325, 216), 0);
    EXPECT_EQ(pixel(tile.bmp(), 300, 232), 127);
    EXPECT_EQ(pixel(tile.bmp(), 300, 233), 0);

    tile.setGrid(true);
    tile.draw(300, 200);
    EXPECT_EQ(pixel(tile.bmp(), 300, 194), 121);
    EXPECT_EQ(pixel(tile.bmp(), 288, 205), 121);  // on the upper-left edge
    EXPECT_EQ(pixel(tile.bmp(), 312, 205), 121);  // on the upper-right edge
    EXPECT_EQ(pixel(tile.bmp(), 276, 216), 147);
    EXPECT_EQ(pixel(tile.bmp(), 300, 216), 147);
    EXPECT_EQ(pixel(tile.bmp(), 324, 216), 147);
    EXPECT_EQ(pixel(tile.bmp(), 300, 232), 127);  // lower edges are not outlined
    EXPECT_EQ(pixel(tile.bmp(), 288, 224), 127);
}

TEST(DrawTileExampleTest, LevelTileAtBaseIsTheDiamondQuadrilateral) {
    TileFixture tile(400, 300);
    tile.setHeights(0, 0, 0, 0);
    const TileFaces f = tile.view().faces(COL, ROW, 300, 200);
    const int expected[8] = {300, 200, 276, 216, 300, 232, 324, 216};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.points[i], expected[i]) << "point list entry " << i;
}

TEST(ShadeTest, ExtremeSlopesAreClamped) {
    EXPECT_EQ(shade(0, 0, 30, 30), 230);  // a = 30, b = 0
    EXPECT_EQ(shade(30, 30, 0, 0), 48);   // a = -30, b = 0
    EXPECT_EQ(shade(-15, -15, 15, 15), 230);
    EXPECT_EQ(shade(0, 0, 0, 0), 127);
}

// A level tile is one quadrilateral in 127 at every height; only its place moves up.
TEST(DrawTileLevelTest, LevelTilesAre127AtEveryHeight) {
    TileFixture tile;
    for (int h = -3; h <= 10; ++h) {
        SCOPED_TRACE(::testing::Message() << "height " << h);
        tile.setHeights(h, h, h, h);
        const Expected e = expectedTile(h, h, h, h, AX, AY);
        for (bool grid : {false, true}) {
            tile.setGrid(grid);
            tile.draw();
            const BitmapPtr ref = referencePicture(e, {127}, {147, 147}, grid);
            EXPECT_EQ(pixelDiff(tile.bmp(), ref.get()), "") << "grid " << grid;
            const std::set<int> colours = coloursIn(tile.bmp());
            const std::set<int> want = grid ? std::set<int>{0, 127, 147} : std::set<int>{0, 127};
            EXPECT_EQ(colours, want);
        }
        const int lift = 6 * h;
        EXPECT_EQ(pixel(tile.bmp(), AX, AY + 16 - lift), 127);
        EXPECT_EQ(pixel(tile.bmp(), AX, AY - 1 - lift), 0);
        EXPECT_EQ(pixel(tile.bmp(), AX, AY + 33 - lift), 0);
        EXPECT_EQ(pixel(tile.bmp(), AX - 25, AY + 16 - lift), 0);
        EXPECT_EQ(pixel(tile.bmp(), AX + 25, AY + 16 - lift), 0);
    }
}

// ---- Tiles at and beyond the edges of the bitmap ----

// Shapes that reach far up, far down, and are folded either way.
const TileCase EDGE_SHAPES[] = {
    {0, 0, 0, 0, 'A', {}, {}}, {10, -3, -3, -3, 'B', {}, {}}, {-3, -3, -3, 10, 'B', {}, {}},
    {0, 1, 1, 0, 'C', {}, {}}, {10, 10, 10, 10, 'A', {}, {}},
};

constexpr int SW = 32;  // the small bitmap
constexpr int SH = 24;
constexpr int MARGIN = 120;  // room around it in the large one, more than a tile reaches

// Culling changes no pixel: a tile drawn into the small bitmap (or within a clip rectangle of
// it) looks exactly like the same part of the tile drawn whole into a larger bitmap.
TEST(DrawTileEdgeTest, DrawingNearTheEdgesMatchesACropOfAWholeDrawing) {
    TileFixture small(SW, SH);
    TileFixture large(SW + 2 * MARGIN, SH + 2 * MARGIN);
    int nearlyOutside = 0, wholeOutside = 0;
    for (const TileCase& s : EDGE_SHAPES) {
        small.setHeights(s.T, s.L, s.R, s.B);
        large.setHeights(s.T, s.L, s.R, s.B);
        for (bool grid : {false, true}) {
            small.setGrid(grid);
            large.setGrid(grid);
            for (bool clipped : {false, true}) {
                // Clip rectangle columns 4..27 and rows 3..20 when clipped.
                const int cl = clipped ? 4 : 0, ct = clipped ? 3 : 0;
                const int cr = clipped ? 28 : SW, cb = clipped ? 21 : SH;
                auto check = [&](int x, int y) {
                    set_clip_rect(small.bmp(), cl, ct, cr - 1, cb - 1);
                    small.draw(x, y);
                    set_clip_rect(small.bmp(), 0, 0, SW - 1, SH - 1);
                    large.draw(x + MARGIN, y + MARGIN);
                    int drawn = 0;
                    for (int py = 0; py < SH; ++py) {
                        for (int px = 0; px < SW; ++px) {
                            const bool in = px >= cl && px < cr && py >= ct && py < cb;
                            const int want = in ? pixel(large.bmp(), px + MARGIN, py + MARGIN) : 0;
                            if (want) ++drawn;
                            if (pixel(small.bmp(), px, py) != want) {
                                ADD_FAILURE()
                                    << s << ", grid " << grid << ", clipped " << clipped
                                    << ", anchor (" << x << ", " << y << "): pixel (" << px << ", "
                                    << py << ") is " << pixel(small.bmp(), px, py) << ", expected "
                                    << want;
                                return false;
                            }
                        }
                    }
                    if (drawn == 0) ++wholeOutside;
                    if (drawn > 0 && drawn <= 6) ++nearlyOutside;
                    return true;
                };
                bool ok = true;
                // Across each edge one pixel at a time, and a coarse grid over the corners.
                for (int y : {-40, 0, 12, 30}) {
                    for (int x = -28; ok && x <= 60; ++x) ok = check(x, y);
                }
                for (int x : {-20, 4, 16, 30, 52}) {
                    for (int y = -54; ok && y <= 88; ++y) ok = check(x, y);
                }
                for (int y = -54; ok && y <= 88; y += 8) {
                    for (int x = -28; ok && x <= 60; x += 9) ok = check(x, y);
                }
                ASSERT_TRUE(ok);
            }
        }
    }
    // The sweeps did reach tiles wholly outside and tiles that only just overlap.
    EXPECT_GT(wholeOutside, 100);
    EXPECT_GT(nearlyOutside, 20);
}

TEST(DrawTileEdgeTest, TilesWhollyOutsideDrawNothing) {
    TileFixture tile(SW, SH);
    tile.setGrid(true);
    struct Case {
        int T, L, R, B, x, y;
    };
    const Case cases[] = {
        {0, 0, 0, 0, -25, 20},      // right vertex one pixel left of the bitmap
        {0, 0, 0, 0, SW + 24, 20},  // left vertex on the first column past the right edge
        {0, 0, 0, 0, 30, -33},      // bottom vertex one row above the top
        {0, 0, 0, 0, 30, SH},       // top vertex on the first row below the bottom
        {10, 10, 10, 10, 30, SH + 60}, {-3, -3, -3, -3, 30, -51}, {0, 0, 0, 0, -25, -33},
    };
    for (const Case& c : cases) {
        tile.setHeights(c.T, c.L, c.R, c.B);
        tile.draw(c.x, c.y);
        EXPECT_EQ(coloursIn(tile.bmp()), (std::set<int>{0}))
            << "heights " << c.T << ", anchor (" << c.x << ", " << c.y << ")";
    }
}

TEST(DrawTileEdgeTest, TilesThatJustOverlapDrawTheirEdgePixels) {
    TileFixture tile(SW, SH);
    tile.setHeights(0, 0, 0, 0);
    tile.setGrid(true);
    struct Case {
        int x, y;  // anchor
        int px, py, colour;
    };
    const Case cases[] = {
        {-24, 4, 0, 20, 147},           // right vertex on column 0 (end of an outline)
        {SW + 23, 4, SW - 1, 20, 147},  // left vertex on the last column
        {16, -32, 16, 0, 127},          // bottom vertex on row 0 (a fill, lower edges unlined)
        {16, SH - 1, 16, SH - 1, 147},  // top vertex on the last row
    };
    for (const Case& c : cases) {
        tile.draw(c.x, c.y);
        EXPECT_EQ(pixel(tile.bmp(), c.px, c.py), c.colour)
            << "anchor (" << c.x << ", " << c.y << ")";
    }
}

// ---- Preconditions ----

class DrawTileDeathTest : public PreconditionDeathTest {
  protected:
    TileFixture tile;
};

// A tile off the 4 x 4 map is refused by faces, and so by drawTile, before any of its corners is
// read; the tiles at the map's ends are read.
TEST_F(DrawTileDeathTest, TilesOffTheMapAreRefused) {
    const MapView& view = tile.view();
    for (const auto& [col, row] :
         {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 3}, std::pair{3, 3}}) {
        EXPECT_EQ(view.faces(col, row, AX, AY).topY, AY - 6 * DECOY) << col << ", " << row;
    }
    const std::pair<int, int> off[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 4}, {4, 4}, {-1, 4}};
    for (const auto& [col, row] : off) {
        SCOPED_TRACE(::testing::Message() << "tile (" << col << ", " << row << ")");
        EXPECT_DEATH(view.faces(col, row, AX, AY), "map->hasTile\\(col, row\\)");
        EXPECT_DEATH(view.drawTile(col, row, AX, AY), "map->hasTile\\(col, row\\)");
    }
}

// A corner height outside MIN_HEIGHT ... MAX_HEIGHT, which the height table does not hold, is
// refused at each of the four corners, just beyond the range and far beyond it.
TEST_F(DrawTileDeathTest, HeightsOutsideTheRangeAreRefused) {
    struct Heights {
        int T, L, R, B;
    };
    const Heights bad[] = {
        {MAX_HEIGHT + 1, 0, 0, 0}, {MIN_HEIGHT - 1, 0, 0, 0}, {0, MIN_HEIGHT - 1, 0, 0},
        {0, 0, MAX_HEIGHT + 1, 0}, {0, 0, 0, MIN_HEIGHT - 1}, {0, 0, 0, MAX_HEIGHT + 1},
        {INT_MAX, 0, 0, 0},        {0, 0, 0, INT_MIN},
    };
    for (const Heights& h : bad) {
        SCOPED_TRACE(::testing::Message()
                     << "heights " << h.T << ", " << h.L << ", " << h.R << ", " << h.B);
        tile.setHeights(h.T, h.L, h.R, h.B);
        EXPECT_DEATH(tile.view().faces(COL, ROW, AX, AY), "heightInRange\\(height\\)");
        EXPECT_DEATH(tile.draw(), "heightInRange\\(height\\)");
    }
}

}  // namespace
