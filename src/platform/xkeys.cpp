// The keys as the X server stamped them: a connection of zarn's own to the library's display hears
// every key event of zarn's window with the server's time, and is read in the frame loop itself.
//
// The library's input thread hands its events over about every 10 ms, and 20 to 50 ms apart while
// the frame loop keeps the machine busy, so the moment it reports a key says little of when the
// key went down. The server's own stamp does, whatever the loop and that thread are doing, and a
// second connection gets every key event of the window as the library's does. Focus changes and
// the keymap the server sends after each focus-in keep the record true when the window loses the
// keyboard with a key down, or gets it with one held: such a key is held before, not pressed.
#include "platform/xkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <allegro.h>
#include <xalleg.h>

#include "platform/clock.h"
#include "platform/servertime.h"

namespace {

constexpr long KEY_EVENTS = KeyPressMask | KeyReleaseMask | FocusChangeMask | KeymapStateMask;
// How often a stamped request checks the mapping of the server's time from the other side.
constexpr long STAMP_INTERVAL = CLOCK_UNITS_PER_SECOND;
// X keycodes, and the bytes of a keymap that holds one bit for each.
constexpr int X_KEYCODES = 256;
constexpr int KEYMAP_BYTES = X_KEYCODES / 8;
// With the server's classic key repeat, a repeat's release and its press carry the same stamp.
constexpr long CLASSIC_REPEAT_PAIR_GAP = 0;

struct Connection {
    Display* display = nullptr;
    InputRecord* record = nullptr;
    // An input-only window of the connection's own, never shown: the server stamps each change
    // of its property, so that zarn learns the server's time at a moment it chose.
    Window stampWindow = 0;
    Atom stampProperty = 0;
    bool stampPending = false;
    long stampSentAt = 0;
    ServerClock serverClock;
    // The library's key for each X keycode, as last seen whole (0: none).
    int scancodes[X_KEYCODES] = {};
};
Connection conn;

// The library's key for an X keycode, or 0 where it has none. The library builds its map afresh,
// on its own thread, each time the keyboard's mapping changes (a program that types keys it
// lacks, such as xdotool, changes it for a moment), clearing it first: an entry found cleared is
// taken as it was before. Any other entry is the library's answer, -1 (no key) included.
int scancodeOf(unsigned keycode) {
    if (keycode >= X_KEYCODES) return 0;
    const int library = _xwin.keycode_to_scancode[keycode];
    if (library != 0) conn.scancodes[keycode] = library > 0 && library < SCANCODES ? library : 0;
    return conn.scancodes[keycode];
}

void requestStamp(long now) {
    XChangeProperty(conn.display, conn.stampWindow, conn.stampProperty, XA_INTEGER, 32,
                    PropModeAppend, nullptr, 0);
    XFlush(conn.display);
    conn.stampPending = true;
    conn.stampSentAt = now;
}

// The keys down in a keymap (one bit per X keycode) are held before, unless the record saw them go
// down; the others are up from now.
void takeKeymap(const char* keymap, long now) {
    bool down[SCANCODES] = {};
    for (int keycode = 0; keycode < X_KEYCODES; ++keycode) {
        if (keymap[keycode / 8] & (1 << (keycode % 8))) down[scancodeOf(keycode)] = true;
    }
    for (int k = 1; k < SCANCODES; ++k) {
        if (down[k]) {
            conn.record->keyHeldBefore(k);
        } else {
            conn.record->onKey(k | SCANCODE_RELEASED, now);
        }
    }
}

void takeEvent(XEvent& ev, long received) {
    switch (ev.type) {
        case KeyPress:
        case KeyRelease:
            if (const int k = scancodeOf(ev.xkey.keycode)) {
                const long at = conn.serverClock.eventAt(ev.xkey.time, received);
                conn.record->onKey(ev.type == KeyRelease ? k | SCANCODE_RELEASED : k, at);
            }
            break;
        case FocusOut:
            // The keys' releases go to another window from now on.
            if (ev.xfocus.detail != NotifyInferior) conn.record->releaseAllKeys(received);
            break;
        case KeymapNotify:
            takeKeymap(ev.xkeymap.key_vector, received);
            break;
        case PropertyNotify:
            if (ev.xproperty.window == conn.stampWindow && conn.stampPending) {
                conn.serverClock.stamped(conn.stampSentAt, ev.xproperty.time, received);
                conn.stampPending = false;
            }
            break;
        default:
            break;
    }
}

// The first stamp, waited for, so that the first key's time is known to within a round trip.
void awaitFirstStamp() {
    requestStamp(clockUnits());
    XEvent ev;
    XWindowEvent(conn.display, conn.stampWindow, PropertyChangeMask, &ev);
    takeEvent(ev, clockUnits());
}

void openStampWindow() {
    XSetWindowAttributes attributes = {};
    attributes.event_mask = PropertyChangeMask;
    conn.stampWindow =
        XCreateWindow(conn.display, DefaultRootWindow(conn.display), 0, 0, 1, 1, 0, CopyFromParent,
                      InputOnly, CopyFromParent, CWEventMask, &attributes);
    conn.stampProperty = XInternAtom(conn.display, "_ZARN_SERVER_TIME", False);
}

// A key event goes to the window that holds the focus, or to the window in it under the pointer:
// the library's top-level window or the drawing area inside it, on both of which the library
// itself hears keys. The connection hears them where the library does, so that it takes none of
// them from the library.
void selectKeyEvents() {
    for (Window w : {_xwin.wm_window, _xwin.window, _xwin.fs_window}) {
        if (w != 0) XSelectInput(conn.display, w, KEY_EVENTS);
    }
}

}  // namespace

bool recordXKeys(InputRecord& record) {
    if (_xwin.display == nullptr || _xwin.window == 0) return false;
    conn.display = XOpenDisplay(DisplayString(_xwin.display));
    if (conn.display == nullptr) return false;
    conn.record = &record;
    for (int keycode = 0; keycode < X_KEYCODES; ++keycode) scancodeOf(keycode);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(conn.display, True, &detectable);
    record.setRepeatPairGap(detectable ? NO_REPEAT_PAIRS : CLASSIC_REPEAT_PAIR_GAP);
    openStampWindow();
    selectKeyEvents();
    awaitFirstStamp();
    // After the selection: a key that goes down from here on is heard as a press.
    char keymap[KEYMAP_BYTES];
    XQueryKeymap(conn.display, keymap);
    takeKeymap(keymap, clockUnits());
    return true;
}

void collectXKeys() {
    if (conn.display == nullptr) return;
    for (int n; (n = XPending(conn.display)) > 0;) {
        const long received = clockUnits();  // every event read so far had come by now
        for (; n > 0; --n) {
            XEvent ev;
            XNextEvent(conn.display, &ev);
            takeEvent(ev, received);
        }
    }
    const long now = clockUnits();
    if (!conn.stampPending && now - conn.stampSentAt >= STAMP_INTERVAL) requestStamp(now);
}

void stopXKeys() {
    if (conn.display == nullptr) return;
    XCloseDisplay(conn.display);
    conn = Connection();
}
