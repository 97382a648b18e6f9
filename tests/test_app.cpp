// Unit tests of the application shell's start-up pieces: size parsing and the command line, the
// help banner, the colour ramps and the loaded palette, and the tile-outline flag.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "allegro_env.h"
#include "expected_banner.h"
#include "landscape/mapview.h"
#include "run/app.h"
#include "standin_display.h"

namespace {

// Everything written to file descriptor fd (1 or 2) while body runs.
std::string captureFd(int fd, const std::function<void()>& body) {
    std::FILE* stream = fd == STDOUT_FILENO ? stdout : stderr;
    std::fflush(stream);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) return "<no temporary file>";
    const int saved = dup(fd);
    dup2(fileno(sink), fd);
    body();
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string text;
    std::rewind(sink);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) text.append(buf, n);
    std::fclose(sink);
    return text;
}

// Reads fd until end of input, until want bytes have come or until deadline.
std::string drain(int fd, std::chrono::steady_clock::time_point deadline,
                  size_t want = std::string::npos) {
    std::string text;
    while (text.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

int countLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// ---------------------------------------------------------------------------------------------
// Size parsing.

struct SizeCase {
    const char* text;
    bool ok;
    int value;
};

TEST(ParseSize, AcceptsWhatAtoiReadsAndRefusesValuesOutsideInt) {
    const SizeCase cases[] = {
        {"640", true, 640},
        {"0", true, 0},
        {"+640", true, 640},
        {"-5", true, -5},
        {" 12abc", true, 12},
        {"\t\n 7", true, 7},
        {"12 34", true, 12},
        {"000000000000000000000000012", true, 12},  // leading zeros are not an overflow
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"-0", true, 0},
        {"abc", true, 0},  // no leading digits: atoi's 0, refused later as a size of 0
        {"", true, 0},
        {"- 5", true, 0},
        {"+-5", true, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999", false, 0},
        {"99999999999999999999999999999999", false, 0},  // beyond long long as well
        {"4294967296", false, 0},                        // 2^32 must not wrap to 0
        {"4294967936", false, 0},                        // 2^32 + 640 must not wrap to 640
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        int value = 4242;
        const bool ok = parseSize(c.text, value);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, 4242) << "a refused size must leave the value alone";
        }
    }
}

// The sizes a window can have: up to 8,000 pixels a side, where the library's polygon edges still
// hold every vertex.
TEST(SizeSupported, OneToTheLargestSizeInclusive) {
    const struct {
        int size;
        bool supported;
    } cases[] = {{INT_MIN, false}, {-1, false},  {0, false},    {1, true},       {640, true},
                 {7999, true},     {8000, true}, {8001, false}, {INT_MAX, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(sizeSupported(c.size), c.supported) << c.size;
    }
}

// ---------------------------------------------------------------------------------------------
// The command line.

struct CommandLineCase {
    std::vector<std::string> args;  // after the program name
    bool ok;
    int resX, resY;      // what RESX and RESY become when ok
    const char* badArg;  // the argument the error line names when not ok
};

TEST(ReadCommandLine, SetsTheSizeOrRefusesItWithOneLine) {
    const CommandLineCase cases[] = {
        {{}, true, 640, 480, nullptr},
        {{"800"}, true, 640, 480, nullptr},  // a lone width is ignored
        {{"0"}, true, 640, 480, nullptr},    // even when it would be refused
        {{"800", "600"}, true, 800, 600, nullptr},
        {{"800", "600", "123"}, true, 800, 600, nullptr},  // the rest is ignored
        {{"800", "600", "0", "junk"}, true, 800, 600, nullptr},
        {{" 12abc", "480"}, true, 12, 480, nullptr},
        {{"+640", "+400"}, true, 640, 400, nullptr},
        {{"-5", "480"}, true, -5, 480, nullptr},  // left to the mode switch to refuse
        {{"640", "-5"}, true, 640, -5, nullptr},
        {{"2147483647", "2147483647"}, true, INT_MAX, INT_MAX, nullptr},
        {{"-2147483648", "1"}, true, INT_MIN, 1, nullptr},
        {{"0", "480"}, false, 0, 0, "0"},
        {{"640", "0"}, false, 0, 0, "0"},
        {{"abc", "480"}, false, 0, 0, "abc"},
        {{"640", "xyz"}, false, 0, 0, "xyz"},
        {{"", "480"}, false, 0, 0, ""},
        {{"640", ""}, false, 0, 0, ""},
        {{"  -0", "480"}, false, 0, 0, "  -0"},
        {{"99999999999", "480"}, false, 0, 0, "99999999999"},
        {{"640", "-2147483649"}, false, 0, 0, "-2147483649"},
        {{"2147483648", "480"}, false, 0, 0, "2147483648"},
        {{"0", "abc"}, false, 0, 0, "0"},  // the first bad size is named, once
    };
    for (const CommandLineCase& c : cases) {
        std::string trace = "args:";
        for (const std::string& a : c.args) trace += " \"" + a + "\"";
        SCOPED_TRACE(trace);

        std::vector<std::string> storage = {"zarn"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);

        RESX = 640;
        RESY = 480;
        bool ok = false;
        const std::string err = captureFd(STDERR_FILENO, [&] {
            ok = readCommandLine(static_cast<int>(storage.size()), argv.data());
        });
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(RESX, c.resX);
            EXPECT_EQ(RESY, c.resY);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(countLines(err), 1) << err;
            EXPECT_EQ(err.back(), '\n') << err;
            EXPECT_NE(err.find(std::string("\"") + c.badArg + "\""), std::string::npos)
                << "the line names the bad argument: " << err;
            EXPECT_NE(err.find("usage"), std::string::npos) << err;
        }
    }
    RESX = 640;
    RESY = 480;
}

// The whole program with a bad size: status 2, one line on standard error, no banner and no key
// wait. Run in a child whose standard input stays open and empty, so that a key wait would hang
// until the deadline instead of returning.
TEST(ReadCommandLine, ProgramWithBadSizeEndsWithStatusTwoBeforeTheBanner) {
    const std::vector<std::vector<std::string>> badLines = {
        {"0", "480"}, {"640", "0"}, {"abc", "480"}, {"99999999999", "480"}, {"640", ""}};
    for (const auto& args : badLines) {
        SCOPED_TRACE("args: " + args[0] + " " + args[1]);
        int in[2], out[2], err[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close(in[1]);
            close(out[0]);
            close(err[0]);
            alarm(5);
            std::vector<std::string> storage = {"zarn", args[0], args[1]};
            std::vector<char*> argv;
            for (std::string& s : storage) argv.push_back(s.data());
            argv.push_back(nullptr);
            const int status = appMain(3, argv.data());
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(status);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        const std::string outText = drain(out[0], deadline);
        const std::string errText = drain(err[0], deadline);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), EXIT_BAD_ARGUMENTS);
        EXPECT_EQ(outText, "") << "no banner";
        EXPECT_EQ(countLines(errText), 1) << errText;
    }
}

// ---------------------------------------------------------------------------------------------
// The banner.

TEST(Banner, IsTheTwelveBoxedLines) {
    std::string joined;
    for (const char* line : EXPECTED_BANNER_LINES) {
        ASSERT_EQ(std::strlen(line), 53u) << line;
        joined += line;
        joined += '\n';
    }
    const std::string printed = captureFd(STDOUT_FILENO, [] { printBanner(); });
    EXPECT_EQ(printed, joined);
}

// The banner is flushed line by line: with standard output a pipe (fully buffered), every line
// has reached the reader by the time printBanner returns, before anything else is written.
TEST(Banner, IsFlushedWhenPrintedToAPipe) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        // Fully buffered, as standard output to a pipe is: only explicit flushes send anything.
        setvbuf(stdout, nullptr, _IOFBF, 8192);
        alarm(5);
        printBanner();
        // Stay alive without flushing anything else, so only printBanner's own flushes count.
        pause();
        _exit(0);
    }
    close(out[1]);
    const std::string text =
        drain(out[0], std::chrono::steady_clock::now() + std::chrono::seconds(2), 12 * 54);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    EXPECT_EQ(text.size(), 12u * 54u);
    EXPECT_EQ(countLines(text), 12);
}

// ---------------------------------------------------------------------------------------------
// Colour ramps.

// The ramps by their entry 255: a channel whose brightest value is 63 is full (i / 4), one whose
// brightest value is 7 is dim (i / 32).
struct RampRow {
    const char* name;
    int r255, g255, b255;
};
const RampRow RAMPS[8] = {
    {"grey", 63, 63, 63},  {"cyan", 7, 63, 63}, {"magenta", 63, 7, 63}, {"blue", 7, 7, 63},
    {"yellow", 63, 63, 7}, {"green", 7, 63, 7}, {"red", 63, 7, 7},      {"dark grey", 7, 7, 7},
};

int channel(int brightest, int i) {
    return brightest == 63 ? i / 4 : i / 32;
}

// Whether pal is exactly ramp t, entry by entry.
::testing::AssertionResult isRamp(const RGB* pal, int t) {
    const RampRow& row = RAMPS[t];
    for (int i = 0; i < 256; ++i) {
        const int r = channel(row.r255, i), g = channel(row.g255, i), b = channel(row.b255, i);
        if (pal[i].r != r || pal[i].g != g || pal[i].b != b) {
            return ::testing::AssertionFailure()
                   << row.name << " entry " << i << " is (" << int(pal[i].r) << ", "
                   << int(pal[i].g) << ", " << int(pal[i].b) << "), expected (" << r << ", " << g
                   << ", " << b << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The ramp that pal is, or -1.
int whichRamp(const RGB* pal) {
    for (int t = 0; t < 8; ++t) {
        if (isRamp(pal, t)) return t;
    }
    return -1;
}

TEST(BuildRamp, EachOfTheEightRampsEntryByEntry) {
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(RAMPS[t].name);
        PALETTE pal;
        std::memset(pal, 0x55, sizeof pal);
        buildRamp(t, pal);
        EXPECT_TRUE(isRamp(pal, t));
        EXPECT_EQ(pal[255].r, RAMPS[t].r255);
        EXPECT_EQ(pal[255].g, RAMPS[t].g255);
        EXPECT_EQ(pal[255].b, RAMPS[t].b255);
        EXPECT_EQ(pal[0].r | pal[0].g | pal[0].b, 0) << "entry 0 is black";
        for (int k = 0; k < 64; ++k) {
            const RGB& e = pal[4 * k];
            if (RAMPS[t].r255 == 63) {
                EXPECT_EQ(e.r, k) << "entry " << 4 * k;
            }
            if (RAMPS[t].g255 == 63) {
                EXPECT_EQ(e.g, k) << "entry " << 4 * k;
            }
            if (RAMPS[t].b255 == 63) {
                EXPECT_EQ(e.b, k) << "entry " << 4 * k;
            }
        }
        // Only the three low bits of the number count.
        PALETTE again;
        buildRamp(t + 8, again);
        EXPECT_TRUE(isRamp(again, t)) << "ramp " << t + 8;
        buildRamp(t + 64, again);
        EXPECT_TRUE(isRamp(again, t)) << "ramp " << t + 64;
    }
}

// makePalette keeps its ramp count for the whole process, so the test follows the sequence from
// wherever it stands: each call loads the next ramp into the library's palette, and after the
// eighth the cycle is back where it began.
TEST(MakePalette, LoadsTheLibraryPaletteCyclingThroughTheEightRamps) {
    headlessAllegro();
    StandInDisplay display;
    // A palette that is none of the ramps, so a call that loads nothing cannot pass.
    PALETTE junk;
    for (int i = 0; i < 256; ++i) junk[i] = RGB{1, 2, 3, 0};
    set_palette_range(junk, 0, 255, FALSE);
    PALETTE readBack;
    get_palette(readBack);
    ASSERT_EQ(readBack[200].g, 2) << "the library's palette cannot be set headless";

    int first = -1;
    for (int call = 0; call <= 8; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        StandInDisplay::reset();
        makePalette();
        get_palette(readBack);
        const int t = whichRamp(readBack);
        ASSERT_NE(t, -1) << "no ramp loaded";
        if (call == 0) {
            first = t;
        } else {
            EXPECT_EQ(t, (first + call) % 8);
        }
        // get_color reads the same palette entry by entry.
        RGB c;
        get_color(255, &c);
        EXPECT_EQ(c.r, RAMPS[t].r255);
        EXPECT_EQ(c.g, RAMPS[t].g255);
        EXPECT_EQ(c.b, RAMPS[t].b255);
        get_color(0, &c);
        EXPECT_EQ(c.r | c.g | c.b, 0);
        get_color(128, &c);
        EXPECT_EQ(c.b, RAMPS[t].b255 == 63 ? 32 : 4);

        // One retrace wait, then the whole ramp reaches the display in one upload.
        EXPECT_EQ(StandInDisplay::vsyncs, 1);
        ASSERT_EQ(StandInDisplay::uploads.size(), 1u);
        const StandInDisplay::Upload& u = StandInDisplay::uploads[0];
        EXPECT_EQ(u.from, 0);
        EXPECT_EQ(u.to, 255);
        EXPECT_EQ(u.vsyncsBefore, 1) << "the retrace wait comes first";
        EXPECT_TRUE(isRamp(u.pal, t));
    }
}

// The counts of makePalette and setGrid live as long as the process, so what the first call of a
// run does is checked in a process of its own: a death test in the "threadsafe" style runs the test
// program afresh, with nothing called before.
TEST(FirstCallDeathTest, MakePaletteLoadsTheGreyRampFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            headlessAllegro();
            StandInDisplay display;
            makePalette();
            PALETTE loaded;
            get_palette(loaded);
            std::_Exit(whichRamp(loaded) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "the first ramp of the run is grey";
}

TEST(FirstCallDeathTest, SetGridLeavesTheOutlinesOffFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto bmp = makeBitmap(64, 48);
            Map small(4, 4);
            MapView only(bmp.get(), &small);
            view = &only;
            only.showGrid = 7;
            setGrid();
            std::_Exit(only.showGrid == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "outlines start off";
}

// ---------------------------------------------------------------------------------------------
// The outline flag.

// setGrid writes its stored flag into the current view and flips the stored flag: successive
// calls give 0, 1, 0, ... whatever the view's own flag is meanwhile.

TEST(SetGrid, WritesTheStoredFlagAndTogglesIt) {
    auto bmp = makeBitmap(64, 48);
    Map small(4, 4);
    MapView first(bmp.get(), &small);
    MapView second(bmp.get(), &small);
    view = &first;

    first.showGrid = 7;  // neither 0 nor 1: setGrid must overwrite it
    setGrid();
    const char start = first.showGrid;
    ASSERT_TRUE(start == 0 || start == 1) << int(start);

    // The written value follows the stored sequence, not the view's flag: set the view's flag to
    // each value in turn and the next call still writes the alternating sequence.
    for (int call = 1; call <= 4; ++call) {
        first.showGrid = call % 2 == 0 ? 1 : 0;
        setGrid();
        EXPECT_EQ(first.showGrid, (start + call) % 2) << "call " << call;
    }
    // Two calls after a known state leave the outlines as they were.
    const char before = first.showGrid;
    setGrid();
    setGrid();
    EXPECT_EQ(first.showGrid, before);

    // The flag belongs to setGrid, not to a view: a new view gets the next value of the sequence
    // and the old one is left alone.
    view = &second;
    second.showGrid = 5;
    setGrid();
    EXPECT_EQ(second.showGrid, 1 - before);
    EXPECT_EQ(first.showGrid, before);
    view = nullptr;
}

}  // namespace
