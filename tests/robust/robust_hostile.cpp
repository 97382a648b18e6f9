// Bad command lines, odd standard input, signals and a vanishing X side, against the real zarn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "../expected_banner.h"
#include "../process_state.h"
#include "../signal_flood.h"
#include "checks.h"
#include "harness.h"
#include "support.h"

using namespace e2e;

namespace {

// Prints one line of the record of what the program did, for the report of the run.
void record(const std::string& what, const std::optional<ExitStatus>& status,
            const std::string& out, const std::string& err) {
    std::ostringstream os;
    if (status) {
        os << *status;
    } else {
        os << "still running";
    }
    std::string shown = out;
    if (shown.rfind(expectedBanner(), 0) == 0)
        shown = "[banner]" + shown.substr(expectedBanner().size());
    std::printf("[record] %s | %s | stdout: %s | stderr: %s\n", what.c_str(), os.str().c_str(),
                shown.c_str(), err.c_str());
}

// ---------------------------------------------------------------------------------------------
// Bad command lines and displays.

enum class DisplayVar {
    OwnServer,  // an Xvfb of the test's own
    Unset,      // no DISPLAY in the environment
    Empty,      // DISPLAY=""
    Dead,       // a display number with no server behind it
    Malformed,  // a name Xlib cannot parse
};

struct BadInputCase {
    const char* name;
    std::vector<std::string> args;
    DisplayVar display;
    bool keyWait;     // the banner and the key wait come before the message
    const char* out;  // standard output after the banner; "@" stands for the value of DISPLAY
    const char* err;  // standard error
    int status;
    friend void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }
};

std::string withDisplay(const char* text, const std::string& display) {
    std::string s = text;
    const size_t at = s.find('@');
    if (at != std::string::npos) s.replace(at, 1, display);
    return s;
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Standard input is a pipe that stays open and silent: a key wait where none belongs would hang
// the run until exitCode gives up, and a missing key wait shows as an early end.
TEST_P(BadInput, ExactMessageAndStatus) {
    const BadInputCase& c = GetParam();
    std::unique_ptr<XServer> server;
    std::string display;
    std::vector<std::string> command;
    switch (c.display) {
        case DisplayVar::OwnServer:
            server = std::make_unique<XServer>();
            display = server->name();
            break;
        case DisplayVar::Unset:
            break;
        case DisplayVar::Empty:
            display = "";
            break;
        case DisplayVar::Dead:
            display = robust::deadDisplayName();
            break;
        case DisplayVar::Malformed:
            display = "no-such-display";
            break;
    }
    if (c.display == DisplayVar::Unset) {
        command = {"-u", "DISPLAY"};
    } else {
        command = {"DISPLAY=" + display};
    }
    command.push_back(zarnPath());
    command.insert(command.end(), c.args.begin(), c.args.end());

    Program p(nullptr, command, Input::Pipe, "env");
    if (c.keyWait) {
        EXPECT_FALSE(p.wait(300ms).has_value()) << "ended without waiting for a key";
        EXPECT_EQ(p.output(), expectedBanner());
        if (server) {
            EXPECT_FALSE(AppWindow::anyOn(*server)) << "a window before the key";
        }
        p.passKeyWait();
    }
    const int code = p.exitCode(5s);
    const std::string out = p.output(), err = p.errors();
    std::string args;
    for (const std::string& a : c.args) args += " \"" + a + "\"";
    record(std::string(c.name) + " (args" + args + ")", ExitStatus::withCode(code), out, err);

    EXPECT_EQ(code, c.status);
    EXPECT_EQ(out, (c.keyWait ? expectedBanner() : "") + withDisplay(c.out, display));
    EXPECT_EQ(err, c.err);
    if (server) {
        EXPECT_FALSE(AppWindow::anyOn(*server)) << "the window outlived the run";
    }
}

#define USAGE "; usage: zarn [<ResX> <ResY>]\n"
#define UNSUPPORTED "ALLEGRO: unsupported screen size "
#define RANGE ": width and height must be 1 to 8000 pixels\n"

INSTANTIATE_TEST_SUITE_P(
    Robust, BadInput,
    ::testing::Values(
        BadInputCase{"ZeroWidth",
                     {"0", "480"},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen width \"0\"" USAGE,
                     2},
        BadInputCase{"ZeroHeight",
                     {"640", "0"},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen height \"0\"" USAGE,
                     2},
        BadInputCase{"TextWidth",
                     {"wide", "480"},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen width \"wide\"" USAGE,
                     2},
        BadInputCase{"TextHeight",
                     {"640", "tall"},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen height \"tall\"" USAGE,
                     2},
        BadInputCase{"EmptyWidth",
                     {"", "480"},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen width \"\"" USAGE,
                     2},
        BadInputCase{"EmptyHeight",
                     {"640", ""},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen height \"\"" USAGE,
                     2},
        BadInputCase{"WidthOneBeyondInt",
                     {"2147483648", "480"},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen width \"2147483648\"" USAGE,
                     2},
        BadInputCase{"HeightFarBelowInt",
                     {"640", "-99999999999"},
                     DisplayVar::OwnServer,
                     false,
                     "",
                     "zarn: bad screen height \"-99999999999\"" USAGE,
                     2},
        BadInputCase{"NegativeWidth",
                     {"-5", "480"},
                     DisplayVar::OwnServer,
                     true,
                     UNSUPPORTED "-5 x 480" RANGE,
                     "",
                     1},
        BadInputCase{"NegativeHeight",
                     {"640", "-5"},
                     DisplayVar::OwnServer,
                     true,
                     UNSUPPORTED "640 x -5" RANGE,
                     "",
                     1},
        BadInputCase{"LowestInt",
                     {"-2147483648", "480"},
                     DisplayVar::OwnServer,
                     true,
                     UNSUPPORTED "-2147483648 x 480" RANGE,
                     "",
                     1},
        BadInputCase{"WidthBeyondLargest",
                     {"9000", "480"},
                     DisplayVar::OwnServer,
                     true,
                     UNSUPPORTED "9000 x 480" RANGE,
                     "",
                     1},
        BadInputCase{"HeightJustBeyondLargest",
                     {"640", "8001"},
                     DisplayVar::OwnServer,
                     true,
                     UNSUPPORTED "640 x 8001" RANGE,
                     "",
                     1},
        BadInputCase{"NoDisplay",
                     {},
                     DisplayVar::Unset,
                     true,
                     "ALLEGRO: cannot start: no X display (the DISPLAY variable is not set)\n",
                     "",
                     1},
        BadInputCase{"EmptyDisplay",
                     {},
                     DisplayVar::Empty,
                     true,
                     "ALLEGRO: cannot start: no X display (the DISPLAY variable is not set)\n",
                     "",
                     1},
        BadInputCase{"NoServerBehindDisplay",
                     {},
                     DisplayVar::Dead,
                     true,
                     "ALLEGRO: cannot start: no X server answers at DISPLAY=@\n",
                     "",
                     1},
        BadInputCase{"MalformedDisplay",
                     {},
                     DisplayVar::Malformed,
                     true,
                     "ALLEGRO: cannot start: cannot open the X display DISPLAY=@: not a valid "
                     "display name\n",
                     "",
                     1},
        // The arguments are judged before anything else: no banner, whatever DISPLAY says.
        BadInputCase{"ZeroWidthAndNoDisplay",
                     {"0", "480"},
                     DisplayVar::Unset,
                     false,
                     "",
                     "zarn: bad screen width \"0\"" USAGE,
                     2},
        // A size outside the supported range with no display: the library cannot start, and
        // that is what is said.
        BadInputCase{"NegativeWidthAndNoDisplay",
                     {"-5", "480"},
                     DisplayVar::Unset,
                     true,
                     "ALLEGRO: cannot start: no X display (the DISPLAY variable is not set)\n",
                     "",
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The library does not start for other reasons than a missing server: the line names the cause.

enum class StartBlock {
    LimitOnly,       // a server that lets the program in: only the shell's limit stands in the way
    NoSuchScreen,    // DISPLAY names screen 7 of a server with one screen
    NegativeScreen,  // DISPLAY names screen -1
    Refused,         // the server wants a cookie the program does not have
    OtherDriver,     // the library's configuration names its Linux console driver
    Closes,          // a stand-in server reads the connection request and closes the connection
    Garbles,         // a stand-in server answers with bytes that are no X protocol
    CutShort,        // a stand-in server closes the connection halfway through accepting it
    HugeAcceptance,  // a stand-in server accepts with 256 KiB that describe no server
};

// The stand-in server's answer for a block, or nullopt when a real server takes the connection.
std::optional<robust::FakeServer::Answer> standInAnswer(StartBlock block) {
    switch (block) {
        case StartBlock::Closes:
            return robust::FakeServer::Answer::Close;
        case StartBlock::Garbles:
            return robust::FakeServer::Answer::Garbage;
        case StartBlock::CutShort:
            return robust::FakeServer::Answer::AcceptCutShort;
        case StartBlock::HugeAcceptance:
            return robust::FakeServer::Answer::AcceptHuge;
        default:
            return std::nullopt;
    }
}

struct StartFailureCase {
    const char* name;
    StartBlock block;
    const char* limit;  // a shell's ulimit before the program, or nullptr
    const char* out;    // after the banner, a regular expression; "@" stands for DISPLAY's value
    const char* err;    // standard error, a regular expression
    friend void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
};

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

constexpr const char* MEMORY_SHORT = "ulimit -v 20480";

TEST_P(StartFailure, OneLineNamingTheCauseAndStatusOne) {
    const StartFailureCase& c = GetParam();
#ifdef ZARN_UNDER_SANITIZERS
    if (c.limit != nullptr) {
        GTEST_SKIP() << "the sanitizers' runtime needs address space and descriptors of its own "
                        "(UBSan's type checks fail with four descriptors)";
    }
#endif
    robust::TemporaryHome home;
    const std::string authFile = home.path() + "/server-cookies";
    if (c.block == StartBlock::Refused) robust::writeAuthorityFile(authFile);
    robust::LoneServer server(1280, 1024, c.block == StartBlock::Refused ? authFile : "");
    std::unique_ptr<robust::FakeServer> standIn;
    if (const auto answer = standInAnswer(c.block)) {
        standIn = std::make_unique<robust::FakeServer>(*answer);
    }
    std::string display = standIn ? standIn->name() : server.name();
    if (c.block == StartBlock::NoSuchScreen) display += ".7";
    if (c.block == StartBlock::NegativeScreen) display += ".-1";
    if (c.block == StartBlock::OtherDriver) home.write(".allegrorc", "[system]\nsystem = LNXC\n");
    std::vector<std::string> command = {
        "HOME=" + home.path(), "XAUTHORITY=" + home.path() + "/none", "DISPLAY=" + display};
    if (c.limit != nullptr) {
        command.insert(command.end(), {"sh", "-c", std::string(c.limit) + " && exec \"$0\""});
    }
    command.push_back(zarnPath());
    Program p(nullptr, command, Input::Pipe, "env");
    p.passKeyWait();
    const std::optional<ExitStatus> status = p.wait(5s);
    const std::string out = p.output(), err = p.errors();
    record(std::string("start-up failure: ") + c.name, status, out, err);
    ASSERT_TRUE(status.has_value()) << "the failed start did not end";
    EXPECT_EQ(*status, ExitStatus::withCode(1));
    ASSERT_EQ(out.rfind(expectedBanner(), 0), 0u) << out;
    const std::string line = out.substr(expectedBanner().size());
    EXPECT_TRUE(std::regex_match(line, std::regex(withDisplay(c.out, display)))) << line;
    EXPECT_TRUE(std::regex_match(err, std::regex(c.err))) << err;
    EXPECT_FALSE(server.topWindow().has_value()) << "a window outlived the run";
}

#define CANNOT_OPEN "ALLEGRO: cannot start: cannot open the X display DISPLAY=@: "
#define REFUSAL "Authorization required[^\n]*"

INSTANTIATE_TEST_SUITE_P(
    Robust, StartFailure,
    ::testing::Values(
        StartFailureCase{"NoSuchScreen", StartBlock::NoSuchScreen, nullptr,
                         CANNOT_OPEN "the X server has no screen 7\n", ""},
        // The X library takes a negative screen for one the server has, and the library then
        // read screen -1 (an X error, "BadWindow", and no line of zarn's).
        StartFailureCase{"NegativeScreen", StartBlock::NegativeScreen, nullptr,
                         CANNOT_OPEN "the X server has no screen -1\n", ""},
        // The words after the colon are the X server's own, which the X library has also written
        // on standard error.
        StartFailureCase{"AuthorisationRefused", StartBlock::Refused, nullptr,
                         CANNOT_OPEN REFUSAL "\n", REFUSAL "\n+"},
        // Standard error kept aside while the words are captured (fd 3) and the X library's
        // connection (fd 4) just fit.
        StartFailureCase{"AuthorisationRefusedWithFiveDescriptors", StartBlock::Refused,
                         "ulimit -n 5", CANNOT_OPEN REFUSAL "\n", REFUSAL "\n+"},
        // One descriptor beside the standard streams: the X library's words cannot be captured
        // while it connects, but what refused is still known.
        StartFailureCase{"AuthorisationRefusedWithFourDescriptors", StartBlock::Refused,
                         "ulimit -n 4", CANNOT_OPEN "the X server refused the connection\n",
                         REFUSAL "\n+"},
        StartFailureCase{"ServerClosesTheConnection", StartBlock::Closes, nullptr,
                         CANNOT_OPEN "the X server closed the connection while it was being "
                                     "opened\n",
                         ""},
        StartFailureCase{"ServerAnswersGarbage", StartBlock::Garbles, nullptr,
                         CANNOT_OPEN "the X server answered with something that is not the X "
                                     "protocol\n",
                         ""},
        // The first was once "connection error 1"; the second, a description the X library
        // refuses without a word, the errno it left behind ("Resource temporarily unavailable").
        StartFailureCase{"ServerClosesHalfwayThroughAccepting", StartBlock::CutShort, nullptr,
                         CANNOT_OPEN "the X server closed the connection before its answer was "
                                     "complete\n",
                         ""},
        StartFailureCase{"ServerAcceptsWithAHugeDescriptionOfNothing", StartBlock::HugeAcceptance,
                         nullptr,
                         CANNOT_OPEN "the X server accepted the connection with a description "
                                     "of itself that the X library cannot read\n",
                         ""},
        StartFailureCase{"ConfigurationNamesAnotherDriver", StartBlock::OtherDriver, nullptr,
                         "ALLEGRO: cannot start: the system driver \"LNXC\" that the library's "
                         "configuration names did not start\n",
                         ""},
        // The reason is errno as the library left it (out of memory, or no thread to be had).
        StartFailureCase{"MemoryShort", StartBlock::LimitOnly, MEMORY_SHORT,
                         "ALLEGRO: cannot start the graphics library: [^\n]+\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What a run with that DISPLAY prints after the banner, once its key wait is passed; it must end
// with status 1 and nothing on standard error.
std::string startFailureLine(const std::string& display) {
    Program p(nullptr, {"DISPLAY=" + display, zarnPath()}, Input::Pipe, "env");
    p.passKeyWait();
    const std::optional<ExitStatus> status = p.wait(5s);
    const std::string out = p.output(), err = p.errors();
    record("DISPLAY=" + display, status, out, err);
    EXPECT_EQ(status, ExitStatus::withCode(1)) << "the run went on, or ended otherwise";
    EXPECT_EQ(err, "");
    if (out.rfind(expectedBanner(), 0) != 0) return "no banner: " + out;
    return out.substr(expectedBanner().size());
}

// A screen number beyond an int is refused with the number as written. The X library wraps it
// round: 99999999999 was said to be screen 1215752191, 4294967295 screen -1, and 4294967296 is
// screen 0, where the run started.
TEST(StartFailureScreen, ANumberBeyondAnIntIsRefusedAsWritten) {
    const struct {
        const char* screen;  // as DISPLAY gives it, after the dot
        const char* named;   // as the line names it
    } cases[] = {{"99999999999", "99999999999"},
                 {"4294967295", "4294967295"},
                 {"4294967296", "4294967296"},
                 {"2147483648", "2147483648"},
                 {"-2147483649", "-2147483649"},
                 {"-99999999999999999999", "-99999999999999999999"},
                 // The largest int, a screen no server has, is named as before.
                 {"2147483647", "2147483647"}};
    robust::LoneServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        const std::string display = server.name() + "." + c.screen;
        EXPECT_EQ(startFailureLine(display),
                  "ALLEGRO: cannot start: cannot open the X display "
                  "DISPLAY=" +
                      display + ": the X server has no screen " + c.named + "\n");
    }
    EXPECT_FALSE(server.topWindow().has_value()) << "a window outlived the runs";
}

// DISPLAY's control characters are escaped in the line as a server's words are, so that a
// DISPLAY of "\e[2J:0" cannot clear the terminal; each form of the line shows it so.
TEST(StartFailureDisplayName, ControlCharactersInDisplayAreEscaped) {
    robust::LoneServer server;
    const std::string n = server.name();
    const struct {
        std::string display;
        std::string line;
    } cases[] = {
        {"\x1b[2J:0", "no X server answers at DISPLAY=\\x1b[2J:0"},
        // A backslash, printable UTF-8, a lone C1 byte and a C1 character in UTF-8.
        {"caf\xc3\xa9\\\x9b\xc2\x9b:0",
         "no X server answers at DISPLAY=caf\xc3\xa9\\\\\\x9b\\xc2\\x9b:0"},
        {n + "\x1b]0;owned\x07",
         "cannot open the X display DISPLAY=" + n + "\\x1b]0;owned\\x07: not a valid display name"},
        // The X library reads the screen number past the tab.
        {n + ".\t7",
         "cannot open the X display DISPLAY=" + n + ".\\x097: the X server has no screen 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(startFailureLine(c.display), "ALLEGRO: cannot start: " + c.line + "\n");
    }
}

// A server's words through a terminal: what the X library writes on standard error and the line
// that repeats them have every control character escaped, so that the words cannot set the
// terminal's title, clear its screen or do anything else a terminal does on command.
TEST(StartFailureOnATerminal, TheServersWordsReachTheTerminalEscaped) {
    const std::string words =
        "go \x1b]0;owned\x07\x1b[2J\x1b[31mred\x9b"
        "\xc2\x9b"
        "1m \\ caf\xc3\xa9 \xff end";
    const std::string escaped =
        "go \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\\x9b\\xc2\\x9b1m \\\\ caf\xc3\xa9 \\xff end";
    robust::FakeServer server(robust::FakeServer::Answer::Refuse, words);
    Program p(nullptr, {"DISPLAY=" + server.name(), zarnPath()}, Input::Terminal, "env");
    ASSERT_TRUE(waitFor([&] { return p.inKeyWaitMode(); }, 5s)) << "no key wait";
    p.write("x");
    const std::optional<ExitStatus> status = p.wait(5s);
    const std::string shown = withoutCarriageReturns(p.output());
    ASSERT_TRUE(status.has_value()) << "the failed start did not end";
    EXPECT_EQ(*status, ExitStatus::withCode(1));
    EXPECT_EQ(shown, expectedBanner() + escaped +
                         "\nALLEGRO: cannot start: cannot open the X display DISPLAY=" +
                         server.name() + ": " + escaped + "\n");
    EXPECT_EQ(shown.find_first_of("\x1b\x07\x9b"), std::string::npos)
        << "a control byte reached the terminal";
}

// ---------------------------------------------------------------------------------------------
// Standard input in odd states: the key wait must never hang on it, and the run goes on.

enum class StdinState { Closed, DevNull, PipeWithKey, PipeAtEnd, PipeClosedAfterKey };

struct StdinCase {
    const char* name;
    StdinState state;
    friend void PrintTo(const StdinCase& c, std::ostream* os) { *os << c.name; }
};

class OddStandardInput : public ::testing::TestWithParam<StdinCase> {};

TEST_P(OddStandardInput, KeyWaitPassesAndTheRunStartsAndEndsNormally) {
    const StdinCase& c = GetParam();
    XServer x;
    std::unique_ptr<Program> p;
    switch (c.state) {
        case StdinState::Closed:
            // The shell leaves descriptor 0 closed for the program.
            p = std::make_unique<Program>(
                &x, std::vector<std::string>{"-c", "exec \"$0\" <&-", zarnPath()}, Input::Pipe,
                "sh");
            break;
        case StdinState::DevNull:
            p = std::make_unique<Program>(
                &x, std::vector<std::string>{"-c", "exec \"$0\" </dev/null", zarnPath()},
                Input::Pipe, "sh");
            break;
        case StdinState::PipeWithKey:
            p = std::make_unique<Program>(&x, std::vector<std::string>{});
            p->write("k\n");
            break;
        case StdinState::PipeAtEnd:
            p = std::make_unique<Program>(&x, std::vector<std::string>{});
            p->closeInput();
            break;
        case StdinState::PipeClosedAfterKey:
            p = std::make_unique<Program>(&x, std::vector<std::string>{});
            p->write("k");
            p->closeInput();
            break;
    }
    // In the closed and /dev/null cases the test's own pipe stays open and silent: reading it
    // would hang the key wait.
    AppWindow w = AppWindow::find(x, 5s);
    w.focus();
    ASSERT_TRUE(frameLoopRunning(w)) << "the frame loop did not start";
    w.key("Escape");
    const std::optional<ExitStatus> status = p->wait(5s);
    record(std::string("standard input ") + c.name, status, p->output(), p->errors());
    ASSERT_TRUE(status.has_value()) << "Escape did not end the run";
    EXPECT_EQ(*status, ExitStatus::withCode(0));
    EXPECT_EQ(p->output(), expectedBanner());
    EXPECT_EQ(p->errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Robust, OddStandardInput,
                         ::testing::Values(StdinCase{"Closed", StdinState::Closed},
                                           StdinCase{"DevNull", StdinState::DevNull},
                                           StdinCase{"PipeWithKey", StdinState::PipeWithKey},
                                           StdinCase{"PipeAtEnd", StdinState::PipeAtEnd},
                                           StdinCase{"PipeClosedAfterKey",
                                                     StdinState::PipeClosedAfterKey}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A standard stream closed by the caller: the program gives it /dev/null before anything opens a
// descriptor, so that the X connection cannot take number 1 and receive the program's messages
// (whereupon the library waited for ever for an X reply at exit).

struct ClosedStreamCase {
    const char* name;
    int fd;                         // closed for the program
    std::vector<std::string> args;  // an unsupported size ends the run after the key wait
    friend void PrintTo(const ClosedStreamCase& c, std::ostream* os) { *os << c.name; }
};

class ClosedStandardStream : public ::testing::TestWithParam<ClosedStreamCase> {};

TEST_P(ClosedStandardStream, TheRunEndsAsWithTheStreamOpen) {
    const ClosedStreamCase& c = GetParam();
    XServer x;
    std::vector<std::string> command = {"-c", "exec \"$0\" \"$@\" " + std::to_string(c.fd) + ">&-",
                                        zarnPath()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    Program p(&x, command, Input::Pipe, "sh");
    // With its input closed the program reads the end of input at once and waits for nothing; a
    // key written then could meet a pipe that nobody reads any more.
    if (c.fd != STDIN_FILENO) p.passKeyWait();
    std::string message;
    if (c.args.empty()) {
        AppWindow w = AppWindow::find(x, 5s);
        w.focus();
        ASSERT_TRUE(frameLoopRunning(w)) << "the frame loop did not start";
        w.key("Escape");
    } else {
        message = UNSUPPORTED "9000 x 480" RANGE;
    }
    const std::optional<ExitStatus> status = p.wait(5s);
    record(std::string("descriptor closed: ") + c.name, status, p.output(), p.errors());
    ASSERT_TRUE(status.has_value()) << "the run did not end";
    EXPECT_EQ(*status, ExitStatus::withCode(c.args.empty() ? 0 : 1));
    EXPECT_EQ(p.output(), c.fd == 1 ? "" : expectedBanner() + message);
    EXPECT_EQ(p.errors(), "");
    EXPECT_TRUE(waitFor([&] { return !AppWindow::anyOn(x); }, 2s)) << "the window stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Robust, ClosedStandardStream,
    ::testing::Values(ClosedStreamCase{"InputRun", 0, {}}, ClosedStreamCase{"OutputRun", 1, {}},
                      ClosedStreamCase{"ErrorRun", 2, {}},
                      ClosedStreamCase{"InputUnsupportedSize", 0, {"9000", "480"}},
                      ClosedStreamCase{"OutputUnsupportedSize", 1, {"9000", "480"}},
                      ClosedStreamCase{"ErrorUnsupportedSize", 2, {"9000", "480"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The library's configuration file in the user's home: read during allegro_init, which spun for
// ever on a character it could not write back (a six-byte sequence led by 0xFD).

// The line of the report that first showed the hang.
const std::string CORRUPT_LINE = "# x \xfd\xab\xb9\xa3\x92\xbd\n";

// A megabyte of seeded random bytes: they hold several sequences of the kind that hung the library.
std::string randomBytes() {
    std::mt19937 generator(20261222);
    std::string bytes(1 << 20, '\0');
    for (char& b : bytes) b = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Whether the bytes hold a 0xFD followed by five continuation bytes (a value of 2^30 or more).
bool holdsHighSixByteSequence(const std::string& bytes) {
    for (size_t i = 0; i + 6 <= bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != 0xfd) continue;
        bool continued = true;
        for (size_t k = 1; k < 6; ++k) continued = continued && (bytes[i + k] & 0xc0) == 0x80;
        if (continued) return true;
    }
    return false;
}

// The library reads a configuration line into a buffer of this many bytes, doubled as it fills.
constexpr size_t LIBRARY_LINE_BUFFER = 256;

struct ConfigCase {
    const char* name;
    std::string (*contents)(unsigned quitKeycode);  // ~/.allegrorc
    bool mapsQToEscape;  // the file's keyboard mapping makes q the library's Escape
    friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
};

class LibraryConfiguration : public ::testing::TestWithParam<ConfigCase> {};

// The run starts; q ends it exactly when the file maps q to the library's Escape key (KEY_ESC is
// scancode 59), which shows that a valid setting still takes effect; Escape ends it otherwise.
TEST_P(LibraryConfiguration, StartsAndKeepsTheFilesSettings) {
    const ConfigCase& c = GetParam();
#ifdef ZARN_UNDER_SANITIZERS
    if (c.contents(0).size() > LIBRARY_LINE_BUFFER) {
        GTEST_SKIP() << "the library's line reader writes up to four bytes past its buffer when a "
                        "character of several bytes meets its end (inside malloc's slack, but "
                        "AddressSanitizer stops there)";
    }
#endif
    XServer x;
    const unsigned q = robust::keycodeOf(x, "q");
    ASSERT_NE(q, 0u);
    robust::TemporaryHome home;
    const std::string contents = c.contents(q);
    ASSERT_TRUE(holdsHighSixByteSequence(contents))
        << "the file does not hold the bytes that hung the library";
    home.write(".allegrorc", contents);
    Program p(&x, {"HOME=" + home.path(), zarnPath()}, Input::Pipe, "env");
    p.passKeyWait();
    AppWindow w = AppWindow::find(x, 5s);
    w.focus();
    ASSERT_TRUE(frameLoopRunning(w)) << "the frame loop did not start";
    w.key("q");
    if (!c.mapsQToEscape) {
        EXPECT_FALSE(p.wait(300ms).has_value()) << "q ended the run without a mapping";
        w.key("Escape");
    }
    const std::optional<ExitStatus> status = p.wait(5s);
    record(std::string("configuration file: ") + c.name, status, p.output(), p.errors());
    ASSERT_TRUE(status.has_value()) << "the run did not end";
    EXPECT_EQ(*status, ExitStatus::withCode(0));
    EXPECT_EQ(p.output(), expectedBanner());
    EXPECT_EQ(p.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Robust, LibraryConfiguration,
    ::testing::Values(ConfigCase{"CorruptLine", [](unsigned) { return CORRUPT_LINE; }, false},
                      ConfigCase{"RandomMegabyte", [](unsigned) { return randomBytes(); }, false},
                      ConfigCase{
                          "KeyboardMappingAfterCorruptLine",
                          [](unsigned q) {
                              return CORRUPT_LINE +
                                     "# Tastaturbelegung f\xc3\xbcr Tests\n[xkeymap]\nkeycode" +
                                     std::to_string(q) + " = 59\n";
                          },
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

// A keyboard map in the library's configuration that gives a key a number far beyond the library's
// keys: the key's first press crashed the library's key handler. zarn starts, that key is a key
// of zarn's again, a valid entry of the same map still takes effect, and the file stays byte for
// byte as it was (the library writes a changed configuration back to its file).
TEST(LibraryKeymap, AnEntryBeyondTheLibrarysKeysIsDroppedAndTheFileLeftAsItWas) {
    XServer x;
    const unsigned a = robust::keycodeOf(x, "a"), q = robust::keycodeOf(x, "q");
    ASSERT_NE(a, 0u);
    ASSERT_NE(q, 0u);
    robust::TemporaryHome home;
    const std::string contents = "[xkeymap]\nkeycode" + std::to_string(a) +
                                 " = 100000000\nkeycode" + std::to_string(q) + " = 59\n";
    home.write(".allegrorc", contents);
    Program p(&x, {"HOME=" + home.path(), zarnPath()}, Input::Pipe, "env");
    p.passKeyWait();
    AppWindow w = AppWindow::find(x, 5s);
    w.focus();
    ASSERT_TRUE(frameLoopRunning(w)) << "the frame loop did not start";
    w.key("a");
    EXPECT_FALSE(p.wait(300ms).has_value()) << "the key of the dropped entry ended the run";
    w.key("q");  // the library's Escape, by the valid entry
    const std::optional<ExitStatus> status = p.wait(5s);
    record("keyboard map beyond the library's keys", status, p.output(), p.errors());
    ASSERT_TRUE(status.has_value()) << "q did not end the run";
    EXPECT_EQ(*status, ExitStatus::withCode(0));
    EXPECT_EQ(p.output(), expectedBanner());
    EXPECT_EQ(p.errors(), "");
    EXPECT_EQ(home.read(".allegrorc"), contents) << "the configuration file changed";
}

// ---------------------------------------------------------------------------------------------
// Signals from the terminal and from outside.

struct SignalCase {
    const char* name;
    cc_t terminalKey;  // index into c_cc of the key typed on the terminal, or NCCS to kill()
    int signal;
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

// Sends the case's signal to the program: its key typed on the terminal, or by kill().
void sendSignal(Program& p, const SignalCase& c) {
    if (c.terminalKey < NCCS) {
        p.write(std::string(1, static_cast<char>(p.terminalSettingsAtStart().c_cc[c.terminalKey])));
    } else {
        ::kill(p.pid(), c.signal);
    }
}

class SignalInTheKeyWait : public ::testing::TestWithParam<SignalCase> {};

// Ctrl+C, or another signal whose default action ends a process, in the key wait: the wait puts
// the terminal back, then the signal ends the process as it would any program (killed by SIGINT;
// a shell shows 130). No window, no message; echo is off in the wait, so not even the ^C shows.
TEST_P(SignalInTheKeyWait, EndsByTheSignalWithTheTerminalRestored) {
    const SignalCase& c = GetParam();
    XServer x;
    Program p(&x, {}, Input::Terminal);
    const termios before = p.terminalSettingsAtStart();
    ASSERT_TRUE(before.c_lflag & ISIG);
    ASSERT_TRUE(waitFor([&] { return p.inKeyWaitMode(); }, 5s)) << "no key wait on the terminal";
    sendSignal(p, c);
    const std::optional<ExitStatus> status = p.wait(5s);
    record(std::string(c.name) + " during the key wait (pty)", status,
           withoutCarriageReturns(p.output()), "");
    ASSERT_TRUE(status.has_value()) << "the signal did not end the key wait";
    EXPECT_EQ(*status, (ExitStatus{false, 0, c.signal}));
    EXPECT_TRUE(sameTerminalSettings(before, p.terminalSettings()));
    EXPECT_EQ(withoutCarriageReturns(p.output()), expectedBanner());
    EXPECT_FALSE(AppWindow::anyOn(x));
}

INSTANTIATE_TEST_SUITE_P(
    Robust, SignalInTheKeyWait,
    ::testing::Values(SignalCase{"CtrlC", VINTR, SIGINT}, SignalCase{"Sigterm", NCCS, SIGTERM},
                      SignalCase{"Sighup", NCCS, SIGHUP}, SignalCase{"Sigusr1", NCCS, SIGUSR1},
                      SignalCase{"Sigalrm", NCCS, SIGALRM}, SignalCase{"Sigpipe", NCCS, SIGPIPE},
                      SignalCase{"Sigxcpu", NCCS, SIGXCPU},
                      SignalCase{"RealTime", NCCS, SIGRTMIN + 2}),
    [](const auto& info) { return std::string(info.param.name); });

// What has become of the program, for a failure message.
std::string howItStands(Program& p) {
    std::ostringstream os;
    if (const std::optional<ExitStatus> status = p.wait(0ms)) {
        os << *status;
    } else {
        os << "running, state " << processState(p.pid());
    }
    return os.str();
}

// zarn on a terminal of its own with no display: the key wait, then the run ends with status 1.
std::unique_ptr<Program> withoutDisplay(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"-u", "DISPLAY"};
    args.insert(args.end(), command.begin(), command.end());
    return std::make_unique<Program>(nullptr, args, Input::Terminal, "env");
}

// After a key: the run went on past the key wait (and ended, with no display), and the terminal
// is as it was before it.
void expectTheRunWentOnWithTheTerminalRestored(Program& p) {
    const std::optional<ExitStatus> status = p.wait(5s);
    ASSERT_TRUE(status.has_value()) << "the key did not end the key wait";
    EXPECT_EQ(*status, ExitStatus::withCode(1)) << "not the end of a run without a display";
    EXPECT_TRUE(sameTerminalSettings(p.terminalSettingsAtStart(), p.terminalSettings()));
    EXPECT_EQ(withoutCarriageReturns(p.output()).rfind(expectedBanner(), 0), 0u) << p.output();
}

// Signals the caller had ignored (a shell's `trap '' INT`, nohup's SIGHUP) stay ignored in the
// key wait, sent or typed: zarn goes on waiting, and the key starts the run. The wait caught them,
// and Ctrl+C ended zarn with 130.
TEST(Interrupt, SignalsIgnoredByTheCallerStayIgnoredInTheKeyWait) {
    const int ignored[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGALRM};
    const std::unique_ptr<Program> p = withoutDisplay(
        {"sh", "-c", "trap '' INT HUP QUIT TERM PIPE USR1 ALRM && exec \"$0\"", zarnPath()});
    ASSERT_TRUE(waitFor([&] { return p->inKeyWaitMode(); }, 5s)) << "no key wait";
    for (const cc_t key : {VINTR, VQUIT}) {
        p->write(std::string(1, static_cast<char>(p->terminalSettingsAtStart().c_cc[key])));
    }
    for (int sig : ignored) ::kill(p->pid(), sig);
    ASSERT_TRUE(waitFor([&] { return waitingForInput(p->pid()); }, 5s))
        << "an ignored signal ended the key wait: " << howItStands(*p);
    p->passKeyWait();
    expectTheRunWentOnWithTheTerminalRestored(*p);
}

// A flood of stop signals in the key wait, with continue signals between them or not, in zarn's
// own session (as `setsid -w zarn`, where the kernel discards the stops): zarn takes them one
// after another, goes on waiting with its own settings, and the key starts the run. Each stop ran
// inside the one before until the stack overflowed: SIGSEGV, the terminal left raw.
TEST(Interrupt, AFloodOfStopSignalsInTheKeyWaitLeavesItWaiting) {
    for (const bool withContinue : {false, true}) {
        SCOPED_TRACE(withContinue ? "SIGTSTP and SIGCONT" : "SIGTSTP");
        const std::unique_ptr<Program> p = withoutDisplay({zarnPath()});
        ASSERT_TRUE(waitFor([&] { return p->inKeyWaitMode(); }, 5s)) << "no key wait";
        floodWithStops(p->pid(), withContinue);
        ASSERT_TRUE(waitFor([&] { return waitingForInput(p->pid()); }, 5s))
            << "the key wait is gone: " << howItStands(*p);
        EXPECT_TRUE(p->inKeyWaitMode()) << "the key wait lost its settings";
        p->passKeyWait();
        expectTheRunWentOnWithTheTerminalRestored(*p);
    }
}

// Ctrl+C, SIGTERM and SIGQUIT at any moment of start-up end zarn by that signal, with the terminal
// as it was. While the graphics library starts, its own handlers of these signals are in place:
// a signal in the first half millisecond after the key crashed it (SIGSEGV, while it loaded its
// modules), in the next few milliseconds it aborted (SIGABRT, while it held its X lock).
TEST(Interrupt, SignalsAtAnyMomentOfStartUpEndByTheSignal) {
    using std::chrono::microseconds;
    const int signals[] = {SIGINT, SIGTERM, SIGQUIT};
    const microseconds delays[] = {0us, 100us, 250us, 500us, 750us, 1ms,  1500us, 2ms,
                                   3ms, 4ms,   5ms,   7ms,   10ms,  15ms, 25ms,   40ms};
    XServer x;
    for (int sig : signals) {
        for (const microseconds delay : delays) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " " + std::to_string(delay.count()) +
                         " us after the key");
            Program p(&x, {}, Input::Terminal);
            const termios before = p.terminalSettingsAtStart();
            ASSERT_TRUE(waitFor([&] { return p.inKeyWaitMode(); }, 5s)) << "no key wait";
            p.write("x");
            std::this_thread::sleep_for(delay);
            ::kill(p.pid(), sig);
            const std::optional<ExitStatus> status = p.wait(5s);
            ASSERT_TRUE(status.has_value()) << "the signal did not end the start";
            EXPECT_EQ(*status, (ExitStatus{false, 0, sig}));
            EXPECT_TRUE(sameTerminalSettings(before, p.terminalSettings()));
            EXPECT_EQ(withoutCarriageReturns(p.output()), expectedBanner());
            EXPECT_TRUE(waitFor([&] { return !AppWindow::anyOn(x); }, 2s)) << "the window stayed";
            if (HasFailure()) return;
        }
    }
}

// A server that takes the connection and never answers holds the library's start for ever (zarn
// adds no time limit of its own: a slow link must still work); the terminal's signals and
// SIGTERM still end it, by that signal. The library's handlers aborted there every time.
TEST(Interrupt, SignalsWhileTheServerNeverAnswersEndByTheSignal) {
    const int signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        robust::FakeServer server(robust::FakeServer::Answer::Silent);
        Program p(nullptr, {"DISPLAY=" + server.name(), zarnPath()}, Input::Terminal, "env");
        const termios before = p.terminalSettingsAtStart();
        ASSERT_TRUE(waitFor([&] { return p.inKeyWaitMode(); }, 5s)) << "no key wait";
        p.write("x");
        ASSERT_TRUE(waitFor([&] { return server.requestsRead() > 0; }, 5s)) << "no connection";
        EXPECT_FALSE(p.wait(200ms).has_value()) << "the start ended with nothing answered";
        ::kill(p.pid(), sig);
        const std::optional<ExitStatus> status = p.wait(5s);
        record(std::string(strsignal(sig)) + " while the server never answers", status,
               withoutCarriageReturns(p.output()), "");
        ASSERT_TRUE(status.has_value()) << "the signal did not end the wait for the server";
        EXPECT_EQ(*status, (ExitStatus{false, 0, sig}));
        EXPECT_TRUE(sameTerminalSettings(before, p.terminalSettings()));
        EXPECT_EQ(withoutCarriageReturns(p.output()), expectedBanner());
    }
}

// Signals the caller had ignored (a shell's `trap '' INT`, nohup's SIGHUP) stay ignored while the
// library starts, though the library puts in handlers of its own; SIGTERM still ends the run.
TEST(Interrupt, SignalsIgnoredByTheCallerStayIgnoredWhileTheLibraryStarts) {
    robust::FakeServer server(robust::FakeServer::Answer::Silent);
    Program p(
        nullptr,
        {"DISPLAY=" + server.name(), "sh", "-c", "trap '' INT HUP && exec \"$0\"", zarnPath()},
        Input::Pipe, "env");
    p.passKeyWait();
    ASSERT_TRUE(waitFor([&] { return server.requestsRead() > 0; }, 5s)) << "no connection";
    ::kill(p.pid(), SIGINT);
    ::kill(p.pid(), SIGHUP);
    EXPECT_FALSE(p.wait(300ms).has_value()) << "an ignored signal ended the run";
    ::kill(p.pid(), SIGTERM);
    const std::optional<ExitStatus> status = p.wait(5s);
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the wait for the server";
    EXPECT_EQ(*status, (ExitStatus{false, 0, SIGTERM}));
    EXPECT_EQ(p.errors(), "");
}

class SignalInTheLoop : public ::testing::TestWithParam<SignalCase> {};

// A signal while the frame loop runs ends the process by that signal, whatever the loop is doing.
// The library's own handler aborts the process (SIGABRT, a core dump) when the signal lands while
// it holds its X lock, as it does while a frame is copied to the window, and can hang in its
// shutdown otherwise. With the view scrolled off the map that copy is most of what the loop does:
// with the library's handler in place four trials in five end by SIGABRT.
TEST_P(SignalInTheLoop, EndsByTheSignalEveryTimeWithTheTerminalAsItWas) {
    const SignalCase& c = GetParam();
    constexpr int TRIALS = 5;
    XServer x;
    for (int trial = 0; trial < TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial + 1));
        Program p(&x, {}, Input::Terminal);
        const termios before = p.terminalSettingsAtStart();
        ASSERT_TRUE(waitFor([&] { return p.inKeyWaitMode(); }, 5s));
        p.write("k");
        AppWindow w = AppWindow::find(x);
        w.focus();
        ASSERT_TRUE(frameLoopRunning(w));
        w.key("Down", 2000ms);  // 120 steps: the velocity carries the view off the map
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 97 * trial));
        sendSignal(p, c);
        const std::optional<ExitStatus> status = p.wait(5s);
        if (trial == 0) {
            record(std::string(c.name) + " in the frame loop", status,
                   withoutCarriageReturns(p.output()), "");
        }
        ASSERT_TRUE(status.has_value()) << "the signal did not end the run";
        EXPECT_EQ(*status, (ExitStatus{false, 0, c.signal}));
        EXPECT_TRUE(sameTerminalSettings(before, p.terminalSettings()));
        EXPECT_TRUE(waitFor([&] { return !AppWindow::anyOn(x); }, 2s)) << "the window stayed";
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Robust, SignalInTheLoop,
                         ::testing::Values(SignalCase{"CtrlC", VINTR, SIGINT},
                                           SignalCase{"Sigterm", NCCS, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Typed ahead at the banner: what follows the key stays on the terminal for the shell, whole and
// in order, also where the system refuses to push bytes back into a terminal's input, as kernels
// that forbid it to unprivileged processes do (here a seccomp filter, by refuse_pushback).

// The terminal's other end as a shell after the run has it: opened by the test as well, so that
// what zarn left in the terminal's input outlives zarn.
class ShellSide {
  public:
    explicit ShellSide(const Program& p)
        : fd_(::open(ptsname(p.terminal()), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~ShellSide() {
        if (fd_ >= 0) close(fd_);
    }
    ShellSide(const ShellSide&) = delete;
    ShellSide& operator=(const ShellSide&) = delete;
    bool open() const { return fd_ >= 0; }

    // Everything left in the terminal's input, once the program has ended: read without waiting
    // for lines or echoing, up to `end`, which the test types after it.
    std::string left(Program& p, char end) const {
        termios t{};
        tcgetattr(fd_, &t);
        t.c_lflag &= ~(ICANON | ECHO);
        tcsetattr(fd_, TCSANOW, &t);
        p.write(std::string(1, end));
        std::string text;
        waitFor(
            [&] {
                pollfd ready = {fd_, POLLIN, 0};
                char buf[4096];
                ssize_t n = 0;
                if (poll(&ready, 1, 0) > 0 && (n = read(fd_, buf, sizeof buf)) > 0) {
                    text.append(buf, static_cast<size_t>(n));
                }
                return !text.empty() && text.back() == end;
            },
            5s, 1ms);
        return text.substr(0, text.find(end));
    }

  private:
    int fd_;
};

// A paste longer than the terminal's input queue (4 KB), in numbered lines: a byte lost or out of
// order shows.
std::string longPaste() {
    constexpr int LINES = 300;  // 20 bytes each
    std::string paste;
    char line[32];
    for (int i = 0; i < LINES; ++i) {
        std::snprintf(line, sizeof line, "line %04d of paste\n", i);
        paste += line;
    }
    return paste;
}

// Whether the bytes are those expected; a failure says where they first differ, and how.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    const size_t at = static_cast<size_t>(
        std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
        got.begin());
    constexpr size_t SHOWN = 40;
    return ::testing::AssertionFailure()
           << got.size() << " bytes, not " << expected.size() << "; from byte " << at << ": "
           << ::testing::PrintToString(got.substr(at, SHOWN)) << ", not "
           << ::testing::PrintToString(expected.substr(at, SHOWN));
}

struct TypedAheadCase {
    const char* name;
    const char* refusal;  // "EIO" or "EPERM": pushing into the terminal fails so; or as allowed
    std::string typed;    // at the banner, in one go
    std::string left;     // what the shell must find after the run
    friend void PrintTo(const TypedAheadCase& c, std::ostream* os) { *os << c.name; }
};

class TypedAhead : public ::testing::TestWithParam<TypedAheadCase> {};

constexpr char LEFT_END = '%';  // in none of the cases' bytes

TEST_P(TypedAhead, StaysForTheShellWholeAndInOrder) {
    const TypedAheadCase& c = GetParam();
    std::vector<std::string> command;
    if (c.refusal != nullptr) command = {ZARN_REFUSE_PUSHBACK, c.refusal};
    command.push_back(zarnPath());
    const std::unique_ptr<Program> p = withoutDisplay(command);
    const ShellSide shell(*p);
    ASSERT_TRUE(shell.open()) << "cannot open the program's terminal";
    ASSERT_TRUE(waitFor([&] { return p->inKeyWaitMode(); }, 5s)) << "no key wait";
    p->write(c.typed);
    expectTheRunWentOnWithTheTerminalRestored(*p);
    EXPECT_TRUE(sameBytes(shell.left(*p, LEFT_END), c.left));
}

INSTANTIATE_TEST_SUITE_P(
    Robust, TypedAhead,
    ::testing::Values(
        // The byte after a lone lead byte shows that the character is cut short; with the push
        // refused only that byte is lost. The wait took the whole line to push it back, and lost
        // all of it.
        TypedAheadCase{"LeadByteThenACommandPushRefused", "EIO", "\xc3ls -l\n", "s -l\n"},
        // The queue filled again while the wait pushed it back, and overflowed: 4,095 bytes
        // left, out of order. The byte after the lead byte cannot go back in front of the rest.
        TypedAheadCase{"LeadByteThenALongPaste", nullptr, "\xc3" + longPaste(),
                       longPaste().substr(1)},
        TypedAheadCase{"LeadByteThenALongPastePushRefused", "EPERM", "\xc3" + longPaste(),
                       longPaste().substr(1)},
        // A character where a control sequence's final byte belongs ends it whole: its lead
        // byte alone left the continuation byte for the shell.
        TypedAheadCase{"CharacterEndingAControlSequence", nullptr, "\x1b[\xc3\xa9ls\n", "ls\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The X side taken away while the frame loop runs: one clear line, status 1, no hang.

enum class Blow { DestroyWindow, KillClient, KillServer, TerminateServer };

struct BlowCase {
    const char* name;
    Blow blow;
    const char* line;  // what follows the banner on standard output, as a regular expression
    friend void PrintTo(const BlowCase& c, std::ostream* os) { *os << c.name; }
};

class DisplayTakenAway : public ::testing::TestWithParam<BlowCase> {};

TEST_P(DisplayTakenAway, OneClearLineAndStatusOne) {
    const BlowCase& c = GetParam();
    robust::LoneServer server;
    Program p(nullptr, {"DISPLAY=" + server.name(), zarnPath()}, Input::Pipe, "env");
    p.passKeyWait();
    std::optional<WindowId> window;
    ASSERT_TRUE(waitFor([&] { return (window = server.topWindow()).has_value(); }, 10s))
        << "no window";
    // Set-up takes milliseconds; a loop that draws without pause soon uses processor time.
    ASSERT_TRUE(robust::waitForCpu(p.pid(), 0.3, 10s)) << "the frame loop does not run";

    switch (c.blow) {
        case Blow::DestroyWindow:
            robust::xdotoolOn(server.name(), {"windowclose", std::to_string(*window)});
            break;
        case Blow::KillClient:
            robust::xdotoolOn(server.name(), {"windowkill", std::to_string(*window)});
            break;
        case Blow::KillServer:
            server.stop(SIGKILL);
            break;
        case Blow::TerminateServer:
            server.stop(SIGTERM);
            break;
    }
    const std::optional<ExitStatus> status = p.wait(5s);
    const std::string out = p.output(), err = p.errors();
    record(c.name, status, out, err);
    ASSERT_TRUE(status.has_value()) << "the program hangs. Its output: " << out;
    EXPECT_EQ(*status, ExitStatus::withCode(1));
    ASSERT_EQ(out.rfind(expectedBanner(), 0), 0u) << out;
    const std::string after = out.substr(expectedBanner().size());
    EXPECT_TRUE(std::regex_match(after, std::regex(c.line))) << "printed: " << after;
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Robust, DisplayTakenAway,
    ::testing::Values(
        // xdotool windowclose destroys the window under the program (XDestroyWindow).
        BlowCase{
            "WindowDestroyed", Blow::DestroyWindow,
            R"(ALLEGRO: the X display reported an error: Bad(Drawable|Window) \(invalid [^)\n]*\)\n)"},
        // xdotool windowkill closes the program's connection from the server's side.
        BlowCase{"ClientKilled", Blow::KillClient,
                 "ALLEGRO: lost the connection to the X display\n"},
        BlowCase{"ServerKilled", Blow::KillServer,
                 "ALLEGRO: lost the connection to the X display\n"},
        BlowCase{"ServerTerminated", Blow::TerminateServer,
                 "ALLEGRO: lost the connection to the X display\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
