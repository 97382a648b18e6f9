// The program's outline: its globals, the command line, the banner, the map's generation, the
// palette, the outlines' switch, the mouse and its cursor, start-up and shutdown.
#include "run/app.h"

#include <allegro/internal/aintern.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/inputrecord.h"
#include "platform/keymap.h"
#include "platform/startguard.h"
#include "platform/stderrcapture.h"
#include "platform/utf8mend.h"
#include "platform/xdiagnosis.h"
#include "platform/xkeys.h"
#include "platform/xwatch.h"

int RESX = 640;
int RESY = 480;
Map map;
MapView* view = nullptr;
BITMAP* bufscr = nullptr;
BITMAP* cursor = nullptr;
std::atomic<bool> closeRequested{false};

namespace {

constexpr int BUMPS = 5000;
constexpr long long GENERATOR_MAX = 2147483647;  // random()'s largest output
// A bump's column is the span of tiles times a draw over twice the largest draw, doubled: an even
// column from 0 to 98 on a map of 100 tiles (its row likewise).
constexpr long long BUMP_DIVISOR = 2 * GENERATOR_MAX;

constexpr int CURSOR_SIZE = 17;
constexpr int CURSOR_CENTRE = CURSOR_SIZE / 2;

constexpr int TEXT_MODE_W = 80;
constexpr int TEXT_MODE_H = 25;

const char* const BANNER[] = {
    "+---------------------------------------------------+",
    "| Vendral-oskumbar-like landscape engine by Tulvexa |",
    "|      Please see around with your arrow keys.      |",
    "|                  SPACEBAR: Stop                   |",
    "|                O: Return to origin                |",
    "|                 M: Regenerate map                 |",
    "|                   C: New color                    |",
    "|                  G: Grid ON/OFF                   |",
    "|          Left/Right Click: Raise/deepen map       |",
    "|---------------------------------------------------|",
    "|         usage: zarn.exe [<ResX> <ResY>]           |",
    "+---------------------------------------------------+",
};

// Back to text mode and out, when a bitmap the program needs cannot be had.
[[noreturn]] void failBitmap(const char* what, int w, int h) {
    set_gfx_mode(GFX_TEXT, TEXT_MODE_W, TEXT_MODE_H, 0, 0);
    allegro_exit();
    failGraphics("cannot create the %s of %d x %d pixels", what, w, h);
}

// Starts the library, or ends the run with one line on why it did not start. The X library writes
// a server's refusal on standard error, in the server's own words, and the line repeats them; on
// a terminal they are held back meanwhile and then written with control characters escaped, but
// elsewhere standard error is left alone, so that a report of a crash inside the library is not
// lost. The library's handlers of SIGINT, SIGTERM and SIGQUIT never run: while it starts the
// guard takes those signals, and afterwards they are as they were before it, with the default
// action, which ends the run cleanly (the library's handlers abort the process when a signal lands
// while it holds its X lock, as it does during every copy of a frame to the window; the X server
// removes the window, and the terminal was put back after the key wait).
void startLibrary() {
    mendLibraryUtf8();
    identifyWindow();
    guardStartSignals();
    // The library reads a screen through its number unchecked; the X library lets a negative one
    // through, and wraps one beyond an int round to another.
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && !requestedScreen(display).sound) failLibraryStart(0);
    int started, error;
    {
        const TerminalErrorsEscaped escaped;
        started = allegro_init();
        error = errno;
    }
    if (started != 0) failLibraryStart(error);
    releaseStartSignals();
}

void onCloseButton() {
    closeRequested = true;
}

}  // namespace

// A tile is drawn only when its vertices do not all lie beyond one side of the bitmap, so every
// vertex drawn lies within a tile's extent of it: its width across, its reach from the highest top
// corner to the lowest bottom corner down.
static_assert(MAX_SCREEN_SIZE + std::max(2 * TILE_HALF_W, TILE_REACH_UP + TILE_REACH_DOWN) <
                  1 << (31 - POLYGON_FIX_SHIFT),
              "at the largest screen size, drawn vertices would leave the range of the library's "
              "fixed-point polygon edges");

bool sizeSupported(int size) {
    return size >= 1 && size <= MAX_SCREEN_SIZE;
}

bool parseSize(const char* text, int& value) {
    const char* s = text;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    long long magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
        magnitude = magnitude * 10 + (*s - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
    }
    const long long v = negative ? -magnitude : magnitude;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

bool readCommandLine(int argc, char** argv) {
    if (argc < 3) return true;
    const char* names[2] = {"width", "height"};
    int* sizes[2] = {&RESX, &RESY};
    for (int i = 0; i < 2; ++i) {
        const char* arg = argv[i + 1];
        if (!parseSize(arg, *sizes[i]) || *sizes[i] == 0) {
            std::fprintf(stderr, "zarn: bad screen %s \"%s\"; usage: zarn [<ResX> <ResY>]\n",
                         names[i], arg);
            return false;
        }
    }
    return true;
}

void printBanner() {
    for (const char* line : BANNER) {
        std::puts(line);
        std::fflush(stdout);
    }
}

void generateMap() {
    for (int y = 0; y < map.tilesY; ++y) {
        for (int x = 0; x < map.tilesX; ++x) map.getMapElemRef(x, y).height = 0;
    }
    srandom(static_cast<unsigned>(tickCount()));
    const long long spanX = map.tilesX - 1, spanY = map.tilesY - 1;
    for (int i = 0; i < BUMPS; ++i) {
        const long long r1 = random();
        const long long r2 = random();
        const int x = 2 * static_cast<int>(spanX * r1 / BUMP_DIVISOR);
        const int y = 2 * static_cast<int>(spanY * r2 / BUMP_DIVISOR);
        raiseHeight(map.getMapElemRef(x, y));
        raiseHeight(map.getMapElemRef(x + 1, y));
        raiseHeight(map.getMapElemRef(x, y + 1));
        raiseHeight(map.getMapElemRef(x + 1, y + 1));
    }
}

void initGraph() {
    startLibrary();
    set_color_depth(8);
    if (!sizeSupported(RESX) || !sizeSupported(RESY)) {
        failGraphics("unsupported screen size %d x %d: width and height must be 1 to %d pixels",
                     RESX, RESY, MAX_SCREEN_SIZE);
    }
    // Before the mode maps the window: the library drops a close request that comes while no
    // callback is set, and one can come the moment the window appears.
    set_close_button_callback(onCloseButton);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, RESX, RESY, 0, 0) < 0) {
        failGraphics("%s", allegro_error);
    }
    watchDisplayErrors(EXIT_FAILURE_GRAPHICS);
    set_window_title("zarn");
    bufscr = create_bitmap(RESX, RESY);
    if (bufscr == nullptr) failBitmap("frame buffer", RESX, RESY);
    clear(bufscr);
    view = new MapView(bufscr, &map);
    setGrid();
    makePalette();
}

void buildRamp(int type, PALETTE pal) {
    for (int i = 0; i < PAL_SIZE; ++i) {
        const unsigned char full = i / 4, dim = i / 32;
        pal[i].r = (type & 1) ? dim : full;
        pal[i].g = (type & 2) ? dim : full;
        pal[i].b = (type & 4) ? dim : full;
        pal[i].filler = 0;
    }
}

void makePalette() {
    static int type = 0;
    PALETTE pal;
    buildRamp(type, pal);
    vsync();
    set_palette_range(pal, 0, PAL_SIZE - 1, FALSE);
    type = (type + 1) & 7;
}

void setGrid() {
    static char grid = 0;
    view->showGrid = grid;
    grid = !grid;
}

void initMouse() {
    cursor = create_bitmap(CURSOR_SIZE, CURSOR_SIZE);
    if (cursor == nullptr) failBitmap("mouse cursor", CURSOR_SIZE, CURSOR_SIZE);
    install_mouse();
    recordMouse();
    clear(cursor);
    hline(cursor, 0, CURSOR_CENTRE, CURSOR_SIZE - 1, HIGHLIGHT_COLOUR);
    vline(cursor, CURSOR_CENTRE, 0, CURSOR_SIZE - 1, HIGHLIGHT_COLOUR);
}

void closeMouse() {
    remove_mouse();
}

FrameWorld programWorld() {
    FrameWorld w;
    w.view = view;
    w.map = &map;
    w.cursor = cursor;
    w.input = &libraryInput();
    w.collectInput = collectXKeys;
    w.newMap = generateMap;
    w.nextRamp = makePalette;
    w.toggleOutlines = setGrid;
    w.closeRequested = &closeRequested;
    return w;
}

void closeGraph() {
    set_gfx_mode(GFX_TEXT, TEXT_MODE_W, TEXT_MODE_H, 0, 0);
    delete view;
    view = nullptr;
    allegro_exit();
}

int appMain(int argc, char** argv) {
    openMissingStandardStreams();
    if (!readCommandLine(argc, argv)) return EXIT_BAD_ARGUMENTS;
    printBanner();
    waitConsoleKey();
    initGraph();
    mendLibraryKeymap();
    install_keyboard();
    // The keys by the X server's own times, or, without a connection of zarn's own, as the
    // library's input thread reports them.
    if (!recordXKeys(libraryInput())) recordKeyboard();
    initMouse();
    generateMap();
    FrameLoop loop;
    loop.start(programWorld(), screen, clockUnits);
    while (loop.frame()) {
    }
    stopRecordingInput();
    stopXKeys();
    closeMouse();
    remove_keyboard();
    closeGraph();
    return EXIT_OK;
}
