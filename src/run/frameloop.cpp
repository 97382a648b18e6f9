// The frame loop: one frame drawn, shown and acted on, with its text lines, the mouse's pick and
// edits, and the keyboard's commands on the step clock.
#include "run/frameloop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/clock.h"
#include "platform/xwatch.h"

namespace {

constexpr int TEXT_X = 8;
constexpr int RATE_Y = 8;
constexpr int POSITION_Y = 24;
constexpr int PICK_Y = 40;
constexpr int PICK_BELOW_POINTER = 16;  // the picked point lies this far below the pointer
constexpr int RATE_FRAMES = 16;         // the frame rate is renewed every this many frames
constexpr const char* PREPARING_TEXT = "Preparing to calculate FPS";
// Text lines are formatted here rather than by the library's own printf, which allocates.
constexpr int TEXT_LINE_SIZE = 256;

// The library's key for each of the loop's keys.
constexpr int LIBRARY_KEY[LOOP_KEYS] = {
    KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_DOWN, KEY_SPACE, KEY_O, KEY_M, KEY_C, KEY_G, KEY_ESC,
};

// Each arrow pushes the view towards its own direction on the screen: the map's column axis runs
// down and to the right, its row axis down and to the left.
struct Push {
    int dX, dY;
};
constexpr Push ARROW_PUSH[ARROW_KEYS] = {
    {-1, -1},  // ARROW_UP
    {-1, +1},  // ARROW_LEFT
    {+1, -1},  // ARROW_RIGHT
    {+1, +1},  // ARROW_DOWN
};

// More steps' worth of presses than this cannot move a velocity from one limit to the other.
constexpr uint64_t MAX_OWED_STEPS = 2 * VELOCITY_LIMIT;

int clampTo(long long value, int limit) {
    if (value > limit) return limit;
    if (value < -limit) return -limit;
    return static_cast<int>(value);
}

// Moves one coordinate by v units a step over the given ticks; what falls short of a whole unit
// stays in carry, so that no time is lost from frame to frame.
void advanceCoordinate(int& position, long long& carry, int v, long long ticks) {
    const long long motion = carry + static_cast<long long>(v) * ticks;
    const long long moved = static_cast<long long>(position) + motion / TICKS_PER_STEP;
    position = clampTo(moved, POSITION_LIMIT);
    carry = position == moved ? motion % TICKS_PER_STEP : 0;
}

}  // namespace

void FrameLoop::start(const FrameWorld& w, BITMAP* screenOut, long (*clock)()) {
    world = w;
    X = ORIGIN_X;
    Y = ORIGIN_Y;
    vX = vY = 0;
    carryX = carryY = 0;
    std::memset(rateText, 0, sizeof rateText);
    std::strcpy(rateText, PREPARING_TEXT);
    frames = 0;
    target = world.view->bmp;
    out = screenOut;
    readClock = clock;
    // Every press and release since the record began counts, those before the first frame too.
    std::fill(std::begin(seenKeys), std::end(seenKeys), 0);
    std::fill(std::begin(seenButtons), std::end(seenButtons), 0);
    std::fill(std::begin(owedSteps), std::end(owedSteps), 0);
    rateClock = readClock();
    steps.start(rateClock);
}

bool FrameLoop::frame() {
    clear(target);
    world.view->render(X, Y);
    frames = (frames + 1) % RATE_FRAMES;
    if (frames == 0) updateRate();
    textout_ex(target, font, rateText, TEXT_X, RATE_Y, HIGHLIGHT_COLOUR, -1);
    char line[TEXT_LINE_SIZE];
    std::snprintf(line, sizeof line, "X:%4d(%+3d) Y:%4d(%+3d)", X, vX, Y, vY);
    textout_ex(target, font, line, TEXT_X, POSITION_Y, HIGHLIGHT_COLOUR, -1);
    mouseSteps();
    blit(target, out, 0, 0, 0, 0, target->w, target->h);
    checkDisplayConnection();
    const LoopKeys keys = takeKeys();
    steps.advance(
        readClock(), [this](long long ticks) { move(ticks); }, [&] { step(keys); });
    holdCommands(keys);
    if (!pressCommands(keys)) return false;
    return !(world.closeRequested != nullptr && *world.closeRequested);
}

void FrameLoop::updateRate() {
    const long elapsed = readClock() - rateClock;
    const double unitsOfRateFrames = static_cast<double>(RATE_FRAMES * CLOCK_UNITS_PER_SECOND);
    std::snprintf(rateText, sizeof rateText, "%3.2f frames/sec", unitsOfRateFrames / elapsed);
    rateClock = readClock();
}

SwitchEdges FrameLoop::takeButton(MouseButton b) {
    const uint64_t now = world.input->buttonCount(b);
    const SwitchEdges e = edgesBetween(seenButtons[b], now);
    seenButtons[b] = now;
    return e;
}

// Each release since the frame before edits the corner picked now, wherever the press was: left
// raises, right lowers, the raises first. A release over no corner is used up all the same.
void FrameLoop::mouseSteps() {
    const uint64_t raises = takeButton(LEFT_BUTTON).releases;
    const uint64_t lowerings = takeButton(RIGHT_BUTTON).releases;
    int col, row;
    world.view->getMapPos(X, Y, mouse_x, mouse_y + PICK_BELOW_POINTER, col, row);
    if (col != -1) {
        MapElem& corner = world.map->getMapElemRef(col, row);
        for (uint64_t i = 0; i < raises; ++i) raiseHeight(corner);
        for (uint64_t i = 0; i < lowerings; ++i) lowerHeight(corner);
        const MapElem shown = corner;
        char line[TEXT_LINE_SIZE];
        std::snprintf(line, sizeof line, "MapX:%3d MapY:%3d Height:%d", col, row, shown.height);
        textout_ex(target, font, line, TEXT_X, PICK_Y, HIGHLIGHT_COLOUR, -1);
    }
    draw_sprite(target, world.cursor, mouse_x - world.cursor->w / 2, mouse_y - world.cursor->h / 2);
}

LoopKeys FrameLoop::takeKeys() {
    LoopKeys keys;
    for (int k = 0; k < LOOP_KEYS; ++k) {
        const uint64_t now = world.input->keyCount(LIBRARY_KEY[k]);
        keys.edges[k] = edgesBetween(seenKeys[k], now);
        seenKeys[k] = now;
    }
    for (int a = 0; a < ARROW_KEYS; ++a) {
        owedSteps[a] = std::min(owedSteps[a] + keys.edges[a].presses, MAX_OWED_STEPS);
    }
    return keys;
}

void FrameLoop::move(long long ticks) {
    advanceCoordinate(X, carryX, vX, ticks);
    advanceCoordinate(Y, carryY, vY, ticks);
}

// One step of 1/60 s: each arrow held changes the velocity by one unit, and a press that has had no
// step yet by one unit even when it is over (two such presses by two); Space and O then act as
// they do at the end of the frame.
void FrameLoop::step(const LoopKeys& keys) {
    for (int a = 0; a < ARROW_KEYS; ++a) {
        const uint64_t units = std::max<uint64_t>(owedSteps[a], keys.edges[a].down ? 1 : 0);
        owedSteps[a] = 0;
        const long long n = static_cast<long long>(units);
        vX = clampTo(vX + n * ARROW_PUSH[a].dX, VELOCITY_LIMIT);
        vY = clampTo(vY + n * ARROW_PUSH[a].dY, VELOCITY_LIMIT);
    }
    holdCommands(keys);
}

// Space and O act in every frame and step in which they are held, and in the frame of a press
// shorter than a frame. Space comes after the arrows, so it wins over them; O keeps the velocity.
void FrameLoop::holdCommands(const LoopKeys& keys) {
    if (keys.active(STOP_KEY)) vX = vY = 0;
    if (keys.active(ORIGIN_KEY)) {
        X = ORIGIN_X;
        Y = ORIGIN_Y;
        carryX = carryY = 0;
    }
}

// M, C, G and Escape act once for each press, however short or long; false when Escape ends the
// loop, after the others have acted.
bool FrameLoop::pressCommands(const LoopKeys& keys) {
    for (uint64_t i = 0; i < keys.edges[NEW_MAP_KEY].presses; ++i) world.newMap();
    for (uint64_t i = 0; i < keys.edges[NEXT_RAMP_KEY].presses; ++i) world.nextRamp();
    for (uint64_t i = 0; i < keys.edges[OUTLINES_KEY].presses; ++i) world.toggleOutlines();
    return keys.edges[QUIT_KEY].presses == 0;
}
