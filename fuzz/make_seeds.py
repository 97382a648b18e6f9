#!/usr/bin/env python3
# Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/, or <folder>/<target>/ as
# `make_seeds.py <folder>` asks), encoded as FuzzInput reads.
import os
import re
import sys

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

POSITION_LIMIT = 60000000
VELOCITY_LIMIT = 600000


class Encoder:
    """Writes values the way FuzzInput::inRange reads them back."""

    def __init__(self):
        self.data = bytearray()

    def byte(self, v):
        self.data.append(v & 0xFF)
        return self

    def value(self, lo, hi, v):
        assert lo <= v <= hi, (lo, hi, v)
        span, offset = hi - lo, v - lo
        while span:
            self.data.append(offset & 0xFF)
            offset >>= 8
            span >>= 8
        return self


# ---- geometry: a segment pair, then a polygon and a point ----
RANGE = 2**30 - 1  # GEOMETRY_COORD_LIMIT, the range that intersectLine and insidePolygon accept


def geometry(s, t, poly, point):
    e = Encoder()
    e.byte(0).value(-RANGE, RANGE, 0).value(-RANGE, RANGE, 0)  # points anywhere
    for x, y in (s[0], s[1], t[0], t[1]):
        e.value(-RANGE, RANGE, x).value(-RANGE, RANGE, y)
    e.byte(0).value(-RANGE, RANGE, 0).value(-RANGE, RANGE, 0)
    e.byte(len(poly) - 1)
    for x, y in poly:
        e.value(-RANGE, RANGE, x).value(-RANGE, RANGE, y)
    e.byte(255)  # the point is not a vertex
    e.value(-RANGE, RANGE, point[0]).value(-RANGE, RANGE, point[1])
    e.value(-RANGE, RANGE, 480)
    return e.data


DIAMOND = [(300, 200), (276, 216), (300, 232), (324, 216)]
UPPER = [(300, 194), (276, 216), (324, 216)]
LOWER = [(276, 216), (324, 216), (300, 232)]
H = ((0, 0), (10, 0))
GEOMETRY = {
    "cross": geometry(H, ((5, -5), (5, 5)), DIAMOND, (300, 216)),
    "diagonals": geometry(((0, 0), (10, 10)), ((0, 10), (10, 0)), DIAMOND, (288, 208)),
    "through_end": geometry(H, ((10, -5), (10, 5)), DIAMOND, (312, 224)),
    "shared_end": geometry(H, ((10, 0), (20, 5)), DIAMOND, (324, 216)),
    "end_on_segment": geometry(H, ((3, 7), (3, 0)), DIAMOND, (300, 200)),
    "collinear_overlap": geometry(H, ((5, 0), (15, 0)), DIAMOND, (276, 216)),
    "collinear_apart": geometry(H, ((11, 0), (15, 0)), UPPER, (300, 215)),
    "parallel": geometry(H, ((0, 1), (10, 1)), LOWER, (300, 216)),
    "ray_start": geometry(((5, 0), (3000, 0)), ((0, -4), (10, 4)), LOWER, (324, 216)),
    "point_segment": geometry(H, ((5, 5), (5, 5)), [(5, 5)], (5, 5)),
    "vertical": geometry(((0, 0), (0, 10)), ((0, 20), (5, 30)), [(0, 0), (9000, 0), (9000, 5000)],
                         (8000, 1000)),
    "wide": geometry(((-RANGE, -RANGE), (RANGE, RANGE)), ((-RANGE, RANGE), (RANGE, -RANGE)),
                     [(-RANGE, -RANGE), (RANGE, -RANGE), (RANGE, RANGE), (-RANGE, RANGE)],
                     (-RANGE, 0)),
}


# ---- view: map, scroll position, bitmap, points ----
def view(X, Y, w, h, near=True, fill=0, edits=(), points=()):
    e = Encoder()
    e.byte(0)  # 100 x 100 tiles
    e.byte(fill).value(0, 2**32 - 1, 12345)
    e.byte(len(edits))
    for x, y, height in edits:
        e.value(0, 100, x).value(0, 100, y).value(-3, 10, height)
    e.byte(0 if near else 3)
    for v in (X, Y):
        if near:
            e.value(-9000, 6000 + 9000, v)
        else:
            e.value(-POSITION_LIMIT, POSITION_LIMIT, v)
    if w == h == 8000:
        e.byte(2)  # the largest bitmap
    else:
        tall = h > w
        first, second = (h, w) if tall else (w, h)
        e.byte(1 if tall else 0).value(1, 8000, first)
        e.value(1, min(8000, (1 << 17) // first), second)
    e.byte(0)  # outlines off
    e.byte(len(points))
    for sx, sy in points:
        if 0 <= sx < w and 0 <= sy < h:
            e.byte(0).value(0, w - 1, sx).value(0, h - 1, sy)
        else:
            e.byte(1).value(-32768, 32767, sx).value(-32768 + 16, 32767 + 16, sy)
    return e.data


RAISED = [(22, 18, 10), (23, 18, 10), (22, 19, 10), (23, 19, 10), (20, 16, 10)]
VIEW = {
    "start": view(1200, 0, 640, 204, points=[(320, 150), (0, 16), (639, 16), (304, 130)]),
    "origin": view(0, 0, 360, 360, points=[(320, 256), (180, 180)]),
    "rows_above": view(0, -600, 320, 400, points=[(100, 300)]),
    "columns_left": view(-600, 0, 400, 320, points=[(300, 300)]),
    "last_tile": view(5940, 5940, 256, 256, points=[(0, 0)]),
    "raised": view(1200, 0, 640, 204, edits=RAISED, points=[(304, 170), (304, 198), (330, 150)]),
    "random_heights": view(1800, 900, 300, 300, fill=1, points=[(150, 150), (10, 290)]),
    "extreme_heights": view(3000, 3000, 200, 400, fill=2, points=[(100, 100)]),
    "one_column": view(1200, 0, 1, 8000, points=[(0, 4000)]),
    "one_row": view(1200, 0, 8000, 16, points=[(4000, 8)]),
    "one_pixel": view(1200, 1200, 1, 1, points=[(0, 0)]),
    "far_corner": view(POSITION_LIMIT, -POSITION_LIMIT, 640, 200, near=False, points=[(1, 1)]),
    "far_other": view(-POSITION_LIMIT, POSITION_LIMIT, 16, 8000, near=False),
    "largest": view(1200, 0, 8000, 8000, points=[(7000, 1000), (32767, 32783), (-32768, -32752),
                                                 (32767, -32752), (-32768, 32783)]),
    "far_pointer": view(1200, 0, 640, 200, points=[(32767, 32783), (-32768, 100), (300, 32783)]),
}


# ---- frameloop: window, map, start state, then per frame an event, the buttons, the pointer and
# the frame's length ----
def loop_keys():
    """The frame loop's keys in the order of their table (src/run/loopkeys.h), whose numbers the
    frame events use."""
    with open(os.path.join(SOURCE_ROOT, "src", "run", "loopkeys.h")) as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    body = re.search(r"enum LoopKey \{([^}]*)\}", text).group(1)
    return [name.strip() for name in body.split(",") if name.strip()]


LOOP_KEYS = loop_keys()
# Toggle that key.
UP, LEFT, RIGHT, DOWN, SPACE, O, M, C, G, ESC = (
    LOOP_KEYS.index(name) for name in ("ARROW_UP", "ARROW_LEFT", "ARROW_RIGHT", "ARROW_DOWN",
                                       "STOP_KEY", "ORIGIN_KEY", "NEW_MAP_KEY", "NEXT_RAMP_KEY",
                                       "OUTLINES_KEY", "QUIT_KEY"))
# The events after the keys' toggles, and one that does nothing: the whole of the event bits.
TAP, ALL_UP, REPEAT, CLICK = range(len(LOOP_KEYS), len(LOOP_KEYS) + 4)
EVENT_BITS = 4
NOTHING = (1 << EVENT_BITS) - 1
assert CLICK < NOTHING, "no room for the frame events in the event bits"
# Frame lengths by index: 0, 1 us, 100 us, 1 ms, a step, 50 ms, 300 ms, 10 s.
MS, STEP, STALL = 3, 4, 7
W, HGT = 160, 120


def frameloop(frames, start=None, seeded=False):
    """frames: (event, buttons, pointer, length), pointer (x, y) to move it there or None to leave
    it; a TAP event is (TAP, key) in place of the event."""
    e = Encoder()
    e.byte(0)  # 160 x 120
    e.byte(1 if seeded else 0)
    if seeded:
        e.value(0, 2**32 - 1, 777)
    e.value(0, W - 1, 80).value(0, HGT - 1, 60).byte(0)
    e.byte(1 if start else 0)
    if start:
        X, Y, vX, vY = start
        e.value(-POSITION_LIMIT, POSITION_LIMIT, X).value(-POSITION_LIMIT, POSITION_LIMIT, Y)
        e.value(-VELOCITY_LIMIT, VELOCITY_LIMIT, vX).value(-VELOCITY_LIMIT, VELOCITY_LIMIT, vY)
    for event, buttons, pointer, length in frames:
        tapped = None
        if isinstance(event, tuple):
            event, tapped = event
        e.byte(event | (buttons << 4) | (128 if pointer else 0))
        if tapped is not None:
            e.byte(tapped)
        if pointer:
            x, y = pointer
            if 0 <= x < W and 0 <= y < HGT:
                e.byte(0).value(0, W - 1, x).value(0, HGT - 1, y)
            else:
                e.byte(2 | (2 << 2)).value(-32768, 32767, x).value(-32768, 32767, y)
        e.byte(length)
    return e.data


def hold(key, frames, length=STEP):
    """Presses key, keeps it held for the given number of frames, lets it go."""
    return ([(key, 0, None, length)] + [(NOTHING, 0, None, length)] * (frames - 1) +
            [(key, 0, None, length)])


def tap(key, length=MS):
    return [((TAP, key), 0, None, length)]


def clicks(x, y, n, button):
    out = [(NOTHING, 0, (x, y), MS)]
    for _ in range(n):
        out += [(NOTHING, button, None, MS), (NOTHING, 0, None, MS)]
    return out


FRAMELOOP = {
    "arrows": frameloop(hold(UP, 3) + hold(LEFT, 2) + hold(RIGHT, 4) + hold(DOWN, 2) +
                        [(SPACE, 0, None, MS), (UP, 0, None, STEP), (ALL_UP, 0, None, MS)] +
                        tap(O) + tap(RIGHT, STEP) + hold(DOWN, 30)),
    "repeat_and_stall": frameloop([(RIGHT, 0, None, MS)] + [(REPEAT, 0, None, STEP)] * 5 +
                                  [(NOTHING, 0, None, STALL), (ALL_UP, 0, None, MS)]),
    "raise": frameloop(clicks(80, 40, 12, 1)),
    "lower": frameloop(clicks(80, 40, 15, 2), seeded=True),
    "both_buttons": frameloop(clicks(40, 30, 4, 3)),
    "quick_clicks": frameloop([(NOTHING, 0, (80, 40), MS)] + [(CLICK, 1, None, 0)] * 6 +
                              [(CLICK, 2, None, 2)] * 3),
    "commands": frameloop(hold(M, 2) + hold(C, 3) + hold(G, 1) + hold(G, 2) + tap(G) + tap(C) +
                          [(M, 0, None, MS), (ESC, 0, None, MS)]),
    "pointer_outside": frameloop([(NOTHING, 1, (-32768, -32768), MS),
                                  (NOTHING, 0, (32767, 32767), MS), (NOTHING, 2, (-5, 200), MS),
                                  (NOTHING, 0, (159, 119), MS), (NOTHING, 1, (300, -20), MS),
                                  (NOTHING, 0, (0, 0), MS)]),
    "at_limits": frameloop(hold(RIGHT, 2) + hold(DOWN, 2) + hold(UP, 3),
                           start=(POSITION_LIMIT, -POSITION_LIMIT, VELOCITY_LIMIT,
                                  -VELOCITY_LIMIT)),
    "escape_tap": frameloop([(UP, 1, None, STEP)] + tap(ESC)),
}


# ---- raster: a parent bitmap and its target, then fills and segments drawn both ways ----
RASTER_SIDE = 128
NEAR = (-64, RASTER_SIDE + 64)
FAR = 9000
WRAPPING = 1 << 30
REACH = 40


def raster_kind(segment, mode, xor):
    """The first kind byte that the fuzz target reads as this drawing: a segment in bit 0, the
    coordinate mode (kind >> 1) % 3, XOR mode when (kind >> 3) % 16 == 0."""
    return next(k for k in range(256)
                if (k & 1, (k >> 1) % 3, (k >> 3) % 16 == 0) == (int(segment), mode, xor))


def raster(w, h, drawings, sub=None, clip=None):
    e = Encoder()
    e.value(1, RASTER_SIDE, w).value(1, RASTER_SIDE, h)
    e.byte((1 if sub else 0) | (2 if clip else 0))
    if sub:
        x, y, sw, sh = sub
        e.value(0, w - 1, x).value(0, h - 1, y).value(1, w - x, sw).value(1, h - y, sh)
    if clip:
        for v in clip:
            e.value(-8, RASTER_SIDE, v)
    for points, mode, colour, xor in drawings:
        segment = len(points) == 2 and not (mode & 4)
        mode &= 3
        e.byte(raster_kind(segment, mode, xor))
        if not segment:
            e.byte(len(points) - 1)
        e.byte(colour)
        for i, (x, y) in enumerate(points):
            if mode == 0:
                e.value(*NEAR, x).value(*NEAR, y)
            elif mode == 1:
                e.value(-FAR, FAR, x).value(-FAR, FAR, y)
            elif i == 0:
                e.value(-WRAPPING, WRAPPING, x)
                if segment:
                    e.value(-WRAPPING, WRAPPING, y)
                else:
                    e.value(*NEAR, y)
            else:
                e.value(-REACH, REACH, x - points[0][0]).value(-REACH, REACH, y - points[0][1])
    return e.data


def near(points, colour=127, xor=False):
    return (points, 0, colour, xor)


def fill2(points, mode=0, colour=90):
    """A two-point outline (a fill, not a segment)."""
    return (points, mode | 4, colour, False)


TILE = [(64, 20), (40, 36), (64, 52), (88, 36)]
FOLD = [(64, 14), (40, 36), (88, 36), (64, 52)]
RASTER = {
    "tile_faces": raster(128, 128, [near(TILE), near(FOLD[:3], 101), near(FOLD[1:], 157),
                                    near([(64, 14), (40, 36)], 121),
                                    near([(40, 36), (88, 36)], 147),
                                    near([(64, 14), (64, 52)], 143)]),
    "clipped_sub": raster(120, 100, [near([(x - 30, y - 20) for x, y in TILE]),
                                     near([(x + 40, y + 50) for x, y in FOLD[:3]], 60),
                                     near([(-20, -10), (150, 80)], 200),
                                     near([(5, 90), (100, -30)], 33)],
                          sub=(13, 9, 80, 70), clip=(5, 4, 60, 50)),
    "far": raster(96, 64, [(((-8500, 30), (100, -20), (50, 8000)), 1, 77, False),
                           (((-4000, 40), (4100, 40), (0, 90)), 1, 78, False),
                           (((-9000, -9000), (9000, 9000)), 1, 79, False),
                           # a steep edge going left to near the limit: one row on, x leaves an int
                           (((100, 20), (-7900, 22), (-3900, 24)), 1, 80, False)]),
    "wrapping": raster(64, 64, [((((1 << 29), 10), ((1 << 29) + 20, 30), ((1 << 29), 40)), 2, 5, False),
                                (((-(1 << 30), 20), (-(1 << 30) + 7, 33)), 2, 6, False),
                                (((8191, 10), (8191, 60), (8180, 30)), 1, 7, False)]),
    "degenerate": raster(64, 48, [near([(20, 20), (20, 20), (20, 20)]),
                                  near([(5, 30), (50, 30), (25, 30), (40, 30)], 40),
                                  near([(0, 0), (30, 20), (15, 10)], 41),
                                  near([(10, 40), (10, 5), (10, 25)], 42),
                                  near([(33, 7), (33, 7)], 43)]),
    "other_counts": raster(64, 64, [near([(10, 10), (50, 5), (60, 40), (30, 60), (5, 35)]),
                                    near([(5, 5), (60, 5), (5, 60), (60, 60)], 50),
                                    fill2([(3, 3), (40, 50)]),
                                    near([(30, 30)], 60),
                                    near(TILE, 70, xor=True),
                                    near([(0, 0), (63, 40)], 80, xor=True)]),
}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE_ROOT, "fuzz", "corpus")
    for target, seeds in (("geometry", GEOMETRY), ("view", VIEW), ("frameloop", FRAMELOOP),
                          ("raster", RASTER)):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
