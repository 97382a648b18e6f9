// The frame loop: one frame drawn, shown and acted on, with its text lines, the mouse's pick and
// edits, and the keyboard's commands on the step clock, each at the time its key went down or up.
#pragma once

#include <allegro.h>

#include <atomic>
#include <cstdint>

#include "landscape/map.h"
#include "landscape/mapview.h"
#include "platform/inputrecord.h"
#include "run/loopkeys.h"
#include "run/stepclock.h"

// Scroll positions and velocities are held within these bounds, far beyond the map and far below
// anything that could overflow in drawing or picking.
constexpr int POSITION_LIMIT = 1000000 * SUBTILES;  // a million tiles
constexpr int VELOCITY_LIMIT = 10000 * SUBTILES;    // ten thousand tiles a step

// The start position, to which the origin key returns.
constexpr int ORIGIN_X = 1200;
constexpr int ORIGIN_Y = 0;

// The keys the loop acts on, and what each does: run/loopkeys.h.

// What the frame loop works on, and what its keys do beyond it, given by its caller.
struct FrameWorld {
    MapView* view = nullptr;             // draws into the frame buffer, its bitmap, and picks
    Map* map = nullptr;                  // the map that clicks edit
    BITMAP* cursor = nullptr;            // the sprite drawn centred on the pointer
    const InputRecord* input = nullptr;  // the presses and releases of keys and buttons
    void (*collectInput)() = nullptr;    // takes in what input's source sent since, if it needs to
    void (*newMap)() = nullptr;          // M
    void (*nextRamp)() = nullptr;        // C
    void (*toggleOutlines)() = nullptr;  // G
    // Set by the window's close button (from the library's own thread); ends the loop.
    const std::atomic<bool>* closeRequested = nullptr;
};

// A change of one of the loop's keys, at its time.
struct LoopKeyChange {
    KeyChange change;
    LoopKey key;
    int order;  // the order in which the frame took it
};
// The most changes the loop's keys give in one frame.
constexpr int MAX_LOOP_KEY_CHANGES = LOOP_KEYS * MAX_KEY_CHANGES;

// The state of the frame loop and one pass of it. start() sets it up as just before the first
// frame; frame() draws, shows and acts on one frame and returns false when the loop is to end.
struct FrameLoop {
    int X = ORIGIN_X, Y = ORIGIN_Y;
    int vX = 0, vY = 0;
    // The motion short of a whole position unit, carried to the next frame: in units of
    // 1 / TICKS_PER_STEP, with the sign of the motion that left it.
    long long carryX = 0, carryY = 0;
    int frames = 0;
    char rateText[256] = {};
    long rateClock = 0;
    StepClock steps;
    BITMAP* target = nullptr;
    BITMAP* out = nullptr;          // where finished frames go: the screen
    long (*readClock)() = nullptr;  // real time in clock units
    FrameWorld world;

    void start(const FrameWorld& world, BITMAP* screenOut, long (*clock)());
    bool frame();

  private:
    uint64_t seenKeys[LOOP_KEYS] = {};
    uint64_t seenButtons[MOUSE_BUTTONS] = {};
    // Each key as its changes so far left it, and the presses that have not acted yet: the arrows'
    // until their next step, the others' until the end of the frame.
    bool held[LOOP_KEYS] = {};
    uint64_t pressesDue[LOOP_KEYS] = {};
    // The arrows' holds seen late: the steps owed to them, and where one still held began.
    uint64_t stepsOwed[ARROW_KEYS] = {};
    long heldBehindSince[ARROW_KEYS] = {};  // LONG_AGO for none, from start()
    // This frame's changes, in the order of their times.
    LoopKeyChange changes[MAX_LOOP_KEY_CHANGES];

    void updateRate();
    void mouseSteps();
    SwitchEdges takeButton(MouseButton b);
    int takeKeyChanges(long now);
    void actOnKeys(long now);
    void apply(const LoopKeyChange& c);
    void actAtPress(LoopKey k);
    void applyBehind(const LoopKeyChange& c);
    void oweHoldsBehind();
    void oweSteps(LoopKey arrow, int held);
    void stop();
    void goToOrigin();
    void move(long long ticks);
    void step();
    bool pressCommands();
};
