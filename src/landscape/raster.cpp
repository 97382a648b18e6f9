// Tile pixels written straight into bmp->line[y]: the exact face filler and outline drawer.
//
// This is the one place that writes tile pixels without the library. It draws what the library's
// polygon() and line() draw, pixel for pixel, at a fraction of their cost, and hands everything
// it was not written for back to them.
//
// Faces: the rules of the library's _soft_polygon (src/polygon.c) and its 8-bit span routine.
//  - An outline of n points has n edges, (p[n-1], p[0]), (p[0], p[1]), ..., each turned so that
//    its first end is the upper one. Every edge is kept, horizontal and zero-length ones too.
//  - Edges run in fixed point with 18 fraction bits (POLYGON_FIX_SHIFT). An edge starts at
//    (x_top << 18) + 2^17, half a pixel on, so that >> 18 rounds to the nearest pixel. Its slope is
//    ((x_bottom - x_top) << 18) / (y_bottom - y_top), truncated toward zero; a horizontal edge
//    takes twice its run, ((x2 - x1) << 18) << 1. Its width w is max(|dx| - 1, 0), and an edge
//    that goes left starts dx / 2 further on.
//  - On row c, from its top row to its bottom row (both drawn: there is no top-left rule), an
//    edge covers [x >> 18, (x + e) >> 18], e = w, or w >> 1 on its own top and bottom row. After
//    each row x grows by dx, less dx / 2 after the top row when dx > 0 and before the bottom row
//    when dx < 0; edgeX below is that walk in closed form.
//  - The library fills between edges by parity. On a convex outline every edge's span on its end
//    rows holds its end point's pixel, so each row is one run, from the smallest span start of its
//    edges to the largest span end; that run is what is drawn here.
//  - Spans are clamped to [cl, cr - 1] and rows outside [ct, cb - 1] are dropped, exactly as the
//    span routine does; the library walks the rows above the clip rectangle all the same, this
//    filler starts at the first visible row. Nothing is clipped before the fixed point, so the
//    clipped pixels stay the library's.
//  - x << 18 wraps for |x| >= 8192, a slope for |dx| >= 8192 and a horizontal edge for
//    |dx| >= 4096; then the library's pixels are garbage of its own, and the outline goes to it.
//
// Lines: the rules of the library's _normal_line and do_line (src/gfx.c).
//  - x1 == x2 is the library's vline, y1 == y2 its hline: every pixel between the ends.
//  - Otherwise the longer axis steps one pixel at a time from (x1, y1) to (x2, y2) (x when
//    |dx| >= |dy|), and the other axis steps when the error term 2b(k + 1) - a - 2a s reaches 0,
//    a and b being the longer and shorter extent and s the steps taken so far. Summed up, step k
//    lies s(k) = (2bk + a) / (2a) pixels along the shorter axis: the walk can start anywhere.
//  - Each pixel goes through putpixel, which drops those outside the clip rectangle (the bounding
//    box test before it only saves time); so the walk here starts and ends where the longer axis
//    enters and leaves the clip rectangle.
//
// Faces are stored by shape: the rules above move exactly with a whole-pixel translation while
// the fixed point holds, so a face's rows depend only on its points' offsets from the first.
// Each shape's runs are worked out once, the first time it is met, and drawn at every face's own
// place, clipped there; zarn's tiles have at most 2,133 shapes. Sloped segments are stored the
// same way, as their walk's pixels relative to their first end, which depend only on (dx, dy):
// drawn as byte offsets from that end when the segment lies inside the clip rectangle, each
// pixel tested against it otherwise. Storage is fixed; shapes met when it is full are drawn
// as before.
//
// Everything else goes to the library unchanged: point counts other than 3 and 4, outlines that
// are not convex, coordinates outside the limits above (for lines, beyond +-2^28), clipping
// off, a drawing mode other than solid, and bitmaps that are not 8-bit memory bitmaps.
#include "landscape/raster.h"

#include <allegro/internal/aintern.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int FIX_SHIFT = POLYGON_FIX_SHIFT;    // the library's 18 fraction bits
constexpr int FIX_ONE = 1 << FIX_SHIFT;         // a multiply, since << of a negative is UB
constexpr int FIX_HALF = 1 << (FIX_SHIFT - 1);  // the half-pixel start of every edge
// -8191 ... 8190: a pixel inside the range where x << 18 holds, so that x + dx / 2 and x + e,
// which reach up to a pixel beyond an edge's ends, stay inside an int as well.
constexpr int FIX_COORD_MIN = -(1 << (31 - FIX_SHIFT)) + 1;
constexpr int FIX_COORD_MAX = (1 << (31 - FIX_SHIFT)) - 2;
constexpr int SLOPE_RUN_LIMIT = 1 << (31 - FIX_SHIFT);  // |dx| of a sloped edge: < 8192
constexpr int FLAT_RUN_LIMIT = 1 << (30 - FIX_SHIFT);   // |dx| of a horizontal edge: < 4096
constexpr int MAX_FACE_POINTS = 4;
// Rows further apart than this go without stored byte offsets, which must fit an int32_t.
constexpr ptrdiff_t MAX_OFFSET_PITCH = (int64_t{1} << 31) / 256;
// Lines beyond this keep the error terms 2a and 2b inside an int.
constexpr int LINE_COORD_LIMIT = 1 << 28;
static_assert(4 * int64_t{LINE_COORD_LIMIT} <= INT_MAX,
              "a line's extents reach 2 * LINE_COORD_LIMIT: its error terms, twice that, would "
              "overflow an int");

// Whether the library's 8-bit span and pixel routines behave as this file assumes.
bool plainTarget(BITMAP* bmp) {
    return bmp->clip && _drawing_mode == DRAW_MODE_SOLID && is_memory_bitmap(bmp) &&
           bitmap_color_depth(bmp) == 8;
}

// One edge as the library sets it up, x already at its top row.
struct Edge {
    int top, bottom;
    int x, dx, w;
};

Edge makeEdge(const int* a, const int* b) {
    if (b[1] < a[1]) std::swap(a, b);
    Edge e;
    e.top = a[1];
    e.bottom = b[1];
    e.x = a[0] * FIX_ONE + FIX_HALF;
    const int run = (b[0] - a[0]) * FIX_ONE;
    e.dx = b[1] != a[1] ? run / (b[1] - a[1]) : run * 2;
    e.w = std::max(std::abs(e.dx) - 1, 0);
    if (e.dx < 0) e.x += e.dx / 2;
    return e;
}

// The edge's x on row c, top <= c <= bottom, as the library's row-by-row walk leaves it.
int edgeX(const Edge& e, int c) {
    const int64_t k = c - e.top;
    int64_t x = e.x + k * e.dx;
    if (k > 0 && (e.dx > 0 || c == e.bottom)) x -= e.dx / 2;
    return static_cast<int>(x);
}

// Whether the library's fixed point holds every vertex and every edge of the outline.
bool fitsFixedPoint(int n, const int* p) {
    for (int i = 0, prev = n - 1; i < n; prev = i++) {
        const int* a = p + 2 * prev;
        const int* b = p + 2 * i;
        if (b[0] < FIX_COORD_MIN || b[0] > FIX_COORD_MAX) return false;
        if (b[1] < FIX_COORD_MIN || b[1] > FIX_COORD_MAX) return false;  // keeps y - y in range
        const int run = std::abs(b[0] - a[0]);
        if (run >= (a[1] == b[1] ? FLAT_RUN_LIMIT : SLOPE_RUN_LIMIT)) return false;
    }
    return true;
}

// Whether every point within `reach` of (x, y) on either axis lies inside the fixed point.
bool fitsAround(int x, int y, int reach) {
    const int lo = FIX_COORD_MIN + reach, hi = FIX_COORD_MAX - reach;
    return x >= lo && x <= hi && y >= lo && y <= hi;
}

// Whether the outline is convex: it turns one way only and never doubles back, or it lies on
// one line (a point, a flat or a collinear outline), where every row is also one run. Within
// the fixed point's range every product here fits an int.
bool convex(int n, const int* p) {
    int turn = 0;
    bool doublesBack = false;
    for (int i = 0, prev = n - 1; i < n; prev = i++) {
        const int* a = p + 2 * prev;
        const int* b = p + 2 * i;
        const int* c = p + 2 * (i + 1 < n ? i + 1 : 0);
        const int ux = b[0] - a[0], uy = b[1] - a[1];
        const int vx = c[0] - b[0], vy = c[1] - b[1];
        const int cross = ux * vy - uy * vx;
        if (cross == 0) {
            if (ux * vx + uy * vy < 0) doublesBack = true;
            continue;
        }
        if ((turn < 0 && cross > 0) || (turn > 0 && cross < 0)) return false;
        turn = cross;
    }
    return turn == 0 || !doublesBack;
}

// Sixteen pixels of one colour, a value the compiler keeps in a register: a pattern in memory
// is loaded again after every store, since a store of bytes may alias anything.
typedef unsigned char Pixels16 __attribute__((vector_size(16)));

// Writes n >= 1 bytes of the colour: two overlapping stores of the largest width that fits,
// so that a run costs one branch on its size class, which neighbouring rows mostly share,
// rather than a loop whose length changes from row to row. The compiler's own memcpy and memset:
// the fortified libc's wrap each in a size check, which cannot check a row of unknown size and
// only makes the compiler judge this too big to inline, at a quarter of the frame's cost.
inline void writeRun(unsigned char* d, int n, Pixels16 v) {
    if (n >= 16) {
        if (n >= 32) {
            if (n > 64) {
                __builtin_memset(d, v[0], n);
                return;
            }
            __builtin_memcpy(d, &v, 16);
            __builtin_memcpy(d + 16, &v, 16);
            __builtin_memcpy(d + n - 32, &v, 16);
            __builtin_memcpy(d + n - 16, &v, 16);
        } else {
            __builtin_memcpy(d, &v, 16);
            __builtin_memcpy(d + n - 16, &v, 16);
        }
    } else if (n >= 4) {
        if (n >= 8) {
            __builtin_memcpy(d, &v, 8);
            __builtin_memcpy(d + n - 8, &v, 8);
        } else {
            __builtin_memcpy(d, &v, 4);
            __builtin_memcpy(d + n - 4, &v, 4);
        }
    } else {
        d[0] = d[n - 1] = d[n / 2] = v[0];
    }
}

// Where one face is drawn: the bitmap, its clip columns and the colour.
struct Target {
    BITMAP* bmp;
    int left, right;
    Pixels16 colour;

    void run(int c, int lo, int hi) const {
        lo = std::max(lo, left);
        hi = std::min(hi, right);
        if (lo <= hi) writeRun(bmp->line[c] + lo, hi - lo + 1, colour);
    }
};

// A row on which some edge starts or ends: every edge's span, as the rules have it.
template <class Emit>
void endRow(const Edge* edges, int n, int c, Emit&& emit) {
    int lo = INT_MAX, hi = INT_MIN;
    for (int i = 0; i < n; ++i) {
        const Edge& e = edges[i];
        if (c < e.top || c > e.bottom) continue;
        const int x = edgeX(e, c);
        const int reach = (c == e.top || c == e.bottom) ? e.w >> 1 : e.w;
        lo = std::min(lo, x >> FIX_SHIFT);
        hi = std::max(hi, (x + reach) >> FIX_SHIFT);
    }
    emit(c, lo, hi);
}

// Rows from ... to, on which no edge starts or ends: the same edges cross every one of them at
// their full width, one dx further on each row. A convex outline has two such edges.
template <class Emit>
void band(const Edge* edges, int n, int from, int to, Emit&& emit) {
    // 64 bits: after a band's last row the walk takes one more step, which on a steep edge
    // going left ends half a row beyond the edge and may leave an int.
    const Edge* crossing[MAX_FACE_POINTS];
    int64_t x[MAX_FACE_POINTS];
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (edges[i].top >= from || edges[i].bottom <= to) continue;
        crossing[k] = &edges[i];
        x[k++] = edgeX(edges[i], from);
    }
    if (k == 2) {
        const Edge &a = *crossing[0], &b = *crossing[1];
        int64_t xa = x[0], xb = x[1];
        for (int c = from; c <= to; ++c, xa += a.dx, xb += b.dx) {
            emit(c, static_cast<int>(std::min(xa, xb) >> FIX_SHIFT),
                 static_cast<int>(std::max(xa + a.w, xb + b.w) >> FIX_SHIFT));
        }
        return;
    }
    for (int c = from; c <= to; ++c) {
        int lo = INT_MAX, hi = INT_MIN;
        for (int i = 0; i < k; ++i) {
            lo = std::min(lo, static_cast<int>(x[i] >> FIX_SHIFT));
            hi = std::max(hi, static_cast<int>((x[i] + crossing[i]->w) >> FIX_SHIFT));
            x[i] += crossing[i]->dx;
        }
        emit(c, lo, hi);
    }
}

// The edges of an outline, and the rows where they start or end, in order.
struct Outline {
    int n;
    Edge edges[MAX_FACE_POINTS];
    int ends[2 * MAX_FACE_POINTS];

    Outline(int n, const int* p) : n(n) {
        for (int i = 0, prev = n - 1; i < n; prev = i++) {
            edges[i] = makeEdge(p + 2 * prev, p + 2 * i);
            ends[2 * i] = edges[i].top;
            ends[2 * i + 1] = edges[i].bottom;
        }
        // Insertion sort: eight values at most, mostly in order already.
        for (int i = 1; i < 2 * n; ++i)
            for (int j = i; j > 0 && ends[j - 1] > ends[j]; --j) std::swap(ends[j - 1], ends[j]);
    }
    int top() const { return ends[0]; }
    int bottom() const { return ends[2 * n - 1]; }

    // Emits (row, first column, last column) for rows first ... last of a convex outline: its
    // end rows one at a time, the bands between them in a tight loop.
    template <class Emit>
    void rows(int first, int last, Emit&& emit) const {
        int c = first;
        for (int i = 0; i < 2 * n && c <= last; ++i) {
            const int end = ends[i];
            if (end < c) continue;
            if (c < end) band(edges, n, c, std::min(end - 1, last), emit);
            if (end > last) break;
            endRow(edges, n, end, emit);
            c = end + 1;
        }
    }
};

// Steps a sloped line of a steps along its longer axis and b along its shorter has taken along
// the shorter axis before step k: the library's error term summed up.
int shortSteps(int a, int b, int k) {
    if (k == 0) return 0;
    if (k == a) return b;
    return static_cast<int>((2 * static_cast<int64_t>(b) * k + a) / (2 * int64_t{a}));
}

// Emits (x, y) for every pixel of the sloped line from (0, 0) to (dx, dy), in the order of
// the library's walk.
template <class Emit>
void segmentPixels(int dx, int dy, Emit&& emit) {
    const int ax = std::abs(dx), ay = std::abs(dy);
    const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    const bool xMajor = ax >= ay;
    const int a = xMajor ? ax : ay, b = xMajor ? ay : ax;
    for (int k = 0; k <= a; ++k) {
        const int s = shortSteps(a, b, k);
        emit(xMajor ? sx * k : sx * s, xMajor ? sy * s : sy * k);
    }
}

// Row runs of face and segment shapes already met, relative to their first point. A shape is
// its point count (2 for a segment) and the offsets of its other points from the first, each
// within a signed byte; the rules depend on nothing else, since the library's pixels move
// exactly with a whole-pixel translation while its fixed point holds, and a line's pixels are
// its error-term walk from its first end. Storage is fixed: when it is full, further shapes
// are checked and filled row by row as before. Not thread-safe, like the library's own
// polygon().
class ShapeCache {
  public:
    struct Run {
        int16_t lo, hi;
    };
    struct Pixel {
        int8_t x, y;
    };
    struct Shape {
        uint64_t key = 0;  // 0: a free slot
        uint32_t first = 0;
        int16_t top = 0;
        uint16_t count = 0;           // rows, top first; none for a shape that is not convex
                                      // (a segment: its pixels, in the order of its walk)
        int16_t left = 0, right = 0;  // the columns its runs reach
        int16_t bottom = 0;           // its last row
        bool convex = false;
    };

    // The shape of the outline, worked out on first sight; nullptr when it has no key or there
    // is no room.
    const Shape* find(int n, const int* p) {
        uint64_t key;
        if (!keyOf(n, p, key)) return nullptr;
        uint32_t slot = hash(key);
        for (;; slot = (slot + 1) & (SLOTS - 1)) {
            if (shapes[slot].key == key) return &shapes[slot];
            if (shapes[slot].key == 0) break;
        }
        return add(slot, key, n, p);
    }
    const Run* runs(const Shape& s) const { return pool + s.first; }
    const Pixel* pixels(const Shape& s) const { return pixelPool + s.first; }

    // A stored segment's pixels as byte offsets from its first end in rows `pitch` bytes apart,
    // worked out again whenever the pitch is not the one they were last worked out for.
    const int32_t* offsets(const Shape& s, int32_t pitch) {
        int32_t* off = offsetPool + s.first;
        int32_t& worked = pitchOf[&s - shapes];
        if (worked != pitch) {
            const Pixel* px = pixels(s);
            for (int i = 0; i < s.count; ++i) off[i] = px[i].y * pitch + px[i].x;
            worked = pitch;
        }
        return off;
    }

    static constexpr int OFFSET_LIMIT = 127;  // how far a stored shape's points lie from its first
    static_assert(OFFSET_LIMIT <= INT8_MAX,
                  "a key keeps each offset in a byte, and a stored segment's pixels are int8_t "
                  "offsets: both would wrap");
    static_assert(16 * (MAX_FACE_POINTS - 1) <= 56,
                  "a key's offsets, a byte for each axis of every point but the first, would run "
                  "into its point count, kept from bit 56");

  private:
    static constexpr int SLOT_BITS = 13;
    static constexpr int SLOTS = 1 << SLOT_BITS;  // twice the shapes kept, for short probes
    static constexpr int MAX_SHAPES = SLOTS / 2;  // zarn's tiles: 2,133 faces, 107 segments
    static constexpr int POOL_RUNS = 1 << 19;     // room for 4,096 shapes of 128 rows
    static constexpr int POOL_PIXELS = 1 << 16;   // room for 512 segments of 128 pixels

    static bool keyOf(int n, const int* p, uint64_t& key) {
        key = static_cast<uint64_t>(n) << 56;
        for (int i = 1; i < n; ++i) {
            for (int k = 0; k < 2; ++k) {
                const int d = p[2 * i + k] - p[k];
                if (d < -OFFSET_LIMIT || d > OFFSET_LIMIT) return false;
                key |= static_cast<uint64_t>(d & 0xff) << (16 * (i - 1) + 8 * k);
            }
        }
        return true;
    }
    static uint32_t hash(uint64_t key) {
        return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - SLOT_BITS)) &
               (SLOTS - 1);
    }

    const Shape* add(uint32_t slot, uint64_t key, int n, const int* p) {
        int rel[2 * MAX_FACE_POINTS] = {};
        for (int i = 0; i < 2 * n; ++i) rel[i] = p[i] - p[i % 2];
        if (n == 2) return addSegment(slot, key, rel[2], rel[3]);
        const bool isConvex = convex(n, rel);
        const Outline o(n, rel);
        const int count = isConvex ? o.bottom() - o.top() + 1 : 0;
        return store(slot, key, isConvex, o.top(), count,
                     [&](auto&& emit) { o.rows(o.top(), o.bottom(), emit); });
    }

    const Shape* addSegment(uint32_t slot, uint64_t key, int dx, int dy) {
        const int count = std::max(std::abs(dx), std::abs(dy)) + 1;
        if (shapeCount == MAX_SHAPES || pixelsUsed + count > POOL_PIXELS) return nullptr;
        Shape& s = shapes[slot];
        s.key = key;
        s.first = pixelsUsed;
        s.count = static_cast<uint16_t>(count);
        s.convex = true;
        s.left = static_cast<int16_t>(std::min(0, dx));
        s.right = static_cast<int16_t>(std::max(0, dx));
        s.top = static_cast<int16_t>(std::min(0, dy));
        s.bottom = static_cast<int16_t>(std::max(0, dy));
        segmentPixels(dx, dy, [this](int x, int y) {
            pixelPool[pixelsUsed++] = {static_cast<int8_t>(x), static_cast<int8_t>(y)};
        });
        ++shapeCount;
        return &s;
    }

    // Keeps the shape in the slot and the `count` rows from `top` that rows(emit) emits, if there
    // is room.
    template <class Rows>
    const Shape* store(uint32_t slot, uint64_t key, bool isConvex, int top, int count,
                       Rows&& rows) {
        if (shapeCount == MAX_SHAPES || used + count > POOL_RUNS) return nullptr;
        Shape& s = shapes[slot];
        s.key = key;
        s.first = used;
        s.top = static_cast<int16_t>(top);
        s.count = static_cast<uint16_t>(count);
        s.convex = isConvex;
        s.bottom = static_cast<int16_t>(top + count - 1);
        int left = INT_MAX, right = INT_MIN;
        if (count > 0) {
            rows([&](int c, int lo, int hi) {
                pool[used + c - top] = {static_cast<int16_t>(lo), static_cast<int16_t>(hi)};
                left = std::min(left, lo);
                right = std::max(right, hi);
            });
            s.left = static_cast<int16_t>(left);
            s.right = static_cast<int16_t>(right);
        }
        used += count;
        ++shapeCount;
        return &s;
    }

    Shape shapes[SLOTS];
    Run pool[POOL_RUNS];
    Pixel pixelPool[POOL_PIXELS];
    int32_t offsetPool[POOL_PIXELS];
    int32_t pitchOf[SLOTS] = {};  // each segment's offsets' pitch; 0: none worked out yet
    int used = 0;
    int pixelsUsed = 0;
    int shapeCount = 0;
};

static_assert(MAX_OFFSET_PITCH * ShapeCache::OFFSET_LIMIT + ShapeCache::OFFSET_LIMIT <= INT32_MAX,
              "a stored segment's pixels, up to OFFSET_LIMIT rows and columns from its first end, "
              "would lie beyond an int32_t byte offset at the largest pitch they are used at");

ShapeCache shapeCache;

// Whether the outline is one that this file fills: 3 or 4 points, convex, inside the fixed
// point, on a target whose span routine behaves as described above. `shape` is its stored shape
// when it has one.
bool exactFace(BITMAP* bmp, int n, const int* p, const ShapeCache::Shape*& shape) {
    shape = nullptr;
    if ((n != 3 && n != 4) || !plainTarget(bmp)) return false;
    shape = shapeCache.find(n, p);
    // A stored shape keeps its points within OFFSET_LIMIT of the first, so its edges' runs fit
    // and its first point alone decides whether every point does.
    if (shape && fitsAround(p[0], p[1], ShapeCache::OFFSET_LIMIT)) return shape->convex;
    return fitsFixedPoint(n, p) && (shape ? shape->convex : convex(n, p));
}

// Fills a stored shape with its first point at (x0, y0); the clamp to the clip columns is left
// out when the whole shape lies between them, as tiles mostly do.
void fillShape(const Target& t, const ShapeCache::Shape& s, int x0, int y0) {
    const ShapeCache::Run* runs = shapeCache.runs(s);
    const int top = y0 + s.top;
    const int first = std::max(top, t.bmp->ct), last = std::min(top + s.count - 1, t.bmp->cb - 1);
    if (x0 + s.left >= t.left && x0 + s.right <= t.right) {
        unsigned char* const* rows = t.bmp->line;  // a local: a store may alias the bitmap
        const Pixels16 colour = t.colour;
        for (int c = first; c <= last; ++c) {
            const ShapeCache::Run r = runs[c - top];
            writeRun(rows[c] + x0 + r.lo, r.hi - r.lo + 1, colour);
        }
        return;
    }
    for (int c = first; c <= last; ++c) {
        const ShapeCache::Run r = runs[c - top];
        t.run(c, x0 + r.lo, x0 + r.hi);
    }
}

// Draws a stored segment with its first end at (x0, y0): each pixel at its stored offset, the
// test against the clip rectangle left out when the whole segment lies inside it.
void plotShape(BITMAP* bmp, const ShapeCache::Shape& s, int x0, int y0, int colour) {
    // Locals, since every byte stored might otherwise alias the shape and the bitmap.
    const int count = s.count;
    const int cl = bmp->cl, cr = bmp->cr, ct = bmp->ct, cb = bmp->cb;
    unsigned char* const* rows = bmp->line;
    const unsigned char c = static_cast<unsigned char>(colour);
    if (x0 + s.left >= cl && x0 + s.right < cr && y0 + s.top >= ct && y0 + s.bottom < cb) {
        // The rows of a memory bitmap, and of its sub-bitmaps, lie a fixed pitch apart; so the
        // pixels are stored offsets from the first end, one load and one store each.
        const int top = y0 + s.top, bottom = y0 + s.bottom;
        const ptrdiff_t pitch = rows[top + 1] - rows[top];
        if (pitch > 0 && pitch <= MAX_OFFSET_PITCH &&
            rows[bottom] - rows[top] == (bottom - top) * pitch) {
            const int32_t* off = shapeCache.offsets(s, static_cast<int32_t>(pitch));
            unsigned char* const base = rows[y0] + x0;
            for (int i = 0; i < count; ++i) base[off[i]] = c;
            return;
        }
    }
    const ShapeCache::Pixel* px = shapeCache.pixels(s);
    for (int i = 0; i < count; ++i) {
        const int x = x0 + px[i].x, y = y0 + px[i].y;
        if (x >= cl && x < cr && y >= ct && y < cb) rows[y][x] = c;
    }
}

// Fills a convex outline: from its stored shape, or row by row.
void fillConvex(BITMAP* bmp, int n, const int* p, int colour, const ShapeCache::Shape* shape) {
    const Target t{bmp, bmp->cl, bmp->cr - 1, Pixels16{} + static_cast<unsigned char>(colour)};
    if (shape) return fillShape(t, *shape, p[0], p[1]);
    const Outline o(n, p);
    o.rows(std::max(o.top(), bmp->ct), std::min(o.bottom(), bmp->cb - 1),
           [&t](int c, int lo, int hi) { t.run(c, lo, hi); });
}

// The pixels of one straight run between a and b (either order) on row or column `at`, clamped.
void fillRun(BITMAP* bmp, bool vertical, int at, int a, int b, int colour) {
    if (a > b) std::swap(a, b);
    if (vertical) {
        if (at < bmp->cl || at >= bmp->cr) return;
        a = std::max(a, bmp->ct);
        b = std::min(b, bmp->cb - 1);
        for (int y = a; y <= b; ++y) bmp->line[y][at] = colour;
    } else {
        if (at < bmp->ct || at >= bmp->cb) return;
        a = std::max(a, bmp->cl);
        b = std::min(b, bmp->cr - 1);
        if (a <= b) std::memset(bmp->line[at] + a, colour, b - a + 1);
    }
}

// A sloped line in the frame of its longer axis: from (p, q), `a` steps of sp along the longer
// axis and `b` steps of sq along the shorter, the longer axis clipped to [pMin, pMax] and the
// shorter to [qMin, qMax].
struct Walk {
    int p, q, sp, sq, a, b;
    int pMin, pMax, qMin, qMax;
};

// Writes the walk's pixels from step `from` to step `to`, starting at (p, q) with error term
// err. The step along the shorter axis is a select, not a branch: on tile edges it comes at no
// pattern a predictor could follow. With `clipShort` the shorter coordinate is checked.
template <bool xMajor, bool clipShort>
void plotSteps(BITMAP* bmp, const Walk& w, int from, int to, int p, int q, int err, int colour) {
    const int flat = 2 * w.b, rise = 2 * w.b - 2 * w.a;
    for (int k = from; k <= to; ++k, p += w.sp) {
        if (!clipShort || (q >= w.qMin && q <= w.qMax)) {
            if (xMajor)
                bmp->line[q][p] = colour;
            else
                bmp->line[p][q] = colour;
        }
        const bool up = err >= 0;
        q += up ? w.sq : 0;
        err += up ? rise : flat;
    }
}

// Writes the walk's pixels inside the clip rectangle; xMajor says which axis is the longer.
template <bool xMajor>
void walkLine(BITMAP* bmp, const Walk& w, int colour) {
    // The steps whose longer coordinate lies inside the clip rectangle.
    const int64_t toMin = static_cast<int64_t>(w.pMin) - w.p;
    const int64_t toMax = static_cast<int64_t>(w.pMax) - w.p;
    const int kLo = static_cast<int>(std::max<int64_t>(0, w.sp > 0 ? toMin : -toMax));
    const int kHi = static_cast<int>(std::min<int64_t>(w.a, w.sp > 0 ? toMax : -toMin));
    if (kLo > kHi) return;
    // Steps taken along the shorter axis before step k.
    const int s = shortSteps(w.a, w.b, kLo);
    const int err = static_cast<int>(2 * static_cast<int64_t>(w.b) * (kLo + 1) - w.a -
                                     2 * static_cast<int64_t>(w.a) * s);
    const int p = w.p + w.sp * kLo, q = w.q + w.sq * s;
    const int qEnd = w.q + w.sq * shortSteps(w.a, w.b, kHi);
    if (std::min(q, qEnd) >= w.qMin && std::max(q, qEnd) <= w.qMax) {
        plotSteps<xMajor, false>(bmp, w, kLo, kHi, p, q, err, colour);
    } else {
        plotSteps<xMajor, true>(bmp, w, kLo, kHi, p, q, err, colour);
    }
}

bool lineFits(int x1, int y1, int x2, int y2) {
    const int c[4] = {x1, y1, x2, y2};
    for (int v : c)
        if (v <= -LINE_COORD_LIMIT || v >= LINE_COORD_LIMIT) return false;
    return true;
}

}  // namespace

bool fillsItself(BITMAP* bmp, int n, const int* points) {
    const ShapeCache::Shape* shape;
    return exactFace(bmp, n, points, shape);
}

void fillFace(BITMAP* bmp, int n, const int* points, int colour) {
    const ShapeCache::Shape* shape;
    if (!exactFace(bmp, n, points, shape)) {
        polygon(bmp, n, points, colour);
        return;
    }
    fillConvex(bmp, n, points, colour, shape);
}

bool drawsItself(BITMAP* bmp, int x1, int y1, int x2, int y2) {
    return plainTarget(bmp) && lineFits(x1, y1, x2, y2);
}

void drawSegment(BITMAP* bmp, int x1, int y1, int x2, int y2, int colour) {
    if (!drawsItself(bmp, x1, y1, x2, y2)) {
        line(bmp, x1, y1, x2, y2, colour);
        return;
    }
    if (x1 == x2) return fillRun(bmp, true, x1, y1, y2, colour);
    if (y1 == y2) return fillRun(bmp, false, y1, x1, x2, colour);
    const int ends[4] = {x1, y1, x2, y2};
    if (const ShapeCache::Shape* shape = shapeCache.find(2, ends))
        return plotShape(bmp, *shape, x1, y1, colour);
    const int dx = x2 - x1, dy = y2 - y1;
    const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    const int ax = std::abs(dx), ay = std::abs(dy);
    if (ax >= ay) {
        const Walk w{x1, y1, sx, sy, ax, ay, bmp->cl, bmp->cr - 1, bmp->ct, bmp->cb - 1};
        walkLine<true>(bmp, w, colour);
    } else {
        const Walk w{y1, x1, sy, sx, ay, ax, bmp->ct, bmp->cb - 1, bmp->cl, bmp->cr - 1};
        walkLine<false>(bmp, w, colour);
    }
}
