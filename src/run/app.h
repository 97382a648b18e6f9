// The program's outline: its globals, the command line, the banner, the map's generation, the
// palette, the outlines' switch, the mouse and its cursor, start-up and shutdown.
#pragma once

#include <allegro.h>

#include <atomic>

#include "landscape/map.h"
#include "landscape/mapview.h"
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

// Largest width or height accepted: the library's polygon edges are 32-bit fixed point with 18
// fraction bits, so drawn vertices must stay within about 8191 pixels.
constexpr int MAX_SCREEN_SIZE = 8000;

// Reads a screen size as atoi does (leading blanks, a sign, digits up to the first non-digit).
// False when the value lies outside the range of int.
bool parseSize(const char* text, int& value);

// Whether a width or height can be set: 1 to MAX_SCREEN_SIZE pixels.
bool sizeSupported(int size);

// Applies the command line to RESX and RESY. False, after one line on standard error, for a size
// of 0 or one without digits or outside int.
bool readCommandLine(int argc, char** argv);

// Writes the twelve-line help banner to standard output.
void printBanner();

void generateMap();
void initGraph();
void makePalette();
void setGrid();
void initMouse();
void closeMouse();
void closeGraph();

// Fills pal with the colour ramp of the given number (only its three low bits count).
void buildRamp(int type, PALETTE pal);

// What the program's frame loop works on: the globals view, map and cursor, and the keys'
// commands generateMap, makePalette and setGrid.
FrameWorld programWorld();

// Runs the whole program; returns its exit status.
int appMain(int argc, char** argv);
