// The buttons and the pointer as the X server reports them: a connection of zarn's own to the
// library's display hears each press and release and each motion over zarn's window when the
// server sends it, and is read in the frame loop itself.
//
// The library's input thread hands its events over about every 10 ms, so a click reached the
// frame 10 to 20 ms after it happened and the cursor was drawn where the pointer had been. Only
// one client may hear a window's button presses, and the library does; the press then holds the
// pointer for it (the implicit grab), and the release and the motion until then go to it alone.
// The X Input extension's raw button events (from 2.1 on) reach every client that asks for them
// on the root window, grab or no grab, but say nothing of where the pointer is. So the connection
// hears the pointer's motion, entry and exit on zarn's window as the library does (many clients
// may), decides from them whether the library's window would get a press, and while a hold begun
// there lasts asks the server where the pointer is, a question answered by the next frame.
#include "platform/xpointer.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <allegro.h>
#include <xalleg.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>

#include "platform/xwatch.h"

namespace {

// The library's button for each X button that zarn acts on: 1 left, 3 right.
struct ButtonOf {
    int x;
    MouseButton library;
};
constexpr ButtonOf LIBRARY_BUTTONS[] = {{1, LEFT_BUTTON}, {3, RIGHT_BUTTON}};

// The first version of the X Input extension whose raw events ignore grabs.
constexpr int XI_MAJOR = 2, XI_MINOR = 1;
constexpr long POINTER_EVENTS = PointerMotionMask | EnterWindowMask | LeaveWindowMask;
// Where X's mask of the pointer's state keeps its five buttons (Button1Mask is bit 8; the
// keyboard's group follows them).
constexpr int BUTTON_MASK_SHIFT = 8;
constexpr unsigned CORE_BUTTONS_MASK = 0x1f;

struct Connection {
    Display* display = nullptr;
    xcb_connection_t* xcb = nullptr;
    int xiOpcode = 0;
    Window window = 0;
    PointerTracker tracker;
    bool queryPending = false;
    unsigned querySequence = 0;
    // An error on a request of the connection, or its loss: the library's state takes over.
    bool failed = false, lost = false;
};
Connection conn;

void onError(const XErrorEvent&) {
    conn.failed = true;
}

void onLost() {
    conn.failed = conn.lost = true;
}

// On a lost connection XCloseDisplay sends nothing, and frees what the X library holds for it.
void closeConnection() {
    if (conn.display != nullptr) {
        unwatchOwnConnection(conn.display);
        XCloseDisplay(conn.display);
    }
    conn = Connection();
}

bool hasRawEventsThroughGrabs(Display* display, int& opcode) {
    int event, error;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
    int major = XI_MAJOR, minor = XI_MINOR;
    if (XIQueryVersion(display, &major, &minor) != Success) return false;
    return major > XI_MAJOR || (major == XI_MAJOR && minor >= XI_MINOR);
}

void selectEvents() {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawButtonPress);
    XISetMask(mask, XI_RawButtonRelease);
    XIEventMask raw = {XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(conn.display, DefaultRootWindow(conn.display), &raw, 1);
    XSelectInput(conn.display, conn.window, POINTER_EVENTS);
}

// Where the pointer is now and which buttons it holds, once, as the record begins.
void startTracker() {
    Window root, child;
    int rootX, rootY, x = 0, y = 0;
    unsigned mask = 0;
    const bool sameScreen =
        XQueryPointer(conn.display, conn.window, &root, &child, &rootX, &rootY, &x, &y, &mask);
    const bool inside = sameScreen && x >= 0 && y >= 0 && x < SCREEN_W && y < SCREEN_H;
    conn.tracker.start(libraryInput(), SCREEN_W, SCREEN_H, inside, x, y,
                       mask >> BUTTON_MASK_SHIFT & CORE_BUTTONS_MASK);
}

void takeRawEvent(XGenericEventCookie& cookie) {
    if (cookie.extension != conn.xiOpcode || !XGetEventData(conn.display, &cookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    if (cookie.evtype == XI_RawButtonPress) conn.tracker.pressed(raw->detail);
    if (cookie.evtype == XI_RawButtonRelease) conn.tracker.released(raw->detail);
    XFreeEventData(conn.display, &cookie);
}

void takeEvent(XEvent& ev) {
    switch (ev.type) {
        case GenericEvent:
            takeRawEvent(ev.xcookie);
            break;
        case MotionNotify:
            conn.tracker.moved(ev.xmotion.x, ev.xmotion.y);
            break;
        case EnterNotify:
            conn.tracker.entered(ev.xcrossing.x, ev.xcrossing.y);
            break;
        case LeaveNotify:
            conn.tracker.left();
            break;
        default:
            break;
    }
}

// The answer to the last question of the pointer's place, if it has come, and the next question
// while the tracker needs one; the question goes through XCB, which can ask without waiting.
void askWherePointerIs() {
    if (conn.queryPending) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(conn.xcb, conn.querySequence, &reply, &error)) return;
        conn.queryPending = false;
        if (error != nullptr) conn.failed = true;
        if (reply != nullptr) {
            const auto* at = static_cast<const xcb_query_pointer_reply_t*>(reply);
            if (at->same_screen) conn.tracker.queried(at->win_x, at->win_y);
        }
        std::free(reply);
        std::free(error);
    }
    if (conn.tracker.needsQuery()) {
        conn.querySequence = xcb_query_pointer(conn.xcb, conn.window).sequence;
        xcb_flush(conn.xcb);
        conn.queryPending = true;
    }
}

// The connection failed: the library's mouse state, from the buttons it holds now.
void fallBack() {
    closeConnection();
    libraryInput().forgetPointer();
    recordMouse();
}

}  // namespace

void PointerTracker::start(InputRecord& record, int width, int height, bool inside, int x, int y,
                           unsigned heldButtons) {
    *this = PointerTracker();
    record_ = &record;
    width_ = width;
    height_ = height;
    inside_ = inside;
    if (inside) moved(x, y);
    int libraryHeld = 0;
    for (int b = 1; b < X_BUTTONS && b <= 32; ++b) {  // 32: the bits of heldButtons
        if ((heldButtons >> (b - 1) & 1) == 0) continue;
        down_[b] = 1;
        ++heldButtons_;
        for (const ButtonOf& l : LIBRARY_BUTTONS) {
            if (l.x == b && inside) libraryHeld |= 1 << l.library;
        }
    }
    holdIsTheWindows_ = inside && heldButtons_ > 0;
    record.seedButtons(libraryHeld);
}

void PointerTracker::entered(int x, int y) {
    inside_ = true;
    moved(x, y);
}

// The library's window gets a press while a hold of its own lasts, and otherwise when the pointer
// is in it: while another client holds the pointer, the server tells this connection of no entry.
void PointerTracker::pressed(int button) {
    if (button <= 0 || button >= X_BUTTONS || down_[button]++ > 0) return;
    if (heldButtons_++ == 0) holdIsTheWindows_ = false;
    holdIsTheWindows_ = holdIsTheWindows_ || inside_;
    if (!holdIsTheWindows_) return;
    for (const ButtonOf& l : LIBRARY_BUTTONS) {
        if (l.x == button) record_->onButton(l.library, true);
    }
}

void PointerTracker::released(int button) {
    if (button <= 0 || button >= X_BUTTONS || down_[button] == 0 || --down_[button] > 0) return;
    --heldButtons_;
    for (const ButtonOf& l : LIBRARY_BUTTONS) {
        if (l.x == button) record_->onButton(l.library, false);
    }
}

void PointerTracker::queried(int x, int y) {
    if (needsQuery())
        record_->setPointer(std::clamp(x, 0, width_ - 1), std::clamp(y, 0, height_ - 1));
}

bool recordXPointer() {
    if (_xwin.display == nullptr || _xwin.window == 0) return false;
    conn.display = XOpenDisplay(DisplayString(_xwin.display));
    if (conn.display == nullptr) return false;
    watchOwnConnection(conn.display, {onError, onLost});
    conn.xcb = XGetXCBConnection(conn.display);
    conn.window = _xwin.window;
    if (!hasRawEventsThroughGrabs(conn.display, conn.xiOpcode)) {
        closeConnection();
        return false;
    }
    selectEvents();
    XSync(conn.display, False);
    if (conn.failed) {
        closeConnection();
        return false;
    }
    startTracker();
    return true;
}

void collectXPointer() {
    if (conn.display == nullptr) return;
    while (!conn.failed && XPending(conn.display) > 0) {
        XEvent ev;
        XNextEvent(conn.display, &ev);
        if (!conn.lost) takeEvent(ev);
    }
    if (!conn.failed) askWherePointerIs();
    if (conn.failed) fallBack();
}

void stopXPointer() {
    closeConnection();
}
