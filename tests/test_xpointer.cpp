// Unit tests of the buttons and the pointer as the X server reports them: the server's events fed
// to the tracker by hand, into a record of the test's own, and that record driving the frame loop
// (the edits of each release, the pick and the cursor at the server's pointer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameloop_fixture.h"
#include "platform/xpointer.h"

using namespace frameloop_test;

namespace {

constexpr int X_LEFT = 1, X_MIDDLE = 2, X_RIGHT = 3;
constexpr int LEFT_HELD = 1 << (X_LEFT - 1), RIGHT_HELD = 1 << (X_RIGHT - 1);

// One event of the server, as the connection hands it to the tracker.
struct Event {
    enum Kind { PRESS, RELEASE, ENTER, LEAVE, MOVE, QUERIED } kind;
    int a = 0, b = 0;  // the button, or the place
};
Event serverPress(int button) {
    return {Event::PRESS, button};
}
Event serverRelease(int button) {
    return {Event::RELEASE, button};
}
Event serverEnter(int x, int y) {
    return {Event::ENTER, x, y};
}
Event serverLeave() {
    return {Event::LEAVE};
}
Event serverMove(int x, int y) {
    return {Event::MOVE, x, y};
}
Event serverAnswer(int x, int y) {
    return {Event::QUERIED, x, y};
}

void feed(PointerTracker& t, const std::vector<Event>& events) {
    for (const Event& e : events) {
        switch (e.kind) {
            case Event::PRESS:
                t.pressed(e.a);
                break;
            case Event::RELEASE:
                t.released(e.a);
                break;
            case Event::ENTER:
                t.entered(e.a, e.b);
                break;
            case Event::LEAVE:
                t.left();
                break;
            case Event::MOVE:
                t.moved(e.a, e.b);
                break;
            case Event::QUERIED:
                if (t.needsQuery()) t.queried(e.a, e.b);
                break;
        }
    }
}

// How the pointer stood when the record began.
struct Start {
    bool inside;
    unsigned held;
};
constexpr Start IN_WINDOW = {true, 0}, OUTSIDE = {false, 0};

TEST(PointerTracker, ButtonsCountWhereTheLibrarysWindowWouldGetThem) {
    const struct {
        const char* name;
        Start start;
        std::vector<Event> events;
        uint64_t left, right;  // the record's counts afterwards
    } cases[] = {
        {"a click in the window", IN_WINDOW, {serverPress(X_LEFT), serverRelease(X_LEFT)}, 2, 0},
        {"a right click", IN_WINDOW, {serverPress(X_RIGHT), serverRelease(X_RIGHT)}, 0, 2},
        {"the middle button is no edit",
         IN_WINDOW,
         {serverPress(X_MIDDLE), serverRelease(X_MIDDLE)},
         0,
         0},
        {"held down", IN_WINDOW, {serverPress(X_LEFT)}, 1, 0},
        {"pressed outside, released in the window",
         OUTSIDE,
         {serverPress(X_LEFT), serverEnter(10, 10), serverRelease(X_LEFT)},
         0,
         0},
        {"pressed in the window, released outside it: the library holds the pointer",
         IN_WINDOW,
         {serverPress(X_LEFT), serverLeave(), serverRelease(X_LEFT)},
         2,
         0},
        {"pressed after entering",
         OUTSIDE,
         {serverEnter(5, 5), serverPress(X_LEFT), serverRelease(X_LEFT)},
         2,
         0},
        {"pressed after leaving",
         IN_WINDOW,
         {serverLeave(), serverPress(X_LEFT), serverRelease(X_LEFT)},
         0,
         0},
        {"a second button while a hold begun in the window lasts, outside it",
         IN_WINDOW,
         {serverPress(X_MIDDLE), serverLeave(), serverPress(X_RIGHT), serverRelease(X_RIGHT),
          serverRelease(X_MIDDLE)},
         0,
         2},
        {"a second button in the window while a hold begun outside, by no client, lasts",
         OUTSIDE,
         {serverPress(X_MIDDLE), serverEnter(5, 5), serverPress(X_LEFT), serverRelease(X_LEFT),
          serverRelease(X_MIDDLE)},
         2,
         0},
        {"a second button while another client holds the pointer: no entry is heard",
         OUTSIDE,
         {serverPress(X_MIDDLE), serverPress(X_LEFT), serverRelease(X_LEFT),
          serverRelease(X_MIDDLE)},
         0,
         0},
        {"the first button's release after a hold began in the window by the second",
         OUTSIDE,
         {serverPress(X_LEFT), serverEnter(5, 5), serverPress(X_RIGHT), serverRelease(X_LEFT),
          serverRelease(X_RIGHT)},
         0,
         2},
        {"after a hold begun outside, a new one in the window",
         OUTSIDE,
         {serverPress(X_LEFT), serverEnter(5, 5), serverRelease(X_LEFT), serverPress(X_LEFT),
          serverRelease(X_LEFT)},
         2,
         0},
        {"a release with no press", IN_WINDOW, {serverRelease(X_LEFT)}, 0, 0},
        {"two devices hold the button: one release when both let go",
         IN_WINDOW,
         {serverPress(X_LEFT), serverPress(X_LEFT), serverRelease(X_LEFT), serverRelease(X_LEFT)},
         2,
         0},
        {"held when the record began, in the window",
         {true, LEFT_HELD},
         {serverRelease(X_LEFT)},
         2,
         0},
        {"held when the record began, outside", {false, LEFT_HELD}, {serverRelease(X_LEFT)}, 0, 0},
        {"both held at the start", {true, LEFT_HELD | RIGHT_HELD}, {}, 1, 1},
        {"buttons beyond X's range",
         IN_WINDOW,
         {serverPress(0), serverPress(300), serverRelease(300)},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputRecord r;
        PointerTracker t;
        t.start(r, W, H, c.start.inside, 20, 20, c.start.held);
        feed(t, c.events);
        EXPECT_EQ(r.buttonCount(LEFT_BUTTON), c.left);
        EXPECT_EQ(r.buttonCount(RIGHT_BUTTON), c.right);
    }
}

// Taking over a record the library's callback counted: a button counted down that is up now has
// been released, and one held now is down.
TEST(PointerTracker, TakesOverTheButtonsOfTheRecord) {
    InputRecord r;
    r.onMouse(MOUSE_FLAG_LEFT_DOWN);
    PointerTracker t;
    t.start(r, W, H, true, 0, 0, RIGHT_HELD);
    EXPECT_EQ(r.buttonCount(LEFT_BUTTON), 2u);
    EXPECT_EQ(r.buttonCount(RIGHT_BUTTON), 1u);
}

TEST(PointerTracker, ThePointerIsWhereTheServerLastSaidItWasInTheWindow) {
    constexpr int UNSET = -99;
    const struct {
        const char* name;
        Start start;
        std::vector<Event> events;
        int x, y;  // UNSET: not known
    } cases[] = {
        {"outside from the start", OUTSIDE, {}, UNSET, UNSET},
        {"in the window at the start", IN_WINDOW, {}, 20, 20},
        {"entering", OUTSIDE, {serverEnter(0, 77)}, 0, 77},
        {"each motion",
         OUTSIDE,
         {serverEnter(0, 77), serverMove(5, 6), serverMove(300, 200)},
         300,
         200},
        {"leaving keeps the last place",
         IN_WINDOW,
         {serverMove(639, 100), serverLeave()},
         639,
         100},
        {"during a hold begun in the window, as asked, within the window",
         IN_WINDOW,
         {serverPress(X_LEFT), serverLeave(), serverAnswer(700, -30)},
         W - 1,
         0},
        {"asked while the hold lasts, inside",
         IN_WINDOW,
         {serverPress(X_RIGHT), serverAnswer(100, 50)},
         100,
         50},
        {"no question without a hold", IN_WINDOW, {serverMove(1, 2), serverAnswer(100, 50)}, 1, 2},
        {"no question for a hold begun outside",
         OUTSIDE,
         {serverPress(X_LEFT), serverAnswer(100, 50)},
         UNSET,
         UNSET},
        {"an answer that comes after the hold",
         IN_WINDOW,
         {serverPress(X_LEFT), serverMove(3, 4), serverRelease(X_LEFT), serverAnswer(100, 50)},
         3,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputRecord r;
        PointerTracker t;
        t.start(r, W, H, c.start.inside, 20, 20, c.start.held);
        feed(t, c.events);
        int x = UNSET, y = UNSET;
        EXPECT_EQ(r.pointerAt(x, y), c.x != UNSET);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(InputRecord, PointerKeepsSixteenBitCoordinatesAndCanBeForgotten) {
    InputRecord r;
    int x = 1, y = 2;
    EXPECT_FALSE(r.pointerAt(x, y));
    r.setPointer(-5, 32767);
    ASSERT_TRUE(r.pointerAt(x, y));
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, 32767);
    r.setPointer(100000, -100000);
    ASSERT_TRUE(r.pointerAt(x, y));
    EXPECT_EQ(x, 32767);
    EXPECT_EQ(y, -32768);
    r.forgetPointer();
    x = y = 7;
    EXPECT_FALSE(r.pointerAt(x, y));
    EXPECT_EQ(x, 7);
}

// ---------------------------------------------------------------------------------------------
// The frame loop on a record that the tracker fills.

class ServerPointerFrames : public FrameLoopTest {
  protected:
    PointerTracker tracker;
    void SetUp() override {
        FrameLoopTest::SetUp();
        tracker.start(*input, W, H, false, 0, 0, 0);
    }
};

// Clicks whose press and release both fall between two frames each edit once.
TEST_F(ServerPointerFrames, EachReleaseEditsOnceHoweverShort) {
    feed(tracker, {serverEnter(EDIT_21_16.x, EDIT_21_16.y)});
    ASSERT_TRUE(loop.frame());
    for (int clicks = 1; clicks <= 3; ++clicks) {
        SCOPED_TRACE(std::to_string(clicks) + " clicks between two frames");
        height(21, 16) = 0;
        for (int i = 0; i < clicks; ++i)
            feed(tracker, {serverPress(X_LEFT), serverRelease(X_LEFT)});
        ASSERT_TRUE(loop.frame());
        EXPECT_EQ(height(21, 16), clicks);
        EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, clicks)));
        ASSERT_TRUE(frames(3));
        EXPECT_EQ(height(21, 16), clicks) << "a release edited again";
    }
    feed(tracker, {serverLeave(), serverPress(X_LEFT), serverEnter(EDIT_21_16.x, EDIT_21_16.y),
                   serverRelease(X_LEFT)});
    height(21, 16) = 0;
    ASSERT_TRUE(frames(2));
    EXPECT_EQ(height(21, 16), 0) << "a press outside the window, released in it, edited";
}

// The pick and the cursor are where the server's pointer is, not where the library's last was.
TEST_F(ServerPointerFrames, PickAndCursorFollowTheServersPointer) {
    moveTo(OVER_21_16);  // the library's place, left behind
    feed(tracker, {serverEnter(OVER_7_15.x, OVER_7_15.y), serverMove(OVER_19_16.x, OVER_19_16.y)});
    ASSERT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 40, readout(19, 16, 0)));
    EXPECT_EQ(getpixel(t(), OVER_19_16.x - 8, OVER_19_16.y), WHITE) << "the cross's left end";
    EXPECT_EQ(getpixel(t(), OVER_21_16.x - 8, OVER_21_16.y), LEVEL_FACE)
        << "a cross at the library's place";
    // Until the server has told a place, the library's.
    input->forgetPointer();
    ASSERT_TRUE(loop.frame());
    EXPECT_TRUE(showsLine(t(), 40, readout(21, 16, 0)));
    EXPECT_EQ(getpixel(t(), OVER_21_16.x - 8, OVER_21_16.y), WHITE);
}

}  // namespace
