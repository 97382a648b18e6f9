// Unit tests of the frame loop's keys on the step clock: the arrows change the velocity once a step
// held and once for a press shorter than a step, the view moves by the velocity over real time,
// the same script gives the same view at 100 and at 10,000 frames a second, a long frame catches
// up no more than a quarter of a second, Space and O act while held, M, C, G and Escape once a
// press. Keys are reported as the library's input thread reports them, with the test's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frameloop_fixture.h"
#include "standin_display.h"

using namespace frameloop_test;

namespace {

// Where a coordinate stands at time t (us) that started at `from` at time 0, with a velocity that
// changed by dv at each of the step boundaries 1 ... n (n / 60 s each) and then stayed: the
// integral of the velocity, in whole units towards the start (as the loop carries the rest).
int afterRamp(int from, int dv, long n, long t) {
    const long long ticks = static_cast<long long>(t) * STEPS_PER_SECOND;
    long long motion = 0;  // in 1 / TICKS_PER_STEP units, per unit of dv
    for (long i = 1; i <= n; ++i) motion += ticks - i * TICKS_PER_STEP;
    return from + static_cast<int>(dv * motion / TICKS_PER_STEP);
}

// The commands of M, C and G counted, instead of acting.
int newMaps = 0, nextRamps = 0, toggles = 0;

class KeysTest : public FrameLoopTest {
  protected:
    // Starts the loop with M, C and G counted.
    void countCommands() {
        newMaps = nextRamps = toggles = 0;
        FrameWorld world = programWorld();
        world.input = input.get();
        world.newMap = [] { ++newMaps; };
        world.nextRamp = [] { ++nextRamps; };
        world.toggleOutlines = [] { ++toggles; };
        loop.start(world, out.get(), readTestClock);
    }
};

// ---------------------------------------------------------------------------------------------
// The keyboard gate: the library's key state alone never acts.

TEST_F(KeysTest, KeysHeldOnlyInTheLibrarysStateDoNothing) {
    for (int k : {KEY_RIGHT, KEY_ESC, KEY_O, KEY_G}) key[k] = -1;
    simulate_keypress((KEY_A << 8) | 'a');  // a keypress in the library's buffer
    loop.X = 1500;
    EXPECT_TRUE(framesUntil(boundaryUs(5)));
    EXPECT_EQ(loop.vX, 0);
    EXPECT_EQ(loop.X, 1500) << "O acted";
    EXPECT_EQ(view->showGrid, 0) << "G acted";

    press(KEY_RIGHT);  // the first press after the keyboard is installed
    EXPECT_TRUE(framesUntil(boundaryUs(6)));
    EXPECT_EQ(loop.vX, 1);
    EXPECT_EQ(loop.vY, -1);
}

// ---------------------------------------------------------------------------------------------
// Arrow keys: one unit a step held.

TEST_F(KeysTest, ArrowsChangeTheVelocityByOneUnitEachStepHeld) {
    const struct {
        const char* name;
        std::vector<int> keys;
        int steps;
        int dvX, dvY;  // per step held
    } cases[] = {
        {"Up", {KEY_UP}, 1, -1, -1},
        {"Left", {KEY_LEFT}, 1, -1, +1},
        {"Right", {KEY_RIGHT}, 1, +1, -1},
        {"Down", {KEY_DOWN}, 1, +1, +1},
        {"Up three steps", {KEY_UP}, 3, -1, -1},
        {"Down a second", {KEY_DOWN}, 60, +1, +1},
        {"Up and Left", {KEY_UP, KEY_LEFT}, 2, -2, 0},
        {"Right and Down", {KEY_RIGHT, KEY_DOWN}, 2, +2, 0},
        {"Up and Right", {KEY_UP, KEY_RIGHT}, 1, 0, -2},
        {"Up and Down cancel", {KEY_UP, KEY_DOWN}, 3, 0, 0},
        {"Left and Right cancel", {KEY_LEFT, KEY_RIGHT}, 3, 0, 0},
        {"all four", {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}, 2, 0, 0},
        {"Space with Up", {KEY_UP, KEY_SPACE}, 3, 0, 0},
        {"Space with all four", {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_SPACE}, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (int k : c.keys) press(k);
        ASSERT_TRUE(framesUntil(boundaryUs(c.steps)));
        for (int k : c.keys) release(k);
        EXPECT_EQ(loop.vX, c.dvX * c.steps);
        EXPECT_EQ(loop.vY, c.dvY * c.steps);
        // Released: the velocity stays, and the position is its integral over the time.
        const long later = boundaryUs(c.steps) + 100 * US_PER_MS;
        ASSERT_TRUE(framesUntil(later));
        EXPECT_EQ(loop.vX, c.dvX * c.steps);
        EXPECT_EQ(loop.X, afterRamp(ORIGIN_X, c.dvX, c.steps, later));
        EXPECT_EQ(loop.Y, afterRamp(ORIGIN_Y, c.dvY, c.steps, later));
        const int X = loop.X, Y = loop.Y;
        ASSERT_TRUE(frames(1));
        EXPECT_TRUE(showsLine(t(), 24, positionLine(X, c.dvX * c.steps, Y, c.dvY * c.steps)));
    }
}

TEST_F(KeysTest, UpHeldThreeStepsReadsMinusThree) {
    press(KEY_UP);
    ASSERT_TRUE(framesUntil(THREE_STEPS_US));
    release(KEY_UP);
    ASSERT_TRUE(frames(1));
    // The velocity was -1 for one step and -2 for another: the view moved 3 units.
    EXPECT_TRUE(showsLine(t(), 24, "X:1197( -3) Y:  -3( -3)"));
}

// A press is never lost and never counts twice: shorter than a step it still gives one unit, at
// the next step boundary, however many frames lie before it; presses before the same boundary
// give a unit each.
TEST_F(KeysTest, APressShorterThanAStepChangesTheVelocityByOneUnit) {
    const struct {
        const char* name;
        int taps;
        long tapAtUs;   // after a first frame at 1 ms
        int framesFor;  // frames between the press and the release
    } cases[] = {
        {"between two frames", 1, 2000, 0},
        {"over three frames", 1, 2000, 3},
        {"just after a boundary", 1, boundaryUs(1) + 1, 0},
        {"two between the same frames", 2, 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(frameAt(US_PER_MS));
        ASSERT_TRUE(framesUntil(c.tapAtUs));
        for (int i = 0; i < c.taps; ++i) {
            press(KEY_RIGHT);
            ASSERT_TRUE(frames(c.framesFor));
            release(KEY_RIGHT);
        }
        const long nextBoundary = boundaryUs(c.tapAtUs < boundaryUs(1) ? 1 : 2);
        ASSERT_TRUE(framesUntil(nextBoundary - 1));
        EXPECT_EQ(loop.vX, 0) << "acted before a step";
        ASSERT_TRUE(framesUntil(nextBoundary + 20 * boundaryUs(1)));
        EXPECT_EQ(loop.vX, c.taps) << "a unit for each press, once";
        EXPECT_EQ(loop.vY, -c.taps);
    }
}

// The system's key repeat reports further presses while the key is down: they add nothing.
TEST_F(KeysTest, KeyRepeatAddsNothing) {
    press(KEY_DOWN);
    while (testClock.now < boundaryUs(10)) {
        press(KEY_DOWN);  // a repeat
        ASSERT_TRUE(frameAt(testClock.now + US_PER_MS));
    }
    release(KEY_DOWN);
    ASSERT_TRUE(framesUntil(boundaryUs(20)));
    EXPECT_EQ(loop.vX, 10);
    EXPECT_EQ(loop.vY, 10);
}

// ---------------------------------------------------------------------------------------------
// Motion over real time, at any frame rate.

// After one press of Right, the velocity is (+1, -1) from the first step on: the view then moves
// one tile (60 units) a second whatever the frames' length, regular or not.
TEST_F(KeysTest, VelocityOneMovesOneTileASecondAtAnyFrameRate) {
    const struct {
        const char* name;
        std::vector<long> frameUs;  // frame lengths, in turn
    } cases[] = {
        {"30 a second", {33333}},
        {"60 a second", {16667}},
        {"144 a second", {6944}},
        {"1,000 a second", {1000}},
        {"10,000 a second", {100}},
        {"uneven", {1, 37, 4000, 17, 23000, 9, 811, 3}},
        {"longer than a step", {25000, 31000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset(64, 48);  // a small window, so that ten thousand frames cost little
        tap(KEY_RIGHT);
        const long oneSecondOn = boundaryUs(1) + US_PER_SECOND;
        for (size_t i = 0; testClock.now < oneSecondOn; ++i) {
            const long next = testClock.now + c.frameUs[i % c.frameUs.size()];
            ASSERT_TRUE(frameAt(std::min(next, oneSecondOn)));
        }
        EXPECT_EQ(loop.vX, 1);
        EXPECT_EQ(loop.X, ORIGIN_X + 60);
        EXPECT_EQ(loop.Y, ORIGIN_Y - 60);
    }
}

// The same keys at the same moments give the same velocity and the same position at 100 and at
// 10,000 frames a second. Each change comes just before a frame of the slower run, so that both
// runs see it in a frame at the same moment.
TEST_F(KeysTest, SameScriptSameViewAt100And10000FramesASecond) {
    struct Event {
        long atMs;  // the event lands 50 us before this moment
        int scancode;
    };
    const int UP = SCANCODE_RELEASED;
    const std::vector<Event> script = {
        {110, KEY_RIGHT},      {600, KEY_RIGHT | UP},  // steps 7 to 35: (+29, -29)
        {700, KEY_SPACE},      {700, KEY_SPACE | UP},  // stop
        {810, KEY_LEFT},       {910, KEY_DOWN},       {1200, KEY_LEFT | UP},
        {1300, KEY_DOWN | UP},                       // 23 steps each: (0, +46)
        {1410, KEY_UP},        {1410, KEY_UP | UP},  // (-1, +45)
        {1500, KEY_O},         {1500, KEY_O | UP},   // back at the origin, moving on
        {1600, KEY_G},         {1700, KEY_G | UP},    {1800, KEY_G},
        {1800, KEY_G | UP},    {1900, KEY_G},         {1900, KEY_G | UP},
    };
    constexpr long END_MS = 2500;
    struct View {
        int X, Y, vX, vY, outlineToggles;
    };
    auto run = [&](long frameUs) {
        reset(64, 48);
        countCommands();
        size_t next = 0;
        while (testClock.now < END_MS * US_PER_MS) {
            const long now = testClock.now + frameUs;
            for (; next < script.size() && script[next].atMs * US_PER_MS - 50 <= now; ++next) {
                input->onKey(script[next].scancode, script[next].atMs * US_PER_MS - 50);
            }
            EXPECT_TRUE(frameAt(now));
        }
        return View{loop.X, loop.Y, loop.vX, loop.vY, toggles};
    };
    const View slow = run(10000), fast = run(100);
    EXPECT_EQ(slow.vX, -1);
    EXPECT_EQ(slow.vY, 45);
    EXPECT_EQ(fast.vX, slow.vX);
    EXPECT_EQ(fast.vY, slow.vY);
    EXPECT_LE(std::abs(fast.X - slow.X), 1) << fast.X << " against " << slow.X;
    EXPECT_LE(std::abs(fast.Y - slow.Y), 1) << fast.Y << " against " << slow.Y;
    // From the origin at 1.5 s, 1 s at (-1, +45).
    EXPECT_EQ(slow.X, ORIGIN_X - 60);
    EXPECT_EQ(slow.Y, ORIGIN_Y + 45 * 60);
    EXPECT_EQ(slow.outlineToggles, 3);
    EXPECT_EQ(fast.outlineToggles, 3);
}

// A frame after a long stall (a stopped run, a busy machine) takes no more than a quarter of a
// second of steps and motion; the frames after it go on from there.
TEST_F(KeysTest, ALongFrameCatchesUpAQuarterOfASecondAtMost) {
    const struct {
        const char* name;
        bool rightHeld;
        int vX;  // before the stall
        int wantVX, wantX;
    } cases[] = {
        // 15 steps of Right: the view moved 0 + 1 + ... + 14 units.
        {"Right held", true, 0, 15, ORIGIN_X + 105},
        // 15 steps at 100 units a step, not 600.
        {"coasting", false, 100, 100, ORIGIN_X + 1500},
    };
    constexpr long STALL_US = 10 * US_PER_SECOND;  // a whole number of steps: a boundary
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        loop.vX = c.vX;
        if (c.rightHeld) press(KEY_RIGHT);
        ASSERT_TRUE(frameAt(STALL_US));
        EXPECT_EQ(loop.vX, c.wantVX);
        EXPECT_EQ(loop.X, c.wantX);
        if (c.rightHeld) release(KEY_RIGHT);
        ASSERT_TRUE(framesUntil(STALL_US + US_PER_SECOND));
        EXPECT_EQ(loop.X, c.wantX + 60 * c.wantVX) << "a second after the stall";
    }
}

// A key's change during a stop of 5 s, with the view coasting at 100 units a step: the frame that
// ends the stop goes through no more than the quarter of a second before its end, whatever changed
// in the time before (a change there acts at once).
TEST_F(KeysTest, AChangeDuringAStopCatchesUpAQuarterOfASecondAtMost) {
    const struct {
        const char* name;
        int key;
        bool released;
        int wantX, wantVX, wantY;
    } cases[] = {
        // 15 steps at 100 units, G changing nothing of it.
        {"G tapped", KEY_G, true, ORIGIN_X + 1500, 100, ORIGIN_Y},
        // The view stopped where it stood at the end of the frame before.
        {"Space tapped", KEY_SPACE, true, ORIGIN_X, 0, ORIGIN_Y},
        // Right from the catch-up's start: 100 + 101 + ... + 114 units, 115 at its end; Y by
        // -(0 + 1 + ... + 14).
        {"Right pressed", KEY_RIGHT, false, ORIGIN_X + 1605, 115, ORIGIN_Y - 105},
    };
    constexpr long STOP_US = 5 * US_PER_SECOND;  // a whole number of steps: a boundary
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        loop.vX = 100;
        ASSERT_TRUE(frameAt(0));
        press(c.key, STOP_US / 2);
        if (c.released) release(c.key, STOP_US / 2);
        ASSERT_TRUE(frameAt(STOP_US));
        EXPECT_EQ(loop.X, c.wantX);
        EXPECT_EQ(loop.vX, c.wantVX);
        EXPECT_EQ(loop.Y, c.wantY);
    }
}

// ---------------------------------------------------------------------------------------------
// Keys that reach the record late: the source (the X connection) hands a change over only when the
// frame collects its input, and a change can come in at any moment of the frame, or be held back.

// Each change as the script gives it, and the clock reading at which it comes in to the source.
struct LateChange {
    long atUs, comesInUs;
    int scancode;  // bit 7 set on a release
};
std::vector<LateChange> lateChanges;
size_t changesIn = 0, changesCollected = 0;
InputRecord* lateRecord = nullptr;

// The test's clock; a change comes in to the source at the reading that reaches its moment.
long readClockLetChangesIn() {
    const long now = readTestClock();
    while (changesIn < lateChanges.size() && lateChanges[changesIn].comesInUs <= now) ++changesIn;
    return now;
}

// The source handing over what has come in.
void collectLateChanges() {
    for (; changesCollected < changesIn; ++changesCollected) {
        lateRecord->onKey(lateChanges[changesCollected].scancode,
                          lateChanges[changesCollected].atUs);
    }
}

// A hold of Right from 2 ms before the boundary at 50 ms to 140 ms covers six boundaries, and
// gives six units however late its press and release reach the record, as long as its steps lie
// within the quarter of a second caught up; frames every 10 ms.
TEST_F(KeysTest, AChangeThatReachesTheRecordLateCountsTheStepsItWasHeldAcross) {
    constexpr long PRESS_US = 48 * US_PER_MS, RELEASE_US = 140 * US_PER_MS;
    constexpr long FRAME_US = 10 * US_PER_MS, END_US = 900 * US_PER_MS;
    const struct {
        const char* name;
        long pressInUs, releaseInUs;
        long releaseUs;
        int vX;
    } cases[] = {
        // In the frame that ends at 50 ms, as it reads the clock: after it collected the keys,
        // had it collected them first.
        {"the press coming in as the frame reads the clock", 50 * US_PER_MS, RELEASE_US, RELEASE_US,
         6},
        {"the press held back 32 ms", 80 * US_PER_MS, RELEASE_US, RELEASE_US, 6},
        {"the whole hold held back", 160 * US_PER_MS, 160 * US_PER_MS, RELEASE_US, 6},
        {"a tap of 1 ms held back", 80 * US_PER_MS, 80 * US_PER_MS, PRESS_US + US_PER_MS, 1},
        // Its boundaries lie before the last 15 steps gone through.
        {"a hold held back beyond the catch-up", 700 * US_PER_MS, 700 * US_PER_MS, RELEASE_US, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        lateChanges = {{PRESS_US, c.pressInUs, KEY_RIGHT},
                       {c.releaseUs, c.releaseInUs, KEY_RIGHT | SCANCODE_RELEASED}};
        changesIn = changesCollected = 0;
        lateRecord = input.get();
        FrameWorld world = programWorld();
        world.input = input.get();
        world.collectInput = collectLateChanges;
        loop.start(world, out.get(), readClockLetChangesIn);
        ASSERT_TRUE(framesUntil(END_US, FRAME_US));
        EXPECT_EQ(changesCollected, lateChanges.size());
        EXPECT_EQ(loop.vX, c.vX);
        EXPECT_EQ(loop.vY, -c.vX);
    }
}

// ---------------------------------------------------------------------------------------------
// Keys by their own times, at any frame length and across a stop.

// A key's change at its own time: the source hands it over before the first frame that ends at or
// after it.
struct Timed {
    long atUs;
    int scancode;  // bit 7 set on a release
};

// The scripts begin at BASE_US, 5 ms after a step boundary, so that a hold of a whole number of
// steps covers exactly that many boundaries, and end by BASE_US + 800 ms.
constexpr long BASE_US = 6 * US_PER_SECOND + 5 * US_PER_MS;
constexpr long SCRIPT_END_US = BASE_US + 800 * US_PER_MS;
constexpr int RELEASED = SCANCODE_RELEASED;

long ms(double m) {
    return BASE_US + static_cast<long>(m * US_PER_MS);
}

// Right held from `from` to `to` (ms after BASE_US), with the server's key repeat meanwhile: a
// press every 40 ms, after a release 1 ms before it where `pairs`.
std::vector<Timed> rightHeld(double from, double to, bool repeats, bool pairs) {
    std::vector<Timed> s = {{ms(from), KEY_RIGHT}};
    for (double t = from + 40; repeats && t < to; t += 40) {
        if (pairs) s.push_back({ms(t - 1), KEY_RIGHT | RELEASED});
        s.push_back({ms(t), KEY_RIGHT});
    }
    s.push_back({ms(to), KEY_RIGHT | RELEASED});
    return s;
}

std::vector<Timed> taps(int key, int n, double length, double apart) {
    std::vector<Timed> s;
    for (int i = 0; i < n; ++i) {
        s.push_back({ms(i * apart), key});
        s.push_back({ms(i * apart + length), key | RELEASED});
    }
    return s;
}

std::vector<Timed> joined(std::vector<Timed> a, const std::vector<Timed>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// When the frames run: every frameUs from just before the script to its end, or, for a stop,
// every 16 ms up to five seconds before the script and then not until 3 ms into it (a run
// stopped, or a machine too busy to run it, and continued).
struct Frames {
    const char* name;
    long frameUs;
    bool stopped;
};
constexpr long STOP_END_US = BASE_US + 3 * US_PER_MS;

TEST_F(KeysTest, EachKeyActsByTheTimeItWasHeldAtAnyFrameLength) {
    const struct {
        const char* name;
        std::vector<Timed> script;
        bool heldBefore;     // Right down before the record began
        long repeatPairGap;  // the source's key repeat sends releases, this far from the press
        int vX;       // Right's units: a step boundary held, or a press since the step before
        int toggles;  // G's
    } scripts[] = {
        {"five taps of 5 ms", taps(KEY_RIGHT, 5, 5, 40), false, NO_REPEAT_PAIRS, 5, 0},
        {"two taps within a step", taps(KEY_RIGHT, 2, 2, 4), false, NO_REPEAT_PAIRS, 2, 0},
        // Six, eleven and thirty boundaries lie in holds of 100, 195 and 500 ms that begin 5 ms
        // after one.
        {"a hold of 100 ms", rightHeld(0, 100, false, false), false, NO_REPEAT_PAIRS, 6, 0},
        {"a hold of 195 ms", rightHeld(0, 195, false, false), false, NO_REPEAT_PAIRS, 11, 0},
        {"a hold of 500 ms", rightHeld(0, 500, false, false), false, NO_REPEAT_PAIRS, 30, 0},
        {"a hold of 500 ms, repeating", rightHeld(0, 500, true, false), false, NO_REPEAT_PAIRS, 30,
         0},
        {"a tap of 5 ms across the stop's end",
         {{ms(-1), KEY_RIGHT}, {ms(4), KEY_RIGHT | RELEASED}},
         false,
         NO_REPEAT_PAIRS,
         1,
         0},
        // Held since before: its repeats and its release do nothing; the next press acts.
        {"a key down before the record began",
         joined(rightHeld(0, 500, true, false), rightHeld(600, 700, false, false)), true,
         NO_REPEAT_PAIRS, 6, 0},
        {"a repeat's release and press within 1 ms", rightHeld(0, 500, true, true), false,
         2 * US_PER_MS, 30, 0},
        {"G held through key repeat", taps(KEY_G, 1, 700, 0), false, NO_REPEAT_PAIRS, 0, 1},
    };
    const Frames framings[] = {
        {"0.1 ms frames", 100, false},    {"1 ms frames", 1000, false},
        {"16 ms frames", 16000, false},   {"28 ms frames", 28000, false},
        {"100 ms frames", 100000, false}, {"a stop of 5 s", 16000, true},
    };
    for (const auto& sc : scripts) {
        for (const Frames& f : framings) {
            SCOPED_TRACE(std::string(sc.name) + ", " + f.name);
            reset(64, 48);
            countCommands();
            input->setRepeatPairGap(sc.repeatPairGap);
            if (sc.heldBefore) input->keyHeldBefore(KEY_RIGHT);
            std::vector<Timed> script = sc.script;
            std::stable_sort(script.begin(), script.end(),
                             [](const Timed& a, const Timed& b) { return a.atUs < b.atUs; });
            size_t next = 0;
            auto frameAtWithKeys = [&](long us) {
                for (; next < script.size() && script[next].atUs <= us; ++next) {
                    input->onKey(script[next].scancode, script[next].atUs);
                }
                return frameAt(us);
            };
            long t = f.stopped ? BASE_US - 5 * US_PER_SECOND - 100 * US_PER_MS
                               : BASE_US - 20 * US_PER_MS;
            while (t < SCRIPT_END_US) {
                ASSERT_TRUE(frameAtWithKeys(t));
                const bool stopsNow = f.stopped && t < STOP_END_US - 5 * US_PER_SECOND &&
                                      t + f.frameUs >= STOP_END_US - 5 * US_PER_SECOND;
                t = stopsNow ? STOP_END_US : t + f.frameUs;
            }
            ASSERT_TRUE(frameAtWithKeys(SCRIPT_END_US));
            EXPECT_EQ(loop.vX, sc.vX);
            EXPECT_EQ(loop.vY, -sc.vX);
            EXPECT_EQ(toggles, sc.toggles);
        }
    }
}

// Space and O act at the moment of their press within a long frame: the view moved at its velocity
// up to that moment, and from there on not (Space), or on from the origin (O).
TEST_F(KeysTest, SpaceAndOActAtTheirOwnTimeInALongFrame) {
    const struct {
        const char* name;
        int key;
        int wantX;  // after a frame of 100 ms at velocity 6, the key tapped 50 ms into it
        int wantVX;
    } cases[] = {
        {"Space", KEY_SPACE, ORIGIN_X + 18, 0},
        {"O", KEY_O, ORIGIN_X + 18, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        loop.vX = 6;
        press(c.key, 50 * US_PER_MS);
        release(c.key, 50 * US_PER_MS);
        ASSERT_TRUE(frameAt(100 * US_PER_MS));
        // 50 ms at 6 units a step are 18 units, either before Space or after O.
        EXPECT_EQ(loop.X, c.wantX);
        EXPECT_EQ(loop.vX, c.wantVX);
    }
}

// ---------------------------------------------------------------------------------------------
// Space and O: while held, and for a press shorter than a frame.

TEST_F(KeysTest, SpaceStopsWhileHeldAndForAPressBetweenTwoFrames) {
    loop.vX = 5;
    loop.vY = -5;
    ASSERT_TRUE(frameAt(THREE_STEPS_US));
    EXPECT_EQ(loop.X, ORIGIN_X + 15);
    tap(KEY_SPACE);
    ASSERT_TRUE(frameAt(THREE_STEPS_US + 1));
    EXPECT_EQ(loop.vX, 0);
    EXPECT_EQ(loop.vY, 0);
    ASSERT_TRUE(framesUntil(4 * THREE_STEPS_US));
    EXPECT_EQ(loop.X, ORIGIN_X + 15) << "moved on after Space";

    // Held with Right: Space wins in every step; let go, Right acts again.
    press(KEY_SPACE);
    press(KEY_RIGHT);
    ASSERT_TRUE(framesUntil(8 * THREE_STEPS_US));
    EXPECT_EQ(loop.vX, 0);
    release(KEY_SPACE);
    ASSERT_TRUE(framesUntil(9 * THREE_STEPS_US));
    EXPECT_EQ(loop.vX, 3);
    EXPECT_EQ(loop.vY, -3);
}

TEST_F(KeysTest, OriginKeepsTheVelocity) {
    loop.vX = 2;
    loop.vY = -2;
    ASSERT_TRUE(frameAt(THREE_STEPS_US));
    tap(KEY_O);
    ASSERT_TRUE(frameAt(THREE_STEPS_US + 1));  // drawn at (1206, -6), then back to the origin
    EXPECT_TRUE(showsLine(t(), 24, "X:1206( +2) Y:  -6( -2)"));
    ASSERT_TRUE(frameAt(THREE_STEPS_US + 2));
    EXPECT_TRUE(showsLine(t(), 24, "X:1200( +2) Y:   0( -2)")) << "drawn at the origin";
    ASSERT_TRUE(framesUntil(2 * THREE_STEPS_US + 1));
    EXPECT_EQ(loop.X, ORIGIN_X + 6) << "moving on at the same speed";
    EXPECT_EQ(loop.Y, ORIGIN_Y - 6);

    // Held: every frame is drawn at the origin.
    press(KEY_O);
    ASSERT_TRUE(frameAt(2 * THREE_STEPS_US + 2));
    for (long us = 2 * THREE_STEPS_US + 1000; us < 3 * THREE_STEPS_US; us += 1000) {
        ASSERT_TRUE(frameAt(us));
        ASSERT_TRUE(showsLine(t(), 24, "X:1200( +2) Y:   0( -2)"));
    }
}

// ---------------------------------------------------------------------------------------------
// M, C, G and Escape: once a press.

TEST_F(KeysTest, MCAndGActOnceForEachPressHoweverLong) {
    const struct {
        const char* name;
        int key;
        const int* count;
    } keys[] = {{"M", KEY_M, &newMaps}, {"C", KEY_C, &nextRamps}, {"G", KEY_G, &toggles}};
    const struct {
        const char* name;
        int presses;
        int framesHeld;  // -1: pressed and released between two frames
        bool repeats;    // the system's key repeat while held
    } presses[] = {
        {"between two frames", 1, -1, false},
        {"one frame", 1, 1, false},
        {"500 frames", 1, 500, false},
        {"500 frames, repeating", 1, 500, true},
        {"three between two frames", 3, -1, false},
    };
    for (const auto& k : keys) {
        for (const auto& p : presses) {
            SCOPED_TRACE(std::string(k.name) + ", " + p.name);
            reset();
            countCommands();
            ASSERT_TRUE(frameAt(1));
            for (int n = 0; n < p.presses; ++n) {
                press(k.key);
                for (int f = 0; f < p.framesHeld; ++f) {
                    if (p.repeats) press(k.key);
                    ASSERT_TRUE(frameAt(testClock.now + 100));
                }
                release(k.key);
            }
            ASSERT_TRUE(framesUntil(testClock.now + 10 * US_PER_MS));
            EXPECT_EQ(*k.count, p.presses);
            EXPECT_EQ(newMaps + nextRamps + toggles, p.presses) << "another key acted";
        }
    }
}

TEST_F(KeysTest, GTogglesTheOutlinesOncePerPress) {
    setGrid();  // as start-up does; the stored flag is kept across tests, so follow from here
    const bool before = view->showGrid != 0;
    auto outlinesShown = [this] {
        loop.frame();
        return countColour(t(), LEVEL_OUTLINE) > 0;
    };
    EXPECT_EQ(outlinesShown(), before);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("press " + std::to_string(n));
        press(KEY_G);
        ASSERT_TRUE(framesUntil(testClock.now + 50 * US_PER_MS));
        release(KEY_G);
        const bool want = (n % 2 == 1) != before;
        EXPECT_EQ(outlinesShown(), want);
        EXPECT_EQ(outlinesShown(), want);
    }
}

TEST_F(KeysTest, MRegeneratesTheMap) {
    height(21, 16) = -3;  // an edit that generation can never produce
    ASSERT_TRUE(loop.frame());
    tap(KEY_M);
    ASSERT_TRUE(loop.frame());
    EXPECT_NE(height(21, 16), -3) << "the edit survived";
    EXPECT_GT(countNonZeroHeights(), 1000) << "no hills";
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) {
        ASSERT_GE(map.elems[i].height, 0);
        ASSERT_LE(map.elems[i].height, 10);
    }
    for (int k = 0; k <= 100; ++k) {
        EXPECT_EQ(height(100, k), 0);
        EXPECT_EQ(height(k, 100), 0);
    }
    // The next frame draws the hills: shaded faces, not only level ones.
    ASSERT_TRUE(loop.frame());
    EXPECT_GT(countShaded(t(), 0, 48, W - 1, H - 1), 1000);
}

// The ramp that pal is (0 grey ... 7 dark grey), or -1: in ramp t, red is dim (i / 32) when bit 0
// of t is set and full (i / 4) otherwise, green likewise by bit 1, blue by bit 2.
int rampOf(const RGB* pal) {
    for (int t = 0; t < 8; ++t) {
        bool all = true;
        for (int i = 0; i < 256 && all; ++i) {
            const int full = i / 4, dim = i / 32;
            all = pal[i].r == ((t & 1) ? dim : full) && pal[i].g == ((t & 2) ? dim : full) &&
                  pal[i].b == ((t & 4) ? dim : full);
        }
        if (all) return t;
    }
    return -1;
}

TEST_F(KeysTest, EachPressOfCLoadsTheNextRamp) {
    StandInDisplay display;
    PALETTE junk, pal;
    for (int i = 0; i < 256; ++i) junk[i] = RGB{1, 2, 3, 0};
    set_palette_range(junk, 0, 255, FALSE);

    tap(KEY_C);
    ASSERT_TRUE(loop.frame());
    get_palette(pal);
    const int first = rampOf(pal);
    ASSERT_NE(first, -1) << "C loaded no ramp";
    EXPECT_EQ(StandInDisplay::uploads.size(), 1u + 1u);  // the junk, then one ramp

    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("press " + std::to_string(n + 1));
        press(KEY_C);
        ASSERT_TRUE(framesUntil(testClock.now + 30 * US_PER_MS));
        release(KEY_C);
        ASSERT_TRUE(frames(2));
        get_palette(pal);
        EXPECT_EQ(rampOf(pal), (first + n) % 8) << "eight ramps, then the cycle starts again";
    }
    EXPECT_EQ(StandInDisplay::uploads.size(), 1u + 9u);
}

TEST_F(KeysTest, EscapeEndsTheLoopAfterTheKeysBeforeIt) {
    height(21, 16) = -3;
    press(KEY_UP);
    tap(KEY_M);
    press(KEY_ESC);
    EXPECT_FALSE(frameAt(boundaryUs(1)));
    EXPECT_NE(height(21, 16), -3) << "M pressed with Escape regenerates the map once more";
    EXPECT_GT(countNonZeroHeights(), 1000);
    EXPECT_EQ(loop.vX, -1) << "Up acted before Escape";
    EXPECT_EQ(loop.vY, -1);
    EXPECT_TRUE(samePixels(out.get(), t())) << "the last frame was still shown";
}

TEST_F(KeysTest, EscapeEndsTheLoopInTheFrameThatSeesItsPress) {
    const struct {
        const char* name;
        bool released;
    } cases[] = {{"held", false}, {"pressed and released between two frames", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(frames(2));
        press(KEY_ESC);
        if (c.released) release(KEY_ESC);
        EXPECT_FALSE(loop.frame());
    }
}

// ---------------------------------------------------------------------------------------------
// Bounds of the position and the velocity, over three steps.

TEST_F(KeysTest, PositionAndVelocityStayWithinTheirLimits) {
    constexpr int P = POSITION_LIMIT, V = VELOCITY_LIMIT;
    const struct {
        const char* name;
        int X, Y, vX, vY;
        std::vector<int> keys;
        int wantX, wantY, wantVX, wantVY;  // after three steps
    } cases[] = {
        {"X up to the limit", P - 3, 0, 5, 0, {}, P, 0, 5, 0},
        {"X down to the limit", -P + 3, 0, -5, 0, {}, -P, 0, -5, 0},
        {"Y up to the limit", 0, P - 1, 0, V, {}, 0, P, 0, V},
        {"Y down to the limit", 0, -P + 1, 0, -V, {}, 0, -P, 0, -V},
        {"at the limit, still pushing", P, -P, V, -V, {}, P, -P, V, -V},
        {"exactly to the limit", P - 15, 0, 5, 0, {}, P, 0, 5, 0},
        // Right: vY -1, -2, -3 at the ends of the three steps.
        {"Right at the velocity limit", 0, 0, V, 0, {KEY_RIGHT}, 3 * V, -3, V, -3},
        {"Left at the velocity limits", 0, 0, -V, V, {KEY_LEFT}, -3 * V, 3 * V, -V, V},
        {"Up at the velocity limits", 0, 0, -V, -V, {KEY_UP}, -3 * V, -3 * V, -V, -V},
        {"Down to the velocity limit", 0, 0, V - 1, V - 1, {KEY_DOWN}, 3 * V - 1, 3 * V - 1, V, V},
        {"Down from the negative limit",
         0,
         0,
         -V,
         -V,
         {KEY_DOWN},
         -3 * V + 3,
         -3 * V + 3,
         -V + 3,
         -V + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        loop.X = c.X;
        loop.Y = c.Y;
        loop.vX = c.vX;
        loop.vY = c.vY;
        for (int k : c.keys) press(k);
        ASSERT_TRUE(frameAt(THREE_STEPS_US));
        EXPECT_TRUE(showsLine(t(), 24, positionLine(c.X, c.vX, c.Y, c.vY)));
        EXPECT_EQ(loop.X, c.wantX);
        EXPECT_EQ(loop.Y, c.wantY);
        EXPECT_EQ(loop.vX, c.wantVX);
        EXPECT_EQ(loop.vY, c.wantVY);
    }

    // Held against the limits for many steps, everything stays put.
    reset();
    loop.X = P - 10;
    loop.Y = -P + 10;
    loop.vX = V - 2;
    loop.vY = -V + 2;
    press(KEY_RIGHT);
    ASSERT_TRUE(framesUntil(10 * THREE_STEPS_US, THREE_STEPS_US));
    EXPECT_EQ(loop.X, P);
    EXPECT_EQ(loop.Y, -P);
    EXPECT_EQ(loop.vX, V);
    EXPECT_EQ(loop.vY, -V);
    EXPECT_TRUE(bandIsEmpty(t(), 40)) << "nothing of the map in sight";
}

}  // namespace
