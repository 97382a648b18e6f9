// Unit tests of the height map: corner records, the grid and its indexing, edit limits, generation.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "landscape/map.h"
#include "platform/clock.h"
#include "precondition_death.h"
#include "run/app.h"

namespace {

constexpr int CORNERS = 101;
constexpr int BLOCK_TILES = 100;

// Heights of a 101 x 101 grid, row by row, as generation should leave them for a seed: cleared,
// then 5,000 bumps of aligned 2 x 2 blocks drawn from the platform generator, each corner capped
// at 10.
std::vector<int> referenceHeights(unsigned seed) {
    std::vector<int> h(CORNERS * CORNERS, 0);
    srandom(seed);
    for (int i = 0; i < 5000; ++i) {
        const int64_t r1 = random();
        const int64_t r2 = random();
        const int x = static_cast<int>(2 * ((99 * r1) / 4294967294LL));
        const int y = static_cast<int>(2 * ((99 * r2) / 4294967294LL));
        const int corners[4][2] = {{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}};
        for (const auto& c : corners) {
            int& height = h[c[0] + c[1] * CORNERS];
            if (height <= 9) ++height;
        }
    }
    return h;
}

// Empty when the global map's corners of columns and rows 0..99 match the reference, otherwise a
// description of the first few differences.
std::string diffInner(const std::vector<int>& expected) {
    std::ostringstream out;
    int shown = 0;
    for (int y = 0; y < BLOCK_TILES; ++y) {
        for (int x = 0; x < BLOCK_TILES; ++x) {
            const int got = map.elems[x + y * CORNERS].height;
            const int want = expected[x + y * CORNERS];
            if (got != want && shown++ < 5) {
                out << "corner (" << x << ", " << y << "): " << got << ", expected " << want
                    << "\n";
            }
        }
    }
    return out.str();
}

// Checks what every generated map must satisfy: heights 0..10, aligned 2 x 2 blocks level,
// column and row 100 at 0, and the 5,000 bumps (each raising exactly one block, capped at 10)
// accounted for.
void expectGeneratedShape() {
    int blockSum = 0;
    for (int y = 0; y < CORNERS; ++y) {
        for (int x = 0; x < CORNERS; ++x) {
            const int h = map.getMapElemRef(x, y).height;
            ASSERT_GE(h, 0) << "corner (" << x << ", " << y << ")";
            ASSERT_LE(h, 10) << "corner (" << x << ", " << y << ")";
            if (x == 100 || y == 100) {
                ASSERT_EQ(h, 0) << "corner (" << x << ", " << y << ")";
            }
        }
    }
    for (int by = 0; by < BLOCK_TILES; by += 2) {
        for (int bx = 0; bx < BLOCK_TILES; bx += 2) {
            const int h = map.getMapElemRef(bx, by).height;
            EXPECT_EQ(map.getMapElemRef(bx + 1, by).height, h)
                << "block (" << bx << ", " << by << ")";
            EXPECT_EQ(map.getMapElemRef(bx, by + 1).height, h)
                << "block (" << bx << ", " << by << ")";
            EXPECT_EQ(map.getMapElemRef(bx + 1, by + 1).height, h)
                << "block (" << bx << ", " << by << ")";
            blockSum += h;
        }
    }
    // A block reaching 10 swallows later bumps, which with about two bumps per block is rare.
    EXPECT_LE(blockSum, 5000);
    EXPECT_GE(blockSum, 4900);
}

void zeroGlobalMap() {
    for (int i = 0; i < CORNERS * CORNERS; ++i) map.elems[i].height = 0;
}

// Runs generateMap and returns the seed it must have used, or -1 when a tick boundary fell
// within the call so that the seed is not known.
int generateWithKnownSeed() {
    const int before = tickCount();
    generateMap();
    const int after = tickCount();
    return before == after ? before : -1;
}

// ---- MapElem and Map ----

TEST(MapElemTest, DefaultCornerIsAtBaseLevelWithZeroExtra) {
    // Built over memory full of a pattern, so that a member left unset shows.
    alignas(MapElem) unsigned char storage[sizeof(MapElem)];
    std::memset(storage, 0xAB, sizeof storage);
    const MapElem* e = new (storage) MapElem;
    EXPECT_EQ(e->height, 0);
    for (const auto& row : e->extra)
        for (int v : row) EXPECT_EQ(v, 0);
    e->~MapElem();
}

TEST(MapElemTest, CopyCarriesHeightAndAllOfExtra) {
    MapElem source;
    source.height = -2;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 10; ++c) source.extra[r][c] = 1000 * r + c + 7;

    const MapElem constructed(source);
    MapElem assigned;
    assigned.height = 9;
    assigned.extra[1][4] = -1;
    assigned = source;

    for (const MapElem* copy : {&constructed, static_cast<const MapElem*>(&assigned)}) {
        EXPECT_EQ(copy->height, -2);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 10; ++c)
                EXPECT_EQ(copy->extra[r][c], 1000 * r + c + 7) << "extra[" << r << "][" << c << "]";
    }
}

TEST(MapTest, FreshMapHasTheGridDimensionsAndAllHeightsZero) {
    const Map m;
    EXPECT_EQ(m.tilesX, 100);
    EXPECT_EQ(m.tilesY, 100);
    EXPECT_EQ(m.cornersX, 101);
    EXPECT_EQ(m.cornersY, 101);
    for (int i = 0; i < CORNERS * CORNERS; ++i) ASSERT_EQ(m.elems[i].height, 0) << "element " << i;
}

TEST(MapTest, CornersAreStoredRowByRowWithStride101) {
    Map m;
    EXPECT_EQ(&m.getMapElemRef(0, 0), &m.elems[0]);
    EXPECT_EQ(&m.getMapElemRef(100, 100), &m.elems[CORNERS * CORNERS - 1]);
    EXPECT_EQ(&m.getMapElemRef(0, 1), &m.getMapElemRef(100, 0) + 1);
    EXPECT_EQ(&m.getMapElemRef(100, 0), &m.elems[100]);
    EXPECT_EQ(&m.getMapElemRef(0, 100), &m.elems[100 * CORNERS]);
    for (int y = 0; y < CORNERS; y += 7) {
        for (int x = 0; x < CORNERS; x += 3) {
            ASSERT_EQ(&m.getMapElemRef(x, y), &m.elems[x + y * CORNERS]) << x << ", " << y;
        }
    }
    // A write through the accessor lands in the element that readers index directly.
    m.getMapElemRef(37, 58).height = 4;
    EXPECT_EQ(m.elems[37 + 58 * CORNERS].height, 4);
    const Map& cm = m;
    EXPECT_EQ(&cm.getMapElemRef(37, 58), &m.elems[37 + 58 * CORNERS]);
}

using MapDeathTest = PreconditionDeathTest;

// On a map of 3 x 2 tiles, 4 x 3 corners, every corner off the grid is refused, also those whose
// index lands on another corner, where no memory check could see it: (4, 0) on (0, 1), (-1, 1)
// on (3, 0). The corners at the grid's ends are read.
TEST_F(MapDeathTest, CornersOffTheGridAreRefused) {
    Map m(3, 2);
    const Map& cm = m;
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{3, 2}}) {
        EXPECT_EQ(&cm.getMapElemRef(x, y), &m.elems[x + 4 * y]) << x << ", " << y;
        EXPECT_EQ(m.heightAt(x, y), 0) << x << ", " << y;
    }
    const std::pair<int, int> off[] = {{-1, 0}, {0, -1}, {4, 0},  {-1, 1},      {0, 3},
                                       {3, 3},  {4, 2},  {-1, 3}, {INT_MIN, 0}, {0, INT_MAX}};
    for (const auto& [x, y] : off) {
        SCOPED_TRACE(::testing::Message() << "corner (" << x << ", " << y << ")");
        EXPECT_DEATH(m.getMapElemRef(x, y), "hasCorner\\(x, y\\)");
        EXPECT_DEATH(cm.getMapElemRef(x, y), "hasCorner\\(x, y\\)");
        EXPECT_DEATH(m.heightAt(x, y), "hasCorner\\(x, y\\)");
    }
}

// ---- Edit limits ----

struct EditCase {
    int before;
    int raised;
    int lowered;
};

class EditLimitTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditLimitTest, RaiseAndLowerStayWithinMinusThreeToTen) {
    const EditCase c = GetParam();
    MapElem up;
    up.height = c.before;
    raiseHeight(up);
    EXPECT_EQ(up.height, c.raised) << "raising " << c.before;
    MapElem down;
    down.height = c.before;
    lowerHeight(down);
    EXPECT_EQ(down.height, c.lowered) << "lowering " << c.before;
}

INSTANTIATE_TEST_SUITE_P(Heights, EditLimitTest,
                         ::testing::Values(EditCase{9, 10, 8}, EditCase{10, 10, 9},
                                           EditCase{-2, -1, -3}, EditCase{-3, -2, -3},
                                           EditCase{0, 1, -1}, EditCase{5, 6, 4}));

TEST(EditSaturationTest, RepeatedEditsStopAtTheLimits) {
    MapElem e;
    for (int i = 0; i < 20; ++i) raiseHeight(e);
    EXPECT_EQ(e.height, 10);
    for (int i = 0; i < 20; ++i) lowerHeight(e);
    EXPECT_EQ(e.height, -3);
}

// ---- Generation ----

// The first generation of a run seeds with tick 0, so it must be checked in a process of its own
// in which nothing has read the tick count yet: the death-test machinery re-runs this binary for
// just this test.
TEST(FirstMapDeathTest, FirstGenerationOfARunIsTheMapOfSeedZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int i = 0; i < CORNERS * CORNERS; ++i) {
                if (map.elems[i].height != 0) {
                    std::fprintf(stderr, "element %d is %d before the first generation\n", i,
                                 map.elems[i].height);
                    std::exit(1);
                }
            }
            generateMap();
            const std::string diff = diffInner(referenceHeights(0));
            if (!diff.empty()) {
                std::fputs(diff.c_str(), stderr);
                std::exit(1);
            }
            for (int i = 0; i < CORNERS; ++i) {
                if (map.getMapElemRef(100, i).height != 0 ||
                    map.getMapElemRef(i, 100).height != 0) {
                    std::fprintf(stderr, "column or row 100 not 0 at %d\n", i);
                    std::exit(1);
                }
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GenerateMapTest, EveryGenerationHasLevelBlocksAndMatchesItsSeed) {
    int checkedSeeds = 0;
    int lastSeed = -1;
    for (int round = 0; round < 4; ++round) {
        const int seed = generateWithKnownSeed();
        expectGeneratedShape();
        if (seed >= 0) {
            EXPECT_EQ(diffInner(referenceHeights(static_cast<unsigned>(seed))), "")
                << "seed " << seed;
            if (seed != lastSeed) ++checkedSeeds;
            lastSeed = seed;
        }
        // Move on by more than one tick so that the next map comes from another seed.
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    EXPECT_GE(checkedSeeds, 2);
    zeroGlobalMap();
}

TEST(GenerateMapTest, RegenerationWipesEditsAndLeavesColumnAndRow100Alone) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Edits that no generation can produce: negative corners and corners that break the
        // 2 x 2 blocks, all over columns and rows 0..99.
        for (int y = 0; y < BLOCK_TILES; ++y) {
            for (int x = 0; x < BLOCK_TILES; ++x) {
                MapElem& e = map.getMapElemRef(x, y);
                e.height = (x + y) % 2 ? -3 : 10;
            }
        }
        for (int i = 0; i < CORNERS; ++i) {
            map.getMapElemRef(100, i).height = 7;
            map.getMapElemRef(i, 100).height = -2;
        }

        const int seed = generateWithKnownSeed();

        for (int i = 0; i < BLOCK_TILES; ++i) {
            ASSERT_EQ(map.getMapElemRef(100, i).height, 7) << "corner (100, " << i << ")";
            ASSERT_EQ(map.getMapElemRef(i, 100).height, -2) << "corner (" << i << ", 100)";
        }
        for (int y = 0; y < BLOCK_TILES; ++y) {
            for (int x = 0; x < BLOCK_TILES; ++x) {
                const int h = map.getMapElemRef(x, y).height;
                ASSERT_GE(h, 0) << "corner (" << x << ", " << y << ")";
                ASSERT_LE(h, 10) << "corner (" << x << ", " << y << ")";
            }
        }
        if (seed < 0) continue;  // a tick boundary fell within the call; try again
        EXPECT_EQ(diffInner(referenceHeights(static_cast<unsigned>(seed))), "") << "seed " << seed;
        zeroGlobalMap();
        return;
    }
    zeroGlobalMap();
    FAIL() << "no generation ran within a single timer tick";
}

}  // namespace
