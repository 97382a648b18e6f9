// The frame loop: one frame drawn, shown and acted on, with its text lines, the mouse's pick and
// edits, and the keyboard's commands.
#pragma once

#include <allegro.h>

#include <atomic>

#include "map.h"
#include "mapview.h"

// Scroll positions and velocities are held within these bounds, far beyond the map and far below
// anything that could overflow in drawing or picking.
constexpr int POSITION_LIMIT = 60000000;  // a million tiles
constexpr int VELOCITY_LIMIT = 600000;    // ten thousand tiles a frame

// The start position, to which the origin key returns.
constexpr int ORIGIN_X = 1200;
constexpr int ORIGIN_Y = 0;

// What the frame loop works on, and what its keys do beyond it, given by its caller.
struct FrameWorld {
    MapView* view = nullptr;             // draws into the frame buffer, its bitmap, and picks
    Map* map = nullptr;                  // the map that clicks edit
    BITMAP* cursor = nullptr;            // the sprite drawn centred on the pointer
    void (*newMap)() = nullptr;          // M
    void (*nextRamp)() = nullptr;        // C
    void (*toggleOutlines)() = nullptr;  // G
    // Set by the window's close button (from the library's own thread); ends the loop.
    const std::atomic<bool>* closeRequested = nullptr;
};

// The state of the frame loop and one pass of it. start() sets it up as just before the first
// frame; frame() draws, shows and acts on one frame and returns false when the loop is to end.
struct FrameLoop {
    int X = ORIGIN_X, Y = ORIGIN_Y;
    int vX = 0, vY = 0;
    int frames = 0;
    char rateText[256] = {};
    long rateClock = 0;
    int prevButtons = 0;
    BITMAP* target = nullptr;
    BITMAP* out = nullptr;          // where finished frames go: the screen
    long (*readClock)() = nullptr;  // real time in clock units
    FrameWorld world;

    void start(const FrameWorld& world, BITMAP* screenOut, long (*clock)());
    bool frame();

  private:
    void updateRate();
    void mouseSteps();
    bool keyboardStep();
};
