// Unit tests of the view object: its construction and the projection tables behind the origin.
#include <gtest/gtest.h>

#include <climits>

#include "allegro_env.h"
#include "closed_form.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "precondition_death.h"

namespace {

int anchorX(int w, int col, int row, int X, int Y) {
    return static_cast<int>(projectedAnchor(w, X, Y, col, row).first);
}
int anchorY(int col, int row, int X, int Y) {
    return static_cast<int>(projectedAnchor(0, X, Y, col, row).second);
}

struct Origin {
    int x, y;
};

class ViewTest : public ::testing::Test {
  protected:
    Map map;
    BitmapPtr bmp = makeBitmap(640, 480);
    MapView view{bmp.get(), &map};

    Origin origin(int X, int Y) const {
        Origin o;
        view.origin(X, Y, o.x, o.y);
        return o;
    }
    // The anchor of tile (0, 0), reached from the origin's tile by the traversal's steps.
    Origin tileZero(int X, int Y) const {
        const Origin o = origin(X, Y);
        const int dc = -(X / 60), dr = -(Y / 60);
        return {o.x + 24 * (dc - dr), o.y + 16 * (dc + dr)};
    }
};

TEST_F(ViewTest, ConstructionBindsBitmapAndMapWithOutlinesOff) {
    EXPECT_EQ(view.bmp, bmp.get());
    EXPECT_EQ(view.map, &map);
    EXPECT_EQ(view.showGrid, 0);
    EXPECT_EQ(view.limitY, 572);
}

TEST(ViewLimitTest, LimitReaches92PixelsBelowTheBitmap) {
    Map map;
    struct Case {
        int w, h, limitY;
    };
    for (const Case c : {Case{640, 480, 572}, Case{320, 200, 292}, Case{100, 1, 93}}) {
        BitmapPtr bmp = makeBitmap(c.w, c.h);
        const MapView view(bmp.get(), &map);
        EXPECT_EQ(view.limitY, c.limitY) << c.w << " x " << c.h;
        EXPECT_EQ(view.showGrid, 0);
    }
}

TEST_F(ViewTest, HeightTableLiftsSixPixelsPerStep) {
    const int expected[14] = {18, 12, 6, 0, -6, -12, -18, -24, -30, -36, -42, -48, -54, -60};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(MapView::deltah[i], expected[i]) << "height " << i - 3;
}

TEST_F(ViewTest, SubTileTablesAtTheirCornersAndCentre) {
    EXPECT_EQ(MapView::deltax[59][59], 2880);
    EXPECT_EQ(MapView::deltay[59][59], -1920);
    EXPECT_EQ(MapView::deltax[0][118], 48);
    EXPECT_EQ(MapView::deltax[118][0], 5712);
    EXPECT_EQ(MapView::deltay[0][0], -32);
    EXPECT_EQ(MapView::deltay[118][118], -3808);
    // The first index belongs to the row axis: moving it alone shifts x the other way from the
    // second.
    EXPECT_EQ(MapView::deltax[60][59], 2904);
    EXPECT_EQ(MapView::deltax[59][60], 2856);
    // Every x offset is positive and every y offset negative, so the division by 60 rounds all
    // of them the same way.
    for (int i = 0; i < 119; ++i) {
        for (int j = 0; j < 119; ++j) {
            ASSERT_GT(MapView::deltax[i][j], 0) << i << ", " << j;
            ASSERT_LT(MapView::deltay[i][j], 0) << i << ", " << j;
        }
    }
}

TEST_F(ViewTest, ColumnTablesAtTheirEnds) {
    EXPECT_EQ(MapView::multblx[0], 0);
    EXPECT_EQ(MapView::multbly[0], 0);
    EXPECT_EQ(MapView::multblx[1], 24);
    EXPECT_EQ(MapView::multbly[1], 16);
    EXPECT_EQ(MapView::multblx[1999], 47976);
    EXPECT_EQ(MapView::multbly[1999], 31984);
}

// A shift of k columns is (24k, 16k), from the tables and beyond them.
TEST_F(ViewTest, ColumnShiftsFromTheTablesAndBeyond) {
    for (int k : {0, 1, COLUMN_TABLE_SIZE - 1, COLUMN_TABLE_SIZE, 1000000}) {
        EXPECT_EQ(columnShiftX(k), 24 * k) << k;
        EXPECT_EQ(columnShiftY(k), 16 * k) << k;
    }
}

// A negative shift, which the tables do not hold, is refused.
using ColumnShiftDeathTest = PreconditionDeathTest;

TEST_F(ColumnShiftDeathTest, NegativeShiftsAreRefused) {
    for (int k : {-1, -COLUMN_TABLE_SIZE, INT_MIN}) {
        SCOPED_TRACE(::testing::Message() << "k = " << k);
        EXPECT_DEATH(columnShiftX(k), "k >= 0");
        EXPECT_DEATH(columnShiftY(k), "k >= 0");
    }
}

TEST_F(ViewTest, StartPositionPutsTile20AtTheOrigin) {
    const Origin o = origin(1200, 0);
    EXPECT_EQ(o.x, 688);
    EXPECT_EQ(o.y, -30);
}

// Positions on either side of a tile boundary and of 0, as (X, Y) and where tile (0, 0) lands,
// relative to the right edge for x.
TEST_F(ViewTest, TileZeroMovesSmoothlyAcrossBoundaries) {
    struct Case {
        int X, Y, dx, y;
    };
    const Case cases[] = {
        {0, 0, 48, -30},   {59, 0, 24, -45}, {60, 0, 24, -46}, {-1, 0, 48, -29},  {-59, 0, 71, -14},
        {-60, 0, 72, -14}, {0, 59, 71, -45}, {0, 60, 72, -46}, {0, -60, 24, -14}, {-61, -61, 48, 3},
    };
    for (const Case& c : cases) {
        const Origin t = tileZero(c.X, c.Y);
        EXPECT_EQ(t.x, 640 + c.dx) << "X = " << c.X << ", Y = " << c.Y;
        EXPECT_EQ(t.y, c.y) << "X = " << c.X << ", Y = " << c.Y;
    }
}

// The table lookups agree with the exact projection for every sub-tile offset, negative
// positions included, and for positions far out.
TEST(ProjectionTest, OriginMatchesTheClosedFormEverywhere) {
    Map map;
    for (int w : {640, 1, 1920}) {
        BitmapPtr bmp = makeBitmap(w, 8);
        const MapView view(bmp.get(), &map);
        int mismatches = 0;
        auto check = [&](int X, int Y) {
            int x, y;
            view.origin(X, Y, x, y);
            const int col = X / 60, row = Y / 60;
            if (x != anchorX(w, col, row, X, Y) || y != anchorY(col, row, X, Y)) {
                if (mismatches++ < 10) {
                    ADD_FAILURE() << "w " << w << ", (" << X << ", " << Y << "): origin (" << x
                                  << ", " << y << "), expected (" << anchorX(w, col, row, X, Y)
                                  << ", " << anchorY(col, row, X, Y) << ")";
                }
            }
        };
        for (int Y = -250; Y <= 250; ++Y)
            for (int X = -250; X <= 250; ++X) check(X, Y);
        for (int base : {6000, -6000, 1200, 59999940, -59999940}) {
            for (int k = -61; k <= 61; ++k) {
                check(base + k, 0);
                check(0, base + k);
                check(base + k, base - k);
                check(base + k, -base + 3 * k);
            }
        }
        EXPECT_EQ(mismatches, 0) << "w " << w;
    }
}

}  // namespace
