// The window's picture as the user sees it: read back continuously through shared memory on a
// connection of its own, each new picture kept with its text lines and the moment it was read;
// and the X server's clock mapped to the steady clock, so that a key's or a button's server
// stamp can be set against those moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framelog.h"
#include "harness.h"
#include "keytimes.h"

namespace e2e {

// Nanoseconds of the steady clock (CLOCK_MONOTONIC, which the frame log uses too).
int64_t steadyNanos();

// The text lines of one picture, as far as they read.
struct ShownLines {
    bool positionRead = false;  // the position line "X:%4d(%+3d) Y:%4d(%+3d)"
    int X = 0, vX = 0, Y = 0, vY = 0;
    bool pickRead = false;  // the pick line "MapX:%3d MapY:%3d Height:%d"
    int col = 0, row = 0, height = 0;
    bool stopped() const { return positionRead && vX == 0 && vY == 0; }
};

// A picture that differed from the read before it.
struct Picture {
    int64_t at = 0;     // the middle of the first read that showed it (steady ns)
    uint64_t read = 0;  // that read's number
    ShownLines lines;
};

// Where the text lines lie in the window: the rate, position and pick lines, 8 px high each.
constexpr int TEXT_LEFT = 8, TEXT_TOP = 8, TEXT_WIDTH = 8 * 32, TEXT_BOTTOM = 48;
constexpr int POSITION_LINE_Y = 24, PICK_LINE_Y = 40;

// 32-bit pixels of a read, row by row, in the server's TrueColor layout.
struct PixelView {
    const uint32_t* pixels;
    int x, y, width, height, stride;  // the area read, in window coordinates; stride in pixels
    uint32_t at(int wx, int wy) const { return pixels[(wy - y) * stride + (wx - x)] & 0xffffff; }
};

// The text in white at (x, y), up to maxChars cells of the library's 8 x 8 font; '?' for a cell
// that is no glyph. Blanks at the end are dropped.
std::string readWhiteText(const PixelView& v, int x, int y, int maxChars);
ShownLines readLines(const PixelView& v);

// Reads an area of a window back, over and over, on a thread and a connection of its own. A
// read is a new picture when the text lines' area differs from the read before; each new picture
// is kept. The area must hold the text lines.
class WindowReader {
  public:
    // With onPicture, each new picture's pixels are handed to it on the reader's thread.
    using OnPicture = std::function<void(const PixelView&, const Picture&)>;
    WindowReader(const XServer& server, WindowId window, int x, int y, int width, int height,
                 OnPicture onPicture = {});
    // Stops reading until resumed: reads take some of the server's time, which the program's
    // copies need too.
    void pause(bool paused) { paused_ = paused; }
    ~WindowReader();
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;

    uint64_t reads() const { return reads_.load(); }
    std::vector<Picture> pictures() const;
    Picture latest() const;
    // Waits until a picture read after `since` (steady ns) satisfies pred; the timeout is generous
    // and only guards against a hang.
    bool waitFor(const std::function<bool(const Picture&)>& pred, int64_t since,
                 milliseconds timeout = 10s) const;
    // The read's time, median and longest, over the reads so far (ns).
    int64_t medianReadNanos() const;

  private:
    void run();

    Display* display_ = nullptr;
    WindowId window_;
    int x_, y_, width_, height_;
    OnPicture onPicture_;
    struct Shm;
    Shm* shm_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> reads_{0};
    mutable std::mutex mutex_;
    std::vector<Picture> pictures_;
    std::vector<int32_t> readNanos_;
    std::thread thread_;
};

// The X server's millisecond clock against the steady clock, from stamped property changes on a
// window of its own: each change's stamp S was given between the moments t0 and t1 around it, so
// the server's clock at that stamp lies in [S, S + 1) ms at some moment in [t0, t1]; many
// changes narrow the offset down.
class ServerClock {
  public:
    explicit ServerClock(const XServer& server, int samples = 400);
    // The steady-clock moment (ns) at which the server's clock reads t; a stamp t was given
    // somewhere in the millisecond from there.
    int64_t steadyAt(ServerTime t) const;
    // How far apart the offset's bounds are (ns); 0 when they did not meet, and the offset is
    // the median of the samples' middles.
    int64_t uncertainty() const { return uncertainty_; }

  private:
    int64_t offset_ = 0;  // steady ns - server ms * 1e6, within the wrap of the 32-bit stamp
    ServerTime base_ = 0;
    int64_t baseSteady_ = 0;
    int64_t uncertainty_ = 0;
};

// The server's stamps of pointer button releases anywhere on the display, heard as raw input
// events on a connection of its own (a button's own events go only to the window that selects
// its presses).
class ButtonListener {
  public:
    explicit ButtonListener(const XServer& server);
    ~ButtonListener();
    ButtonListener(const ButtonListener&) = delete;
    ButtonListener& operator=(const ButtonListener&) = delete;
    // Waits for the next release of a button not yet returned; throws when none comes in time.
    ServerTime nextRelease(milliseconds timeout = 5s);

  private:
    Display* display_ = nullptr;
    int opcode_ = 0;
    std::vector<ServerTime> releases_;
    size_t taken_ = 0;
};

// The program at a size on an Xvfb of that size, started with the frame log preloaded, its key
// wait passed and its window given the keyboard.
struct CountedSession {
    CountedSession(int width, int height, const std::string& path = zarnPath());
    XServer server;
    FrameLog log;
    std::unique_ptr<Program> program;
    std::optional<AppWindow> window;
};

// The server's stamp of the press of keysym numbered `index` (from 0) that listener hears.
ServerTime pressStamp(KeyListener& listener, const std::string& keysym, size_t index,
                      milliseconds timeout = 5s);

}  // namespace e2e
