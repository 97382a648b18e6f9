// End-to-end keys of the real zarn when the window stops getting them without a focus event, when
// the keyboard's mapping changes during a hold, and when another client meddles with zarn's
// helper window; each tap's length read from the X server's own times.
#include <gtest/gtest.h>
// After GoogleTest, whose names Xlib's macros (None, Bool) would otherwise replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "keytimes.h"

using namespace e2e;

namespace {

// ---------------------------------------------------------------------------------------------
// A connection of the test's own, for what xdotool does not do.

class Connection {
  public:
    explicit Connection(const XServer& server) : d_(XOpenDisplay(server.name().c_str())) {
        if (d_ == nullptr) throw Failure("cannot open a connection to " + server.name());
    }
    ~Connection() { XCloseDisplay(d_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return d_; }

    // Waits for the next event of the given type on window (selected with mask); its server time.
    std::optional<Time> next(WindowId window, long mask, int type, milliseconds timeout) {
        std::optional<Time> at;
        waitFor(
            [&] {
                XEvent e;
                while (XCheckWindowEvent(d_, window, mask, &e)) {
                    if (e.type == type && e.xcrossing.mode == NotifyNormal &&
                        e.xcrossing.detail != NotifyInferior) {
                        at = e.xcrossing.time;
                    }
                }
                return at.has_value();
            },
            timeout, 5ms);
        return at;
    }

  private:
    Display* d_;
};

// The top-level window whose property _ZARN_SERVER_TIME exists: zarn's helper window.
std::optional<WindowId> helperWindow(Display* d) {
    const Atom property = XInternAtom(d, "_ZARN_SERVER_TIME", False);
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::optional<WindowId> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], property, 0, 0, False, AnyPropertyType, &type,
                               &format, &items, &left, &data) == Success &&
            type != 0) {
            found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

// The format of the helper window's property now (0 when it has none).
int helperFormat(Display* d, WindowId w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, XInternAtom(d, "_ZARN_SERVER_TIME", False), 0, 0, False,
                       AnyPropertyType, &type, &format, &items, &left, &data);
    if (data) XFree(data);
    XServer::takeError();
    return format;
}

// The taps of one keycode heard so far, whatever keysym it has now.
std::vector<Tap> tapsOf(const KeyListener& keys, unsigned keycode) {
    std::vector<Tap> taps;
    std::optional<ServerTime> pressed;
    for (const KeyEvent& e : keys.events()) {
        if (e.keycode != keycode) continue;
        if (e.press && !pressed) pressed = e.time;
        if (!e.press && pressed) {
            taps.push_back({*pressed, e.time});
            pressed.reset();
        }
    }
    return taps;
}

// ---------------------------------------------------------------------------------------------
// The pointer leaving while the focus follows it.

// With the focus following the pointer (PointerRoot) and the pointer in the window, holds Right
// for `held`, then moves the pointer out and releases Right there; returns the hold from the press
// to the server's Leave, as stamped.
Tap holdRightUntilThePointerLeaves(const XServer& server, AppWindow& window, milliseconds held) {
    Connection c(server);
    XSetInputFocus(c.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(c.get(), False);
    window.moveMouse(320, 240);
    XSelectInput(c.get(), window.id(), LeaveWindowMask);
    XSync(c.get(), False);
    KeyListener keys(server, window.id());
    window.keyDown("Right");
    if (!keys.listenUntil([&] { return !keys.events().empty(); }, 2s)) {
        throw Failure("the press of Right was not heard");
    }
    std::this_thread::sleep_for(held);
    // As input, not a warp (xdotool's mousemove): the server stamps a warp's crossing with the
    // time of the input before it, here the press.
    XTestFakeMotionEvent(c.get(), -1, 1200, 1000, CurrentTime);
    XSync(c.get(), False);
    const std::optional<Time> left = c.next(window.id(), LeaveWindowMask, LeaveNotify, 5s);
    if (!left.has_value()) throw Failure("no Leave from the window");
    window.keyUp("Right");
    return {keys.events().front().time, static_cast<ServerTime>(*left)};
}

// With the focus following the pointer (PointerRoot, as on Xvfb with no window manager), Right
// held and the pointer moved out of the window: the keys stop coming there at the server's Leave,
// so the hold ends then, and the velocity settles at what press-to-Leave allows. Right's release
// goes to the root window, which zarn never hears.
TEST(KeyboardReach, ThePointerLeavingUnderPointerRootEndsAHold) {
    constexpr milliseconds HELD = 400ms;
    Session s;
    ASSERT_TRUE(frameLoopRunning(s.window));
    const Tap held = holdRightUntilThePointerLeaves(s.server, s.window, HELD);
    EXPECT_TRUE(velocityAllowed(settledLine(s.window), {held}));
    s.window.key("Escape");  // goes nowhere: the pointer is out
    EXPECT_TRUE(s.program.running());
}

// Holds Right while the focus moves from the top-level window to the drawing area inside it, back
// and to the drawing area again, 0.1 s apart; returns the hold as the server stamped it.
std::vector<Tap> holdRightWhileTheFocusMovesWithinZarn(const XServer& server, AppWindow& window) {
    Connection c(server);
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(c.get(), window.id(), &root, &parent, &children, &n) || n != 1) {
        if (children) XFree(children);
        throw Failure("zarn's window does not hold exactly one drawing area");
    }
    const std::string inner = std::to_string(children[0]);
    const std::string top = std::to_string(window.id());
    XFree(children);
    KeyListener keys(server, window.id());
    window.keyDown("Right");
    xdotool(server, {"sleep", "0.1", "windowfocus", inner, "sleep", "0.1", "windowfocus", top,
                     "sleep", "0.1", "windowfocus", inner, "sleep", "0.1"});
    window.keyUp("Right");
    return keys.waitForTaps("Right", 1);
}

// The focus moving between zarn's own two windows, the top-level one and the drawing area
// inside it, while Right is held: zarn has the keyboard throughout, and the hold gives what its
// whole length allows.
TEST(KeyboardReach, TheFocusMovingBetweenZarnsOwnWindowsKeepsAHold) {
    Session s;
    ASSERT_TRUE(frameLoopRunning(s.window));
    const std::vector<Tap> taps = holdRightWhileTheFocusMovesWithinZarn(s.server, s.window);
    EXPECT_TRUE(velocityAllowed(settledLine(s.window), taps));
}

// The server's time now: the stamp of a change of a property on a window of the connection's own.
ServerTime serverNow(Display* d) {
    const ::Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent,
                                     InputOnly, CopyFromParent, 0, nullptr);
    XSelectInput(d, w, PropertyChangeMask);
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent e;
    XWindowEvent(d, w, PropertyChangeMask, &e);
    XDestroyWindow(d, w);
    XSync(d, False);
    return static_cast<ServerTime>(e.xproperty.time);
}

// Right held as the window is unmapped, the focus following the pointer, which is inside: the
// hold ends between the last moment before the unmap and the first after it, and the velocity
// settles there; read once the window is mapped again (the pointer left where it was).
TEST(KeyboardReach, TheWindowUnmappedUnderPointerRootEndsAHold) {
    Session s;
    ASSERT_TRUE(frameLoopRunning(s.window));
    Connection c(s.server);
    XSetInputFocus(c.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(c.get(), False);
    s.window.moveMouse(320, 240);
    KeyListener keys(s.server, s.window.id());
    s.window.keyDown("Right");
    ASSERT_TRUE(keys.listenUntil([&] { return !keys.events().empty(); }, 2s));
    std::this_thread::sleep_for(300ms);
    const ServerTime before = serverNow(c.get());
    xdotool(s.server, {"windowunmap", "--sync", std::to_string(s.window.id())});
    const ServerTime after = serverNow(c.get());
    // Unmapped a while, so that a hold still going on would show; mapped again, the window
    // hears from the server's keymap that Right is up.
    std::this_thread::sleep_for(500ms);
    s.window.keyUp("Right");
    xdotool(s.server, {"windowmap", "--sync", std::to_string(s.window.id())});
    const ServerTime pressed = keys.events().front().time;
    const long gained = settledLine(s.window).vX;
    EXPECT_GE(gained, unitsAllowed({{pressed, before}}).least);
    EXPECT_LE(gained, unitsAllowed({{pressed, after}}).most);
}

// ---------------------------------------------------------------------------------------------
// The keyboard's mapping changed during a hold; the release by keycode (XTEST), since xdotool
// would look the key up in the new mapping.

struct RemapCase {
    const char* name;
    KeySym to;
    friend void PrintTo(const RemapCase& c, std::ostream* os) { *os << c.name; }
};

class KeyRemappedWhileHeld : public ::testing::TestWithParam<RemapCase> {
  protected:
    static constexpr milliseconds MAP_REBUILT = 200ms;

    // Holds keysym, remaps its keycode, then releases that keycode; returns the keycode.
    unsigned holdRemapRelease(const Session& s, KeyListener& keys, const std::string& keysym) {
        const unsigned keycode = keys.keycode(keysym);
        Connection c(s.server);
        s.window.keyDown(keysym);
        keys.listenUntil([&] { return !keys.events().empty(); }, 2s);
        std::this_thread::sleep_for(300ms);
        KeySym to = GetParam().to;
        XChangeKeyboardMapping(c.get(), keycode, 1, &to, 1);
        XSync(c.get(), False);
        // Time for the library to rebuild its map from the new mapping, as a person's release
        // would give it: a release by the map in force would then find the new key. Only the
        // release's being mapped by its press must make the test pass, however long this lasts.
        std::this_thread::sleep_for(MAP_REBUILT);
        XTestFakeKeyEvent(c.get(), keycode, False, CurrentTime);
        XSync(c.get(), False);
        keys.listenUntil([&] { return tapsOf(keys, keycode).size() == 1; }, 5s);
        return keycode;
    }
};

// Whether, within 3 s, the window shows the view away from the origin, where O holds it.
bool viewLeavesTheOrigin(AppWindow& window) {
    constexpr int ORIGIN_X = 1200;  // the position line's X while O is held
    bool left = false;
    window.grabUntil(
        [](const Image& i) {
            const std::optional<PositionLine> line = readPositionLine(i);
            return line && line->X != ORIGIN_X;
        },
        3s, &left);
    return left;
}

// O held keeps the view at the origin; once it is released under the new mapping, the view moves
// on by the velocity it had, which the release left as it was.
TEST_P(KeyRemappedWhileHeld, OReleasedLetsTheViewLeaveTheOrigin) {
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    s.window.key("Right", 100ms);
    const PositionLine moving = settledLine(s.window);
    ASSERT_GT(moving.vX, 0);
    KeyListener keys(s.server, s.window.id());
    holdRemapRelease(s, keys, "o");
    EXPECT_TRUE(viewLeavesTheOrigin(s.window)) << "the view stayed at the origin after O's release";
    EXPECT_EQ(settledLine(s.window).vX, moving.vX) << "the release acted as another key";
}

// Right held and released under the new mapping: the velocity settles at what the hold allows.
TEST_P(KeyRemappedWhileHeld, RightReleasedGivesWhatTheHoldAllows) {
    Session s;
    ASSERT_TRUE(frameLoopRunning(s.window));
    KeyListener keys(s.server, s.window.id());
    const unsigned keycode = holdRemapRelease(s, keys, "Right");
    const std::vector<Tap> taps = tapsOf(keys, keycode);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_TRUE(velocityAllowed(settledLine(s.window), taps));
}

INSTANTIATE_TEST_SUITE_P(Remap, KeyRemappedWhileHeld,
                         ::testing::Values(RemapCase{"ToA", XK_a}, RemapCase{"ToNoSymbol", 0},
                                           RemapCase{"ToLeft", XK_Left}),
                         [](const auto& info) { return std::string(info.param.name); });

// A real layout switch with O held: under Dvorak O's keycode types R, so xdotool's release of R
// is the release of the key pressed as O; the view leaves the origin then.
TEST(LayoutSwitch, OHeldThroughASwitchToDvorakLetsTheViewLeaveTheOriginAtItsRelease) {
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    s.window.key("Right", 100ms);
    ASSERT_GT(settledLine(s.window).vX, 0);
    KeyListener keys(s.server, s.window.id());
    const unsigned o = keys.keycode("o");
    s.window.keyDown("o");
    keys.listenUntil([&] { return !keys.events().empty(); }, 2s);
    Program layout(&s.server, {"us", "-variant", "dvorak"}, Input::Pipe, "/usr/bin/setxkbmap");
    ASSERT_EQ(layout.exitCode(), 0) << layout.errors();
    const Connection fresh(s.server);  // with the mapping as it is now
    ASSERT_EQ(XKeysymToKeycode(fresh.get(), XK_r), o) << "Dvorak does not put R on O's keycode";
    std::this_thread::sleep_for(200ms);  // the library's map rebuilt, as in KeyRemappedWhileHeld
    s.window.keyUp("r");
    ASSERT_TRUE(keys.listenUntil([&] { return tapsOf(keys, o).size() == 1; }, 5s));
    EXPECT_TRUE(viewLeavesTheOrigin(s.window)) << "the view stayed at the origin after O's release";
}

// ---------------------------------------------------------------------------------------------
// Another client and zarn's helper window.

enum class Meddling { OTHER_FORMAT, DESTROYED, CONNECTION_KILLED };

struct MeddlingCase {
    const char* name;
    Meddling how;
    friend void PrintTo(const MeddlingCase& c, std::ostream* os) { *os << c.name; }
};

class HelperWindowMeddledWith : public ::testing::TestWithParam<MeddlingCase> {};

// The run goes on, its keys still act (a 100 ms tap of Right gives what it allows), and Escape
// ends it with status 0 and no line of a lost display.
TEST_P(HelperWindowMeddledWith, TheRunGoesOnWithItsKeys) {
    constexpr milliseconds STAMP_INTERVAL = 1s;
    Session s;
    ASSERT_TRUE(frameLoopRunning(s.window));
    Connection c(s.server);
    std::optional<WindowId> helper;
    ASSERT_TRUE(waitFor([&] { return (helper = helperWindow(c.get())).has_value(); }, 5s));
    switch (GetParam().how) {
        case Meddling::OTHER_FORMAT: {
            const char hello[] = "hello";
            XChangeProperty(c.get(), *helper, XInternAtom(c.get(), "_ZARN_SERVER_TIME", False),
                            XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(hello), 5);
            XSync(c.get(), False);
            // zarn's next stamp makes it its own again.
            EXPECT_TRUE(waitFor([&] { return helperFormat(c.get(), *helper) == 32; }, 5s));
            break;
        }
        case Meddling::DESTROYED:
            XDestroyWindow(c.get(), *helper);
            XSync(c.get(), False);
            EXPECT_TRUE(waitFor(
                [&] {
                    const std::optional<WindowId> now = helperWindow(c.get());
                    return now && *now != *helper;
                },
                5s))
                << "no new helper window";
            break;
        case Meddling::CONNECTION_KILLED:
            XKillClient(c.get(), *helper);
            XSync(c.get(), False);
            break;
    }
    std::this_thread::sleep_for(2 * STAMP_INTERVAL);  // a stamp or more after it
    ASSERT_TRUE(s.program.running()) << s.program.output();
    KeyListener keys(s.server, s.window.id());
    s.window.key("Right", 100ms);
    const UnitRange allowed = unitsAllowed(keys.waitForTaps("Right", 1));
    // With its connection killed zarn hears the library's keys, timed by the library's hand-over
    // some 10 ms late at either end: a unit either way.
    const long slack = GetParam().how == Meddling::CONNECTION_KILLED ? 1 : 0;
    const PositionLine line = settledLine(s.window);
    EXPECT_GE(line.vX, allowed.least - slack);
    EXPECT_LE(line.vX, allowed.most + slack);
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0) << s.program.errors();
    EXPECT_EQ(s.program.output().find("lost the connection"), std::string::npos)
        << s.program.output();
}

INSTANTIATE_TEST_SUITE_P(
    Meddling, HelperWindowMeddledWith,
    ::testing::Values(MeddlingCase{"PropertyOfAnotherFormat", Meddling::OTHER_FORMAT},
                      MeddlingCase{"Destroyed", Meddling::DESTROYED},
                      MeddlingCase{"ConnectionKilled", Meddling::CONNECTION_KILLED}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The library's keyboard: no second connection to be had, the server's client limit reached.

// Connections of the test's own holding every place the server has for clients, for as long as
// zarn opens its window and tries for its own connection; then they let go.
class ClientLimit {
  public:
    // Holds all places but one, which the library's connection takes.
    explicit ClientLimit(const XServer& server) {
        while (Display* d = XOpenDisplay(server.name().c_str())) held_.push_back(d);
        if (held_.empty()) throw Failure("no place for a client on " + server.name());
        XCloseDisplay(held_.back());
        held_.pop_back();
    }
    ~ClientLimit() { release(); }
    ClientLimit(const ClientLimit&) = delete;
    ClientLimit& operator=(const ClientLimit&) = delete;
    void release() {
        for (Display* d : held_) XCloseDisplay(d);
        held_.clear();
    }

  private:
    std::vector<Display*> held_;
};

// zarn on the library's keyboard: started with the server full, its window found and focused once
// its frame loop runs (after its try for a connection of its own), and the places given back.
struct FallbackSession {
    FallbackSession() : program(&server, {}), limit(server), window(open()) {
        limit.release();
        Connection c(server);
        if (helperWindow(c.get())) throw Failure("zarn has a connection of its own");
    }

    XServer server;
    Program program;
    ClientLimit limit;
    AppWindow window;

  private:
    AppWindow open() {
        program.passKeyWait();
        AppWindow w = AppWindow::find(server);
        w.focus();
        if (!frameLoopRunning(w)) throw Failure("the frame loop does not run");
        return w;
    }
};

// 20 taps of 1 ms in pairs whose second tap follows 1 to 8 ms after the first's release, the
// pairs 100 ms apart: a unit for each tap at least, though the library hands the pairs over
// together. The library's thread times them by its hand-over, every 10 ms and 20 to 50 ms apart
// on a busy machine, so a tap whose press and release it hands over apart may cross a step
// boundary or two that the tap at the server did not (21 and 22 units beside a CPU hog on every
// core); taps taken for repeat pairs would give fewer (10 to 17).
TEST(LibraryKeyboard, TapsOneToEightMillisecondsApartCountApart) {
    constexpr int PAIRS = 10;
    constexpr milliseconds PAIR_TO_PAIR = 100ms;
    FallbackSession s;
    Connection c(s.server);
    KeyListener keys(s.server, s.window.id());
    const unsigned right = keys.keycode("Right");
    for (int pair = 0; pair < PAIRS; ++pair) {
        // Each delay (ms) is the server's wait before it takes the event.
        const unsigned gap = 1 + pair % 8;
        XTestFakeKeyEvent(c.get(), right, True, 0);
        XTestFakeKeyEvent(c.get(), right, False, 1);
        XTestFakeKeyEvent(c.get(), right, True, gap);
        XTestFakeKeyEvent(c.get(), right, False, 1);
        XSync(c.get(), False);
        std::this_thread::sleep_for(PAIR_TO_PAIR);
    }
    const UnitRange allowed = unitsAllowed(keys.waitForTaps("Right", 2 * PAIRS));
    const PositionLine line = settledLine(s.window);
    EXPECT_GE(line.vX, allowed.least) << "taps merged";
    EXPECT_LE(line.vX, allowed.most + 2 * PAIRS);
    EXPECT_EQ(line.vY, -line.vX);
}

// The pointer leaving with Right held under PointerRoot: the hold ends about the Leave (the
// library's hand-over is some 10 ms late at either end: one unit either way).
TEST(LibraryKeyboard, ThePointerLeavingUnderPointerRootEndsAHold) {
    FallbackSession s;
    const UnitRange allowed =
        unitsAllowed({holdRightUntilThePointerLeaves(s.server, s.window, 400ms)});
    const PositionLine line = settledLine(s.window);
    EXPECT_GE(line.vX, allowed.least - 1);
    EXPECT_LE(line.vX, allowed.most + 1);
}

// O held, its keycode remapped, then released: the view leaves the origin.
TEST(LibraryKeyboard, OReleasedAfterARemapLetsTheViewLeaveTheOrigin) {
    FallbackSession s;
    s.window.key("Right", 100ms);
    ASSERT_GT(settledLine(s.window).vX, 0);
    KeyListener keys(s.server, s.window.id());
    const unsigned o = keys.keycode("o");
    Connection c(s.server);
    s.window.keyDown("o");
    keys.listenUntil([&] { return !keys.events().empty(); }, 2s);
    std::this_thread::sleep_for(300ms);
    KeySym a = XK_a;
    XChangeKeyboardMapping(c.get(), o, 1, &a, 1);
    XSync(c.get(), False);
    std::this_thread::sleep_for(200ms);  // the library's map rebuilt, as in KeyRemappedWhileHeld
    XTestFakeKeyEvent(c.get(), o, False, CurrentTime);
    XSync(c.get(), False);
    EXPECT_TRUE(viewLeavesTheOrigin(s.window)) << "the view stayed at the origin after O's release";
}

// Right held as another window takes the keyboard lets go then; held as the window gets it back,
// it is held before: its key repeat's presses do nothing, and the next press acts.
TEST(LibraryKeyboard, AKeyHeldAcrossAChangeOfFocusActsOnlyWhileTheWindowHasTheKeyboard) {
    FallbackSession s;
    s.window.keyDown("Right");
    std::this_thread::sleep_for(300ms);
    std::optional<FocusThief> elsewhere(std::in_place, s.server);
    const PositionLine lost = settledLine(s.window);
    EXPECT_GE(lost.vX, 10) << "Right held 300 ms";
    elsewhere.reset();
    s.window.focus();
    std::this_thread::sleep_for(1500ms);  // the key repeat's presses come to the window now
    EXPECT_EQ(settledLine(s.window).vX, lost.vX) << "Right, held as the keyboard came back";
    s.window.keyUp("Right");
    s.window.key("Right", 100ms);
    const int gained = settledLine(s.window).vX - lost.vX;
    EXPECT_GE(gained, 5) << "a fresh press of 100 ms";
    EXPECT_LE(gained, 8);
}

// The focus moving between zarn's own windows while Right is held keeps the hold (some 10 ms of
// the library's hand-over either way).
TEST(LibraryKeyboard, TheFocusMovingBetweenZarnsOwnWindowsKeepsAHold) {
    FallbackSession s;
    const UnitRange allowed =
        unitsAllowed(holdRightWhileTheFocusMovesWithinZarn(s.server, s.window));
    const PositionLine line = settledLine(s.window);
    EXPECT_GE(line.vX, allowed.least - 1);
    EXPECT_LE(line.vX, allowed.most + 1);
}

}  // namespace
