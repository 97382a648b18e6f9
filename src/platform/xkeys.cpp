// The keys as the X server stamped them: a connection of zarn's own to the library's display hears
// every key event of zarn's window with the server's time, and is read in the frame loop itself.
//
// The library's input thread hands its events over about every 10 ms, and 20 to 50 ms apart while
// the frame loop keeps the machine busy, so the moment it reports a key says little of when the
// key went down. The server's own stamp does, whatever the loop and that thread are doing, and a
// second connection gets every key event of the window as the library's does. The focus and
// crossing events of the windows, and the keymap the server sends after each focus-in and entry,
// keep the record true when the window loses the keyboard with a key down, or gets it with one
// held: such a key is held before, not pressed.
#include "platform/xkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <allegro.h>
#include <xalleg.h>

#include <optional>

#include "platform/clock.h"
#include "platform/xwatch.h"

// ---------------------------------------------------------------------------------------------
// From events to the record.

XKeyEvents::XKeyEvents(InputRecord& record, KeyOf keyOf, const XKeyWindows& windows,
                       const KeyboardReach& reach)
    : holds_(record), keyOf_(keyOf), windows_(windows), reach_(reach) {}

void XKeyEvents::take(const XEvent& ev, long received) {
    if (ev.xany.send_event) return;  // another client's making, not the server's report
    if (ev.type != FocusIn && ev.type != FocusOut) settle();
    const bool reachedBefore = reach_.reaches();
    switch (ev.type) {
        case KeyPress:
        case KeyRelease:
            takeKey(ev.xkey, serverClock_.eventAt(ev.xkey.time, received));
            return;
        case FocusIn:
        case FocusOut:
            takeFocus(ev.xfocus);
            reachChanged(reachedBefore, received, ev.type == FocusOut);
            return;
        case EnterNotify:
        case LeaveNotify: {
            const long at = serverClock_.eventAt(ev.xcrossing.time, received);
            takeCrossing(ev.xcrossing);
            reachChanged(reachedBefore, at);
            return;
        }
        case MapNotify:
        case UnmapNotify:
            if (windows_.isTop(ev.type == MapNotify ? ev.xmap.window : ev.xunmap.window)) {
                reach_.mapped = ev.type == MapNotify;
            }
            reachChanged(reachedBefore, received);
            return;
        case KeymapNotify:
            takeKeymap(ev.xkeymap.key_vector, KEYMAP_NOTIFY_FIRST_BYTE, received);
            return;
        case PropertyNotify:
            takeStamp(ev.xproperty, received);
            return;
        default:
            return;
    }
}

void XKeyEvents::takeKey(const XKeyEvent& ev, long at) {
    // A key event says the keys come here, whatever the events before led to believe: taken as
    // coming with the pointer, so that its leaving lets them go.
    if (!reach_.reaches()) reach_ = {reach_.focusHere, true, true, true};
    if (ev.type == KeyPress) {
        holds_.press(ev.keycode, holds_.heldBy(ev.keycode) ? 0 : keyOf_(ev.keycode), at);
    } else {
        holds_.release(ev.keycode, at);
    }
}

// Only the top-level window's focus events are taken: it holds every window of zarn's, so that
// the focus moving between them (FocusOut and FocusIn with details Inferior and Ancestor on the
// two) never looks like a loss.
void XKeyEvents::takeFocus(const XFocusChangeEvent& ev) {
    if (!windows_.isTop(ev.window)) return;
    const bool in = ev.type == FocusIn;
    switch (ev.detail) {
        case NotifyPointer:
            // The focus follows the pointer (PointerRoot), which is in the window: on FocusIn it
            // began to, on FocusOut it stopped.
            reach_.focusFollowsPointer = in;
            if (in) reach_.pointerInside = true;
            return;
        case NotifyInferior:
            // Between the window and the drawing area inside it.
            reach_.focusHere = true;
            return;
        case NotifyAncestor:
        case NotifyVirtual:
            // In: onto the window or inside it. Out: onto a window above it (the root, a frame),
            // whose keys go to the window under the pointer.
            reach_.focusHere = in;
            if (!in) reach_.focusFollowsPointer = true;
            return;
        case NotifyNonlinear:
        case NotifyNonlinearVirtual:
            // Out: to another client's window, to None, or to PointerRoot (whose NotifyPointer
            // FocusIn follows if the pointer is inside).
            reach_.focusHere = in;
            if (!in) reach_.focusFollowsPointer = false;
            return;
        default:
            return;  // NotifyPointerRoot and NotifyDetailNone go to root windows only
    }
}

// The pointer entering or leaving the top-level window; moves between it and the drawing area
// (detail Inferior) keep it inside. A grab's crossing (another client grabbing the pointer) moves
// nothing: the server still sends the keys to the window under the pointer. The event's `focus`
// says whether the focus is the window or above it, so that keys follow the pointer.
void XKeyEvents::takeCrossing(const XCrossingEvent& ev) {
    if (!windows_.isTop(ev.window) || ev.mode == NotifyGrab) return;
    reach_.pointerInside = ev.type == EnterNotify || ev.detail == NotifyInferior;
    reach_.focusFollowsPointer = ev.focus;
}

void XKeyEvents::reachChanged(bool reachedBefore, long at, bool focusMayReturn) {
    if (reach_.reaches()) {
        lossPending_ = false;
        // Coming back: the keymap after a focus-in or an entry tells which keys are held; after
        // a map none comes, so the caller asks.
        if (!reachedBefore) wantsKeymap_ = true;
        return;
    }
    if (!lossPending_) lossAt_ = at;
    lossPending_ = true;
    if (!focusMayReturn) settle();
}

void XKeyEvents::settle() {
    if (lossPending_ && !reach_.reaches()) holds_.releaseAll(lossAt_);
    lossPending_ = false;
}

void XKeyEvents::takeKeymap(const char* keymap, int firstByte, long now) {
    wantsKeymap_ = false;
    for (unsigned keycode = firstByte * 8; keycode < X_KEYCODES; ++keycode) {
        if (!keymapHas(keymap, keycode)) {
            holds_.release(keycode, now);
        } else if (holds_.heldBy(keycode) == 0) {
            holds_.holdBefore(keycode, keyOf_(keycode));
        }
    }
}

void XKeyEvents::stampSent(unsigned long serial, long sentAt) {
    stampPending_ = true;
    stampSerial_ = serial;
    stampSentAt_ = sentAt;
}

// Only the change that zarn's own request made bounds the clock: another client may change the
// property too, and its event carries the serial of an earlier request of zarn's.
void XKeyEvents::takeStamp(const XPropertyEvent& ev, long received) {
    if (ev.window != windows_.stamp || ev.atom != windows_.stampProperty) return;
    if (!stampPending_ || ev.state != PropertyNewValue || ev.serial < stampSerial_) return;
    serverClock_.stamped(stampSentAt_, ev.time, received);
    stampPending_ = false;
}

// ---------------------------------------------------------------------------------------------
// The connection.

namespace {

// The top-level window's events that tell where the keyboard is; the drawing area's key events.
constexpr long TOP_EVENTS = KeyPressMask | KeyReleaseMask | FocusChangeMask | KeymapStateMask |
                            EnterWindowMask | LeaveWindowMask | StructureNotifyMask;
constexpr long INNER_EVENTS = KeyPressMask | KeyReleaseMask;
constexpr long STAMP_EVENTS = PropertyChangeMask | StructureNotifyMask;
// With the server's classic key repeat, a repeat's release and its press carry the same stamp.
constexpr long CLASSIC_REPEAT_PAIR_GAP = 0;
// How often a stamped request checks the mapping of the server's time from the other side.
constexpr long STAMP_INTERVAL = CLOCK_UNITS_PER_SECOND;
// How deep the pointer's window may lie under the root (window manager frames) and still be found.
constexpr int POINTER_DEPTH = 4;

struct Connection {
    Display* display = nullptr;
    std::optional<XKeyEvents> events;
    XKeyWindows windows;
    // Set by the handlers, which run inside the X library: the helper window was meddled with,
    // or the connection is gone.
    bool stampBroken = false;
    bool lost = false;
};
Connection conn;

// The library's key for an X keycode, or 0 where it has none. The library rebuilds its map on its
// own thread, under its X lock, each time the keyboard's mapping changes; read under that lock,
// the map is always whole.
int libraryKeyOf(unsigned keycode) {
    if (keycode >= X_KEYCODES) return 0;
    XLOCK();
    const int key = _xwin.keycode_to_scancode[keycode];
    XUNLOCK();
    return key > 0 && key < SCANCODES ? key : 0;
}

void onOwnError(const XErrorEvent& error) {
    const bool stampRequest = error.request_code == X_ChangeProperty;
    if (error.resourceid == conn.windows.stamp || stampRequest) conn.stampBroken = true;
}

void onOwnLoss() {
    conn.lost = true;
}

void requestStamp(long now) {
    const unsigned long serial = NextRequest(conn.display);
    // Replacing the property, not appending to it: whatever format or length another client gave
    // it, an empty value of zarn's own replaces it without an error.
    XChangeProperty(conn.display, conn.windows.stamp, conn.windows.stampProperty, XA_INTEGER, 32,
                    PropModeReplace, nullptr, 0);
    XFlush(conn.display);
    conn.events->stampSent(serial, now);
}

// An input-only window of the connection's own, never shown: the server stamps each change of
// its property, so that zarn learns the server's time at a moment it chose.
Window createStampWindow() {
    XSetWindowAttributes attributes = {};
    attributes.event_mask = STAMP_EVENTS;
    return XCreateWindow(conn.display, DefaultRootWindow(conn.display), 0, 0, 1, 1, 0,
                         CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
}

// Another client destroyed the helper window or made its request fail: a new one takes its place.
void replaceStampWindow() {
    const Window old = conn.windows.stamp;
    conn.windows.stamp = createStampWindow();
    conn.events->setStampWindow(conn.windows.stamp);
    conn.events->stampFailed();
    conn.stampBroken = false;
    XDestroyWindow(conn.display, old);  // an error, if it is gone, names the old window: ignored
}

// The first stamp, waited for, so that the first key's time is known to within a round trip.
void awaitFirstStamp() {
    requestStamp(clockUnits());
    XEvent ev;
    XWindowEvent(conn.display, conn.windows.stamp, PropertyChangeMask, &ev);
    conn.events->take(ev, clockUnits());
}

// Where the keyboard is as the windows open: the focus, and whether the pointer is inside.
KeyboardReach reachNow() {
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(conn.display, &focus, &revertTo);
    const Window root = DefaultRootWindow(conn.display);
    KeyboardReach reach;
    reach.focusHere = conn.windows.isTop(focus) || focus == conn.windows.inner;
    reach.focusFollowsPointer = focus == PointerRoot || focus == root;
    Window under = root;
    for (int depth = 0; depth < POINTER_DEPTH && under != 0 && !conn.windows.isTop(under);
         ++depth) {
        Window pointerRoot = 0, child = 0;
        int rootX, rootY, x, y;
        unsigned mask;
        if (!XQueryPointer(conn.display, under, &pointerRoot, &child, &rootX, &rootY, &x, &y,
                           &mask)) {
            break;
        }
        under = child;
    }
    reach.pointerInside = under != 0 && conn.windows.isTop(under);
    return reach;
}

// The library's windows: its managed window and its full-screen one, one of which holds the
// drawing area, on all of which the library itself hears keys. The connection hears them where
// the library does, so that it takes none of them from the library.
void selectKeyEvents() {
    for (Window w : conn.windows.tops) {
        if (w != 0) XSelectInput(conn.display, w, TOP_EVENTS);
    }
    XSelectInput(conn.display, conn.windows.inner, INNER_EVENTS);
}

void takeKeymapNow() {
    char keymap[KEYMAP_BYTES];
    XQueryKeymap(conn.display, keymap);
    conn.events->takeKeymap(keymap, 0, clockUnits());
}

// The connection was killed (another client's XKillClient on the helper window) or the server
// went away: it is closed, and the keys go on from the library's keyboard; if the server is gone,
// the library's own connection ends the run saying so.
void carryOnWithoutConnection() {
    int heldByKeycode[X_KEYCODES];
    for (unsigned keycode = 0; keycode < X_KEYCODES; ++keycode) {
        heldByKeycode[keycode] = conn.events->heldBy(keycode);
    }
    XCloseDisplay(conn.display);
    conn = Connection();
    recordKeyboard(heldByKeycode);
}

void readEvents() {
    for (int n; !conn.lost && (n = XPending(conn.display)) > 0;) {
        const long received = clockUnits();  // every event read so far had come by now
        for (; n > 0 && !conn.lost; --n) {
            XEvent ev;
            XNextEvent(conn.display, &ev);
            if (ev.type == DestroyNotify && ev.xdestroywindow.window == conn.windows.stamp) {
                conn.stampBroken = true;
            }
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            conn.events->take(ev, received);
        }
    }
    if (!conn.lost) conn.events->settle();
}

}  // namespace

bool recordXKeys(InputRecord& record) {
    if (_xwin.display == nullptr || _xwin.window == 0) return false;
    conn.display = XOpenDisplay(DisplayString(_xwin.display));
    if (conn.display == nullptr) return false;
    watchOwnConnection(conn.display, {onOwnError, onOwnLoss});
    conn.windows.tops[0] = _xwin.wm_window;
    conn.windows.tops[1] = _xwin.fs_window;
    conn.windows.inner = _xwin.window;
    conn.windows.stamp = createStampWindow();
    conn.windows.stampProperty = XInternAtom(conn.display, "_ZARN_SERVER_TIME", False);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(conn.display, True, &detectable);
    record.setRepeatPairGap(detectable ? NO_REPEAT_PAIRS : CLASSIC_REPEAT_PAIR_GAP);
    selectKeyEvents();
    conn.events.emplace(record, libraryKeyOf, conn.windows, reachNow());
    awaitFirstStamp();
    // After the selection: a key that goes down from here on is heard as a press.
    takeKeymapNow();
    return true;
}

void collectXKeys() {
    if (conn.display == nullptr) {
        checkLibraryKeyboardReach();
        return;
    }
    readEvents();
    if (!conn.lost && conn.stampBroken) replaceStampWindow();
    if (!conn.lost && conn.events->wantsKeymap()) takeKeymapNow();
    const long now = clockUnits();
    if (!conn.lost && !conn.events->stampPending() &&
        now - conn.events->stampSentAt() >= STAMP_INTERVAL) {
        requestStamp(now);
    }
    if (conn.lost) carryOnWithoutConnection();
}

void stopXKeys() {
    if (conn.display == nullptr) return;
    unwatchOwnConnection(conn.display);
    XCloseDisplay(conn.display);
    conn = Connection();
}
