// End-to-end start-up and shutdown of the real zarn: window sizes, the normal end, banner, key
// wait and terminal. Sizes refused and signals are hostile input, in robust_hostile.
#include <gtest/gtest.h>
// After GoogleTest, whose names Xlib's macros (None, Bool) would otherwise replace.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "../expected_banner.h"
#include "checks.h"
#include "harness.h"

using namespace e2e;

namespace {

struct SizeCase {
    const char* name;
    std::vector<std::string> args;
    int width, height;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class WindowSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSize, ClientAreaHasTheSizeAndEscapeEndsTheRunWithStatusZero) {
    const SizeCase& c = GetParam();
    Session s(c.args);
    EXPECT_EQ(s.window.width(), c.width);
    EXPECT_EQ(s.window.height(), c.height);
    ASSERT_TRUE(frameLoopRunning(s.window));

    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(5s), 0);
    EXPECT_EQ(s.program.output(), expectedBanner());
    EXPECT_EQ(s.program.errors(), "");
    EXPECT_FALSE(AppWindow::anyOn(s.server)) << "the window outlived the run";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowSize,
    ::testing::Values(SizeCase{"NoArguments", {}, 640, 480},
                      SizeCase{"WidthAndHeight", {"800", "600"}, 800, 600},
                      SizeCase{"LoneWidthIgnored", {"800"}, 640, 480},
                      SizeCase{"ThirdArgumentIgnored", {"800", "600", "1024"}, 800, 600},
                      SizeCase{"LeadingBlanksAndSign", {" +320", "200px"}, 320, 200}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest width there is, on a screen as wide (the window's pixels can only be read where
// they are on the screen); the position line still shows at the top left.
TEST(WindowSizeLimit, TheLargestWidthOpensAndRuns) {
    XServer x(8000, 64);
    Program p(&x, {"8000", "32"});
    p.passKeyWait();
    AppWindow w = AppWindow::find(x);
    w.focus();
    EXPECT_EQ(w.width(), 8000);
    EXPECT_EQ(w.height(), 32);
    ASSERT_TRUE(frameLoopRunning(w));
    w.key("Escape");
    EXPECT_EQ(p.exitCode(5s), 0);
    EXPECT_EQ(p.output(), expectedBanner());
    EXPECT_EQ(p.errors(), "");
}

// The window's close button, as a window manager presses it, ends the run like Escape.
TEST(Shutdown, CloseButtonEndsTheRunWithStatusZero) {
    Session s;
    ASSERT_TRUE(frameLoopRunning(s.window));
    s.window.close();
    EXPECT_EQ(s.program.exitCode(5s), 0);
    EXPECT_EQ(s.program.output(), expectedBanner());
    EXPECT_EQ(s.program.errors(), "");
    EXPECT_FALSE(AppWindow::anyOn(s.server));
}

// The shared-memory segments that a process made from `since` on (seconds of the system's clock)
// and that the system still holds: /proc/sysvipc/shm lists each with its creator's pid and the
// time of its last change, so that a segment left behind long ago by another process of the same
// pid does not count.
int segmentsMadeBy(pid_t pid, time_t since) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, creator, user, attached, uid, gid, cuid, cgid, used, detached;
        long changed;
        if (fields >> key >> id >> perms >> size >> creator >> user >> attached >> uid >> gid >>
                cuid >> cgid >> used >> detached >> changed &&
            creator == pid && changed >= since) {
            ++n;
        }
    }
    return n;
}

// However the run ends, the shared images of the copy to the window go with it: the library's
// own is removed only when it destroys its window, which a signal never lets it do, and each
// such run left 1.2 MB of memory (130 MB in an 8K window) held by the system until reboot.
TEST(Shutdown, ARunEndedByASignalLeavesNoSharedMemoryBehind) {
    for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const time_t started = time(nullptr);
        Session s;
        ASSERT_TRUE(frameLoopRunning(s.window));
        const pid_t pid = s.program.pid();
        ASSERT_GT(segmentsMadeBy(pid, started), 0) << "the run made no shared image to look for";
        ::kill(pid, signal);
        const std::optional<ExitStatus> status = s.program.wait(10s);
        ASSERT_TRUE(status.has_value()) << "the run did not end";
        EXPECT_EQ(status->signal, signal);
        // The server lets go of the images once it has seen the connection close.
        EXPECT_TRUE(waitFor([&] { return segmentsMadeBy(pid, started) == 0; }, 10s))
            << segmentsMadeBy(pid, started) << " segment(s) of the run left behind";
    }
}

// A client of the test's own that changes the keyboard's mapping every PERIOD while it lives: a
// keycode with no symbols turns F13 and F14 by turns, and has none again at the end.
class MappingChanges {
  public:
    static constexpr milliseconds PERIOD = 10ms;

    explicit MappingChanges(const XServer& server)
        : d_(XOpenDisplay(server.name().c_str())), keycode_(freeKeycode()) {
        if (keycode_ != 0) thread_ = std::thread([this] { run(); });
    }
    ~MappingChanges() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (keycode_ != 0) remap(NoSymbol);
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    MappingChanges(const MappingChanges&) = delete;
    MappingChanges& operator=(const MappingChanges&) = delete;

    bool running() const { return keycode_ != 0; }

  private:
    int freeKeycode() const {
        if (d_ == nullptr) return 0;
        int lo = 0, hi = 0, perCode = 0;
        XDisplayKeycodes(d_, &lo, &hi);
        KeySym* map = XGetKeyboardMapping(d_, lo, hi - lo + 1, &perCode);
        int found = 0;
        for (int k = hi; k >= lo && found == 0; --k) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i) empty = empty && map[(k - lo) * perCode + i] == 0;
            if (empty) found = k;
        }
        XFree(map);
        return found;
    }
    void remap(KeySym to) {
        XChangeKeyboardMapping(d_, keycode_, 1, &to, 1);
        XSync(d_, False);
    }
    void run() {
        for (int n = 0; !stop_; ++n) {
            remap(n % 2 ? XK_F13 : XK_F14);
            std::this_thread::sleep_for(PERIOD);
        }
    }

    Display* d_;
    int keycode_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Arguments of `env` that run zarn with the module that slows the library's end (slowlibrary.cpp)
// preloaded. A build with AddressSanitizer would refuse to start with a module loaded before the
// sanitizer's runtime: that check is off.
std::vector<std::string> zarnWithSlowLibrary() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + ZARN_SLOW_LIBRARY,
            std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                (asan ? std::string(":") + asan : ""),
            zarnPath()};
}

// Keyboard mapping changes while runs end: the library's input thread reads its keyboard table
// from its configuration after each one, and the library's end freed the configuration before it
// stopped that thread, which crashed the process now and then (SIGSEGV, in that thread, with
// nothing said). With the end slowed after each block it frees, five trials in six crashed.
TEST(Shutdown, KeyboardMappingChangesAsTheRunEndsLeaveItsStatusZero) {
    constexpr int TRIALS = 6;
    XServer x;
    MappingChanges changes(x);
    ASSERT_TRUE(changes.running()) << "the server has no keycode free to remap";
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial + 1));
        Program p(&x, zarnWithSlowLibrary(), Input::Pipe, "env");
        p.passKeyWait();
        AppWindow w = AppWindow::find(x, 10s);
        w.focus();
        ASSERT_TRUE(frameLoopRunning(w));
        w.key("Escape");
        const std::optional<ExitStatus> status = p.wait(20s);
        ASSERT_TRUE(status.has_value()) << "Escape did not end the run";
        EXPECT_EQ(*status, ExitStatus::withCode(0));
        EXPECT_EQ(p.errors(), "");
    }
}

// A close request sent the moment the window is mapped, before anything is drawn in it, ends the
// run like any other: the library drops a request that comes while no callback is set. Each
// trial sends it as the server reports the window mapped; in a window this large the library's
// set-up after the map takes long enough that four requests in five were lost.
TEST(Shutdown, CloseRequestedAsTheWindowAppearsEndsTheRunWithStatusZero) {
    constexpr int TRIALS = 5;
    XServer x;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial + 1));
        MapWatch watch(x);
        Program p(&x, {"1280", "1000"});
        p.passKeyWait();
        watch.next().close();
        const std::optional<ExitStatus> status = p.wait(5s);
        ASSERT_TRUE(status.has_value()) << "the close request was lost";
        EXPECT_EQ(*status, ExitStatus::withCode(0));
        EXPECT_EQ(p.output(), expectedBanner());
        EXPECT_EQ(p.errors(), "");
        EXPECT_TRUE(waitFor([&] { return !AppWindow::anyOn(x); }, 2s)) << "the window stayed";
    }
}

TEST(KeyWait, NoWindowUntilAKeyAndEndOfInputPassesIt) {
    XServer x;
    Program p(&x, {});
    EXPECT_FALSE(p.wait(300ms).has_value());
    EXPECT_FALSE(AppWindow::anyOn(x)) << "graphics started before the key";
    p.closeInput();
    AppWindow w = AppWindow::find(x);
    w.focus();
    ASSERT_TRUE(frameLoopRunning(w));
    w.key("Escape");
    EXPECT_EQ(p.exitCode(5s), 0);
}

// ---------------------------------------------------------------------------------------------
// The console key wait on a real terminal.

TEST(Terminal, KeyWaitWithoutEchoAndTheTerminalIsAsItWasAfterTheRun) {
    XServer x;
    Program p(&x, {}, Input::Terminal);
    const termios before = p.terminalSettingsAtStart();
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(waitFor([&] { return p.inKeyWaitMode(); }, 5s)) << "the key wait left echo on";
    EXPECT_FALSE(AppWindow::anyOn(x));

    p.write("k");  // one key, no Enter
    AppWindow w = AppWindow::find(x);
    w.focus();
    ASSERT_TRUE(frameLoopRunning(w));
    w.key("Escape");
    EXPECT_EQ(p.exitCode(5s), 0);
    EXPECT_TRUE(sameTerminalSettings(before, p.terminalSettings()));
    const std::string shown = withoutCarriageReturns(p.output());
    EXPECT_EQ(shown, expectedBanner()) << "the key was echoed, or more was written";
}

}  // namespace
