// Fuzz target: the exact face filler and line drawer against the library's polygon() and line().
//
// Each input gives a parent bitmap of 1 ... 128 pixels a side, the target drawn on (the parent,
// a sub-bitmap of it, or either with a clip rectangle of its own), then a list of drawings: fills
// of 1 ... 6 points and segments, in any colour, their coordinates near the bitmap, within
// +-9,000 pixels (beyond the library's fixed point), or with x about 2^30 (where it wraps) or, for
// segments, both ends there (beyond the error terms' range), and now and then in XOR mode. Every
// drawing is made on two identical parents, by the library on one and by fillFace / drawSegment
// on the other, and the run aborts on the first byte of the parents that differs.
#include <allegro.h>

#include <cstdint>
#include <cstring>

#include "allegro_env.h"
#include "fuzz_input.h"
#include "landscape/raster.h"

namespace {

constexpr int MAX_SIDE = 128;
constexpr int MAX_DRAWINGS = 64;
constexpr int MAX_POINTS = 6;
constexpr int NEAR_MARGIN = 64;
constexpr int FAR = 9000;
constexpr int64_t WRAPPING = int64_t{1} << 30;
constexpr int SHORT_REACH = 40;  // how far the other ends of a short drawing lie from its first

// Two parents with the same pattern, and the same target in each.
struct Pair {
    BitmapPtr libParent, ownParent, libSub, ownSub;
    BITMAP* lib = nullptr;
    BITMAP* own = nullptr;
};

void makePair(FuzzInput& in, Pair& p) {
    const int w = in.intIn(1, MAX_SIDE), h = in.intIn(1, MAX_SIDE);
    p.libParent = makeBitmap(w, h);
    p.ownParent = makeBitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.libParent->line[y][x] = p.ownParent->line[y][x] = x ^ y;
    p.lib = p.libParent.get();
    p.own = p.ownParent.get();
    const int shape = in.byte();
    if (shape & 1) {
        const int x = in.intIn(0, w - 1), y = in.intIn(0, h - 1);
        const int sw = in.intIn(1, w - x), sh = in.intIn(1, h - y);
        p.libSub.reset(create_sub_bitmap(p.lib, x, y, sw, sh));
        p.ownSub.reset(create_sub_bitmap(p.own, x, y, sw, sh));
        p.lib = p.libSub.get();
        p.own = p.ownSub.get();
    }
    if (shape & 2) {
        // Any rectangle, even one reaching beyond the target: the library clamps it.
        const int x1 = in.intIn(-8, MAX_SIDE), y1 = in.intIn(-8, MAX_SIDE);
        const int x2 = in.intIn(-8, MAX_SIDE), y2 = in.intIn(-8, MAX_SIDE);
        set_clip_rect(p.lib, x1, y1, x2, y2);
        set_clip_rect(p.own, x1, y1, x2, y2);
    }
}

// One coordinate pair of a drawing: near the bitmap, far out, or at the wrapping x; short
// drawings keep their other points near the first.
void readPoint(FuzzInput& in, int mode, bool isSegment, const int* first, int* out) {
    switch (mode) {
        case 0:
            out[0] = in.intIn(-NEAR_MARGIN, MAX_SIDE + NEAR_MARGIN);
            out[1] = in.intIn(-NEAR_MARGIN, MAX_SIDE + NEAR_MARGIN);
            return;
        case 1:
            out[0] = in.intIn(-FAR, FAR);
            out[1] = in.intIn(-FAR, FAR);
            return;
        default:
            if (first == nullptr) {
                // x far enough to wrap x << 18 and the error terms; y stays near, since the
                // library walks every row from a face's top.
                out[0] = static_cast<int>(in.inRange(-WRAPPING, WRAPPING));
                out[1] = isSegment ? static_cast<int>(in.inRange(-WRAPPING, WRAPPING))
                                   : in.intIn(-NEAR_MARGIN, MAX_SIDE + NEAR_MARGIN);
            } else {
                out[0] = first[0] + in.intIn(-SHORT_REACH, SHORT_REACH);
                out[1] = first[1] + in.intIn(-SHORT_REACH, SHORT_REACH);
            }
            return;
    }
}

void compare(const Pair& p, const char* what, int n, const int* points) {
    BITMAP* a = p.libParent.get();
    BITMAP* b = p.ownParent.get();
    for (int y = 0; y < a->h; ++y) {
        if (std::memcmp(a->line[y], b->line[y], a->w) == 0) continue;
        int x = 0;
        while (a->line[y][x] == b->line[y][x]) ++x;
        fuzzFail("%s of %d points starting (%d, %d): parent pixel (%d, %d) is %d, the library's %d",
                 what, n, points[0], points[1], x, y, b->line[y][x], a->line[y][x]);
    }
}

void draw(FuzzInput& in, const Pair& p) {
    const int kind = in.byte();
    const bool segment = kind & 1;
    const int mode = (kind >> 1) % 3;
    const bool xorMode = (kind >> 3) % 16 == 0;
    const int n = segment ? 2 : 1 + in.byte() % MAX_POINTS;
    const int colour = in.byte();
    int points[2 * MAX_POINTS];
    for (int i = 0; i < n; ++i)
        readPoint(in, mode, segment, i == 0 ? nullptr : points, points + 2 * i);
    if (xorMode) xor_mode(TRUE);
    if (segment) {
        line(p.lib, points[0], points[1], points[2], points[3], colour);
        drawSegment(p.own, points[0], points[1], points[2], points[3], colour);
    } else {
        polygon(p.lib, n, points, colour);
        fillFace(p.own, n, points, colour);
    }
    if (xorMode) solid_mode();
    compare(p, segment ? "segment" : "fill", n, points);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    headlessAllegro();
    FuzzInput in(data, size);
    Pair p;
    makePair(in, p);
    for (int i = 0; i < MAX_DRAWINGS && !in.empty(); ++i) draw(in, p);
    return 0;
}
