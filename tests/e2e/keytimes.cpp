// Key events of the program's window with the X server's own times, the units taps of those
// lengths allow on a clock of 60 steps a second, and the velocity they gave.
#include "keytimes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

namespace e2e {

namespace {

// How long one wait for the server's next event lasts before pred is asked again.
constexpr int LISTEN_SLICE_MS = 20;

void selectKeysWithin(Display* d, ::Window w) {
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) selectKeysWithin(d, children[i]);
    if (children) XFree(children);
}

}  // namespace

KeyListener::KeyListener(const XServer& server, WindowId window) {
    display_ = XOpenDisplay(server.name().c_str());
    if (!display_) throw Failure("cannot open a second connection to " + server.name());
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display_, True, &detectable);
    if (!detectable) {
        XCloseDisplay(display_);
        throw Failure("the server offers no detectable auto-repeat");
    }
    selectKeysWithin(display_, window);
    XSync(display_, False);
    if (XServer::takeError() != 0) {
        XCloseDisplay(display_);
        throw Failure("cannot select the key events of window " + std::to_string(window));
    }
}

KeyListener::~KeyListener() {
    XCloseDisplay(display_);
}

void KeyListener::readPending() {
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        events_.push_back(
            {e.xkey.keycode, e.type == KeyPress, static_cast<ServerTime>(e.xkey.time)});
    }
}

bool KeyListener::listenUntil(const std::function<bool()>& pred, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A round trip first: every event the server sent before it is then in the queue.
        XSync(display_, False);
        readPending();
        if (pred()) return true;
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<long>(left.count(), LISTEN_SLICE_MS)));
    }
}

std::vector<Tap> KeyListener::waitForTaps(const std::string& keysym, size_t count,
                                          milliseconds timeout) {
    std::vector<Tap> heard;
    listenUntil([&] { return (heard = taps(keysym)).size() >= count; }, timeout);
    if (heard.size() < count) {
        throw Failure("the server reported " + std::to_string(heard.size()) + " taps of " + keysym +
                      " of the " + std::to_string(count) + " sent (" +
                      std::to_string(presses(keysym)) + " presses): " + describeTaps(heard));
    }
    return heard;
}

std::vector<Tap> KeyListener::taps(const std::string& keysym) const {
    const unsigned code = keycode(keysym);
    std::vector<Tap> found;
    bool down = false;
    ServerTime pressed = 0;
    for (const KeyEvent& e : events_) {
        if (e.keycode != code) continue;
        if (e.press && !down) pressed = e.time;
        if (!e.press && down) found.push_back({pressed, e.time});
        down = e.press;
    }
    return found;
}

int KeyListener::presses(const std::string& keysym) const {
    const unsigned code = keycode(keysym);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const KeyEvent& e) {
        return e.keycode == code && e.press;
    }));
}

bool KeyListener::held(const std::string& keysym) const {
    char keys[32];
    XQueryKeymap(display_, keys);
    const unsigned code = keycode(keysym);
    return (keys[code / 8] >> (code % 8)) & 1;
}

unsigned KeyListener::keycode(const std::string& keysym) const {
    const KeySym sym = XStringToKeysym(keysym.c_str());
    const unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) throw Failure("no key on the server gives " + keysym);
    return code;
}

// ---------------------------------------------------------------------------------------------

namespace {

UnitRange unitsOf(const Tap& t) {
    const long covered = static_cast<long>(std::floor(t.length() / STEP_MS));
    return {std::max(1L, covered), std::max(1L, covered + 1)};
}

}  // namespace

UnitRange unitsAllowed(const std::vector<Tap>& taps) {
    UnitRange total;
    for (const Tap& t : taps) {
        const UnitRange r = unitsOf(t);
        total.least += r.least;
        total.most += r.most;
    }
    return total;
}

FocusThief::FocusThief(const XServer& server) {
    display_ = XOpenDisplay(server.name().c_str());
    if (display_ == nullptr) throw Failure("cannot open a second connection to " + server.name());
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 700, 600, 100, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    // The server gives the focus only to a viewable window: wait until it is.
    waitFor(
        [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
        },
        2s);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

FocusThief::~FocusThief() {
    XCloseDisplay(display_);
}

std::string describeTaps(const std::vector<Tap>& taps) {
    std::ostringstream os;
    const UnitRange r = unitsAllowed(taps);
    os << taps.size() << " taps allowing " << r.least << ".." << r.most << " units; lengths (ms):";
    for (const Tap& t : taps) os << " " << t.length();
    return os.str();
}

// ---------------------------------------------------------------------------------------------

PositionLine settledLine(const AppWindow& w) {
    constexpr int SETTLED_READINGS = 4;
    constexpr milliseconds POLL = 100ms;
    std::optional<PositionLine> last;
    int same = 0;
    const bool settled = waitFor(
        [&] {
            const std::optional<PositionLine> now =
                readPositionLine(w.grabCorner(TEXT_AREA.x1, TEXT_AREA.y1));
            if (!now) return false;  // a picture caught between two frames' text
            same = last && last->vX == now->vX && last->vY == now->vY ? same + 1 : 1;
            last = now;
            return same >= SETTLED_READINGS;
        },
        10s, POLL);
    if (!settled) {
        throw Failure(last ? "the velocity did not settle: last read " + std::to_string(last->vX)
                           : std::string("the position line did not read"));
    }
    return *last;
}

::testing::AssertionResult velocityAllowed(const PositionLine& line, const std::vector<Tap>& taps,
                                           long before) {
    const long gained = line.vX - before;
    if (unitsAllowed(taps).contains(gained) && line.vY == -line.vX) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the velocity went from " << before << " to (" << line.vX << ", " << line.vY
           << "): " << gained << " units, where " << describeTaps(taps);
}

}  // namespace e2e
