// Benchmark scenes: the first map, one frame buffer and screen stand-in per size, the positions
// drawn, and the reference drawings (the fills alone, and every tile through the library's clip).
#include "scene.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/app.h"

const Size SIZES[4] = {
    {640, 480, "640x480"},
    {1280, 1024, "1280x1024"},
    {1920, 1080, "1920x1080"},
    {3840, 2160, "3840x2160"},
};

namespace {

// A vertex of a tile: its anchor (x, y) moved by (dx, dy) and lifted by its corner's height.
struct Vertex {
    long long x, y;
};

bool touches(const long long* box, int w, int h) {
    return box[1] >= 0 && box[0] < w && box[3] >= 0 && box[2] < h;
}

// Appends one call unless `clip` is set and its bounding box misses the w x h bitmap.
void add(std::vector<DrawOp>& ops, DrawOp::Kind kind, int colour, const Vertex* const* v, int n,
         bool clip, int w, int h) {
    long long box[4] = {v[0]->x, v[0]->x, v[0]->y, v[0]->y};  // min x, max x, min y, max y
    for (int i = 1; i < n; ++i) {
        box[0] = std::min(box[0], v[i]->x);
        box[1] = std::max(box[1], v[i]->x);
        box[2] = std::min(box[2], v[i]->y);
        box[3] = std::max(box[3], v[i]->y);
    }
    if (clip && !touches(box, w, h)) return;
    DrawOp op{};
    op.kind = kind;
    op.n = n;
    op.colour = colour;
    for (int i = 0; i < n; ++i) {
        op.p[2 * i] = static_cast<int>(v[i]->x);
        op.p[2 * i + 1] = static_cast<int>(v[i]->y);
    }
    ops.push_back(op);
}

constexpr int LINE_LIGHTER = 20;

}  // namespace

std::vector<DrawOp> pictureOps(const Map& map, int w, int h, Position pos, bool grid, bool clip) {
    // The anchor of the position's own tile, then every other tile's anchor from it.
    const int tx = pos.X / 60, sx = pos.X % 60, ty = pos.Y / 60, sy = pos.Y % 60;
    const long long x0 = w + (2880 - 24 * (sx - sy)) / 60;
    const long long y0 = (-16 * (sy + sx) - 1920) / 60 + 2;
    std::vector<DrawOp> ops;
    for (int row = 0; row < map.tilesY; ++row) {
        for (int col = 0; col < map.tilesX; ++col) {
            const long long dc = static_cast<long long>(col) - tx;
            const long long dr = static_cast<long long>(row) - ty;
            const long long x = x0 + 24 * (dc - dr), y = y0 + 16 * (dc + dr);
            const int T = map.heightAt(col, row), L = map.heightAt(col, row + 1);
            const int R = map.heightAt(col + 1, row), B = map.heightAt(col + 1, row + 1);
            const Vertex top{x, y - 6 * T}, left{x - 24, y + 16 - 6 * L};
            const Vertex right{x + 24, y + 16 - 6 * R}, bottom{x, y + 32 - 6 * B};
            auto fill = [&](int colour, const Vertex* a, const Vertex* b, const Vertex* c,
                            const Vertex* d = nullptr) {
                const Vertex* v[4] = {a, b, c, d};
                add(ops, DrawOp::FILL, colour, v, d ? 4 : 3, clip, w, h);
            };
            auto edge = [&](int colour, const Vertex* a, const Vertex* b) {
                const Vertex* v[2] = {a, b};
                add(ops, DrawOp::LINE, colour + LINE_LIGHTER, v, 2, clip, w, h);
            };
            const int fold = (T + B) - (L + R);
            if (fold == 0) {
                const int c = shade(T, L, R, B);
                fill(c, &top, &left, &bottom, &right);
                if (grid) edge(c, &top, &left), edge(c, &right, &top);
            } else if (fold > 0) {
                const int c1 = shade(T, L, R, L + R - T), c2 = shade(L + R - B, L, R, B);
                fill(c1, &top, &left, &right);
                fill(c2, &left, &right, &bottom);
                if (grid) edge(c1, &top, &left), edge(c1, &top, &right), edge(c2, &left, &right);
            } else {
                const int c1 = shade(T, L, T + B - L, B), c2 = shade(T, T + B - R, R, B);
                fill(c1, &left, &top, &bottom);
                fill(c2, &top, &bottom, &right);
                if (grid) edge(c2, &top, &right), edge(c2, &top, &bottom), edge(c1, &top, &left);
            }
        }
    }
    return ops;
}

void drawOps(BITMAP* bmp, const std::vector<DrawOp>& ops) {
    for (const DrawOp& op : ops) {
        if (op.kind == DrawOp::FILL) {
            polygon(bmp, op.n, op.p, op.colour);
        } else {
            line(bmp, op.p[0], op.p[1], op.p[2], op.p[3], op.colour);
        }
    }
}

void Scene::activate(bool grid, bool library) const {
    ::view = view;
    ::bufscr = buf;
    view->showGrid = grid ? 1 : 0;
    view->throughLibrary = library;
}

Position centredPosition(int w, int h) {
    // The centre corner (50, 50) lies 24 (X - Y) / 60 px left of w + 48 and 16 (X + Y) / 60 px
    // above -30 + 1600; solved for X and Y in sixtieths of a tile.
    const double diff = 2.5 * (w / 2.0 + 48), sum = 3.75 * (1570 - h / 2.0);
    return {static_cast<int>((sum + diff) / 2), static_cast<int>((sum - diff) / 2)};
}

Scene makeScene(const Size& size) {
    Scene s;
    s.size = size;
    s.buf = create_bitmap(size.w, size.h);
    s.out = create_bitmap(size.w, size.h);
    if (s.buf == nullptr || s.out == nullptr) {
        std::fprintf(stderr, "zarn_bench: cannot create bitmaps of %s\n", size.name);
        std::exit(1);
    }
    clear_bitmap(s.buf);
    clear_bitmap(s.out);
    s.view = new MapView(s.buf, &::map);
    s.covered = centredPosition(size.w, size.h);
    clear_bitmap(s.buf);
    s.view->render(s.covered.X, s.covered.Y);
    s.coveredShare = paintedShare(s.buf);
    return s;
}

void releaseScene(Scene& s) {
    if (::view == s.view) ::view = nullptr;
    if (::bufscr == s.buf) ::bufscr = nullptr;
    delete s.view;
    destroy_bitmap(s.buf);
    destroy_bitmap(s.out);
    s.view = nullptr;
    s.buf = s.out = nullptr;
}

double paintedShare(BITMAP* bmp) {
    long long painted = 0;
    for (int y = 0; y < bmp->h; ++y) {
        const unsigned char* row = bmp->line[y];
        for (int x = 0; x < bmp->w; ++x) painted += row[x] != 0;
    }
    return static_cast<double>(painted) / (static_cast<double>(bmp->w) * bmp->h);
}

std::vector<PixelRun> paintedRuns(BITMAP* bmp) {
    std::vector<PixelRun> runs;
    for (int y = 0; y < bmp->h; ++y) {
        const unsigned char* row = bmp->line[y];
        for (int x = 0; x < bmp->w;) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < bmp->w && row[x] != 0) ++x;
            runs.push_back({y, from, x - from});
        }
    }
    return runs;
}

bool samePixels(BITMAP* a, BITMAP* b) {
    if (a->w != b->w || a->h != b->h) return false;
    for (int y = 0; y < a->h; ++y) {
        if (std::memcmp(a->line[y], b->line[y], a->w) != 0) return false;
    }
    return true;
}

namespace {

// splitmix64: the same sequence on every platform.
uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int uniform(uint64_t& state, long long lo, long long hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo + 1);
    return static_cast<int>(lo + static_cast<long long>(nextRandom(state) % span));
}

}  // namespace

std::vector<Position> sweepPositions(int count) {
    const int L = POSITION_LIMIT;
    // The saturated range's corners and edge middles, and the map's own corners.
    std::vector<Position> p = {
        {-L, -L},  {-L, L},      {L, -L},    {L, L},     {-L, 0},   {L, 0},       {0, -L},
        {0, L},    {-L, 3000},   {L, 3000},  {3000, -L}, {3000, L}, {0, 0},       {5999, 0},
        {0, 5999}, {5999, 5999}, {-6000, 0}, {0, -6000}, {1200, 0}, {3000, 3000},
    };
    uint64_t state = 20261222;
    const int MAP = 6000;  // the map's extent in sixtieths of a tile
    while (static_cast<int>(p.size()) < count) {
        const int kind = static_cast<int>(p.size() % 4);
        if (kind == 0) {
            // Anywhere in the saturated range: nearly always far off the map.
            p.push_back({uniform(state, -L, L), uniform(state, -L, L)});
        } else if (kind == 1) {
            // Up to five map sizes off it in every direction.
            p.push_back({uniform(state, -5 * MAP, 6 * MAP), uniform(state, -5 * MAP, 6 * MAP)});
        } else {
            // In and around the map, where most of the drawing happens.
            p.push_back(
                {uniform(state, -MAP / 2, 3 * MAP / 2), uniform(state, -MAP / 2, 3 * MAP / 2)});
        }
    }
    p.resize(count);
    return p;
}

int64_t threadCpuNanos() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string positionName(Position p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d)", p.X, p.Y);
    return text;
}
