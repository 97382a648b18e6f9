// What the user sees of the real program: frames drawn a second, pictures the window shows a
// second, and how long after a Space press the picture shows the view stopped, for zarn's copy to
// the window and for the library's, side by side in one run, each under an Xvfb of its own.
//
// Usage: picture_bench [--smoke] [ZARN [LIBRARY_COPY]]
//   ZARN          the program with zarn's own copy (default: this build's zarn)
//   LIBRARY_COPY  the same program copying through the library (default: zarn_library_copy
//                 beside this tool); when it does not exist, only ZARN is measured
//   --smoke       one size, a short run: checks that the measurement runs and finds its figures
//                 (exit status 1 otherwise), judges no goal
//   --verbose     each Space press's latency, in ms and in frames
//
// Frames are counted by a module preloaded into the program (tests/e2e/framecounter.cpp) at
// each drawing of the position line, once a frame; a frame is distinct when its rate or
// position line differs from the frame before. The window's text lines are read back over and
// over with XShmGetImage on a connection of the tool's own; a read whose text differs from the
// read before is a new picture. While the view scrolls fast enough that its position line
// changes every frame, frames never shown are the distinct frames that no read caught. A Space
// press is sent through xdotool; its time is the X server's stamp, heard on a connection that
// listens to the window's keys, and set against the reads through the server's stamps of
// property changes (ServerClock); its effect is the first read whose position line shows the
// velocity 0.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framelog.h"
#include "harness.h"
#include "keytimes.h"
#include "ratio_line.h"
#include "readback.h"

namespace {

using namespace e2e;

struct Size {
    int w, h;
    int presses;  // Space presses timed
    std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

// Per frame, the position should move by at least this many units, so that each frame's
// position line differs from the one before at the frame rate first measured.
constexpr double UNITS_PER_FRAME = 1.5;
constexpr int STEPS_PER_SECOND = 60;
// How long the rates are measured, and how the view is kept on the map meanwhile: a tap of O
// (the origin) every ORIGIN_EVERY_MS, where the scroll starts again.
constexpr int MEASURE_TAPS = 8;
constexpr int ORIGIN_EVERY_MS = 150;
// The goals.
constexpr double SHOWN_GOAL = 0.95;            // pictures shown / distinct frames drawn
constexpr double FRAME_TIME_FOR_SHOWN = 10e6;  // ... where a frame takes less than this (ns)
constexpr double LATENCY_FRAMES = 2, LATENCY_SLACK_MS = 1;
constexpr double DRAWN_GOAL_1080 = 1.3, DRAWN_GOAL_4K = 1.5;

struct Measured {
    double drawnUnread = 0;                     // frames a second with the window not read
    double drawn = 0, distinct = 0, shown = 0;  // a second, with the window read
    double readMs = 0;
    int maxVelocity = 0;
    std::vector<double> latencyMs;
    int pressesSent = 0;
    double neverShown() const { return distinct > 0 ? 1 - shown / distinct : 0; }
    // A frame's time while the window is read, as in the latency's measurement.
    double frameMs() const { return drawn > 0 ? 1000 / drawn : 0; }
    // Whether every part of the measurement found something: frames, pictures, presses shown.
    bool complete() const {
        return drawnUnread > 0 && drawn > 0 && shown > 0 &&
               latencyMs.size() == static_cast<size_t>(pressesSent);
    }
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

size_t picturesUntil(const std::vector<Picture>& ps, int64_t t) {
    return std::count_if(ps.begin(), ps.end(), [t](const Picture& p) { return p.at <= t; });
}

using Run = CountedSession;

// Taps Down until the position line shows a velocity of at least v: down the map from its top
// corner, where it is widest in the window's middle rows.
void speedUp(const Run& run, const WindowReader& reader, int v) {
    for (int tries = 0; tries < 10 && reader.latest().lines.vX < v; ++tries) {
        const int taps = v - std::max(0, reader.latest().lines.vX);
        xdotool(run.server, {"key", "--repeat", std::to_string(taps), "--delay", "2", "Down"}, 30s);
        const int64_t now = steadyNanos();
        reader.waitFor([](const Picture&) { return true; }, now, 2s);
    }
}

// Taps O (the origin, where the scroll starts again on the map) for a while.
void scrollOverTheMap(const Run& run) {
    std::vector<std::string> script;
    for (int i = 0; i < MEASURE_TAPS; ++i) {
        script.insert(script.end(), {"key", "--delay", "8", "o", "sleep",
                                     xdotoolSeconds(milliseconds(ORIGIN_EVERY_MS))});
    }
    xdotool(run.server, script, 60s);
}

// Frames a second while the view scrolls, first with the window not read (the reads take some of
// the server's time), then with it read: frames drawn, distinct and shown.
void measureRates(Run& run, WindowReader& reader, Measured& m) {
    reader.pause(true);
    uint64_t f0 = run.log.frames();
    int64_t t0 = steadyNanos();
    scrollOverTheMap(run);
    m.drawnUnread = (run.log.frames() - f0) / ((steadyNanos() - t0) / 1e9);
    reader.pause(false);
    const uint64_t d0 = run.log.distinct();
    f0 = run.log.frames();
    t0 = steadyNanos();
    scrollOverTheMap(run);
    const uint64_t f1 = run.log.frames(), d1 = run.log.distinct();
    const int64_t t1 = steadyNanos();
    const std::vector<Picture> ps = reader.pictures();
    const double seconds = (t1 - t0) / 1e9;
    m.drawn = (f1 - f0) / seconds;
    m.distinct = (d1 - d0) / seconds;
    m.shown = (picturesUntil(ps, t1) - picturesUntil(ps, t0)) / seconds;
    for (const Picture& p : ps) m.maxVelocity = std::max(m.maxVelocity, p.lines.vX);
}

// Space presses, each with the view moving before it: from the server's stamp of the press to the
// first read that shows the velocity 0.
void measureLatency(Run& run, const WindowReader& reader, int presses, bool verbose, Measured& m) {
    KeyListener keys(run.server, run.window->id());
    const ServerClock clock(run.server);
    // Back to the map at rest first: far off it, frames are all but empty and far cheaper.
    xdotool(run.server, {"key", "--delay", "8", "space", "o"});
    for (int i = 0; i < presses; ++i) {
        if (reader.latest().lines.stopped()) {
            const int64_t tapped = steadyNanos();
            xdotool(run.server, {"key", "--delay", "4", "Down"});
            reader.waitFor([](const Picture& p) { return !p.lines.stopped(); }, tapped);
        }
        xdotool(run.server, {"key", "--delay", "20", "space"});
        ++m.pressesSent;
        const ServerTime stamp = pressStamp(keys, "space", i + 1);
        // The press happened within the stamp's millisecond: its middle, then.
        const int64_t pressed = clock.steadyAt(stamp) + 500000;
        int64_t shownAt = -1;
        reader.waitFor(
            [&](const Picture& p) {
                if (!p.lines.stopped()) return false;
                shownAt = p.at;
                return true;
            },
            pressed);
        if (shownAt < 0) {
            std::printf("  Space %d: the picture never showed the view stopped\n", i);
            continue;
        }
        m.latencyMs.push_back((shownAt - pressed) / 1e6);
        if (verbose) {
            std::printf(
                "  Space %d: shown after %.3f ms, %llu frames (the server's clock to %.3f ms)\n", i,
                (shownAt - pressed) / 1e6,
                static_cast<unsigned long long>(run.log.framesBetween(pressed, shownAt)),
                clock.uncertainty() / 1e6);
        }
    }
}

struct Options {
    bool smoke = false, verbose = false;
    std::vector<std::string> paths;
};

Measured measure(const std::string& path, const Size& s, const Options& o) {
    Measured m;
    Run run(s.w, s.h, path);
    WindowReader reader(run.server, run.window->id(), TEXT_LEFT, TEXT_TOP, TEXT_WIDTH,
                        TEXT_BOTTOM - TEXT_TOP);
    if (!reader.waitFor([](const Picture& p) { return p.lines.positionRead; }, 0)) {
        throw Failure(path + " shows no position line at " + s.name());
    }
    // The frame rate at rest, for the speed at which every frame moves the view.
    const uint64_t f0 = run.log.frames();
    const int64_t t0 = steadyNanos();
    std::this_thread::sleep_for(300ms);
    const double restRate = (run.log.frames() - f0) / ((steadyNanos() - t0) / 1e9);
    const int v =
        std::max(2, static_cast<int>(std::ceil(UNITS_PER_FRAME * restRate / STEPS_PER_SECOND)));
    speedUp(run, reader, v);
    measureRates(run, reader, m);
    measureLatency(run, reader, o.smoke ? 3 : s.presses, o.verbose, m);
    m.readMs = reader.medianReadNanos() / 1e6;
    run.program->kill();
    return m;
}

// The table as measured, one row per size and copy, for pasting.
struct TableRow {
    std::string size, copy;
    Measured m;
};

void printTable(const std::vector<TableRow>& rows) {
    std::printf(
        "\n| size | copy | frames drawn / s (window not read) | frames drawn / s (read) | "
        "pictures shown / s | frames never shown | Space shown after (median, p95) |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const TableRow& r : rows) {
        std::printf("| %s | %s | %.0f | %.0f | %.0f | %.1f %% | %.2f ms, %.2f ms |\n",
                    r.size.c_str(), r.copy.c_str(), r.m.drawnUnread, r.m.drawn, r.m.shown,
                    100 * r.m.neverShown(), quantile(r.m.latencyMs, 0.5),
                    quantile(r.m.latencyMs, 0.95));
    }
    std::printf("\n");
}

void printRow(const char* copy, const Size& s, const Measured& m) {
    std::printf(
        "picture %-10s %-13s frames drawn/s %6.0f unread, %6.0f read (distinct %6.0f), "
        "pictures shown/s %6.0f, never shown %5.1f%%, Space shown after %6.2f ms median, "
        "%6.2f ms p95 (%zu of %d presses), velocity %d, a read %.3f ms\n",
        s.name().c_str(), copy, m.drawnUnread, m.drawn, m.distinct, m.shown, 100 * m.neverShown(),
        quantile(m.latencyMs, 0.5), quantile(m.latencyMs, 0.95), m.latencyMs.size(), m.pressesSent,
        m.maxVelocity, m.readMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            o.smoke = true;
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            o.verbose = true;
        } else {
            o.paths.push_back(argv[i]);
        }
    }
    const std::vector<std::string>& paths = o.paths;
    const std::string ours = paths.size() > 0 ? paths[0] : ZARN_EXECUTABLE;
    const std::string library = paths.size() > 1 ? paths[1] : ZARN_LIBRARY_COPY_EXECUTABLE;
    const bool sideBySide = access(library.c_str(), X_OK) == 0;
    if (!sideBySide) std::printf("picture: no %s, zarn's copy alone\n", library.c_str());
    std::vector<Size> sizes = {{640, 480, 30}, {1920, 1080, 30}, {3840, 2160, 12}};
    if (o.smoke) sizes.resize(1);

    RatioLines ratios;
    std::vector<TableRow> table;
    bool complete = true;  // the exit status says whether every measurement found its figures
    for (const Size& s : sizes) {
        Measured lib, own;
        try {
            if (sideBySide) printRow("library-copy", s, lib = measure(library, s, o));
            printRow("zarn-copy", s, own = measure(ours, s, o));
        } catch (const Failure& f) {
            std::printf("picture %s: not measured: %s\n", s.name().c_str(), f.what());
            complete = false;
            continue;
        }
        complete = complete && own.complete() && (!sideBySide || lib.complete());
        if (sideBySide) table.push_back({s.name(), "library's", lib});
        table.push_back({s.name(), "zarn's", own});
        if (o.smoke) continue;
        const std::string tail = ":" + s.name();
        if (own.frameMs() * 1e6 < FRAME_TIME_FOR_SHOWN && own.distinct > 0) {
            ratios.atLeast("picture/shown/drawn" + tail, own.shown / own.distinct, SHOWN_GOAL);
        }
        if (s.w <= 1920 && !own.latencyMs.empty()) {
            ratios.atMost(
                "picture/space-latency/(2-frames+1ms)" + tail,
                quantile(own.latencyMs, 0.5) / (LATENCY_FRAMES * own.frameMs() + LATENCY_SLACK_MS),
                1);
        }
        const double drawnGoal = s.w == 1920 ? DRAWN_GOAL_1080 : s.w == 3840 ? DRAWN_GOAL_4K : 0;
        if (sideBySide && lib.drawnUnread > 0 && drawnGoal > 0) {
            ratios.atLeast("picture/frames-drawn/library-copy" + tail,
                           own.drawnUnread / lib.drawnUnread, drawnGoal);
        }
    }
    printTable(table);
    ratios.printSummary("picture goals met");
    if (!complete) std::printf("picture: FAILED: some figures were not measured\n");
    return complete ? 0 : 1;
}
