// The soak: the real zarn under random X input for a bounded time, then Escape, memory flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../expected_banner.h"
#include "../loop_key_names.h"
#include "checks.h"
#include "harness.h"
#include "support.h"

// Xlib last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>

using namespace e2e;

namespace {

#ifndef ZARN_SOAK_DEFAULT_SECONDS
#define ZARN_SOAK_DEFAULT_SECONDS 120
#endif

// Resident memory may grow by no more than this between the end of warm-up and the end.
constexpr long RSS_MARGIN_KIB = 2048;

long long fromEnvironment(const char* name, long long fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end && *end == '\0' && n > 0 ? n : fallback;
}

std::string secondsArg(int ms) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
    return buf;
}

// The random user: each step is one xdotool run of a key press, a pair of keys held together, a
// pointer move (inside or outside the window), a click, or a drag. Keys are held 20 to 100 ms,
// since a tap shorter than a frame can be missed. Escape is never pressed.
class RandomUser {
  public:
    RandomUser(const XServer& server, const AppWindow& window, uint64_t seed)
        : server_(server), window_(window), rng_(seed) {
        ::Window child;
        XTranslateCoordinates(server.display(), window.id(), DefaultRootWindow(server.display()), 0,
                              0, &left_, &top_, &child);
        width_ = window.width();
        height_ = window.height();
        screenW_ = DisplayWidth(server.display(), DefaultScreen(server.display()));
        screenH_ = DisplayHeight(server.display(), DefaultScreen(server.display()));
    }

    void step() {
        const int kind = pick(0, 99);
        if (kind < 40) {
            const std::string k = key();
            run({"keydown", k, "sleep", hold(), "keyup", k});
            ++keys;
        } else if (kind < 50) {
            const std::string a = key(), b = key();
            run({"keydown", a, "keydown", b, "sleep", hold(), "keyup", b, "keyup", a});
            keys += 2;
        } else if (kind < 70) {
            run(moveInside());
            ++movesInside;
        } else if (kind < 78) {
            run(moveOutside());
            ++movesOutside;
        } else if (kind < 93) {
            std::vector<std::string> args = moveInside();
            const std::string b = button();
            args.insert(args.end(), {"mousedown", b, "sleep", hold(), "mouseup", b});
            run(args);
            ++clicks;
        } else {
            // Press inside, move (inside or out), release.
            std::vector<std::string> args = moveInside();
            const std::string b = button();
            args.insert(args.end(), {"mousedown", b, "sleep", hold()});
            const std::vector<std::string> to = pick(0, 1) ? moveInside() : moveOutside();
            args.insert(args.end(), to.begin(), to.end());
            args.insert(args.end(), {"sleep", hold(), "mouseup", b});
            run(args);
            ++drags;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
    }

    int keys = 0, movesInside = 0, movesOutside = 0, clicks = 0, drags = 0;

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string hold() { return secondsArg(pick(20, 100)); }
    // Any of the loop's keys but Escape, which would end the run.
    std::string key() {
        static_assert(QUIT_KEY == LOOP_KEYS - 1, "Escape the last of the loop's keys");
        return LOOP_KEY_NAMES[pick(0, QUIT_KEY - 1)].keysym;
    }
    std::string button() { return pick(0, 1) ? "1" : "3"; }
    std::vector<std::string> moveInside() {
        return {"mousemove", "--window", std::to_string(window_.id()),
                std::to_string(pick(0, width_ - 1)), std::to_string(pick(0, height_ - 1))};
    }
    // A point of the screen beside or below the window (screen coordinates).
    std::vector<std::string> moveOutside() {
        int x, y;
        do {
            x = pick(0, screenW_ - 1);
            y = pick(0, screenH_ - 1);
        } while (x >= left_ && x < left_ + width_ && y >= top_ && y < top_ + height_);
        return {"mousemove", std::to_string(x), std::to_string(y)};
    }
    void run(const std::vector<std::string>& args) { xdotool(server_, args); }

    const XServer& server_;
    const AppWindow& window_;
    std::mt19937_64 rng_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0, screenW_ = 0, screenH_ = 0;
};

// The position line, "X:%4d(%+3d) Y:%4d(%+3d)", read in the text colour of whichever of the eight
// ramps is loaded; empty when it cannot be read.
std::string positionLine(const Image& img) {
    for (int ramp = 0; ramp < 8; ++ramp) {
        const std::string text = readText(img, 8, 24, 44, rampColour(ramp, 255));
        if (text.rfind("X:", 0) == 0) return text;
    }
    return "";
}

struct Sample {
    double at;  // seconds since the random input began
    robust::ProcessSample process;
};

TEST(Soak, RandomInputThenEscapeEndsCleanlyWithMemoryFlat) {
    const long long seconds = fromEnvironment("ZARN_SOAK_SECONDS", ZARN_SOAK_DEFAULT_SECONDS);
    const uint64_t seed = static_cast<uint64_t>(
        fromEnvironment("ZARN_SOAK_SEED", static_cast<long long>(std::random_device{}() >> 1)));
    const double warmUp = std::clamp(seconds / 6.0, 5.0, 30.0);
    std::printf("[soak] seed %" PRIu64 " (ZARN_SOAK_SEED=%" PRIu64
                " repeats it), %lld s (ZARN_SOAK_SECONDS), warm-up %.0f s\n",
                seed, seed, seconds, warmUp);
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("seconds", std::to_string(seconds));

    XServer x;
    Program p(&x, {}, Input::Terminal);
    const termios before = p.terminalSettingsAtStart();
    ASSERT_TRUE(waitFor(
        [&] {
            const termios t = p.terminalSettings();
            return !(t.c_lflag & ECHO);
        },
        5s))
        << "no key wait on the terminal";
    p.write("k");
    AppWindow w = AppWindow::find(x);
    w.focus();
    ASSERT_TRUE(frameLoopRunning(w)) << "the frame loop did not start";

    const std::optional<robust::ProcessSample> first = robust::sampleProcess(p.pid());
    ASSERT_TRUE(first.has_value());
    RandomUser user(x, w, seed);
    std::vector<Sample> samples{{0.0, *first}};
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double reportEvery = std::clamp(seconds / 6.0, 1.0, 10.0);
    double nextSample = 1.0, nextReport = reportEvery;
    // Position lines seen on the screen: the start one, then one at each report.
    std::set<std::string> positions{START_LINE};
    while (elapsed() < seconds) {
        user.step();
        if (elapsed() < nextSample) continue;
        const std::optional<robust::ProcessSample> s = robust::sampleProcess(p.pid());
        ASSERT_TRUE(s.has_value() && p.running())
            << "zarn ended during the soak, after " << elapsed()
            << " s: " << (p.wait(0ms) ? ::testing::PrintToString(*p.wait(0ms)) : "") << "\n"
            << withoutCarriageReturns(p.output());
        samples.push_back({elapsed(), *s});
        nextSample += 1.0;
        if (elapsed() >= nextReport) {
            const std::string line = positionLine(w.grab());
            if (!line.empty()) positions.insert(line);
            std::printf(
                "[soak] %5.0f s: VmRSS %ld KiB, %d threads, %d open files, %.1f s cpu, \"%s\"\n",
                elapsed(), s->rssKiB, s->threads, s->openFiles, s->cpuSeconds, line.c_str());
            std::fflush(stdout);
            nextReport += reportEvery;
        }
    }
    const double ran = elapsed();

    // The figures: the first sample at or after the end of warm-up against the last one.
    const Sample* warm = nullptr;
    for (const Sample& s : samples) {
        if (s.at >= warmUp) {
            warm = &s;
            break;
        }
    }
    ASSERT_NE(warm, nullptr) << "no sample after warm-up";
    const Sample& last = samples.back();
    long peak = 0;
    for (const Sample& s : samples) {
        if (s.at >= warm->at) peak = std::max(peak, s.process.rssKiB);
    }
    const long growth = last.process.rssKiB - warm->process.rssKiB;
    const int actions = user.keys + user.movesInside + user.movesOutside + user.clicks + user.drags;
    std::printf(
        "[soak] ran %.1f s: %d actions (%d keys, %d moves inside, %d outside, %d clicks, %d "
        "drags)\n"
        "[soak] VmRSS at start %ld KiB, after warm-up (%.0f s) %ld KiB, at the end %ld KiB, peak "
        "after warm-up %ld KiB: growth %+ld KiB (limit %ld)\n"
        "[soak] threads %d -> %d, open files %d -> %d, cpu %.1f s -> %.1f s\n",
        ran, actions, user.keys, user.movesInside, user.movesOutside, user.clicks, user.drags,
        first->rssKiB, warm->at, warm->process.rssKiB, last.process.rssKiB, peak, growth,
        RSS_MARGIN_KIB, warm->process.threads, last.process.threads, warm->process.openFiles,
        last.process.openFiles, warm->process.cpuSeconds, last.process.cpuSeconds);
    std::fflush(stdout);
    RecordProperty("ran_seconds", std::to_string(ran));
    RecordProperty("actions", actions);
    RecordProperty("rss_kib_start", std::to_string(first->rssKiB));
    RecordProperty("rss_kib_after_warmup", std::to_string(warm->process.rssKiB));
    RecordProperty("rss_kib_end", std::to_string(last.process.rssKiB));
    RecordProperty("rss_kib_peak_after_warmup", std::to_string(peak));
    RecordProperty("rss_growth_kib", std::to_string(growth));

#ifdef ZARN_SOAK_MEMORY_NOT_JUDGED
    std::printf("[soak] sanitizer build: resident memory is reported, not judged\n");
#else
    EXPECT_LE(growth, RSS_MARGIN_KIB) << "resident memory grew after warm-up";
#endif
    EXPECT_EQ(last.process.openFiles, warm->process.openFiles) << "open files changed";
    EXPECT_EQ(last.process.threads, warm->process.threads) << "threads changed";
    // The input reached the program: the view moved away from the start at least once.
    EXPECT_GE(positions.size(), 2u) << "the position line never changed";
    // A loop that draws without pause keeps a processor busy; a stuck one uses next to nothing.
    EXPECT_GE(last.process.cpuSeconds - warm->process.cpuSeconds, 0.1 * (last.at - warm->at))
        << "the frame loop hardly ran";

    w.key("Escape");
    const std::optional<ExitStatus> status = p.wait(10s);
    ASSERT_TRUE(status.has_value()) << "Escape did not end the run";
    EXPECT_EQ(*status, ExitStatus::withCode(0));
    EXPECT_TRUE(sameTerminalSettings(before, p.terminalSettings()));
    EXPECT_EQ(withoutCarriageReturns(p.output()), expectedBanner())
        << "more than the banner on the terminal";
    EXPECT_FALSE(AppWindow::anyOn(x)) << "the window outlived the run";
}

}  // namespace
