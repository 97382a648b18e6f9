// The application shell: globals, start-up and shutdown, the frame loop and its commands.
#include "app.h"

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop.h"
#include "keymap.h"
#include "libtext.h"
#include "platform.h"
#include "startguard.h"
#include "stderrtext.h"

int RESX = 640;
int RESY = 480;
Map map;
MapView* view = nullptr;
BITMAP* bufscr = nullptr;
BITMAP* cursor = nullptr;
std::atomic<bool> closeRequested{false};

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

constexpr int BUMPS = 5000;
constexpr long long BUMP_DIVISOR = 4294967294LL;  // twice the generator's largest output

constexpr int CURSOR_SIZE = 17;
constexpr int CURSOR_CENTRE = CURSOR_SIZE / 2;

// The library's name of its X11 system driver (SYSTEM_XWINDOWS), as configuration files give it.
constexpr const char* X11_SYSTEM_DRIVER = "XWIN";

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

// A line on standard output that starts with the library's name, then the end of the run.
[[noreturn]] void failGraphics(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void failGraphics(const char* format, ...) {
    std::fputs("ALLEGRO: ", stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::exit(EXIT_FAILURE_GRAPHICS);
}

// Back to text mode and out, when a bitmap the program needs cannot be had.
[[noreturn]] void failBitmap(const char* what, int w, int h) {
    set_gfx_mode(GFX_TEXT, TEXT_MODE_W, TEXT_MODE_H, 0, 0);
    allegro_exit();
    failGraphics("cannot create the %s of %d x %d pixels", what, w, h);
}

// allegro_init failed with a display that opens: a system driver named in the library's
// configuration that does not start, or a failure the library gives its own text for, or errno.
[[noreturn]] void failLibraryNotDisplay(int error) {
    const char* driver = get_config_string("system", "system", nullptr);
    if (driver != nullptr && *driver != '\0' && strcasecmp(driver, X11_SYSTEM_DRIVER) != 0) {
        failGraphics(
            "cannot start: the system driver \"%s\" that the library's configuration "
            "names did not start",
            driver);
    }
    if (*allegro_error) failGraphics("cannot start the graphics library: %s", allegro_error);
    failGraphics("cannot start the graphics library: %s",
                 error != 0 ? std::strerror(error) : "it gave no reason");
}

// Why allegro_init failed, or would fail, said as exactly as can be known: the library itself
// gives no reason for most failures (allegro_error stays empty), so the display is opened once
// more to see whether it is the cause. `error` is errno as allegro_init left it.
[[noreturn]] void failLibraryStart(int error) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        failGraphics("cannot start: no X display (the DISPLAY variable is not set)");
    }
    const DisplayDiagnosis d = diagnoseDisplay(display);
    const char* const cannotOpen = "cannot start: cannot open the X display DISPLAY=%s: %s";
    switch (d.problem) {
        case DisplayProblem::NO_SERVER:
            failGraphics("cannot start: no X server answers at DISPLAY=%s", display);
        case DisplayProblem::NO_SOCKET:
            failGraphics(cannotOpen, display, std::strerror(d.code));
        case DisplayProblem::CLOSED:
            failGraphics(cannotOpen, display,
                         "the X server closed the connection while it was being opened");
        case DisplayProblem::REFUSED:
            failGraphics(
                cannotOpen, display,
                d.reason.empty() ? "the X server refused the connection" : d.reason.c_str());
        case DisplayProblem::GARBLED:
            failGraphics(cannotOpen, display,
                         "the X server answered with something that is not the X protocol");
        case DisplayProblem::BAD_NAME:
            failGraphics(cannotOpen, display, "not a valid display name");
        case DisplayProblem::NO_SCREEN:
            failGraphics(
                "cannot start: cannot open the X display DISPLAY=%s: the X server has no "
                "screen %d",
                display, d.screen);
        case DisplayProblem::NO_MEMORY:
            failGraphics(cannotOpen, display, "not enough memory");
        case DisplayProblem::OTHER:
            failGraphics("cannot start: cannot open the X display DISPLAY=%s: connection error %d",
                         display, d.code);
        case DisplayProblem::NONE:
            break;
    }
    failLibraryNotDisplay(error);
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
    // through.
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && displayScreen(display) < 0) failLibraryStart(0);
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

int clampTo(long long value, int limit) {
    if (value > limit) return limit;
    if (value < -limit) return -limit;
    return static_cast<int>(value);
}

}  // namespace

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
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, RESX, RESY, 0, 0) < 0) {
        failGraphics("%s", allegro_error);
    }
    watchDisplayErrors(EXIT_FAILURE_GRAPHICS);
    set_window_title("zarn");
    set_close_button_callback(onCloseButton);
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
    clear(cursor);
    hline(cursor, 0, CURSOR_CENTRE, CURSOR_SIZE - 1, HIGHLIGHT_COLOUR);
    vline(cursor, CURSOR_CENTRE, 0, CURSOR_SIZE - 1, HIGHLIGHT_COLOUR);
}

void closeMouse() {
    remove_mouse();
}

void closeGraph() {
    set_gfx_mode(GFX_TEXT, TEXT_MODE_W, TEXT_MODE_H, 0, 0);
    delete view;
    view = nullptr;
    allegro_exit();
}

void FrameLoop::start(BITMAP* screenOut, long (*clock)()) {
    X = ORIGIN_X;
    Y = ORIGIN_Y;
    vX = vY = 0;
    std::memset(rateText, 0, sizeof rateText);
    std::strcpy(rateText, PREPARING_TEXT);
    frames = 0;
    target = view->bmp;
    out = screenOut;
    readClock = clock;
    prevButtons = mouse_b;
    rateClock = readClock();
}

bool FrameLoop::frame() {
    clear(target);
    view->render(X, Y);
    frames = (frames + 1) % RATE_FRAMES;
    if (frames == 0) updateRate();
    textout_ex(target, font, rateText, TEXT_X, RATE_Y, HIGHLIGHT_COLOUR, -1);
    char line[TEXT_LINE_SIZE];
    std::snprintf(line, sizeof line, "X:%4d(%+3d) Y:%4d(%+3d)", X, vX, Y, vY);
    textout_ex(target, font, line, TEXT_X, POSITION_Y, HIGHLIGHT_COLOUR, -1);
    mouseSteps();
    blit(target, out, 0, 0, 0, 0, target->w, target->h);
    checkDisplayConnection();
    X = clampTo(static_cast<long long>(X) + vX, POSITION_LIMIT);
    Y = clampTo(static_cast<long long>(Y) + vY, POSITION_LIMIT);
    if (keypressed() && !keyboardStep()) return false;
    return !closeRequested;
}

void FrameLoop::updateRate() {
    const long elapsed = readClock() - rateClock;
    const double unitsOfRateFrames = static_cast<double>(RATE_FRAMES * CLOCK_UNITS_PER_SECOND);
    std::snprintf(rateText, sizeof rateText, "%3.2f frames/sec", unitsOfRateFrames / elapsed);
    rateClock = readClock();
}

void FrameLoop::mouseSteps() {
    int col, row;
    view->getMapPos(X, Y, mouse_x, mouse_y + PICK_BELOW_POINTER, col, row);
    if (col != -1) {
        MapElem& corner = map.getMapElemRef(col, row);
        if ((prevButtons & 1) && !(mouse_b & 1)) raiseHeight(corner);
        if ((prevButtons & 2) && !(mouse_b & 2)) lowerHeight(corner);
        const MapElem shown = corner;
        char line[TEXT_LINE_SIZE];
        std::snprintf(line, sizeof line, "MapX:%3d MapY:%3d Height:%d", col, row, shown.height);
        textout_ex(target, font, line, TEXT_X, PICK_Y, HIGHLIGHT_COLOUR, -1);
    }
    prevButtons = mouse_b;
    draw_sprite(target, cursor, mouse_x - CURSOR_CENTRE, mouse_y - CURSOR_CENTRE);
}

// Acts on the keys held right now; false when Escape ends the loop.
bool FrameLoop::keyboardStep() {
    auto push = [this](int dx, int dy) {
        vX = clampTo(static_cast<long long>(vX) + dx, VELOCITY_LIMIT);
        vY = clampTo(static_cast<long long>(vY) + dy, VELOCITY_LIMIT);
    };
    if (key[KEY_UP]) push(-1, -1);
    if (key[KEY_LEFT]) push(-1, +1);
    if (key[KEY_RIGHT]) push(+1, -1);
    if (key[KEY_DOWN]) push(+1, +1);
    if (key[KEY_SPACE]) vX = vY = 0;
    if (key[KEY_O]) {
        X = ORIGIN_X;
        Y = ORIGIN_Y;
    }
    if (key[KEY_M]) generateMap();
    if (key[KEY_C]) makePalette();
    if (key[KEY_G]) setGrid();
    return !key[KEY_ESC];
}

int appMain(int argc, char** argv) {
    openMissingStandardStreams();
    if (!readCommandLine(argc, argv)) return EXIT_BAD_ARGUMENTS;
    printBanner();
    waitConsoleKey();
    initGraph();
    mendLibraryKeymap();
    install_keyboard();
    initMouse();
    generateMap();
    FrameLoop loop;
    loop.start(screen, clockUnits);
    while (loop.frame()) {
    }
    closeMouse();
    remove_keyboard();
    closeGraph();
    return EXIT_OK;
}
