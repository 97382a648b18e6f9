// End-to-end harness: a private Xvfb, the real zarn under it, window pixels and real input.
#pragma once
//
// Typical use; every step waits with a deadline, so nothing here can hang a test:
//
//   e2e::Session s({"800", "600"});      // own Xvfb, zarn started, key wait passed, window found
//   s.window.key("Right");               // an XTEST key (xdotool): down, a short hold, up
//   e2e::Image img = s.window.grab();    // the client area, 8 bits per component
//   s.window.key("Escape");
//   EXPECT_EQ(s.program.exitCode(), 0);  // kills the program and throws if it does not end
//
// The pieces also work on their own: XServer (an Xvfb on a display it picks itself with
// -displayfd), Program (any command line; standard input from a pipe or a pseudo-terminal;
// standard output and error captured), AppWindow (find, grab, focus, input, close button),
// MapWatch (a window caught the moment it is mapped).
// Infrastructure failures (Xvfb does not start, no window appears in time, xdotool fails) throw
// e2e::Failure, which GoogleTest reports as a failure of the test. Every child process is killed
// when its owner is destroyed, and also when the test process dies (PR_SET_PDEATHSIG).
//
// Facts of the library under Xvfb that the harness deals with: there is no window manager, so
// keys reach the window through the focus that Session gives it; keys and buttons are held 80 ms
// unless a test says otherwise, as a person's quick press lasts; the first motion into the window
// is followed by the library's warp of the pointer to its own cursor (moveMouse waits for it once).

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Xlib's connection type, declared as Xlib does, so that this header does not bring in Xlib's
// macros (None, Bool, Status, ...).
typedef struct _XDisplay Display;

namespace e2e {

using WindowId = unsigned long;  // an X window (XID)

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Path of the zarn executable under test: set by the build, or by the environment variable
// ZARN_E2E_PROGRAM (to run the tests against another build of the program).
const char* zarnPath();

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Polls pred every poll interval until it returns true or the timeout passes; returns its last
// answer.
bool waitFor(const std::function<bool()>& pred, milliseconds timeout, milliseconds poll = 20ms);

// ---------------------------------------------------------------------------------------------
// Pixels.

// One pixel, 8 bits per component.
struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb& a, const Rgb& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b;
    }
    friend bool operator!=(const Rgb& a, const Rgb& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& os, const Rgb& c);
};

// How a 6-bit palette component (0..63) shows in 8 bits on the X server.
constexpr int expand6(int v) {
    return (v << 2) | (v >> 4);
}

// The colour that palette index i has in colour ramp `type` (only its three low bits count):
// each channel is i / 4 when full, i / 32 when dim; bit 0 dims red, bit 1 green, bit 2 blue.
Rgb rampColour(int type, int index);

// A captured picture, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // Writes the picture as a binary PPM, for looking at a failure.
    void savePpm(const std::string& path) const;
};

// Reads up to maxChars characters of the library's built-in 8 x 8 font drawn at (x, y) in the
// colour ink: each 8 x 8 cell is matched against the glyphs; a cell that matches none gives '?'.
// Trailing blanks are dropped.
std::string readText(const Image& image, int x, int y, int maxChars, Rgb ink);

// The 8 x 8 glyph of c in the library's built-in font: bit (7 - col) of row[r] is set where the
// glyph has a pixel.
std::vector<uint8_t> glyph(char c);

// ---------------------------------------------------------------------------------------------
// Processes.

// How a child process ended.
struct ExitStatus {
    bool exited = false;  // true: ended with code; false: killed by signal
    int code = 0;
    int signal = 0;
    friend bool operator==(const ExitStatus& a, const ExitStatus& b) {
        return a.exited == b.exited && a.code == b.code && a.signal == b.signal;
    }
    friend std::ostream& operator<<(std::ostream& os, const ExitStatus& s);
    static ExitStatus withCode(int code) { return {true, code, 0}; }
};

// An Xvfb of its own: a display number chosen by the server (-displayfd), one screen of the given
// size at 24 bits, no TCP, and any further arguments given (such as "-extension", "MIT-SHM").
// The harness's own Xlib connection to it is display().
class XServer {
  public:
    explicit XServer(int width = 1280, int height = 1024, milliseconds timeout = 10s,
                     const std::vector<std::string>& serverArgs = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return name_; }  // ":N", for DISPLAY
    Display* display() const { return display_; }
    pid_t pid() const { return pid_; }
    // The X error code of the last failed request on display() since the last call, or 0.
    static int takeError();

  private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

// The first viewable top-level window on the display, if there is one (errors of windows that
// vanish meanwhile are swallowed).
std::optional<WindowId> viewableTopLevel(Display* d);

enum class Input {
    Pipe,      // standard input from a pipe; standard output and error captured apart
    Terminal,  // standard input, output and error all on one pseudo-terminal, its controller
};

// A child process: the program with its arguments, DISPLAY set to the server's name when one is
// given. Killed (SIGKILL) and reaped when destroyed if it is still running.
class Program {
  public:
    Program(const XServer* server, const std::vector<std::string>& args, Input input = Input::Pipe,
            const std::string& path = zarnPath());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Writes bytes to the program's standard input (the pipe, or the terminal's master side).
    void write(const std::string& bytes);
    // Passes the console key wait.
    void passKeyWait() { write("k"); }
    // Closes the pipe to standard input (end of input). Pipe mode only.
    void closeInput();

    // The exit status, once the program has ended within the timeout; nullopt while it runs.
    std::optional<ExitStatus> wait(milliseconds timeout);
    // Waits for the end; on timeout kills the program and throws. Throws also when a signal
    // ended it. Returns the exit code.
    int exitCode(milliseconds timeout = 10s);
    // Kills the program now (SIGKILL) and reaps it.
    void kill();
    bool running();

    // What the program wrote so far: standard output (Pipe) or everything on the terminal.
    std::string output();
    // What it wrote on standard error (Pipe mode; empty in Terminal mode).
    std::string errors();
    // The terminal's master side (Terminal mode), e.g. for tcgetattr; -1 otherwise.
    int terminal() const { return master_; }
    // The terminal's settings as the program sees them now, and as they were before it started
    // (Terminal mode).
    termios terminalSettings() const;
    const termios& terminalSettingsAtStart() const { return initialTerminal_; }
    // Whether the terminal is in the key wait's mode now: no echo, no line editing.
    bool inKeyWaitMode() const;

  private:
    void drainTerminal();

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    int stdin_ = -1;  // write end of the pipe
    int out_ = -1;    // memory files receiving stdout and stderr
    int err_ = -1;
    int master_ = -1;
    std::string terminalText_;
    termios initialTerminal_{};
};

// Runs xdotool with the given arguments on the server; throws if it fails or takes longer than
// the timeout. Commands can be chained in one run (e.g. "keydown", "a", "sleep", "0.08", ...).
void xdotool(const XServer& server, const std::vector<std::string>& args,
             milliseconds timeout = 5s);
// A time as xdotool's sleep command takes it: seconds, to the millisecond.
std::string xdotoolSeconds(milliseconds ms);

// The pixels of a window or pixmap (of the screen's depth) of the given size on d, from its top
// left corner.
Image readDrawable(Display* d, unsigned long drawable, int width, int height);

// ---------------------------------------------------------------------------------------------
// The program's window.

enum Button { LEFT = 1, MIDDLE = 2, RIGHT = 3 };

class AppWindow {
  public:
    // Waits until a viewable top-level window exists on the server and returns it.
    static AppWindow find(const XServer& server, milliseconds timeout = 10s);
    // Whether any viewable top-level window exists now.
    static bool anyOn(const XServer& server);

    WindowId id() const { return id_; }
    // Size of the client area now.
    int width() const;
    int height() const;
    // Whether the window still exists and is viewable.
    bool viewable() const;

    // The client area's pixels.
    Image grab() const;
    // The pixels of the client area's top left corner, width x height (which must be on the
    // screen; the rest of the window need not be).
    Image grabCorner(int width, int height) const;
    // Polls grab() until pred accepts a picture or the timeout passes; returns the last picture.
    Image grabUntil(const std::function<bool(const Image&)>& pred, milliseconds timeout = 5s,
                    bool* accepted = nullptr) const;

    // Gives the window the keyboard focus (Xvfb has no window manager to do so).
    void focus() const;
    // A key by its X keysym name ("Escape", "Right", "space", "g"): down, hold, up.
    void key(const std::string& keysym, milliseconds hold = 80ms) const;
    void keyDown(const std::string& keysym) const;
    void keyUp(const std::string& keysym) const;
    // Moves the pointer to (x, y) of the client area and waits until it is there. The first move
    // into the window waits (up to a second) for the library's warp of the pointer to its own
    // cursor and moves again.
    void moveMouse(int x, int y) const;
    void mouseDown(Button b) const;
    void mouseUp(Button b) const;
    // Button down, hold, up.
    void click(Button b, milliseconds hold = 80ms) const;
    // Presses the window's close button as a window manager does: WM_DELETE_WINDOW through
    // WM_PROTOCOLS.
    void close() const;

  private:
    friend class MapWatch;
    AppWindow(const XServer& server, WindowId id) : server_(&server), id_(id) {}
    const XServer* server_;
    WindowId id_;
    mutable bool pointerEntered_ = false;
};

// Top-level windows being mapped on the server, seen as the server reports them: from its
// construction on, the harness's connection hears of every window mapped on the root window.
// For catching a window at the very moment it appears, which polling (AppWindow::find) does not.
class MapWatch {
  public:
    explicit MapWatch(const XServer& server);
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // The next top-level window mapped since the watch began, returned as soon as the server's
    // report of it arrives; throws when none is mapped within the timeout.
    AppWindow next(milliseconds timeout = 10s);

  private:
    const XServer* server_;
};

// The usual set-up: an Xvfb of its own, zarn started with args, the key wait passed, its window
// found and given the keyboard focus. The pointer is left where the server put it (outside a
// 640 x 480 window), so the program's cursor stays where the library starts it.
class Session {
  public:
    // serverArgs: further arguments of the Xvfb.
    explicit Session(const std::vector<std::string>& args = {},
                     const std::vector<std::string>& serverArgs = {});
    XServer server;
    Program program;
    AppWindow window;
};

}  // namespace e2e
