// End-to-end keys of the real zarn by the time they were held: each tap's length read from the X
// server's own times, and the velocity it gave read from the position line, with the program
// stopped, stuttering, flat out or opening its window under a held key.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "keytimes.h"
#include "model.h"

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------------------------
// Holding the program up.

// The program stopped (SIGSTOP) from construction until destruction, which continues it, also
// when a test fails meanwhile.
class Stopped {
  public:
    explicit Stopped(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~Stopped() { kill(pid_, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

  private:
    pid_t pid_;
};

// The program held up 30 ms in every 34 for as long as this lives, as a machine busy with other
// work holds it up: no frame is drawn and no input is read while it is stopped. Continued when
// this ends.
class Stutter {
  public:
    static constexpr milliseconds STOPPED = 30ms;
    static constexpr milliseconds RUNNING = 4ms;

    explicit Stutter(pid_t pid)
        : thread_([this, pid] {
              while (!done_) {
                  {
                      const Stopped stopped(pid);
                      std::this_thread::sleep_for(STOPPED);
                  }
                  std::this_thread::sleep_for(RUNNING);
              }
          }) {}
    ~Stutter() {
        done_ = true;
        thread_.join();
    }
    Stutter(const Stutter&) = delete;
    Stutter& operator=(const Stutter&) = delete;

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// Reading what the keys did.

// One xdotool run of taps of keysym: tap i with `key --delay D`, which holds the key about D / 2
// ms at the server, then a pause; D and the pause go round their tables.
std::vector<std::string> tapChain(const std::string& keysym, int taps,
                                  const std::vector<int>& delaysMs,
                                  const std::vector<milliseconds>& pauses) {
    std::vector<std::string> args;
    for (int i = 0; i < taps; ++i) {
        const int delay = delaysMs[i % delaysMs.size()];
        const milliseconds pause = pauses[i % pauses.size()];
        args.insert(args.end(), {"key", "--delay", std::to_string(delay), keysym, "sleep",
                                 xdotoolSeconds(pause)});
    }
    return args;
}

// ---------------------------------------------------------------------------------------------
// Taps by the server's times.

// Taps of 1 to 20 ms, one every 50 to 100 ms, while the program is held up 30 ms in every 34:
// each gives what its length allows (a tap that ends while the program is stopped is still a tap
// of its own length, and the stop after it is no time it was held).
TEST(TapsByServerTime, ShortTapsWhileTheProgramStuttersGiveWhatTheirLengthsAllow) {
    constexpr int TAPS = 48;
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    KeyListener keys(s.server, s.window.id());
    const std::vector<std::string> chain =
        tapChain("Right", TAPS, {2, 12, 20, 24, 28, 40}, {45ms, 65ms, 85ms});
    std::vector<Tap> taps;
    {
        const Stutter stutter(s.program.pid());
        xdotool(s.server, chain, 30s);
        taps = keys.waitForTaps("Right", TAPS);
    }
    ASSERT_EQ(taps.size(), static_cast<size_t>(TAPS)) << describeTaps(taps);
    EXPECT_TRUE(velocityAllowed(settledLine(s.window), taps));
}

// A tap pressed while the program is stopped, after a stop longer than the catch-up after a
// stall, and released some 30 ms later, after the program is continued: 1 to 3 units as its
// length allows, never the steps the stop would have had.
TEST(TapsByServerTime, ATapAcrossAStopGivesWhatItsLengthAllows) {
    // A program that takes its keys once a frame counts the stop as held when the press reaches
    // its frame loop before the first frame after the continue: a race between its threads, so
    // one trial can come out right by chance. In a window this large, whose frames are long, the
    // press came first in one trial of seven, against one in ten at 640 x 480.
    constexpr int TRIALS = 16;
    constexpr milliseconds STOP_BEFORE_PRESS = 300ms;
    constexpr milliseconds PRESS_TO_CONTINUE = 5ms;
    constexpr milliseconds CONTINUE_TO_RELEASE = 5ms;
    Session s({"1280", "1000"});
    Pt cursor{};
    startPicture(s.window, &cursor);
    KeyListener keys(s.server, s.window.id());
    auto pressHeard = [&] { return !keys.events().empty() && keys.events().back().press; };
    long before = settledLine(s.window).vX;
    for (int trial = 1; trial <= TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        {
            const Stopped stopped(s.program.pid());
            std::this_thread::sleep_for(STOP_BEFORE_PRESS);
            s.window.keyDown("Right");
            ASSERT_TRUE(keys.listenUntil(pressHeard, 2s)) << "the press was not reported";
            std::this_thread::sleep_for(PRESS_TO_CONTINUE);
        }
        std::this_thread::sleep_for(CONTINUE_TO_RELEASE);
        s.window.keyUp("Right");
        const Tap tap = keys.waitForTaps("Right", trial).back();
        const PositionLine after = settledLine(s.window);
        EXPECT_TRUE(velocityAllowed(after, {tap}, before));
        before = after.vX;
    }
}

// 200 taps held about a millisecond, their presses some 30 ms apart, with the program flat out at
// 640 x 480 (thousands of frames a second, where the library's input thread can hand a press and
// its release over more than a step apart): exactly the units their lengths at the X server
// allow, 200 when every tap is shorter than a step, however xdotool's pauses came out.
TEST(TapsByServerTime, TwoHundredInstantTapsGiveExactlyWhatTheirLengthsAllow) {
    constexpr int TAPS = 200;
    constexpr milliseconds PRESS_TO_PRESS = 30ms;
    Session s;
    Pt cursor{};
    startPicture(s.window, &cursor);
    KeyListener keys(s.server, s.window.id());
    // `key --delay 2` takes about 2 ms of the 30.
    xdotool(s.server, tapChain("Right", TAPS, {2}, {PRESS_TO_PRESS - 2ms}), 60s);
    const std::vector<Tap> taps = keys.waitForTaps("Right", TAPS);

    ASSERT_EQ(taps.size(), static_cast<size_t>(TAPS)) << describeTaps(taps);
    EXPECT_TRUE(velocityAllowed(settledLine(s.window), taps));
}

// ---------------------------------------------------------------------------------------------
// Keys held while the window opens: not presses; the server's key repeat delivers them to the
// window as further presses, which never act.

// zarn started with a key already held before its window can have the focus, and the window found
// and focused; a listener on the window hears what follows.
struct HeldOpening {
    enum When { BEFORE_THE_KEY_WAIT, AFTER_THE_MAP };

    HeldOpening(const std::string& keysym, When when)
        : program(&server, {}),
          watch(server),
          window(open(keysym, when)),
          keys(server, window.id()) {
        if (!keys.held(keysym)) throw Failure(keysym + " is not held as the window opens");
        window.focus();
        focused = Clock::now();
    }

    // Listens until the given time after the focus.
    void listenUntilAfterFocus(milliseconds t) {
        keys.listenUntil([] { return false; },
                         std::chrono::duration_cast<milliseconds>(focused + t - Clock::now()));
    }

    XServer server;
    Program program;
    MapWatch watch;
    AppWindow window;
    KeyListener keys;
    Clock::time_point focused;

  private:
    AppWindow open(const std::string& keysym, When when) {
        if (when == BEFORE_THE_KEY_WAIT) xdotool(server, {"keydown", keysym});
        program.passKeyWait();
        AppWindow w = watch.next();
        if (when == AFTER_THE_MAP) xdotool(server, {"keydown", keysym});
        return w;
    }
};

struct OpeningCase {
    const char* name;
    HeldOpening::When when;
    friend void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }
};

class RightHeldThroughTheOpening : public ::testing::TestWithParam<OpeningCase> {};

// Right held through the opening and released 1.5 s after the focus leaves the velocity at 0.
TEST_P(RightHeldThroughTheOpening, LeavesTheVelocityAtZero) {
    constexpr milliseconds HELD_AFTER_FOCUS = 1500ms;
    HeldOpening o("Right", GetParam().when);
    o.listenUntilAfterFocus(HELD_AFTER_FOCUS);
    EXPECT_GE(o.keys.presses("Right"), 1) << "the key repeat never reached the window";
    xdotool(o.server, {"keyup", "Right"});
    o.keys.waitForTaps("Right", 1);
    const PositionLine line = settledLine(o.window);
    EXPECT_EQ(line.vX, 0) << "after Right held through the opening, its repeat heard as "
                          << o.keys.presses("Right") << " presses at the window";
    EXPECT_EQ(line.vY, 0);
    o.window.key("Escape");
    EXPECT_EQ(o.program.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Opening, RightHeldThroughTheOpening,
                         ::testing::Values(OpeningCase{"PressedBeforeTheKeyWaitPasses",
                                                       HeldOpening::BEFORE_THE_KEY_WAIT},
                                           OpeningCase{"PressedAfterTheMapBeforeTheFocus",
                                                       HeldOpening::AFTER_THE_MAP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Escape held through the opening does not end the run, however long it stays held; after its
// release a fresh press ends it with status 0.
TEST(EscapeHeldThroughTheOpening, DoesNotEndTheRunAndAFreshPressDoes) {
    constexpr milliseconds HELD_AFTER_FOCUS = 1s;
    HeldOpening o("Escape", HeldOpening::BEFORE_THE_KEY_WAIT);
    o.listenUntilAfterFocus(HELD_AFTER_FOCUS);
    EXPECT_GE(o.keys.presses("Escape"), 1) << "the key repeat never reached the window";
    ASSERT_TRUE(o.program.running()) << "Escape held through the opening ended the run ("
                                     << o.keys.presses("Escape") << " repeats heard)";
    ASSERT_TRUE(frameLoopRunning(o.window));
    xdotool(o.server, {"keyup", "Escape"});
    o.keys.waitForTaps("Escape", 1);
    // A tap of Right after the release: once its velocity shows, the frame loop has taken the
    // release too.
    o.window.key("Right", 0ms);
    EXPECT_GE(settledLine(o.window).vX, 1);
    ASSERT_TRUE(o.program.running()) << "the release of Escape held through the opening ended it";
    o.window.key("Escape");
    EXPECT_EQ(o.program.exitCode(5s), 0);
}

// ---------------------------------------------------------------------------------------------
// The keyboard taken away and given back.

// Right held as another window takes the keyboard lets go then: its release goes to that window,
// and the velocity stops changing. Given the keyboard back while Right is still held, the window
// takes it as held before, not as a press, however long the key repeat goes on; the next press
// acts again.
TEST(KeysAndFocus, AKeyHeldAcrossAChangeOfFocusActsOnlyWhileTheWindowHasTheKeyboard) {
    Session s;
    ASSERT_TRUE(frameLoopRunning(s.window));
    s.window.keyDown("Right");
    std::this_thread::sleep_for(300ms);
    std::optional<FocusThief> elsewhere(std::in_place, s.server);
    const PositionLine lost = settledLine(s.window);
    EXPECT_GE(lost.vX, 10) << "Right held 300 ms";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(settledLine(s.window).vX, lost.vX) << "Right went on acting without the keyboard";

    constexpr int LEAST_REPEATS = 20;  // at the server's default 25 a second, some 0.8 s of them
    {
        KeyListener repeats(s.server, s.window.id());
        elsewhere.reset();
        s.window.focus();
        EXPECT_TRUE(
            repeats.listenUntil([&] { return repeats.presses("Right") >= LEAST_REPEATS; }, 10s))
            << "the key repeat's presses did not come to the window: " << repeats.presses("Right");
    }
    EXPECT_EQ(settledLine(s.window).vX, lost.vX) << "Right, held as the keyboard came back";
    s.window.keyUp("Right");
    KeyListener keys(s.server, s.window.id());
    s.window.key("Right", 100ms);
    const std::vector<Tap> fresh = keys.waitForTaps("Right", 1);
    EXPECT_TRUE(velocityAllowed(settledLine(s.window), fresh, lost.vX)) << "a fresh press";
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

// ---------------------------------------------------------------------------------------------
// A press held through the key repeat.

// G held for 20 s, which the server's key repeat makes some 500 presses, switches the outlines on
// once: they show throughout and after the release.
TEST(KeyRepeat, GHeldForTwentySecondsSwitchesTheOutlinesOnce) {
    constexpr milliseconds HOLD = 20s;
    constexpr milliseconds SAMPLE = 100ms;
    constexpr int LEAST_REPEATS = 100;  // at the server's default 25 a second
    Session s;
    Pt cursor{};
    const Image plain = startPicture(s.window, &cursor);
    const Scene outlined(firstMap(), 1200, 0, 640, 480, true);
    const std::vector<Pt> edges = outlined.outlinePixels();
    const std::vector<Rect> overlays = overlayAreas(cursor);
    auto outlinesOn = [&](const Image& i) {
        return compareLandscape(i, outlined, 0, overlays, 3, edges).mismatched == 0;
    };
    auto outlinesOff = [&](const Image& i) { return countDifferences(plain, i, {RATE_LINE}) == 0; };
    KeyListener keys(s.server, s.window.id());

    s.window.keyDown("g");
    const Clock::time_point pressed = Clock::now();
    bool on = false;
    s.window.grabUntil(outlinesOn, 3s, &on);
    ASSERT_TRUE(on) << "the press of G did not switch the outlines on";
    int samplesOn = 0;
    while (Clock::now() - pressed < HOLD) {
        keys.listenUntil([] { return false; }, SAMPLE);
        const Image img = s.window.grab();
        const auto heldFor = std::chrono::duration_cast<milliseconds>(Clock::now() - pressed);
        ASSERT_FALSE(outlinesOff(img))
            << "the outlines went off with G held for " << heldFor.count() << " ms, after "
            << keys.presses("g") << " presses at the server";
        if (outlinesOn(img)) ++samplesOn;
    }
    s.window.keyUp("g");
    const std::vector<Tap> taps = keys.waitForTaps("g", 1);
    // A tap of Right after the release: once its velocity shows, the frame loop has taken every
    // press of G before it, the release too. Space and O then bring the view back to the start.
    s.window.key("Right", 0ms);
    ASSERT_GE(settledLine(s.window).vX, 1);
    s.window.key("space", 0ms);
    ASSERT_EQ(settledLine(s.window).vX, 0);
    s.window.key("o", 0ms);
    EXPECT_TRUE(outlinesOn(s.window.grabUntil(outlinesOn, 3s))) << "the outlines are off after "
                                                                << "the release";
    EXPECT_GT(samplesOn, 0);
    EXPECT_EQ(taps.size(), 1u);
    EXPECT_GE(keys.presses("g"), LEAST_REPEATS) << "the key repeat did not run";
}

}  // namespace
