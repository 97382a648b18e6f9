// End-to-end buttons and pointer of the real zarn as the X server reports them: a click or a move
// acts no later than a key the server sent after it, a press begun outside the window is no
// click, the cursor follows a pointer held by a press, and without a connection of zarn's own
// the library's mouse state still edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "model.h"

// Xlib last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace e2e;

namespace {

const std::string READ_OUT_PREFIX = "MapX:";

std::string readOutOf(const Image& img) {
    return readText(img, 8, 40, 32, WHITE);
}

std::string readOut(int col, int row, int height) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "MapX:%3d MapY:%3d Height:%d", col, row, height);
    return buf;
}

// G turns the tile outlines on or off all over the window. Its effect is looked for in the
// window's lower third, far from the pointers and corners used here, where an edit changes
// nothing; an outline's toggle there changes thousands of pixels.
constexpr Rect POINTER_HALF{0, 0, 640, 320};
constexpr int OUTLINES_TOGGLED = 1000;

bool outlinesToggled(const Image& before, const Image& now) {
    return countDifferences(before, now, {POINTER_HALF}) >= OUTLINES_TOGGLED;
}

// The first picture the window shows that pred accepts: read back without a pause between reads
// (a picture lasts 10 ms or less), so that none is missed.
Image firstPictureWhere(const AppWindow& w, const std::function<bool(const Image&)>& pred,
                        bool* accepted) {
    Image img;
    *accepted = waitFor(
        [&] {
            img = w.grab();
            return pred(img);
        },
        5s, 0ms);
    return img;
}

// A pointer's action, put to the server as input through its test extension.
using PointerAction = std::function<void(Display*)>;

// A connection of the test's own that puts input to the server: a request that XTest delays holds
// back the connection's later ones, which must not be the pictures' reads.
class InputConnection {
  public:
    explicit InputConnection(const XServer& server)
        : display_(XOpenDisplay(server.name().c_str())) {
        if (display_ == nullptr) throw Failure("cannot open a connection for input");
    }
    ~InputConnection() { XCloseDisplay(display_); }
    InputConnection(const InputConnection&) = delete;
    InputConnection& operator=(const InputConnection&) = delete;
    Display* display() const { return display_; }

  private:
    Display* display_;
};

// The action, then a tap of G that the server takes in 1 ms after it (XTest's delays are the
// server's own), so that the server has sent the action's events before G's. The first picture
// that shows G's effect must show the action's too. The library's own input thread, with its
// 10 ms tick, would most often show G first: zarn reads its keys by the server as they come.
Image actionThenOutlines(const Session& s, const InputConnection& input, const Image& before,
                         const PointerAction& action, bool* toggled) {
    constexpr unsigned long AFTER_THE_ACTION_MS = 1, HOLD_MS = 20;
    Display* d = input.display();
    const unsigned g = XKeysymToKeycode(d, XStringToKeysym("g"));
    action(d);
    XTestFakeKeyEvent(d, g, True, AFTER_THE_ACTION_MS);
    XTestFakeKeyEvent(d, g, False, HOLD_MS);
    XFlush(d);
    return firstPictureWhere(
        s.window, [&](const Image& i) { return outlinesToggled(before, i); }, toggled);
}

// Where the window's top left corner lies on the screen.
Pt windowOrigin(const Session& s) {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(s.server.display(), s.window.id(), DefaultRootWindow(s.server.display()),
                          0, 0, &x, &y, &child);
    return {x, y};
}

constexpr int TRIALS = 10;

TEST(ServerOrder, AMoveShowsNoLaterThanAKeySentAfterIt) {
    Session s;
    const InputConnection input(s.server);
    Pt start{};
    startPicture(s.window, &start);
    const Pt places[] = {{200, 150}, {450, 190}};
    s.window.moveMouse(places[1].x, places[1].y);
    bool ready = false;
    Image before = s.window.grabUntil(
        [&](const Image& i) { return crossAt(i, places[1].x, places[1].y, WHITE); }, 5s, &ready);
    ASSERT_TRUE(ready);
    const Pt origin = windowOrigin(s);
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("move " + std::to_string(trial));
        const Pt p = places[trial % 2];
        bool toggled = false;
        const Image shown = actionThenOutlines(
            s, input, before,
            [&](Display* d) {
                XTestFakeMotionEvent(d, DefaultScreen(d), origin.x + p.x, origin.y + p.y, 0);
            },
            &toggled);
        ASSERT_TRUE(toggled) << "G changed nothing";
        EXPECT_TRUE(crossAt(shown, p.x, p.y, WHITE))
            << "the picture that first shows G's outlines has the cross elsewhere";
        before = s.window.grabUntil([&](const Image& i) { return crossAt(i, p.x, p.y, WHITE); });
    }
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

TEST(ServerOrder, AClickShowsNoLaterThanAKeySentAfterItAndEditsOnce) {
    Session s;
    const InputConnection input(s.server);
    Pt start{};
    startPicture(s.window, &start);
    const Pt p{320, 150};
    s.window.moveMouse(p.x, p.y);
    bool ready = false;
    Image before = s.window.grabUntil(
        [&](const Image& i) {
            return crossAt(i, p.x, p.y, WHITE) && readOutOf(i).rfind(READ_OUT_PREFIX, 0) == 0;
        },
        5s, &ready);
    ASSERT_TRUE(ready) << "no corner picked at the pointer: " << readOutOf(before);
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("click " + std::to_string(trial));
        // Left and right in turn, so that the corner goes up and down.
        const unsigned button = trial % 2 == 0 ? LEFT : RIGHT;
        bool toggled = false;
        const Image shown = actionThenOutlines(
            s, input, before,
            [&](Display* d) {
                XTestFakeButtonEvent(d, button, True, 0);
                XTestFakeButtonEvent(d, button, False, 0);
            },
            &toggled);
        ASSERT_TRUE(toggled) << "G changed nothing";
        EXPECT_NE(readOutOf(shown), readOutOf(before))
            << "the picture that first shows G's outlines has the read-out from before the click";
        const std::string after = readOutOf(
            s.window.grabUntil([&](const Image& i) { return readOutOf(i) != readOutOf(before); }));
        std::this_thread::sleep_for(100ms);
        before = s.window.grab();
        EXPECT_EQ(readOutOf(before), after) << "the click edited more than once";
    }
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

// ---------------------------------------------------------------------------------------------
// Where the press began.

// A pointer over a corner that the pick finds certainly, before and after one lowering of it.
std::optional<std::pair<Pt, std::pair<int, int>>> lowerablePick(const HeightMap& m, Pt near) {
    const Scene before(m, 1200, 0, 640, 480, false);
    for (int d = 0; d < 120; d += 2) {
        for (const Pt& p : {Pt{near.x + d, near.y}, Pt{near.x - d, near.y}}) {
            const auto pick = before.certainPick(p.x, p.y + 16);
            if (!pick || m.at(pick->first, pick->second) <= -3) continue;
            HeightMap lowered = m;
            --lowered.at(pick->first, pick->second);
            Scene after = before;
            after.updateCorner(lowered, pick->first, pick->second);
            if (after.certainPick(p.x, p.y + 16) == pick) return std::make_pair(p, *pick);
        }
    }
    return std::nullopt;
}

// A point of the screen beside the window.
Pt besideTheWindow(const Session& s) {
    const Pt origin = windowOrigin(s);
    return {origin.x + s.window.width() + 100, origin.y + s.window.height() / 2};
}

// A press outside the window and its release over it is no click: the library's window gets no
// press, and so the release changes none of its buttons. A right click after it then lowers the
// corner, and the first change the read-out shows is that lowering.
TEST(PressBeganOutside, ItsReleaseOverTheWindowEditsNothing) {
    const HeightMap m = firstMap();
    const auto plan = lowerablePick(m, {300, 300});
    ASSERT_TRUE(plan.has_value());
    const Pt p = plan->first;
    const std::pair<int, int> corner = plan->second;
    const int h = m.at(corner.first, corner.second);

    Session s;
    Pt start{};
    startPicture(s.window, &start);
    s.window.moveMouse(p.x, p.y);
    bool ready = false;
    s.window.grabUntil(
        [&](const Image& i) { return readOutOf(i) == readOut(corner.first, corner.second, h); }, 5s,
        &ready);
    ASSERT_TRUE(ready);
    const Pt outside = besideTheWindow(s);
    xdotool(s.server,
            {"mousemove", std::to_string(outside.x), std::to_string(outside.y), "mousedown", "1"});
    s.window.moveMouse(p.x, p.y);
    xdotool(s.server, {"mouseup", "1", "sleep", "0.02", "click", "3"});
    const Image changed = s.window.grabUntil(
        [&](const Image& i) { return readOutOf(i) != readOut(corner.first, corner.second, h); });
    EXPECT_EQ(readOutOf(changed), readOut(corner.first, corner.second, h - 1));
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

// ---------------------------------------------------------------------------------------------
// The pointer held by a press.

// While a press in the window holds the pointer for the library, the server tells zarn's own
// connection nothing of its motion; the cursor follows it all the same, and stays at the window's
// edge when the pointer leaves, as the library keeps its own.
TEST(HeldPointer, TheCrossFollowsItAndStaysWithinTheWindow) {
    Session s;
    Pt start{};
    startPicture(s.window, &start);
    s.window.moveMouse(300, 200);
    s.window.mouseDown(MIDDLE);
    const Pt inside{450, 260};
    s.window.moveMouse(inside.x, inside.y);
    bool there = false;
    s.window.grabUntil([&](const Image& i) { return crossAt(i, inside.x, inside.y, WHITE); }, 5s,
                       &there);
    EXPECT_TRUE(there) << "no cross at (" << inside.x << ", " << inside.y << ")";
    const Pt outside = besideTheWindow(s);
    xdotool(s.server, {"mousemove", std::to_string(outside.x), std::to_string(inside.y)});
    s.window.grabUntil([&](const Image& i) { return visibleCrossAt(i, 639, inside.y); }, 5s,
                       &there);
    EXPECT_TRUE(there) << "no cross at the window's right edge";
    s.window.mouseUp(MIDDLE);
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

// ---------------------------------------------------------------------------------------------
// Without a connection of zarn's own.

// Connections to the server up to its limit, held until released.
class FullServer {
  public:
    explicit FullServer(const XServer& server) {
        while (Display* d = XOpenDisplay(server.name().c_str())) held_.push_back(d);
    }
    ~FullServer() { release(); }
    FullServer(const FullServer&) = delete;
    FullServer& operator=(const FullServer&) = delete;

    // Lets one connection go: one more client may come in.
    void makeRoomForOne() {
        XCloseDisplay(held_.back());
        held_.pop_back();
    }
    void release() {
        for (Display* d : held_) XCloseDisplay(d);
        held_.clear();
    }
    size_t held() const { return held_.size(); }

  private:
    std::vector<Display*> held_;
};

// The server has room for the library's connection alone: the buttons and the pointer come from
// the library's mouse state, and a click still edits once.
TEST(NoOwnConnection, TheLibrarysMouseStateStillEdits) {
    const HeightMap m = firstMap();
    const auto plan = lowerablePick(m, {300, 300});
    ASSERT_TRUE(plan.has_value());
    const Pt p = plan->first;
    const std::pair<int, int> corner = plan->second;
    const int h = m.at(corner.first, corner.second);

    XServer server;
    Program program(&server, {});
    FullServer full(server);
    ASSERT_GT(full.held(), 0u);
    full.makeRoomForOne();
    program.passKeyWait();
    AppWindow window = AppWindow::find(server);
    // The program took the one place and no other.
    Display* more = XOpenDisplay(server.name().c_str());
    EXPECT_EQ(more, nullptr) << "the server had room for a connection of zarn's own";
    if (more != nullptr) XCloseDisplay(more);
    full.release();
    window.focus();
    Pt start{};
    startPicture(window, &start);

    window.moveMouse(p.x, p.y);
    bool ready = false;
    window.grabUntil(
        [&](const Image& i) {
            return crossAt(i, p.x, p.y, WHITE) &&
                   readOutOf(i) == readOut(corner.first, corner.second, h);
        },
        5s, &ready);
    ASSERT_TRUE(ready);
    window.click(RIGHT);
    const std::string want = readOut(corner.first, corner.second, h - 1);
    bool edited = false;
    window.grabUntil([&](const Image& i) { return readOutOf(i) == want; }, 5s, &edited);
    EXPECT_TRUE(edited) << "the click did not lower the corner";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readOutOf(window.grab()), want) << "the click edited more than once";
    window.key("Escape");
    EXPECT_EQ(program.exitCode(), 0);
}

// Every client of the server that is neither the test's own connection nor one that made the
// program's window or the keys' stamp window (an input-only window of 1 x 1 on the root) is
// killed, as another client may kill any: the connections of zarn's own that remain. Returns how
// many were killed.
int killOtherOwnConnections(const Session& s) {
    Display* d = s.server.display();
    // The bits of a resource's id below its client's, and the test's own client, from the
    // connection's setup.
    const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(d));
    const XID mask = setup->resource_id_mask;
    std::vector<XID> spared = {setup->resource_id_base, s.window.id() & ~mask};
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.c_class == InputOnly && a.width == 1) {
            spared.push_back(children[i] & ~mask);
        }
    }
    if (children != nullptr) XFree(children);
    XSync(d, False);
    XServer::takeError();
    int killed = 0;
    // Client 0 is the server's own; XKillClient(0) would mean every client that asked to stay.
    for (XID base = mask + 1; base != 0 && base <= 0x1fffffff; base += mask + 1) {
        if (std::find(spared.begin(), spared.end(), base) != spared.end()) continue;
        XKillClient(d, base);
        XSync(d, False);
        killed += XServer::takeError() == 0;
    }
    return killed;
}

// The connection of zarn's own is killed while the program runs: the library's mouse state takes
// over, the run goes on without a word, and a click still edits once where the pointer is.
TEST(LostOwnConnection, TheLibrarysMouseStateTakesOver) {
    const HeightMap m = firstMap();
    const auto plan = lowerablePick(m, {300, 300});
    ASSERT_TRUE(plan.has_value());
    const Pt p = plan->first;
    const std::pair<int, int> corner = plan->second;
    const int h = m.at(corner.first, corner.second);

    Session s;
    Pt start{};
    startPicture(s.window, &start);
    s.window.moveMouse(200, 200);
    ASSERT_GE(killOtherOwnConnections(s), 1) << "no connection of zarn's own to kill";
    s.window.moveMouse(p.x, p.y);
    bool ready = false;
    s.window.grabUntil(
        [&](const Image& i) {
            return crossAt(i, p.x, p.y, WHITE) &&
                   readOutOf(i) == readOut(corner.first, corner.second, h);
        },
        5s, &ready);
    ASSERT_TRUE(ready) << "the cross does not follow the pointer";
    s.window.click(RIGHT);
    const std::string want = readOut(corner.first, corner.second, h - 1);
    bool edited = false;
    s.window.grabUntil([&](const Image& i) { return readOutOf(i) == want; }, 5s, &edited);
    EXPECT_TRUE(edited) << "the click did not lower the corner";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readOutOf(s.window.grab()), want) << "the click edited more than once";
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
    EXPECT_EQ(s.program.output().find("ALLEGRO:"), std::string::npos) << s.program.output();
}

}  // namespace
