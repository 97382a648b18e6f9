// Whole frames drawn by the exact raster code against the same frames drawn through the
// library, tile by tile and byte for byte, at many sizes, positions, clip rectangles and targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "allegro_env.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "run/app.h"

namespace {

struct FrameSize {
    int w, h;
};

std::ostream& operator<<(std::ostream& os, const FrameSize& s) {
    return os << s.w << "x" << s.h;
}

const FrameSize SIZES[] = {{320, 200}, {640, 480}, {1280, 1024}, {1920, 1080}, {3840, 2160}};

// Every face lies inside its vertices' bounding box; each tile's comparison looks this far
// around it as well, for a stray write near the tile.
constexpr int TILE_MARGIN = 16;
// The vertices of a tile lie within this box around its anchor.
constexpr int TILE_LEFT = 24, TILE_RIGHT = 24, TILE_ABOVE = 60, TILE_BELOW = 50;

// How a frame's target sits in its parent bitmap.
enum class Target { WHOLE, CLIPPED, SUB };

const char* targetName(Target t) {
    return t == Target::WHOLE ? "whole bitmap" : t == Target::CLIPPED ? "clip rectangle" : "sub";
}

// One parent bitmap per drawing way, and the target inside it that the view draws on.
struct Canvas {
    BitmapPtr parent, sub;
    BITMAP* target;

    Canvas(int w, int h, Target t) : parent(makeBitmap(w, h)) {
        for (int y = 0; y < h; ++y) std::memset(parent->line[y], y & 0xff, w);
        target = parent.get();
        if (t == Target::SUB) {
            sub.reset(create_sub_bitmap(parent.get(), w / 7, h / 9, w - w / 7 - w / 5,
                                        h - h / 9 - h / 6));
            target = sub.get();
        } else if (t == Target::CLIPPED) {
            set_clip_rect(target, w / 8, h / 6, w - w / 5, h - h / 7);
        }
    }
};

// The first row and column where the two parents differ within the box, or false.
bool firstDifference(BITMAP* a, BITMAP* b, int x1, int y1, int x2, int y2, int& dx, int& dy) {
    x1 = std::max(x1, 0), y1 = std::max(y1, 0);
    x2 = std::min(x2, a->w - 1), y2 = std::min(y2, a->h - 1);
    for (int y = y1; y <= y2 && x1 <= x2; ++y) {
        if (std::memcmp(a->line[y] + x1, b->line[y] + x1, x2 - x1 + 1) == 0) continue;
        int x = x1;
        while (a->line[y][x] == b->line[y][x]) ++x;
        dx = x, dy = y;
        return true;
    }
    return false;
}

class RasterFrames : public ::testing::TestWithParam<FrameSize> {
  protected:
    static void SetUpTestSuite() {
        headlessAllegro();
        generateMap();  // the map the program starts with
    }

    // Draws the frame at (X, Y) both ways, comparing around every tile as it is drawn and the
    // whole parents at the end, then once more through render().
    void expectSameFrame(Map& terrain, Target t, int X, int Y, bool grid) {
        const FrameSize s = GetParam();
        Canvas lib(s.w, s.h, t), own(s.w, s.h, t);
        MapView libView(lib.target, &terrain), ownView(own.target, &terrain);
        libView.throughLibrary = true;
        libView.showGrid = ownView.showGrid = grid;
        std::ostringstream where;
        where << s.w << "x" << s.h << " " << targetName(t) << " at (" << X << ", " << Y << ")"
              << (grid ? " with outlines" : "");
        const int offX = lib.target->x_ofs, offY = lib.target->y_ofs;
        int reports = 0;
        ownView.traverse(X, Y, [&](int col, int row, int x, int y) {
            libView.drawTile(col, row, x, y);
            ownView.drawTile(col, row, x, y);
            int dx, dy;
            if (reports < 3 && firstDifference(lib.parent.get(), own.parent.get(),
                                               offX + x - TILE_LEFT - TILE_MARGIN,
                                               offY + y - TILE_ABOVE - TILE_MARGIN,
                                               offX + x + TILE_RIGHT + TILE_MARGIN,
                                               offY + y + TILE_BELOW + TILE_MARGIN, dx, dy)) {
                ++reports;
                ADD_FAILURE() << where.str() << ": tile (" << col << ", " << row
                              << ") anchored at (" << x << ", " << y
                              << ") differs at parent pixel (" << dx << ", " << dy
                              << "): " << int(own.parent->line[dy][dx]) << ", the library's "
                              << int(lib.parent->line[dy][dx]);
                blit(lib.parent.get(), own.parent.get(), 0, 0, 0, 0, s.w, s.h);
            }
        });
        int dx, dy;
        EXPECT_FALSE(firstDifference(lib.parent.get(), own.parent.get(), 0, 0, s.w, s.h, dx, dy))
            << where.str() << ": the whole frame differs at (" << dx << ", " << dy << ")";
        clear_bitmap(lib.target);
        clear_bitmap(own.target);
        libView.render(X, Y);
        ownView.render(X, Y);
        EXPECT_FALSE(firstDifference(lib.parent.get(), own.parent.get(), 0, 0, s.w, s.h, dx, dy))
            << where.str() << ": render's frame differs at (" << dx << ", " << dy << ")";
    }

    // The start position, the map's centre at the bitmap's centre, and that position moved by
    // half a map along either axis or both, so that every edge and corner of the map crosses the
    // bitmap.
    std::vector<std::pair<int, int>> positions() const {
        const FrameSize s = GetParam();
        const double diff = 2.5 * (s.w / 2.0 + 48), sum = 3.75 * (1570 - s.h / 2.0);
        const int cx = static_cast<int>((sum + diff) / 2), cy = static_cast<int>((sum - diff) / 2);
        std::vector<std::pair<int, int>> p = {{ORIGIN_X, ORIGIN_Y}};
        const int half = 50 * 60;
        for (int dx : {-half, 0, half})
            for (int dy : {-half, 0, half}) p.push_back({cx + dx, cy + dy});
        return p;
    }

    void everyFrame(Map& terrain) {
        for (const Target t : {Target::WHOLE, Target::CLIPPED, Target::SUB})
            for (const auto& [X, Y] : positions())
                for (const bool grid : {false, true}) expectSameFrame(terrain, t, X, Y, grid);
    }
};

TEST_P(RasterFrames, TheFirstMapMatchesTheLibrary) {
    everyFrame(map);
}

// The first map with corners edited anywhere within the editing limits.
TEST_P(RasterFrames, AnEditedMapMatchesTheLibrary) {
    Map edited;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> height(MIN_HEIGHT, MAX_HEIGHT);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int i = 0; i < edited.cornersX * edited.cornersY; ++i)
        edited.elems[i].height = pick(rng) == 0 ? height(rng) : map.elems[i].height;
    everyFrame(edited);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RasterFrames, ::testing::ValuesIn(SIZES),
                         [](const ::testing::TestParamInfo<FrameSize>& info) {
                             return std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

}  // namespace
