// Fuzz target: the frame loop, frame by frame, under arbitrary keys, pointer positions, buttons and
// frame lengths.
//
// Headless: the library without a display, a small memory bitmap as frame buffer and another as the
// screen, a record of input of the target's own that the input's presses and releases go into, and
// a clock that moves on by each frame's length. An input gives the window size, the map
// (generated, then optionally heights from a seed of its own anywhere within -3 ... 10, as editing
// can leave them), the pointer and buttons before the first frame, optionally a start state
// anywhere within the bounds (as a long run could reach), then for each frame: a key pressed or let
// go (keys stay held until let go), a key pressed and let go between two frames, all keys let go,
// the system's key repeat on the held keys, a click between two frames, or nothing; the buttons
// held; whether the pointer moves, then to where: inside the window, up to a window size beyond
// its edges, or anywhere in the X server's 16-bit coordinate range; and the frame's length, from
// nothing to a ten-second stall. (generateMap seeds from the real tick count, so a map made by the
// M key differs from run to run; the checks hold for every map.) After every frame:
//  - every height lies within -3 ... 10, and column 100 and row 100 (corners of no tile's top) are
//    0;
//  - the position lies within +-POSITION_LIMIT and the velocity within +-VELOCITY_LIMIT;
//  - the loop ends exactly in a frame that sees a press of Escape;
//  - unless a new map was generated, at most one corner changed, and by no more steps up than
//    left-button releases and no more down than right-button releases since the frame before.
#include <cstdint>
#include <cstring>
#include <vector>

#include "allegro_env.h"
#include "fuzz_input.h"
#include "held_input.h"
#include "run/app.h"
#include "standin_display.h"

namespace {

constexpr int DEFAULT_W = 160, DEFAULT_H = 120;
constexpr int MAX_SIDE = 256;
constexpr int MAX_FRAMES = 256;
constexpr int X_COORD_MIN = -32768, X_COORD_MAX = 32767;

constexpr int KEY_COUNT = LOOP_KEYS;
// A frame's byte: the event in its low EVENT_BITS bits, the buttons held in the two above them,
// and in bit 7 whether the pointer moves.
constexpr int EVENT_BITS = 4;
constexpr int EVENT_MASK = (1 << EVENT_BITS) - 1;
constexpr int BUTTONS_SHIFT = EVENT_BITS;
constexpr int POINTER_MOVES = 128;
// Frame events beyond the key toggles 0 ... KEY_COUNT - 1 (the rest of 0 ... EVENT_MASK: nothing
// happens).
constexpr int EVENT_TAP = KEY_COUNT;         // the key of the next byte, down and up again
constexpr int EVENT_ALL_UP = KEY_COUNT + 1;  // every key let go
constexpr int EVENT_REPEAT = KEY_COUNT + 2;  // every held key pressed again, as key repeat does
constexpr int EVENT_CLICK = KEY_COUNT + 3;   // the buttons of the frame clicked, down and up
static_assert(EVENT_CLICK < EVENT_MASK,
              "room in a frame's event bits for every key's toggle, the "
              "other events and one that does nothing");
static_assert((3 << BUTTONS_SHIFT) < POINTER_MOVES, "the buttons' bits below the pointer's");
// Frame lengths in microseconds, by the low three bits of a byte: none, less than a step, about a
// step, several steps, beyond the catch-up limit.
constexpr long FRAME_US[8] = {0, 1, 100, 1000, 16667, 50000, 300000, 10000000};

BITMAP* screenOut = nullptr;

long clockNow = 0;
long readClock() {
    return clockNow;
}

// Frame buffer, screen stand-in and view for a w x h window, kept while the size stays.
void useWindow(int w, int h) {
    if (bufscr && bufscr->w == w && bufscr->h == h) return;
    delete view;
    if (bufscr) destroy_bitmap(bufscr);
    if (screenOut) destroy_bitmap(screenOut);
    bufscr = create_bitmap(w, h);
    screenOut = create_bitmap(w, h);
    if (!bufscr || !screenOut) fuzzFail("cannot create %d x %d bitmaps", w, h);
    view = new MapView(bufscr, &map);
}

// A pointer coordinate, by the two low bits of mode: inside the window, up to a window size beyond
// its edges, or anywhere in the X server's coordinate range.
int pointer(FuzzInput& in, int mode, int size) {
    switch ((mode & 3) % 3) {
        case 0:
            return in.intIn(0, size - 1);
        case 1:
            return in.intIn(-size, 2 * size - 1);
        default:
            return in.intIn(X_COORD_MIN, X_COORD_MAX);
    }
}

void checkState(const FrameLoop& loop, int frame) {
    if (loop.X < -POSITION_LIMIT || loop.X > POSITION_LIMIT || loop.Y < -POSITION_LIMIT ||
        loop.Y > POSITION_LIMIT) {
        fuzzFail("frame %d: position (%d, %d) beyond +-%d", frame, loop.X, loop.Y, POSITION_LIMIT);
    }
    if (loop.vX < -VELOCITY_LIMIT || loop.vX > VELOCITY_LIMIT || loop.vY < -VELOCITY_LIMIT ||
        loop.vY > VELOCITY_LIMIT) {
        fuzzFail("frame %d: velocity (%d, %d) beyond +-%d", frame, loop.vX, loop.vY,
                 VELOCITY_LIMIT);
    }
}

// Checks the map after a frame against the heights before it, which it then brings up to date.
// (It reads the corners directly, without UBSan's type check on each: a frame's cost is in here.)
__attribute__((no_sanitize("vptr"))) void checkMap(std::vector<int>& heights, bool regenerated,
                                                   SwitchEdges left, SwitchEdges right, int frame) {
    int changed = 0;
    for (int y = 0; y < map.cornersY; ++y) {
        for (int x = 0; x < map.cornersX; ++x) {
            const int h = map.elems[x + y * map.cornersX].height;
            if (h < MIN_HEIGHT || h > MAX_HEIGHT) {
                fuzzFail("frame %d: corner (%d, %d) at height %d", frame, x, y, h);
            }
            if ((x == map.tilesX || y == map.tilesY) && h != 0) {
                fuzzFail("frame %d: edge corner (%d, %d) at height %d", frame, x, y, h);
            }
            int& before = heights[static_cast<size_t>(y) * map.cornersX + x];
            const int d = h - before;
            before = h;
            if (regenerated || d == 0) continue;
            const bool allowed = d <= static_cast<int64_t>(left.releases) &&
                                 -d <= static_cast<int64_t>(right.releases);
            if (!allowed || ++changed > 1) {
                fuzzFail("frame %d: corner (%d, %d) changed by %d (releases: left %d, right %d)",
                         frame, x, y, d, static_cast<int>(left.releases),
                         static_cast<int>(right.releases));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessAllegro();
    // makePalette (the C key) needs a display driver: a counting stand-in for the whole run.
    static StandInDisplay display(false);
    initMouse();  // the cursor sprite; the mouse driver itself does not start without a system
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool otherSize = in.byte() & 1;
    const int w = otherSize ? in.intIn(1, MAX_SIDE) : DEFAULT_W;
    const int h = otherSize ? in.intIn(1, MAX_SIDE) : DEFAULT_H;
    useWindow(w, h);
    // Outlines off at the start of every input: setGrid toggles a flag of its own.
    setGrid();
    if (view->showGrid) setGrid();

    generateMap();
    if (in.byte() & 1) {
        uint64_t state = in.inRange(0, UINT32_MAX);
        for (int y = 0; y < map.tilesY; ++y) {
            for (int x = 0; x < map.tilesX; ++x) {
                map.getMapElemRef(x, y).height =
                    MIN_HEIGHT +
                    static_cast<int>(nextRandom(state) % (MAX_HEIGHT - MIN_HEIGHT + 1));
            }
        }
    }

    InputRecord input;
    mouse_x = pointer(in, 0, w);
    mouse_y = pointer(in, 0, h);
    input.seedButtons(in.byte() & 3);

    FrameLoop loop;
    FrameWorld world = programWorld();
    world.input = &input;
    clockNow = 0;
    loop.start(world, screenOut, readClock);
    if (in.byte() & 1) {
        loop.X = in.intIn(-POSITION_LIMIT, POSITION_LIMIT);
        loop.Y = in.intIn(-POSITION_LIMIT, POSITION_LIMIT);
        loop.vX = in.intIn(-VELOCITY_LIMIT, VELOCITY_LIMIT);
        loop.vY = in.intIn(-VELOCITY_LIMIT, VELOCITY_LIMIT);
    }

    std::vector<int> heights(static_cast<size_t>(map.cornersX) * map.cornersY);
    checkMap(heights, true, {}, {}, 0);
    uint64_t seenM = 0, seenEscape = 0, seenLeft = input.buttonCount(LEFT_BUTTON),
             seenRight = input.buttonCount(RIGHT_BUTTON);
    for (int frame = 1; frame <= MAX_FRAMES && !in.empty(); ++frame) {
        const int step = in.byte();
        const int event = step & EVENT_MASK;
        const int buttons = (step >> BUTTONS_SHIFT) & 3;
        if (event < KEY_COUNT) {
            const int k = LOOP_LIBRARY_KEYS[event];
            input.onKey(isDown(input.keyCount(k)) ? k | SCANCODE_RELEASED : k, clockNow);
        } else if (event == EVENT_TAP) {
            const int k = LOOP_LIBRARY_KEYS[in.byte() % KEY_COUNT];
            input.onKey(k, clockNow);
            input.onKey(k | SCANCODE_RELEASED, clockNow);
        } else if (event == EVENT_ALL_UP) {
            holdKeys(input, {}, clockNow);
        } else if (event == EVENT_REPEAT) {
            for (int k : LOOP_LIBRARY_KEYS) {
                if (isDown(input.keyCount(k))) input.onKey(k, clockNow);
            }
        } else if (event == EVENT_CLICK) {
            holdButtons(input, buttons);
            holdButtons(input, 0);
        }
        holdButtons(input, buttons);
        if (step & POINTER_MOVES) {
            const int modes = in.byte();
            mouse_x = pointer(in, modes, w);
            mouse_y = pointer(in, modes >> 2, h);
        }
        clockNow += FRAME_US[in.byte() & 7];
        const SwitchEdges m = edgesBetween(seenM, input.keyCount(KEY_M));
        const SwitchEdges escape = edgesBetween(seenEscape, input.keyCount(KEY_ESC));
        const SwitchEdges left = edgesBetween(seenLeft, input.buttonCount(LEFT_BUTTON));
        const SwitchEdges right = edgesBetween(seenRight, input.buttonCount(RIGHT_BUTTON));
        seenM = input.keyCount(KEY_M);
        seenEscape = input.keyCount(KEY_ESC);
        seenLeft = input.buttonCount(LEFT_BUTTON);
        seenRight = input.buttonCount(RIGHT_BUTTON);

        const bool goOn = loop.frame();
        checkState(loop, frame);
        checkMap(heights, m.presses > 0, left, right, frame);
        if (goOn == (escape.presses > 0)) {
            fuzzFail("frame %d: the loop %s", frame,
                     goOn ? "goes on after Escape" : "ends without Escape");
        }
        if (!goOn) break;
    }
    return 0;
}
