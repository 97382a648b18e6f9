// The run's outline: start-up, the world that the frame loop works on (the globals and the
// commands of the keys M, C and G) and shutdown.
#include "run/app.h"

#include <cerrno>
#include <cstdlib>

#include "landscape/hills.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/inputrecord.h"
#include "platform/keymap.h"
#include "platform/startguard.h"
#include "platform/stderrcapture.h"
#include "platform/utf8mend.h"
#include "platform/windowcopy.h"
#include "platform/xdiagnosis.h"
#include "platform/xkeys.h"
#include "platform/xpointer.h"
#include "platform/xwatch.h"

int RESX = 640;
int RESY = 480;
Map map;
MapView* view = nullptr;
BITMAP* bufscr = nullptr;
BITMAP* cursor = nullptr;
std::atomic<bool> closeRequested{false};

namespace {

constexpr int CURSOR_SIZE = 17;
constexpr int CURSOR_CENTRE = CURSOR_SIZE / 2;

constexpr int TEXT_MODE_W = 80;
constexpr int TEXT_MODE_H = 25;

// Back to text mode and out, when a bitmap the program needs cannot be had.
[[noreturn]] void failBitmap(const char* what, int w, int h) {
    set_gfx_mode(GFX_TEXT, TEXT_MODE_W, TEXT_MODE_H, 0, 0);
    exitLibrary();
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

// The keys before the pointer: a click or a move that the server sent before a key has then been
// read when the key has.
void collectInput() {
    collectXKeys();
    collectXPointer();
}

}  // namespace

void generateMap() {
    raiseHills(map, static_cast<unsigned>(tickCount()));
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
    releaseLibraryImageWithProcess();
    set_window_title("zarn");
    bufscr = create_bitmap(RESX, RESY);
    if (bufscr == nullptr) failBitmap("frame buffer", RESX, RESY);
    clear(bufscr);
    view = new MapView(bufscr, &map);
    setGrid();
    makePalette();
    // zarn's own copy to the window where the server allows it; the library's elsewhere.
    startWindowCopy();
}

void makePalette() {
    static int type = 0;
    PALETTE pal;
    buildRamp(type, pal);
    vsync();
    set_palette_range(pal, 0, PAL_SIZE - 1, FALSE);
    windowCopyPalette(pal);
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
    // The buttons and the pointer by the X server, or, without a connection of zarn's own, as the
    // library's input thread reports them.
    if (!recordXPointer()) recordMouse();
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
    w.collectInput = collectInput;
    w.newMap = generateMap;
    w.nextRamp = makePalette;
    w.toggleOutlines = setGrid;
    w.present = presentFrame;
    w.closeRequested = &closeRequested;
    return w;
}

void closeGraph() {
    stopWindowCopy();
    set_gfx_mode(GFX_TEXT, TEXT_MODE_W, TEXT_MODE_H, 0, 0);
    delete view;
    view = nullptr;
    exitLibrary();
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
    stopXPointer();
    stopXKeys();
    closeMouse();
    remove_keyboard();
    closeGraph();
    return EXIT_OK;
}
