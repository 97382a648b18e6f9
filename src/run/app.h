// The run's outline: start-up, the world that the frame loop works on (the globals and the
// commands of the keys M, C and G) and shutdown.
#pragma once

#include <allegro.h>

#include <atomic>

#include "landscape/map.h"
#include "landscape/mapview.h"
#include "landscape/ramps.h"  // buildRamp, which makePalette loads
#include "run/commandline.h"  // the command line and banner that appMain starts with
#include "run/failure.h"
#include "run/frameloop.h"

extern int RESX;
extern int RESY;
extern Map map;
extern MapView* view;
extern BITMAP* bufscr;
extern BITMAP* cursor;

// Set by the window's close button (from the library's own thread); ends the frame loop.
extern std::atomic<bool> closeRequested;

// M: a new map, its hills seeded with the timer's ticks since the first map (0 for the first).
void generateMap();
void initGraph();
void makePalette();
void setGrid();
void initMouse();
void closeMouse();
void closeGraph();

// What the program's frame loop works on: the globals view, map and cursor, and the keys'
// commands generateMap, makePalette and setGrid.
FrameWorld programWorld();

// Runs the whole program; returns its exit status.
int appMain(int argc, char** argv);
