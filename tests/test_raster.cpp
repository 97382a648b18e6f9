// Differential tests of the exact face filler and line drawer against the library's own
// polygon() and line(), byte for byte over whole bitmaps (and their parents, for sub-bitmaps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "allegro_env.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "landscape/raster.h"

namespace {

// The sanitizer build runs a share of the random cases: every one of them, but fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int CASE_DIVISOR = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int CASE_DIVISOR = 8;
#else
constexpr int CASE_DIVISOR = 1;
#endif
#else
constexpr int CASE_DIVISOR = 1;
#endif

int scaled(int count) {
    return std::max(1, count / CASE_DIVISOR);
}

constexpr int PARENT_W = 200;
constexpr int PARENT_H = 160;
constexpr int MAX_REPORTS = 5;

std::string describe(int n, const int* p) {
    std::ostringstream os;
    os << n << " points";
    for (int i = 0; i < n; ++i) os << " (" << p[2 * i] << ", " << p[2 * i + 1] << ")";
    return os.str();
}

// Two identical targets, one drawn by the library and one by this code, compared after every
// drawing over every byte of their parent bitmaps. The target is the parent itself, or a
// sub-bitmap of it, and may carry a clip rectangle of its own.
class Targets {
  public:
    struct Shape {
        int subX, subY, subW, subH;  // sub-bitmap within the parent; subW == 0: the parent itself
        int clipX1, clipY1, clipX2, clipY2;  // clipX2 < 0: the whole target
    };

    explicit Targets(const Shape& s)
        : libParent(makeBitmap(PARENT_W, PARENT_H)), ownParent(makeBitmap(PARENT_W, PARENT_H)) {
        for (int y = 0; y < PARENT_H; ++y)
            for (int x = 0; x < PARENT_W; ++x)
                libParent->line[y][x] = ownParent->line[y][x] = (x * 7 + y * 13) & 0xff;
        if (s.subW > 0) {
            libSub.reset(create_sub_bitmap(libParent.get(), s.subX, s.subY, s.subW, s.subH));
            ownSub.reset(create_sub_bitmap(ownParent.get(), s.subX, s.subY, s.subW, s.subH));
        }
        if (s.clipX2 >= 0) {
            set_clip_rect(lib(), s.clipX1, s.clipY1, s.clipX2, s.clipY2);
            set_clip_rect(own(), s.clipX1, s.clipY1, s.clipX2, s.clipY2);
        }
    }

    BITMAP* lib() const { return libSub ? libSub.get() : libParent.get(); }
    BITMAP* own() const { return ownSub ? ownSub.get() : ownParent.get(); }

    // Fills the outline both ways and reports the first differing byte.
    void fill(int n, const int* p) {
        const int colour = nextColour();
        polygon(lib(), n, p, colour);
        fillFace(own(), n, p, colour);
        (fillsItself(own(), n, p) ? exact : fallback)++;
        check([&] { return describe(n, p); });
    }

    void segment(int x1, int y1, int x2, int y2) {
        const int colour = nextColour();
        line(lib(), x1, y1, x2, y2, colour);
        drawSegment(own(), x1, y1, x2, y2, colour);
        (drawsItself(own(), x1, y1, x2, y2) ? exact : fallback)++;
        const int p[4] = {x1, y1, x2, y2};
        check([&] { return "segment" + describe(2, p); });
    }

    int exact = 0, fallback = 0;

  private:
    int nextColour() {
        colour = colour % 254 + 1;
        return colour;
    }

    template <class What>
    void check(What&& what) {
        for (int y = 0; y < PARENT_H; ++y) {
            if (std::memcmp(libParent->line[y], ownParent->line[y], PARENT_W) == 0) continue;
            int x = 0;
            while (libParent->line[y][x] == ownParent->line[y][x]) ++x;
            if (++reports <= MAX_REPORTS) {
                ADD_FAILURE() << what() << ": parent pixel (" << x << ", " << y << ") is "
                              << int(ownParent->line[y][x]) << ", the library's "
                              << int(libParent->line[y][x]);
            }
            blit(libParent.get(), ownParent.get(), 0, 0, 0, 0, PARENT_W, PARENT_H);
            return;
        }
    }

    BitmapPtr libParent, ownParent, libSub, ownSub;
    int colour = 0;
    int reports = 0;
};

// Where the drawings land: the whole bitmap, a clip rectangle inside it, sub-bitmaps with and
// without a clip rectangle, and a one-pixel clip rectangle.
const Targets::Shape SHAPES[] = {
    {0, 0, 0, 0, 0, 0, -1, -1},       {0, 0, 0, 0, 37, 29, 151, 118},
    {23, 17, 120, 100, 0, 0, -1, -1}, {23, 17, 120, 100, 11, 9, 90, 70},
    {0, 0, 0, 0, 80, 60, 80, 60},
};

std::ostream& operator<<(std::ostream& os, const Targets::Shape& s) {
    if (s.subW > 0)
        os << "sub-bitmap " << s.subW << "x" << s.subH << " at " << s.subX << "," << s.subY;
    else
        os << "bitmap";
    if (s.clipX2 < 0) return os << ", whole";
    return os << ", clip " << s.clipX1 << "," << s.clipY1 << "-" << s.clipX2 << "," << s.clipY2;
}

class RasterTest : public ::testing::TestWithParam<Targets::Shape> {
  protected:
    void SetUp() override { headlessAllegro(); }
};

// Anchors that put a tile inside the target and across each of its clip edges and corners.
std::vector<std::pair<int, int>> tileAnchors(const BITMAP* bmp) {
    const int xs[] = {bmp->cl - 20, bmp->cl + 3, (bmp->cl + bmp->cr) / 2, bmp->cr - 4,
                      bmp->cr + 21};
    const int ys[] = {bmp->ct - 30, bmp->ct + 5, (bmp->ct + bmp->cb) / 2 - 20, bmp->cb - 20};
    std::vector<std::pair<int, int>> anchors;
    for (int x : xs)
        for (int y : ys) anchors.push_back({x, y});
    return anchors;
}

// Every tile face and outline segment, for every combination of corner heights, at anchors
// around the target's clip rectangle: the stored shapes of faces and segments, drawn across
// every clip edge and corner.
TEST_P(RasterTest, EveryTileShapeMatchesTheLibrary) {
    Targets t(GetParam());
    Map terrain(1, 1);
    MapView view(t.own(), &terrain);
    const auto anchors = tileAnchors(t.own());
    const int heights = MAX_HEIGHT - MIN_HEIGHT + 1;
    const int combos = heights * heights * heights * heights;
    const int stride = CASE_DIVISOR == 1 ? 1 : 7;
    for (int i = 0, a = 0; i < combos; i += stride, ++a) {
        int h = i;
        int* corners[4] = {&terrain.getMapElemRef(0, 0).height, &terrain.getMapElemRef(0, 1).height,
                           &terrain.getMapElemRef(1, 0).height,
                           &terrain.getMapElemRef(1, 1).height};
        for (int* c : corners) {
            *c = MIN_HEIGHT + h % heights;
            h /= heights;
        }
        const auto [x, y] = anchors[a % anchors.size()];
        const TileFaces f = view.faces(0, 0, x, y);
        const int* p = f.points;
        if (!f.folded()) {
            t.fill(4, p);
        } else {
            t.fill(3, p);
            t.fill(3, p + 2);
        }
        // Both ways: a segment's pixels are its walk from its first end.
        for (int from = 0; from < 4; ++from)
            for (int to = 0; to < 4; ++to)
                if (to != from) t.segment(p[2 * from], p[2 * from + 1], p[2 * to], p[2 * to + 1]);
    }
    EXPECT_GT(t.exact, 0);
    EXPECT_EQ(t.fallback, 0);
}

// A convex outline of 3 or 4 points on an ellipse of any size around a point near the target.
std::vector<int> randomConvex(std::mt19937& rng, int n, double radius) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> centre(-60, PARENT_W + 60);
    const double cx = centre(rng), cy = centre(rng);
    const double ry = radius * (0.05 + unit(rng));
    std::vector<double> angles(n);
    for (double& a : angles) a = unit(rng) * 2 * M_PI;
    std::sort(angles.begin(), angles.end());
    if (unit(rng) < 0.5) std::reverse(angles.begin(), angles.end());
    std::vector<int> p;
    for (double a : angles) {
        p.push_back(static_cast<int>(std::lround(cx + radius * std::cos(a))));
        p.push_back(static_cast<int>(std::lround(cy + ry * std::sin(a))));
    }
    return p;
}

// Convex outlines from a pixel across to about 9,000 pixels, so that the widest of them leave
// the fixed point's range and go to the library.
TEST_P(RasterTest, RandomConvexOutlinesMatchTheLibrary) {
    Targets t(GetParam());
    std::mt19937 rng(20261222);
    std::uniform_real_distribution<double> logRadius(-1.0, std::log(9000.0));
    const int cases = scaled(12000);
    for (int i = 0; i < cases; ++i) {
        // Most outlines are tile sized; one in eight reaches up to 9,000 pixels out.
        const double r = i % 8 == 0 ? std::exp(logRadius(rng)) : std::exp(logRadius(rng) / 2);
        const auto p = randomConvex(rng, 3 + i % 2, r);
        t.fill(static_cast<int>(p.size() / 2), p.data());
    }
    EXPECT_GT(t.exact, cases / 2);
    EXPECT_GT(t.fallback, 0);
}

// Triangles and quadrilaterals of arbitrary points (crossed and concave ones included) within
// +-9,000 pixels, mostly close to the target.
TEST_P(RasterTest, ArbitraryOutlinesMatchTheLibrary) {
    Targets t(GetParam());
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> near(-40, PARENT_W + 40);
    std::uniform_int_distribution<int> far(-9000, 9000);
    const int cases = scaled(4000);
    for (int i = 0; i < cases; ++i) {
        const int n = 3 + i % 2;
        int p[8];
        for (int k = 0; k < 2 * n; ++k) p[k] = (i % 16 == 0 && k == 1) ? far(rng) : near(rng);
        t.fill(n, p);
    }
    EXPECT_GT(t.exact, 0);
    EXPECT_GT(t.fallback, 0);
}

// Outlines that enclose nothing: one point, repeated points, a flat row, points on one line in
// any order, and outlines that fold back on themselves.
TEST_P(RasterTest, DegenerateOutlinesMatchTheLibrary) {
    Targets t(GetParam());
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pos(-30, PARENT_W + 30);
    std::uniform_int_distribution<int> step(-40, 40);
    std::uniform_int_distribution<int> along(-3, 3);
    const int cases = scaled(20000);
    for (int i = 0; i < cases; ++i) {
        const int n = 3 + i % 2;
        const int x0 = pos(rng), y0 = pos(rng);
        int dx = step(rng), dy = step(rng);
        switch (i % 5) {
            case 0:
                dx = dy = 0;
                break;  // one point
            case 1:
                dy = 0;
                break;  // a flat row
            case 2:
                dx = 0;
                break;  // a vertical line
            default:
                break;  // any line
        }
        int p[8];
        for (int k = 0; k < n; ++k) {
            const int m = along(rng);
            p[2 * k] = x0 + m * dx;
            p[2 * k + 1] = y0 + m * dy;
        }
        t.fill(n, p);
    }
    EXPECT_GT(t.exact, cases / 2);
}

// Faces whose left-going edges cross 4,000 pixels a row and end near the fixed point's limit:
// one more row along such an edge, which the walk never draws, would leave an int.
TEST_P(RasterTest, SteepEdgesEndingAtTheFixedPointsLimitMatchTheLibrary) {
    Targets t(GetParam());
    const struct {
        int n;
        int p[8];
    } faces[] = {
        {3, {100, 20, -7900, 22, -3900, 24}},  // near the target
        {3, {150, 60, -7990, 62, -3950, 65}},  // the last pixels that fit
        {4, {120, 40, -7800, 42, -7700, 50, 120, 48}},
        {3, {60, 90, 8150, 92, 4100, 94}},  // and going right, its mirror
    };
    for (const auto& [n, p] : faces) {
        EXPECT_TRUE(fillsItself(t.own(), n, p)) << describe(n, p);
        t.fill(n, p);
    }
}

// Segments of every direction and length, near the target and up to +-9,000 pixels out.
TEST_P(RasterTest, RandomSegmentsMatchTheLibrary) {
    Targets t(GetParam());
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> near(-50, PARENT_W + 50);
    std::uniform_int_distribution<int> far(-9000, 9000);
    std::uniform_int_distribution<int> shortStep(-3, 3);
    const int cases = scaled(30000);
    for (int i = 0; i < cases; ++i) {
        const int x1 = near(rng), y1 = near(rng);
        int x2, y2;
        switch (i % 4) {
            case 0:
                x2 = x1 + shortStep(rng), y2 = y1 + shortStep(rng);
                break;
            case 1:
                x2 = far(rng), y2 = far(rng);
                break;
            default:
                x2 = near(rng), y2 = near(rng);
                break;
        }
        t.segment(x1, y1, x2, y2);
    }
    EXPECT_EQ(t.fallback, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, RasterTest, ::testing::ValuesIn(SHAPES));

// The store of shapes is fixed (4,096 shapes at most, fewer when they are tall): faces and segments
// of shapes met once it is full are worked out afresh every time they are drawn. Far more distinct
// tile-sized triangles than it holds, then faces and segments of shapes not met before, all drawn
// where they cross the bitmap's edges, against the library.
TEST(RasterStore, ShapesMetOnceTheStoreIsFullMatchTheLibrary) {
    headlessAllegro();
    Targets t({0, 0, 0, 0, 0, 0, -1, -1});
    std::mt19937 rng(4096);
    std::uniform_int_distribution<int> offset(-100, 100);
    std::uniform_int_distribution<int> place(-60, PARENT_W + 60);
    std::set<std::vector<int>> met;  // each shape's offsets from its first point
    auto freshOffsets = [&](int count) {
        std::vector<int> d(count);
        do {
            for (int& v : d) v = offset(rng);
        } while (!met.insert(d).second);
        return d;
    };
    constexpr int TRIANGLES_BEYOND_THE_STORE = 6000;
    for (int i = 0; i < TRIANGLES_BEYOND_THE_STORE; ++i) {
        const std::vector<int> d = freshOffsets(4);
        const int x = place(rng), y = place(rng);
        const int p[6] = {x, y, x + d[0], y + d[1], x + d[2], y + d[3]};
        t.fill(3, p);
    }
    constexpr int MET_AFTER = 1500;
    for (int i = 0; i < MET_AFTER; ++i) {
        const auto quad = randomConvex(rng, 4, 5 + i % 50);
        t.fill(4, quad.data());
        const std::vector<int> d = freshOffsets(2);
        const int x = place(rng), y = place(rng);
        t.segment(x, y, x + d[0], y + d[1]);
    }
    // Every triangle and segment is drawn here, not by the library; so are the quadrilaterals
    // that stay convex on whole pixels.
    EXPECT_GE(t.exact, TRIANGLES_BEYOND_THE_STORE + MET_AFTER);
}

// One stored segment drawn into bitmaps whose rows lie different distances apart, in turn, so
// that its pixels are placed by each bitmap's own rows every time.
TEST(RasterPitch, StoredSegmentsFollowEachBitmapsRows) {
    headlessAllegro();
    const int widths[] = {97, 200, 64, 97};
    const int segments[][4] = {{40, 10, 16, 36}, {40, 10, 64, 4}, {8, 30, 56, 42}, {30, 50, 6, 2}};
    for (int round = 0; round < 2; ++round) {
        for (int w : widths) {
            BitmapPtr lib = makeBitmap(w, 60), own = makeBitmap(w, 60);
            clear_to_color(lib.get(), 0);
            clear_to_color(own.get(), 0);
            for (const auto& g : segments) {
                line(lib.get(), g[0], g[1], g[2], g[3], 7);
                drawSegment(own.get(), g[0], g[1], g[2], g[3], 7);
            }
            for (int y = 0; y < 60; ++y)
                ASSERT_EQ(std::memcmp(lib->line[y], own->line[y], w), 0)
                    << "width " << w << ", row " << y;
        }
    }
}

// What the fast paths hand to the library, drawn with the library's pixels all the same.
class RasterFallbackTest : public ::testing::Test {
  protected:
    void SetUp() override { headlessAllegro(); }
    Targets t{{0, 0, 0, 0, 0, 0, -1, -1}};
};

TEST_F(RasterFallbackTest, OtherPointCountsGoToTheLibrary) {
    const int pentagon[10] = {50, 10, 90, 40, 75, 90, 25, 90, 10, 40};
    const int two[4] = {10, 10, 60, 70};
    EXPECT_FALSE(fillsItself(t.own(), 5, pentagon));
    EXPECT_FALSE(fillsItself(t.own(), 2, two));
    t.fill(5, pentagon);
    t.fill(2, two);
}

TEST_F(RasterFallbackTest, NonConvexOutlinesGoToTheLibrary) {
    const int bowtie[8] = {10, 10, 90, 90, 90, 10, 10, 90};
    const int dart[8] = {50, 10, 90, 90, 50, 50, 10, 90};
    const int spike[8] = {10, 10, 60, 60, 40, 40, 10, 60};  // folds back along one edge
    for (const int* p : {bowtie, dart, spike}) {
        EXPECT_FALSE(fillsItself(t.own(), 4, p)) << describe(4, p);
        t.fill(4, p);
    }
}

TEST_F(RasterFallbackTest, CoordinatesBeyondTheFixedPointGoToTheLibrary) {
    const int wide[6] = {-8192, 50, 100, 20, 100, 80};       // x << 18 wraps
    const int steep[6] = {-5000, 10, 3200, 30, 100, 90};     // a slope's run of 8,200
    const int flat[6] = {-2000, 40, 2100, 40, 50, 100};      // a horizontal run of 4,100
    const int inside[6] = {-8191, 50, -8191, 20, -100, 80};  // the last x that fits
    const int flatInside[6] = {-2000, 40, 2095, 40, 50, 100};
    const int smallAcross[6] = {8150, 10, 8191, 20, 8170, 40};  // a small face over the limit
    const int smallInside[6] = {8150, 10, 8190, 20, 8170, 40};  // and one that just fits
    for (const int* p : {wide, steep, flat, smallAcross}) {
        EXPECT_FALSE(fillsItself(t.own(), 3, p)) << describe(3, p);
        t.fill(3, p);
    }
    for (const int* p : {inside, flatInside, smallInside}) {
        EXPECT_TRUE(fillsItself(t.own(), 3, p)) << describe(3, p);
        t.fill(3, p);
    }
}

TEST_F(RasterFallbackTest, OtherDrawingModesAndClippingOffGoToTheLibrary) {
    const int quad[8] = {50, 10, 20, 40, 50, 70, 80, 40};
    xor_mode(TRUE);
    EXPECT_FALSE(fillsItself(t.own(), 4, quad));
    EXPECT_FALSE(drawsItself(t.own(), 10, 10, 70, 30));
    t.fill(4, quad);
    t.segment(10, 10, 70, 30);
    solid_mode();
    set_clip_state(t.lib(), FALSE);
    set_clip_state(t.own(), FALSE);
    EXPECT_FALSE(fillsItself(t.own(), 4, quad));
    EXPECT_FALSE(drawsItself(t.own(), 10, 10, 70, 30));
    t.fill(4, quad);
    t.segment(10, 10, 70, 30);
}

TEST_F(RasterFallbackTest, SegmentsBeyondTheErrorTermsGoToTheLibrary) {
    const int far = 1 << 28;
    EXPECT_FALSE(drawsItself(t.own(), far, 5, far + 3, 7));
    t.segment(far, 5, far + 3, 7);
    EXPECT_TRUE(drawsItself(t.own(), far - 1, 5, far - 4, 7));
    t.segment(far - 1, 5, far - 4, 7);
}

// The fast paths only write where the library writes; a wider bitmap of another depth goes to
// the library whole.
TEST(RasterTargets, OtherDepthsGoToTheLibrary) {
    headlessAllegro();
    BitmapPtr deep(create_bitmap_ex(32, 40, 40));
    ASSERT_TRUE(deep);
    const int tri[6] = {5, 5, 30, 10, 10, 30};
    EXPECT_FALSE(fillsItself(deep.get(), 3, tri));
    EXPECT_FALSE(drawsItself(deep.get(), 0, 0, 30, 20));
}

}  // namespace
