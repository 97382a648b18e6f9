// The application shell: globals, start-up and shutdown, the frame loop and its commands.
#pragma once

#include <allegro.h>

#include <atomic>

#include "map.h"
#include "mapview.h"

extern int RESX;
extern int RESY;
extern Map map;
extern MapView* view;
extern BITMAP* bufscr;
extern BITMAP* cursor;

// Set by the window's close button (from the library's own thread); ends the frame loop.
extern std::atomic<bool> closeRequested;

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILURE_GRAPHICS = 1;  // the library, the mode switch or a bitmap failed
constexpr int EXIT_BAD_ARGUMENTS = 2;     // a zero or unreadable screen size

// Largest width or height accepted: the library's polygon edges are 32-bit fixed point with 18
// fraction bits, so drawn vertices must stay within about 8191 pixels.
constexpr int MAX_SCREEN_SIZE = 8000;

// Scroll positions and velocities are held within these bounds, far beyond the map and far below
// anything that could overflow in drawing or picking.
constexpr int POSITION_LIMIT = 60000000;  // a million tiles
constexpr int VELOCITY_LIMIT = 600000;    // ten thousand tiles a frame

// The start position, to which the origin key returns.
constexpr int ORIGIN_X = 1200;
constexpr int ORIGIN_Y = 0;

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

    void start(BITMAP* screenOut, long (*clock)());
    bool frame();

  private:
    void updateRate();
    void mouseSteps();
    bool keyboardStep();
};

// Runs the whole program; returns its exit status.
int appMain(int argc, char** argv);
