// The frame loop: one frame drawn, shown and acted on, with its text lines, the mouse's pick and
// edits, and the keyboard's commands on the step clock, each at the time its key went down or up.
#include "run/frameloop.h"

#include <algorithm>
#include <cassert>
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

// Each arrow pushes the view towards its own direction on the screen: the map's column axis runs
// down and to the right, its row axis down and to the left.
struct Push {
    LoopKey key;
    int dX, dY;
};
constexpr Push ARROW_PUSH[] = {
    {ARROW_UP, -1, -1},
    {ARROW_LEFT, -1, +1},
    {ARROW_RIGHT, +1, -1},
    {ARROW_DOWN, +1, +1},
};
static_assert(coversEvery(ARROW_PUSH, AT_EACH_STEP_HELD), "a push for each arrow, in its order");

// The commands of the keys that act once a press, in the order of those keys; Escape ends the loop
// after them.
struct PressCommand {
    LoopKey key;
    void (*FrameWorld::*command)();
};
constexpr PressCommand PRESS_COMMANDS[] = {
    {NEW_MAP_KEY, &FrameWorld::newMap},
    {NEXT_RAMP_KEY, &FrameWorld::nextRamp},
    {OUTLINES_KEY, &FrameWorld::toggleOutlines},
};
static_assert(coversEvery(PRESS_COMMANDS, ONCE_A_PRESS, QUIT_KEY),
              "a command for each key that acts once a press, in its order");

// More steps' worth of presses than this cannot move a velocity from one limit to the other; no
// key's presses wait in greater number.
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
    assert(w.view != nullptr && w.map != nullptr && w.cursor != nullptr && w.input != nullptr);
    assert(w.newMap != nullptr && w.nextRamp != nullptr && w.toggleOutlines != nullptr);
    assert(screenOut != nullptr && clock != nullptr);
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
    std::fill(std::begin(held), std::end(held), false);
    std::fill(std::begin(pressesDue), std::end(pressesDue), 0);
    std::fill(std::begin(stepsOwed), std::end(stepsOwed), 0);
    std::fill(std::begin(heldBehindSince), std::end(heldBehindSince), LONG_AGO);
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
    // The clock first: what comes in while the keys are collected is later than this frame.
    const long now = readClock();
    if (world.collectInput != nullptr) world.collectInput();
    actOnKeys(now);
    if (!pressCommands()) return false;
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

// The changes of the loop's keys up to now, in the order of their times; changes at one moment in
// the order of the keys, each key's in its own order.
int FrameLoop::takeKeyChanges(long now) {
    int n = 0;
    for (int k = 0; k < LOOP_KEYS; ++k) {
        KeyChange got[MAX_KEY_CHANGES];
        const int m =
            world.input->takeKeyChanges(LOOP_KEY_TABLE[k].libraryKey, seenKeys[k], now, got);
        for (int i = 0; i < m; ++i, ++n) changes[n] = {got[i], static_cast<LoopKey>(k), n};
    }
    // Sorting by time alone would not keep that order: the order taken breaks ties.
    std::sort(changes, changes + n, [](const LoopKeyChange& a, const LoopKeyChange& b) {
        return a.change.time != b.change.time ? a.change.time < b.change.time : a.order < b.order;
    });
    return n;
}

// The time since the frame before, gone through to each key's change and then to now: each change
// acts at its own time, between the steps it lay between. A change from before the time the
// frames before went through (one the source held back) comes first: an arrow held then is owed
// the steps it was held across; the rest acts at once. So does a change from beyond the catch-up
// after a stall.
void FrameLoop::actOnKeys(long now) {
    const int n = takeKeyChanges(now);
    auto moveBy = [this](long long ticks) { move(ticks); };
    auto stepOnce = [this] { step(); };
    int i = 0;
    for (; i < n && steps.behind(changes[i].change.time); ++i) applyBehind(changes[i]);
    oweHoldsBehind();
    steps.dropBeyondCatchUp(now);
    for (; i < n; ++i) {
        steps.moveUpTo(changes[i].change.time, moveBy, stepOnce);
        apply(changes[i]);
    }
    steps.advance(now, moveBy, stepOnce);
}

// A key goes down or up. An arrow's press is owed a unit at the next step; Space stops and O goes
// to the origin at the moment of their press; M, C, G and Escape act at the end of the frame.
void FrameLoop::apply(const LoopKeyChange& c) {
    held[c.key] = c.change.down;
    if (c.change.presses == 0) return;
    if (LOOP_KEY_TABLE[c.key].action == AT_PRESS_AND_HELD) {
        actAtPress(c.key);
    } else {
        pressesDue[c.key] = std::min(pressesDue[c.key] + c.change.presses, MAX_OWED_STEPS);
    }
}

void FrameLoop::actAtPress(LoopKey k) {
    struct AtPress {
        LoopKey key;
        void (FrameLoop::*act)();
    };
    static constexpr AtPress ACTS[] = {
        {STOP_KEY, &FrameLoop::stop},
        {ORIGIN_KEY, &FrameLoop::goToOrigin},
    };
    static_assert(coversEvery(ACTS, AT_PRESS_AND_HELD),
                  "an act for each key that acts at its press");
    for (const AtPress& a : ACTS) {
        if (a.key == k) (this->*a.act)();
    }
}

// A change from before the time gone through. An arrow's press there (of a known time) is held
// from then: the steps it was held across, up to its release or to the time gone through, are
// owed to it once its hold is known.
void FrameLoop::applyBehind(const LoopKeyChange& c) {
    const bool timed = c.change.time != LONG_AGO;
    const bool arrow = LOOP_KEY_TABLE[c.key].action == AT_EACH_STEP_HELD;
    if (!arrow || !timed || (!c.change.down && heldBehindSince[c.key] == LONG_AGO)) {
        apply(c);
        return;
    }
    held[c.key] = c.change.down;
    if (c.change.down) {
        heldBehindSince[c.key] = c.change.time;
        return;
    }
    oweSteps(c.key, steps.stepsSince(heldBehindSince[c.key]) - steps.stepsSince(c.change.time));
    heldBehindSince[c.key] = LONG_AGO;
}

// The arrows still held from a press behind the time gone through are owed its steps since then.
void FrameLoop::oweHoldsBehind() {
    for (int a = 0; a < ARROW_KEYS; ++a) {
        if (heldBehindSince[a] == LONG_AGO) continue;
        oweSteps(static_cast<LoopKey>(a), steps.stepsSince(heldBehindSince[a]));
        heldBehindSince[a] = LONG_AGO;
    }
}

// A hold that covered no step is a press shorter than a step: its unit comes at the next step.
void FrameLoop::oweSteps(LoopKey arrow, int held) {
    if (held == 0) {
        pressesDue[arrow] = std::min<uint64_t>(pressesDue[arrow] + 1, MAX_OWED_STEPS);
    } else {
        stepsOwed[arrow] = std::min<uint64_t>(stepsOwed[arrow] + held, MAX_OWED_STEPS);
    }
}

void FrameLoop::stop() {
    vX = vY = 0;
}

void FrameLoop::goToOrigin() {
    X = ORIGIN_X;
    Y = ORIGIN_Y;
    carryX = carryY = 0;
}

// The view stays at the origin while O is held.
void FrameLoop::move(long long ticks) {
    if (held[ORIGIN_KEY]) return;
    advanceCoordinate(X, carryX, vX, ticks);
    advanceCoordinate(Y, carryY, vY, ticks);
}

// One step of 1/60 s: each arrow held changes the velocity by one unit, and a press that has had no
// step yet by one unit even when it is over (two such presses by two), besides the steps owed to a
// hold seen late; Space held then stops it.
void FrameLoop::step() {
    for (int a = 0; a < ARROW_KEYS; ++a) {
        const uint64_t units = std::max<uint64_t>(pressesDue[a], held[a] ? 1 : 0) + stepsOwed[a];
        pressesDue[a] = stepsOwed[a] = 0;
        const long long n = static_cast<long long>(units);
        vX = clampTo(vX + n * ARROW_PUSH[a].dX, VELOCITY_LIMIT);
        vY = clampTo(vY + n * ARROW_PUSH[a].dY, VELOCITY_LIMIT);
    }
    if (held[STOP_KEY]) stop();
}

// M, C, G and Escape act once for each press, however short or long; false when Escape ends the
// loop, after the others have acted.
bool FrameLoop::pressCommands() {
    for (const PressCommand& c : PRESS_COMMANDS) {
        for (; pressesDue[c.key] > 0; --pressesDue[c.key]) (world.*c.command)();
    }
    const bool quit = pressesDue[QUIT_KEY] > 0;
    pressesDue[QUIT_KEY] = 0;
    return !quit;
}
