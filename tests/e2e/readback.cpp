// The window read back through shared memory, its text lines read fast, the server's clock
// mapped to the steady clock, and button releases with their stamps.
#include "readback.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace e2e {

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

constexpr uint32_t WHITE_PIXEL = 0xffffff;  // the text's ink in the grey ramp, 8 bits a channel
constexpr int CELL = 8;

// Each printable character's 8 x 8 cell, a bit a pixel, row by row from the top.
const std::unordered_map<uint64_t, char>& glyphCells() {
    static const std::unordered_map<uint64_t, char> cells = [] {
        std::unordered_map<uint64_t, char> m;
        for (int c = 126; c >= 32; --c) {
            const std::vector<uint8_t> rows = glyph(static_cast<char>(c));
            uint64_t bits = 0;
            for (int r = 0; r < CELL; ++r) bits = bits << 8 | rows[r];
            m[bits] = static_cast<char>(c);
        }
        return m;
    }();
    return cells;
}

uint64_t cellBits(const PixelView& v, int x, int y) {
    uint64_t bits = 0;
    for (int r = 0; r < CELL; ++r) {
        for (int c = 0; c < CELL; ++c) bits = bits << 1 | (v.at(x + c, y + r) == WHITE_PIXEL);
    }
    return bits;
}

bool sameTextArea(const PixelView& v, const std::vector<uint32_t>& before) {
    size_t i = 0;
    for (int y = TEXT_TOP; y < TEXT_BOTTOM; ++y) {
        for (int x = TEXT_LEFT; x < TEXT_LEFT + TEXT_WIDTH; ++x, ++i) {
            if (v.at(x, y) != before[i]) return false;
        }
    }
    return true;
}

void keepTextArea(const PixelView& v, std::vector<uint32_t>& into) {
    into.clear();
    for (int y = TEXT_TOP; y < TEXT_BOTTOM; ++y) {
        for (int x = TEXT_LEFT; x < TEXT_LEFT + TEXT_WIDTH; ++x) into.push_back(v.at(x, y));
    }
}

}  // namespace

std::string readWhiteText(const PixelView& v, int x, int y, int maxChars) {
    const auto& cells = glyphCells();
    std::string text;
    for (int i = 0; i < maxChars; ++i) {
        const auto it = cells.find(cellBits(v, x + CELL * i, y));
        text += it == cells.end() ? '?' : it->second;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

ShownLines readLines(const PixelView& v) {
    ShownLines l;
    const std::string position = readWhiteText(v, TEXT_LEFT, POSITION_LINE_Y, 32);
    l.positionRead =
        std::sscanf(position.c_str(), "X:%d(%d) Y:%d(%d)", &l.X, &l.vX, &l.Y, &l.vY) == 4;
    const std::string pick = readWhiteText(v, TEXT_LEFT, PICK_LINE_Y, 32);
    l.pickRead =
        std::sscanf(pick.c_str(), "MapX:%d MapY:%d Height:%d", &l.col, &l.row, &l.height) == 3;
    return l;
}

// ---------------------------------------------------------------------------------------------

struct WindowReader::Shm {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
};

WindowReader::WindowReader(const XServer& server, WindowId window, int x, int y, int width,
                           int height, OnPicture onPicture)
    : window_(window), x_(x), y_(y), width_(width), height_(height), onPicture_(onPicture) {
    if (x > TEXT_LEFT || y > TEXT_TOP || x + width < TEXT_LEFT + TEXT_WIDTH ||
        y + height < TEXT_BOTTOM) {
        throw Failure("the area read back must hold the text lines");
    }
    display_ = XOpenDisplay(server.name().c_str());
    if (!display_) throw Failure("cannot open a connection to " + server.name());
    const int screen = DefaultScreen(display_);
    shm_ = new Shm;
    shm_->image =
        XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                        ZPixmap, nullptr, &shm_->info, width, height);
    if (!XShmQueryExtension(display_) || !shm_->image || shm_->image->bits_per_pixel != 32) {
        throw Failure("the server offers no shared-memory images of 32 bits a pixel");
    }
    const size_t bytes = static_cast<size_t>(shm_->image->bytes_per_line) * height;
    shm_->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_->info.shmid < 0) throw Failure("cannot make a shared-memory segment");
    shm_->info.shmaddr = shm_->image->data = static_cast<char*>(shmat(shm_->info.shmid, 0, 0));
    shm_->info.readOnly = False;
    XShmAttach(display_, &shm_->info);
    XSync(display_, False);
    shmctl(shm_->info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    if (XServer::takeError() != 0) throw Failure("cannot attach the shared-memory image");
    thread_ = std::thread([this] { run(); });
}

WindowReader::~WindowReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    XShmDetach(display_, &shm_->info);
    XSync(display_, False);
    shmdt(shm_->info.shmaddr);
    shm_->image->data = nullptr;
    XDestroyImage(shm_->image);
    delete shm_;
    XCloseDisplay(display_);
}

void WindowReader::run() {
    const PixelView view{reinterpret_cast<const uint32_t*>(shm_->image->data),
                         x_,
                         y_,
                         width_,
                         height_,
                         shm_->image->bytes_per_line / 4};
    std::vector<uint32_t> before;
    while (!stop_) {
        if (paused_) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const int64_t t0 = steadyNanos();
        const bool ok = XShmGetImage(display_, window_, shm_->image, x_, y_, AllPlanes);
        const int64_t t1 = steadyNanos();
        XServer::takeError();
        if (!ok) continue;  // the window is going away
        const uint64_t n = reads_++;
        const bool fresh = before.empty() || !sameTextArea(view, before);
        std::lock_guard<std::mutex> hold(mutex_);
        readNanos_.push_back(static_cast<int32_t>(std::min<int64_t>(t1 - t0, INT32_MAX)));
        if (!fresh) continue;
        keepTextArea(view, before);
        Picture p{(t0 + t1) / 2, n, readLines(view)};
        if (onPicture_) onPicture_(view, p);
        pictures_.push_back(p);
    }
}

std::vector<Picture> WindowReader::pictures() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return pictures_;
}

Picture WindowReader::latest() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return pictures_.empty() ? Picture{} : pictures_.back();
}

bool WindowReader::waitFor(const std::function<bool(const Picture&)>& pred, int64_t since,
                           milliseconds timeout) const {
    size_t from = 0;
    return e2e::waitFor(
        [&] {
            std::lock_guard<std::mutex> hold(mutex_);
            for (; from < pictures_.size(); ++from) {
                const Picture& p = pictures_[from];
                if (p.at > since && pred(p)) return true;
            }
            return false;
        },
        timeout, 1ms);
}

int64_t WindowReader::medianReadNanos() const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (readNanos_.empty()) return 0;
    std::vector<int32_t> v = readNanos_;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// ---------------------------------------------------------------------------------------------

ServerClock::ServerClock(const XServer& server, int samples) {
    Display* d = XOpenDisplay(server.name().c_str());
    if (!d) throw Failure("cannot open a connection to " + server.name());
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    const Atom probe = XInternAtom(d, "ZARN_CLOCK_PROBE", False);
    XSync(d, False);
    // Offsets in ns of (server ms * 1e6 - steady ns), relative to the first stamp's millisecond.
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    std::vector<int64_t> middles;
    for (int i = 0; i < samples; ++i) {
        const unsigned char byte = 0;
        const int64_t t0 = steadyNanos();
        XChangeProperty(d, w, probe, XA_INTEGER, 8, PropModeReplace, &byte, 1);
        XEvent e;
        XWindowEvent(d, w, PropertyChangeMask, &e);
        const int64_t t1 = steadyNanos();
        const ServerTime s = static_cast<ServerTime>(e.xproperty.time);
        if (i == 0) {
            base_ = s;
            baseSteady_ = t0;
        }
        const int64_t sNanos =
            static_cast<int64_t>(static_cast<int32_t>(s - base_)) * 1000000 + baseSteady_;
        lo = std::max(lo, sNanos - t1);
        hi = std::min(hi, sNanos + 1000000 - t0);
        middles.push_back(sNanos + 500000 - (t0 + t1) / 2);
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    if (lo < hi) {
        offset_ = (lo + hi) / 2;
        uncertainty_ = hi - lo;
    } else {
        std::nth_element(middles.begin(), middles.begin() + middles.size() / 2, middles.end());
        offset_ = middles[middles.size() / 2];
    }
}

int64_t ServerClock::steadyAt(ServerTime t) const {
    const int64_t sNanos =
        static_cast<int64_t>(static_cast<int32_t>(t - base_)) * 1000000 + baseSteady_;
    return sNanos - offset_;
}

// ---------------------------------------------------------------------------------------------

ButtonListener::ButtonListener(const XServer& server) {
    display_ = XOpenDisplay(server.name().c_str());
    if (!display_) throw Failure("cannot open a connection to " + server.name());
    int event, error, major = 2, minor = 2;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success) {
        XCloseDisplay(display_);
        throw Failure("the server offers no X input extension 2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
}

ButtonListener::~ButtonListener() {
    XCloseDisplay(display_);
}

ServerTime ButtonListener::nextRelease(milliseconds timeout) {
    const bool heard = e2e::waitFor(
        [&] {
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                XGenericEventCookie* c = &e.xcookie;
                if (c->type != GenericEvent || c->extension != opcode_ ||
                    !XGetEventData(display_, c)) {
                    continue;
                }
                if (c->evtype == XI_RawButtonRelease) {
                    releases_.push_back(static_cast<const XIRawEvent*>(c->data)->time);
                }
                XFreeEventData(display_, c);
            }
            return releases_.size() > taken_;
        },
        timeout, 1ms);
    if (!heard) throw Failure("the server reported no button release");
    return releases_[taken_++];
}

CountedSession::CountedSession(int width, int height, const std::string& path)
    : server(width, height) {
    {
        FrameLog::Preload preload(log);
        program = std::make_unique<Program>(
            &server, std::vector<std::string>{std::to_string(width), std::to_string(height)},
            Input::Pipe, path);
    }
    program->passKeyWait();
    window = AppWindow::find(server);
    window->focus();
}

ServerTime pressStamp(KeyListener& listener, const std::string& keysym, size_t index,
                      milliseconds timeout) {
    const unsigned code = listener.keycode(keysym);
    std::vector<ServerTime> presses;
    auto heard = [&] {
        presses.clear();
        for (const KeyEvent& e : listener.events()) {
            if (e.keycode == code && e.press) presses.push_back(e.time);
        }
        return presses.size() > index;
    };
    if (!listener.listenUntil(heard, timeout)) {
        throw Failure("the server reported no press " + std::to_string(index) + " of " + keysym);
    }
    return presses[index];
}

}  // namespace e2e
