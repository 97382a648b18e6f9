// Unit tests of the console key wait: through a pipe, at end of input, with standard input closed,
// and on a pseudo-terminal (raw mode during the wait, settings restored after it and on signals,
// signals the caller ignored left ignored, floods of stop signals, keys of several bytes taken
// whole and what was typed after them left, also where pushing a byte back is refused and while
// continue signals keep coming, Ctrl+Z and continuing, and the wait as a shell's job, in the
// background and with the shell taking the terminal back). Every wait runs in a child process with
// deadlines on both sides, so no test can hang; a test that signals a wait first sees it waiting
// for input (/proc, or the terminal's settings changed to the wait's).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "process_state.h"
#include "refuse_pushback.h"
#include "signal_flood.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes the child reports on its report pipe.
constexpr char READY = 'S';        // about to wait
constexpr char RETURNED = 'R';     // the wait returned (and its checks passed)
constexpr char BROKEN = 'X';       // the wait returned but left a signal disposition changed
constexpr char INTERRUPTED = 'I';  // a handler of the child's own ran during the wait

// Reads what fd delivers within ms milliseconds, stopping early once stop has been seen.
std::string readFor(int fd, int ms, char stop = '\0') {
    std::string text;
    const auto deadline = Clock::now() + milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (stop != '\0' && text.find(stop) != std::string::npos) break;
    }
    return text;
}

// A forked child that is killed and reaped if the test leaves it behind.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Waits up to ms milliseconds for the child to end; false if it is still running.
    bool waitExit(int ms, int& status) {
        const auto deadline = Clock::now() + milliseconds(ms);
        while (Clock::now() < deadline) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        return false;
    }
};

// Polls pred every two milliseconds until it holds or ms milliseconds pass; its last answer.
template <typename Pred>
bool waitFor(Pred pred, int ms) {
    const auto deadline = Clock::now() + milliseconds(ms);
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

void writeByte(int fd, char c) {
    while (write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

// Makes reads of fd return at once when there is nothing to read.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The child's side of the pipe tests: standard input from stdinFd (closed when -1), then
// READY, the wait, RETURNED, and whatever is left of standard input.
[[noreturn]] void runWaiter(int stdinFd, int report, bool nonBlocking = false) {
    alarm(10);
    if (stdinFd < 0) {
        close(STDIN_FILENO);
    } else {
        dup2(stdinFd, STDIN_FILENO);
        close(stdinFd);
    }
    if (nonBlocking) setNonBlocking(STDIN_FILENO);
    writeByte(report, READY);
    waitConsoleKey();
    writeByte(report, RETURNED);
    char buf[64];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0) {
        if (write(report, buf, static_cast<size_t>(n)) != n) break;
    }
    _exit(0);
}

// ---------------------------------------------------------------------------------------------
// Standard input that is not a terminal.

// A waiter whose standard input is a pipe, started and ready: `in` is the pipe's write end and
// `report` what the waiter says. The child calls `prepare` first, when there is one, with the
// descriptor it reports on.
struct PipeWaiter {
    int in = -1, report = -1;
    Child child;

    ~PipeWaiter() {
        for (int fd : {in, report}) {
            if (fd >= 0) close(fd);
        }
    }

    ::testing::AssertionResult start(bool nonBlocking = false,
                                     void (*prepare)(int report) = nullptr) {
        int input[2], said[2];
        if (pipe(input) != 0 || pipe(said) != 0) return ::testing::AssertionFailure() << "no pipe";
        child.pid = fork();
        if (child.pid < 0) return ::testing::AssertionFailure() << "no fork";
        if (child.pid == 0) {
            close(input[1]);
            close(said[0]);
            if (prepare != nullptr) prepare(said[1]);
            runWaiter(input[0], said[1], nonBlocking);
        }
        close(input[0]);
        close(said[1]);
        in = input[1];
        report = said[0];
        if (readFor(report, 3000, READY) != std::string(1, READY)) {
            return ::testing::AssertionFailure() << "the waiter did not start";
        }
        return ::testing::AssertionSuccess();
    }

    void closeInput() {
        close(in);
        in = -1;
    }
};

TEST(KeyWaitPipe, WaitsForOneByteAndConsumesExactlyOne) {
    PipeWaiter w;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 3000)) << "no wait";

    // Three bytes at once, no newline: the wait ends with the input still open, and takes only
    // the first; the child then passes on what is left until the end of input.
    ASSERT_EQ(write(w.in, "xyz", 3), 3);
    std::string got = readFor(w.report, 3000, RETURNED);
    EXPECT_EQ(got.substr(0, 1), std::string(1, RETURNED)) << "the wait did not end on one byte";
    w.closeInput();
    got += readFor(w.report, 3000);
    EXPECT_EQ(got, std::string(1, RETURNED) + "yz") << "the bytes after the first stay unread";
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Where the child's own handler of SIGUSR1 reports each time it runs.
int interruptReport = -1;

// A signal that interrupts the read without ending the process does not end the wait. Each signal
// is sent while the wait is in its read, and its handler is seen to run; a wait that the
// interruption ended would pass on the key written afterwards as input it left.
TEST(KeyWaitPipe, AnInterruptedReadGoesOnWaiting) {
    PipeWaiter w;
    ASSERT_TRUE(w.start(false, [](int report) {
        interruptReport = report;
        struct sigaction action = {};
        action.sa_handler = [](int) { writeByte(interruptReport, INTERRUPTED); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the read fails with EINTR
        sigaction(SIGUSR1, &action, nullptr);
    }));
    constexpr int INTERRUPTIONS = 3;
    for (int i = 0; i < INTERRUPTIONS; ++i) {
        ASSERT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 3000))
            << "not in the read before signal " << i + 1;
        kill(w.child.pid, SIGUSR1);
        ASSERT_EQ(readFor(w.report, 3000, INTERRUPTED), std::string(1, INTERRUPTED))
            << "signal " << i + 1 << " was not handled";
    }
    ASSERT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 3000));
    writeByte(w.in, 'k');
    std::string got = readFor(w.report, 3000, RETURNED);
    w.closeInput();
    got += readFor(w.report, 3000);
    EXPECT_EQ(got, std::string(1, RETURNED)) << "an interrupted read ended the wait";
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
}

// Standard input set not to block (O_NONBLOCK, by whoever shares it): a read finds nothing at
// first, and the wait must wait for a byte all the same rather than end at once (the child then
// finds no input left and ends).
TEST(KeyWaitPipe, ANonBlockingPipeStillWaitsForOneByte) {
    PipeWaiter w;
    ASSERT_TRUE(w.start(true));
    EXPECT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 3000))
        << "returned without a byte";
    writeByte(w.in, 'k');
    EXPECT_EQ(readFor(w.report, 3000, RETURNED), std::string(1, RETURNED));
    w.closeInput();
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
}

// At end of input, on an empty file and with standard input closed, the wait returns: no input
// will ever come, so a wait for one would last until the deadline.
TEST(KeyWaitPipe, ReturnsAtOnceWithoutInput) {
    enum Source { EMPTY_PIPE, DEV_NULL, CLOSED };
    const struct {
        const char* name;
        Source source;
    } cases[] = {{"end of a pipe", EMPTY_PIPE}, {"/dev/null", DEV_NULL}, {"closed", CLOSED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        int fd = -1;
        if (c.source == EMPTY_PIPE) {
            int in[2];
            ASSERT_EQ(pipe(in), 0);
            close(in[1]);
            fd = in[0];
        } else if (c.source == DEV_NULL) {
            fd = open("/dev/null", O_RDONLY);
            ASSERT_GE(fd, 0);
        }
        Child child;
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            close(report[0]);
            runWaiter(fd, report[1]);
        }
        if (fd >= 0) close(fd);
        close(report[1]);
        const std::string got = readFor(report[0], 3000, RETURNED);
        EXPECT_EQ(got, std::string(1, READY) + RETURNED) << "the wait did not return";
        int status = 0;
        ASSERT_TRUE(child.waitExit(3000, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(report[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// A pseudo-terminal: the child waits with the terminal's slave side as its controlling terminal
// and standard input; the parent keeps the slave open too and reads its settings from there.

void markerHandler(int) {}

// Signals the child handles itself before the wait: a fatal one, a real-time one, and the stop and
// continue signals the wait also handles.
const int OWN_HANDLED[] = {SIGINT, SIGTERM, SIGUSR1, SIGTSTP, SIGCONT, SIGRTMIN + 3};

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Written by the test once the wait has returned: the child passes on what it reads of the
// terminal up to this byte, which is what the wait left in the terminal's input queue.
constexpr char LEFT_END = '#';

// The child's side after the wait: what is left on the terminal, read without waiting for a line,
// up to LEFT_END (or for at most two seconds).
void passOnWhatIsLeft(int report) {
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    const auto deadline = Clock::now() + milliseconds(2000);
    char c = 0;
    while (c != LEFT_END && Clock::now() < deadline) {
        if (read(STDIN_FILENO, &c, 1) == 1) writeByte(report, c);
    }
}

// A child waiting for a key on a fresh pseudo-terminal.
struct TerminalWaiter {
    int master = -1, slave = -1, report[2] = {-1, -1};
    termios original{};
    Child child;
    bool passOnLeftovers = false;  // after the wait, the child reports what it left unread
    bool nonBlocking = false;      // the child's terminal reads return at once without input
    std::vector<int> ignored;      // signals the child ignores before the wait
    int refusal = 0;  // an errno: pushing bytes back into the terminal fails with it in the child

    ~TerminalWaiter() {
        for (int fd : {master, slave, report[0], report[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    // Starts the child; it reports READY just before the wait and RETURNED after it (BROKEN when
    // the wait left its own signal handlers in place, or caught a signal that was ignored).
    ::testing::AssertionResult start() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            return ::testing::AssertionFailure() << "no pseudo-terminal";
        }
        if (tcgetattr(slave, &original) != 0 || !(original.c_lflag & ECHO) ||
            !(original.c_lflag & ICANON)) {
            return ::testing::AssertionFailure() << "a new terminal should echo and read lines";
        }
        if (pipe(report) != 0) return ::testing::AssertionFailure() << "no pipe";
        child.pid = fork();
        if (child.pid < 0) return ::testing::AssertionFailure() << "no fork";
        if (child.pid == 0) {
            close(master);
            close(report[0]);
            if (login_tty(slave) != 0) _exit(3);
            alarm(10);
            const struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);  // the signal cases end processes with a core dump
            // Handlers of the program's own, which the wait must put back afterwards, and
            // signals the caller ignored, which must stay ignored.
            for (int sig : OWN_HANDLED) signal(sig, markerHandler);
            for (int sig : ignored) signal(sig, SIG_IGN);
            if (nonBlocking) setNonBlocking(STDIN_FILENO);
            if (refusal != 0 && !refuseTerminalPushBack(refusal)) _exit(4);
            writeByte(report[1], READY);
            waitConsoleKey();
            writeByte(report[1], dispositionsAsBefore() ? RETURNED : BROKEN);
            if (passOnLeftovers) passOnWhatIsLeft(report[1]);
            _exit(0);
        }
        close(report[1]);
        report[1] = -1;
        if (readFor(report[0], 3000, READY) != std::string(1, READY)) {
            return ::testing::AssertionFailure() << "the child did not start";
        }
        return ::testing::AssertionSuccess();
    }

    // In the child after the wait: whether every signal has the disposition it had before it.
    bool dispositionsAsBefore() const {
        const auto has = [](int sig, void (*handler)(int)) {
            struct sigaction now;
            sigaction(sig, nullptr, &now);
            return now.sa_handler == handler;
        };
        for (int sig : OWN_HANDLED) {
            const bool wasIgnored = std::find(ignored.begin(), ignored.end(), sig) != ignored.end();
            if (!wasIgnored && !has(sig, markerHandler)) return false;
        }
        for (int sig : ignored) {
            if (!has(sig, SIG_IGN)) return false;
        }
        return true;
    }

    termios settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }

    // Types a key that makes the terminal send a signal (Ctrl+Z, Ctrl+C) and returns once the
    // terminal has sent it: it then flushes its queues, which the master, in packet mode for the
    // while, reports. False when no report comes.
    bool typeSignalKey(cc_t key) const {
        int packetMode = 1;
        ioctl(master, TIOCPKT, &packetMode);
        writeByte(master, static_cast<char>(original.c_cc[key]));
        bool sent = false;
        const auto deadline = Clock::now() + milliseconds(3000);
        while (!sent && Clock::now() < deadline) {
            struct pollfd p = {master, POLLIN, 0};
            char packet[256];
            if (poll(&p, 1, 10) > 0 && read(master, packet, sizeof packet) > 0) {
                sent = packet[0] & TIOCPKT_FLUSHREAD;
            }
        }
        packetMode = 0;
        ioctl(master, TIOCPKT, &packetMode);
        return sent;
    }

    // Waits until the child has switched the terminal to single keys without echo.
    bool waitForRawMode(int ms) const {
        const auto deadline = Clock::now() + milliseconds(ms);
        while (Clock::now() < deadline) {
            const termios t = settings();
            if (!(t.c_lflag & (ECHO | ICANON))) return true;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return false;
    }
};

TEST(KeyWaitTerminal, OneKeyWithoutEnterEndsTheWaitWithoutEchoAndRestoresTheTerminal) {
    TerminalWaiter w;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.waitForRawMode(3000)) << "echo or line mode still on during the wait";
    const termios during = w.settings();
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_EQ(during.c_cc[VMIN], 1) << "one byte is enough";
    EXPECT_EQ(during.c_cc[VTIME], 0) << "no read timeout";
    EXPECT_EQ(readFor(w.report[0], 100), "") << "returned before a key";

    writeByte(w.master, 'k');  // no Enter
    EXPECT_EQ(readFor(w.report[0], 3000, RETURNED), std::string(1, RETURNED))
        << "the wait did not end on one key, or left its signal handlers in place";
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(sameSettings(w.settings(), w.original)) << "terminal settings not restored";
    // Nothing came back on the terminal: the key was not echoed.
    EXPECT_EQ(readFor(w.master, 100).find('k'), std::string::npos) << "the key was echoed";
}

// A signal during the wait puts the terminal back and ends the process by that signal: sent to
// the process, or typed as Ctrl+C on the terminal itself. These are all the signals whose default
// action on Linux ends the process, the real-time ones included.
TEST(KeyWaitTerminal, SignalsDuringTheWaitRestoreTheTerminalAndEndTheProcess) {
    const struct {
        const char* name;
        int sig;
        bool typed;
    } cases[] = {
        {"SIGINT", SIGINT, false},           {"SIGTERM", SIGTERM, false},
        {"Ctrl+C typed", SIGINT, true},      {"SIGHUP", SIGHUP, false},
        {"SIGQUIT", SIGQUIT, false},         {"SIGUSR1", SIGUSR1, false},
        {"SIGUSR2", SIGUSR2, false},         {"SIGALRM", SIGALRM, false},
        {"SIGPIPE", SIGPIPE, false},         {"SIGVTALRM", SIGVTALRM, false},
        {"SIGPROF", SIGPROF, false},         {"SIGXCPU", SIGXCPU, false},
        {"SIGXFSZ", SIGXFSZ, false},         {"SIGIO", SIGIO, false},
        {"SIGSYS", SIGSYS, false},           {"SIGTRAP", SIGTRAP, false},
        {"SIGBUS", SIGBUS, false},           {"SIGFPE", SIGFPE, false},
        {"SIGILL", SIGILL, false},           {"SIGSEGV", SIGSEGV, false},
        {"SIGABRT", SIGABRT, false},         {"SIGSTKFLT", SIGSTKFLT, false},
        {"SIGPWR", SIGPWR, false},           {"SIGRTMIN", SIGRTMIN, false},
        {"SIGRTMIN+7", SIGRTMIN + 7, false}, {"SIGRTMAX", SIGRTMAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalWaiter w;
        ASSERT_TRUE(w.start());
        ASSERT_TRUE(w.waitForRawMode(3000));
        if (c.typed) {
            writeByte(w.master, static_cast<char>(w.original.c_cc[VINTR]));
        } else {
            kill(w.child.pid, c.sig);
        }
        int status = 0;
        ASSERT_TRUE(w.child.waitExit(3000, status)) << "still waiting after the signal";
        EXPECT_TRUE(WIFSIGNALED(status)) << "exited with status " << WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.sig);
        }
        EXPECT_TRUE(sameSettings(w.settings(), w.original)) << "terminal left changed";
        EXPECT_EQ(readFor(w.report[0], 50).find(RETURNED), std::string::npos);
    }
}

// The terminal set not to block (O_NONBLOCK): the wait still waits for one key, and takes it whole.
TEST(KeyWaitTerminal, ANonBlockingTerminalStillWaitsForOneKey) {
    TerminalWaiter w;
    w.nonBlocking = true;
    w.passOnLeftovers = true;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.waitForRawMode(3000));
    EXPECT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 3000))
        << "returned before a key";
    const std::string arrow = "\x1b[A";
    ASSERT_EQ(write(w.master, arrow.data(), arrow.size()), static_cast<ssize_t>(arrow.size()));
    std::string got = readFor(w.report[0], 3000, RETURNED);
    writeByte(w.master, LEFT_END);
    got += readFor(w.report[0], 3000, LEFT_END);
    EXPECT_EQ(got, std::string(1, RETURNED) + LEFT_END) << "the arrow was not taken whole";
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
}

// SIGCONT (a shell's fg, or anyone's kill) just as the wait ends: the terminal still ends up as it
// was. The continue handler, run as the restore returned, put the wait's settings back for good.
TEST(KeyWaitTerminal, ContinueSignalsAsTheWaitEndsLeaveTheTerminalRestored) {
    constexpr int RUNS = 25;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        TerminalWaiter w;
        ASSERT_TRUE(w.start());
        ASSERT_TRUE(w.waitForRawMode(3000));
        const pid_t pid = w.child.pid;
        std::thread storm([pid] {
            const auto end = Clock::now() + milliseconds(100);
            while (Clock::now() < end) kill(pid, SIGCONT);
        });
        std::this_thread::sleep_for(milliseconds(40));
        writeByte(w.master, 'x');
        storm.join();
        EXPECT_EQ(readFor(w.report[0], 3000, RETURNED), std::string(1, RETURNED));
        int status = 0;
        ASSERT_TRUE(w.child.waitExit(3000, status));
        ASSERT_TRUE(sameSettings(w.settings(), w.original)) << "the wait's settings stayed";
    }
}

// Ctrl+Z where the stop cannot happen: the waiter leads a session of its own, so its process group
// is orphaned and the kernel discards the stop (as under `script` or `setsid`). The wait takes the
// signal and is back in its read, with its own settings: one key without Enter still ends it.
TEST(KeyWaitTerminal, AStopThatDoesNotHappenKeepsTheWaitsSettings) {
    const struct {
        const char* name;
        bool typed;  // Ctrl+Z on the terminal, else SIGTSTP sent to the process
    } cases[] = {{"Ctrl+Z typed", true}, {"SIGTSTP sent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalWaiter w;
        ASSERT_TRUE(w.start());
        ASSERT_TRUE(w.waitForRawMode(3000));
        ASSERT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 3000));
        if (c.typed) {
            ASSERT_TRUE(w.typeSignalKey(VSUSP)) << "the terminal sent no signal";
        } else {
            kill(w.child.pid, SIGTSTP);
        }
        // The signal is pending until the wait takes it.
        ASSERT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 3000))
            << "the wait is gone: state " << processState(w.child.pid);
        EXPECT_FALSE(w.settings().c_lflag & (ECHO | ICANON)) << "the wait lost its settings";
        writeByte(w.master, 'k');
        EXPECT_EQ(readFor(w.report[0], 3000, RETURNED), std::string(1, RETURNED))
            << "one key did not end the wait";
        int status = 0;
        ASSERT_TRUE(w.child.waitExit(3000, status));
        EXPECT_TRUE(sameSettings(w.settings(), w.original));
        EXPECT_EQ(readFor(w.master, 100).find('k'), std::string::npos) << "the key was echoed";
    }
}

// Signals the caller ignored (a shell's `trap '' INT`, nohup's SIGHUP) stay ignored in the wait:
// sent, or typed on the terminal, they neither end it nor change its settings, and one key still
// ends it. The wait caught them, and each ended the process. A signal the wait caught would be
// taken before the key written after it is read, and end the process before it reports.
TEST(KeyWaitTerminal, SignalsTheCallerIgnoredStayIgnored) {
    TerminalWaiter w;
    w.ignored = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGALRM, SIGRTMIN + 3};
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.waitForRawMode(3000));
    for (const cc_t key : {VINTR, VQUIT})
        writeByte(w.master, static_cast<char>(w.original.c_cc[key]));
    for (int sig : w.ignored) kill(w.child.pid, sig);
    writeByte(w.master, 'k');
    EXPECT_EQ(readFor(w.report[0], 3000, RETURNED), std::string(1, RETURNED))
        << "the wait did not end on the key, or left a signal it should ignore caught";
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(sameSettings(w.settings(), w.original));
}

struct FloodCase {
    const char* name;
    bool withContinue;
};
const FloodCase FLOOD_CASES[] = {{"SIGTSTP", false}, {"SIGTSTP and SIGCONT", true}};

// A flood of stop signals, with continue signals between them or not, where the stops cannot
// happen (an orphaned process group, as under `setsid`): the wait takes the signals one after
// another, however many come, and is back in its read with its own settings. The stop handler
// unblocked its signal and put itself back while it still ran, so that each stop ran inside the
// one before until the stack overflowed (SIGSEGV, the terminal left raw).
TEST(KeyWaitTerminal, AFloodOfStopsThatDoNotHappenLeavesTheWaitWaiting) {
    for (const FloodCase& c : FLOOD_CASES) {
        SCOPED_TRACE(c.name);
        TerminalWaiter w;
        ASSERT_TRUE(w.start());
        ASSERT_TRUE(w.waitForRawMode(3000));
        floodWithStops(w.child.pid, c.withContinue);
        ASSERT_TRUE(waitFor([&] { return waitingForInput(w.child.pid); }, 5000))
            << "the wait is gone: state " << processState(w.child.pid);
        EXPECT_FALSE(w.settings().c_lflag & (ECHO | ICANON)) << "the wait lost its settings";
        writeByte(w.master, 'k');
        EXPECT_EQ(readFor(w.report[0], 3000, RETURNED), std::string(1, RETURNED));
        int status = 0;
        ASSERT_TRUE(w.child.waitExit(3000, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_TRUE(sameSettings(w.settings(), w.original)) << "terminal settings not restored";
    }
}

// Whether a byte read too far can be pushed back into a terminal's input (TIOCSTI): since Linux
// 6.2 a system may forbid it to all but privileged processes, and then such a byte is lost.
bool canPushBackInput() {
    std::FILE* f = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r");
    if (f == nullptr) return true;  // a kernel from before the switch allows it
    const int allowed = std::fgetc(f);
    std::fclose(f);
    return allowed != '0' || geteuid() == 0;
}

// What one key press sends, typed at the wait in one go, and what the wait must leave unread.
struct KeyCase {
    const char* name;
    const char* typed;
    const char* left;
    // The wait reads one byte beyond the key (to see that it does not continue it) and pushes it
    // back in front of the terminal's input, as the first byte of `left`: it can go back in its
    // place only when nothing else waits there, and only where the system allows it.
    bool givenBack = false;
};

const KeyCase KEY_CASES[] = {
    {"plain key", "k", ""},
    {"arrow", "\x1b[A", ""},
    {"F1", "\x1bOP", ""},
    {"PageUp", "\x1b[5~", ""},
    {"Shift+F5", "\x1b[15;2~", ""},
    {"F1 on the Linux console", "\x1b[[A", ""},
    {"lone Escape", "\x1b", ""},
    {"Alt+x", "\x1bx", ""},
    {"Alt+Up as Escape and an arrow", "\x1b\x1b[A", ""},
    {"two-byte UTF-8", "\xc3\xa9", ""},
    {"three-byte UTF-8", "\xe2\x82\xac", ""},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80", ""},
    {"a key typed ahead", "kz", "z"},
    {"a key typed ahead of an arrow", "\x1b[Bq", "q"},
    {"X10 mouse report", "\x1b[M !!", ""},
    {"X10 mouse report far right", "\x1b[M\"\xff\xfe", ""},
    {"a key typed ahead of a mouse report", "\x1b[M &$q", "q"},
    {"keypad Enter in application mode", "\x1bOMq", "q"},
    // A character where a sequence's final byte belongs ends the sequence, and is taken whole:
    // its lead byte alone left its continuation byte for the shell.
    {"a character ending a control sequence", "\x1b[\xc3\xa9", ""},
    {"a key typed ahead of a character ending a control sequence", "\x1b[\xc3\xa9q", "q"},
    {"Alt+Escape, then a key", "\x1b\x1bx", "x", true},
    {"a lead byte, then a plain byte",
     "\xc3"
     "a",
     "a", true},
    {"a three-byte lead and one continuation, then a plain byte",
     "\xe2\x82"
     "a",
     "a", true},
    // The byte read beyond the key cannot go back in front of what follows it: it alone is lost.
    {"a lead byte, then two plain bytes",
     "\xc3"
     "ab",
     "b"},
    {"a lead byte, then a command line",
     "\xc3"
     "ls -l\n",
     "s -l\n"},
    {"a lead byte, then a character", "\xc3\xc3\xa9", "\xa9"},
};

// Types the key at a waiting terminal and compares what the wait left with what it must leave;
// with pushing back refused (refusal: the errno it fails with), a byte given back is lost.
void expectKeyTakenAndRestLeft(const KeyCase& c, int refusal) {
    TerminalWaiter w;
    w.passOnLeftovers = true;
    w.refusal = refusal;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.waitForRawMode(3000));
    const std::string typed = c.typed;
    ASSERT_EQ(write(w.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string got = readFor(w.report[0], 3000, RETURNED);
    ASSERT_EQ(got.substr(0, 1), std::string(1, RETURNED)) << "the wait did not end";
    writeByte(w.master, LEFT_END);
    got += readFor(w.report[0], 3000, LEFT_END);
    const std::string left = std::string(c.left).substr(c.givenBack && refusal != 0 ? 1 : 0);
    EXPECT_EQ(got, RETURNED + left + LEFT_END);
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
}

// A key is taken whole: every byte the terminal sends for one press, and nothing typed after it.
// An arrow must not leave "[A" for the shell's prompt to run.
TEST(KeyWaitTerminal, TakesEveryByteOfOneKeyAndLeavesTheRest) {
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(c.name);
        if (c.givenBack && !canPushBackInput()) {
            std::printf("skipped \"%s\": this system forbids pushing bytes back into a terminal\n",
                        c.name);
            continue;
        }
        expectKeyTakenAndRestLeft(c, 0);
    }
}

// Where the system refuses to push a byte back into the terminal (as kernels that forbid it to
// unprivileged processes do), the one byte read beyond the key is lost, and nothing else: what
// follows stays whole and in order. The wait took everything queued out to push it back, before
// it knew whether it could, and lost it all.
TEST(KeyWaitTerminal, WherePushingBackIsRefusedOnlyTheByteBeyondTheKeyIsLost) {
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(c.name);
        expectKeyTakenAndRestLeft(c, EIO);
    }
}

// SIGCONT every 20 ms after a lone Escape (a shell's fg, anyone's kill), and a command typed half a
// second later: the wait for the rest of the key ends 50 ms after the Escape all the same, before
// the command is typed, and the command is left whole for the shell. Each interruption started the
// 50 ms again, so the wait went on until the command's first byte came and took it as Alt with
// that key: "ls" reached the shell as "s".
TEST(KeyWaitTerminal, ContinueSignalsDoNotStretchTheWaitAfterEscape) {
    constexpr auto SIGNAL_EVERY = milliseconds(20);
    constexpr auto TYPED_AFTER = milliseconds(500);
    TerminalWaiter w;
    w.passOnLeftovers = true;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.waitForRawMode(3000));
    const pid_t pid = w.child.pid;
    std::atomic<bool> stop{false};
    std::thread continues([&] {
        while (!stop) {
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(SIGNAL_EVERY);
        }
    });
    writeByte(w.master, '\x1b');
    const auto typed = Clock::now() + TYPED_AFTER;
    const std::string before = readFor(
        w.report[0],
        static_cast<int>(std::chrono::duration_cast<milliseconds>(typed - Clock::now()).count()),
        RETURNED);
    std::this_thread::sleep_until(typed);
    ASSERT_EQ(write(w.master, "ls", 2), 2);
    stop = true;
    continues.join();
    writeByte(w.master, LEFT_END);
    const std::string got = before + readFor(w.report[0], 3000, LEFT_END);
    EXPECT_EQ(before, std::string(1, RETURNED)) << "the wait had not ended when the command came";
    EXPECT_EQ(got, std::string(1, RETURNED) + "ls" + LEFT_END) << "the command was not left whole";
    int status = 0;
    ASSERT_TRUE(w.child.waitExit(3000, status));
}

// Settings a shell's line editor puts on the terminal while it reads a command line: single keys
// without echo, carriage return left as it is, no literal-next and no discard key.
termios lineEditorSettings(const termios& user) {
    termios t = user;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_iflag &= ~ICRNL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VLNEXT] = _POSIX_VDISABLE;
    t.c_cc[VDISCARD] = _POSIX_VDISABLE;
    return t;
}

// A waiter in a process group of its own, the foreground one of its terminal, under a session
// leader that stays in the session, as under a shell. The kernel discards a stop by SIGTSTP for a
// process group without such a parent (an orphaned one), so the plain TerminalWaiter cannot stop.
// The leader does what a job-control shell does to the terminal when the test tells it to
// (ShellStep), so that a test can put those steps exactly where a real shell's timing only may.
struct JobWaiter {
    // What the leader does on the test's word, as a shell does.
    enum ShellStep : char {
        TAKE_TERMINAL = 't',   // makes its own process group the terminal's foreground one
        GIVE_TERMINAL = 'g',   // makes the waiter's the foreground one (fg)
        SHELL_SETTINGS = 's',  // puts shellSettings on the terminal (its line editor's, its own)
        USER_SETTINGS = 'u',   // puts the user's settings (`original`) back
    };

    int master = -1, slave = -1, report[2] = {-1, -1}, steps[2] = {-1, -1};
    termios original{};
    termios shellSettings{};  // the shell's own (its line editor's), for SHELL_SETTINGS
    Child leader;
    pid_t pid = -1;            // the waiter
    bool stopIgnored = false;  // the waiter ignores SIGTSTP before the wait, as its caller did
    bool background = false;   // the waiter starts in the background, the leader's group holding
                               // the terminal with shellSettings on it, as after `zarn &`

    ~JobWaiter() {
        if (pid > 0) kill(pid, SIGKILL);
        for (int fd : {master, slave, report[0], report[1], steps[0], steps[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    ::testing::AssertionResult start() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(report) != 0 ||
            pipe(steps) != 0) {
            return ::testing::AssertionFailure() << "no pseudo-terminal or pipe";
        }
        tcgetattr(slave, &original);
        shellSettings = lineEditorSettings(original);
        if (background) tcsetattr(slave, TCSANOW, &shellSettings);
        leader.pid = fork();
        if (leader.pid < 0) return ::testing::AssertionFailure() << "no fork";
        if (leader.pid == 0) runLeader();
        close(report[1]);
        report[1] = -1;
        close(steps[0]);
        steps[0] = -1;
        const std::string got = readFor(report[0], 3000, READY);
        if (got.empty() || got.back() != READY) {
            return ::testing::AssertionFailure() << "the waiter did not start";
        }
        pid = std::stoi(got.substr(0, got.size() - 1));
        return ::testing::AssertionSuccess();
    }

    [[noreturn]] void runLeader() {
        close(master);
        close(report[0]);
        close(steps[1]);
        if (login_tty(slave) != 0) _exit(3);
        alarm(10);
        // The signals a job's tests send, as a terminal's shell has them, whatever this test
        // inherited (nohup, a shell's `&`).
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) signal(sig, SIG_DFL);
        const pid_t waiter = fork();
        if (waiter == 0) {
            close(steps[0]);
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);  // taking the terminal from the background, as shells do
            if (!background) tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
            const std::string id = std::to_string(getpid()) + READY;
            if (write(report[1], id.data(), id.size()) < 0) _exit(4);
            if (stopIgnored) signal(SIGTSTP, SIG_IGN);
            waitConsoleKey();
            writeByte(report[1], RETURNED);
            _exit(0);
        }
        setpgid(waiter, waiter);
        signal(SIGTTOU, SIG_IGN);
        for (;;) {
            int status = 0;
            if (waitpid(waiter, &status, WNOHANG) == waiter) {
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            struct pollfd p = {steps[0], POLLIN, 0};
            char step = 0;
            if (poll(&p, 1, 2) > 0 && read(steps[0], &step, 1) == 1) takeStep(step, waiter);
        }
    }

    void takeStep(char step, pid_t waiter) const {
        switch (step) {
            case TAKE_TERMINAL:
                tcsetpgrp(STDIN_FILENO, getpgrp());
                break;
            case GIVE_TERMINAL:
                tcsetpgrp(STDIN_FILENO, waiter);
                break;
            case SHELL_SETTINGS:
                tcsetattr(STDIN_FILENO, TCSANOW, &shellSettings);
                break;
            case USER_SETTINGS:
                tcsetattr(STDIN_FILENO, TCSANOW, &original);
                break;
            default:
                break;
        }
    }

    // Has the leader take the step, and waits until it has.
    ::testing::AssertionResult shell(ShellStep step) const {
        writeByte(steps[1], step);
        const auto done = [&] {
            switch (step) {
                case TAKE_TERMINAL:
                    return tcgetpgrp(master) == leader.pid;
                case GIVE_TERMINAL:
                    return tcgetpgrp(master) == pid;
                case SHELL_SETTINGS:
                    return sameSettings(settings(), shellSettings);
                case USER_SETTINGS:
                    return sameSettings(settings(), original);
            }
            return false;
        };
        if (waitFor(done, 3000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the leader did not take step " << step;
    }

    termios settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    bool raw() const { return !(settings().c_lflag & (ECHO | ICANON)); }

    char state() const { return processState(pid); }
};

// Ends the wait with one key and checks that it returned, the waiter ended well and the terminal
// has the user's settings again.
void expectOneKeyEndsTheWait(JobWaiter& w) {
    writeByte(w.master, 'k');
    EXPECT_EQ(readFor(w.report[0], 3000, RETURNED), std::string(1, RETURNED));
    int status = 0;
    ASSERT_TRUE(w.leader.waitExit(3000, status));
    w.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(sameSettings(w.settings(), w.original)) << "terminal settings not restored";
}

// Ctrl+Z in the wait: the user's settings are back while the process is stopped; once continued
// the wait's own settings are back too, and one key still ends the wait.
TEST(KeyWaitTerminal, StopPutsTheUsersSettingsBackAndContinuingTheWaitsOwn) {
    const struct {
        const char* name;
        bool typed;  // Ctrl+Z on the terminal, else SIGTSTP sent to the process
    } cases[] = {{"Ctrl+Z typed", true}, {"SIGTSTP sent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobWaiter w;
        ASSERT_TRUE(w.start());
        ASSERT_TRUE(waitFor([&] { return w.raw(); }, 3000)) << "no raw mode in the wait";
        if (c.typed) {
            writeByte(w.master, static_cast<char>(w.original.c_cc[VSUSP]));
        } else {
            kill(w.pid, SIGTSTP);
        }
        ASSERT_TRUE(waitFor([&] { return w.state() == 'T'; }, 3000)) << "the process did not stop";
        EXPECT_TRUE(sameSettings(w.settings(), w.original)) << "stopped with the wait's settings";

        kill(w.pid, SIGCONT);
        ASSERT_TRUE(waitFor([&] { return w.state() != 'T'; }, 3000)) << "still stopped";
        EXPECT_TRUE(waitFor([&] { return w.raw(); }, 3000)) << "continued without the raw mode";
        EXPECT_TRUE(waitFor([&] { return waitingForInput(w.pid); }, 3000))
            << "the wait ended without a key";
        expectOneKeyEndsTheWait(w);
    }
}

// SIGSTOP, which no handler sees: while the process is stopped the shell puts its own settings on
// the terminal, and once continued the wait has its own back.
TEST(KeyWaitTerminal, ContinuedAfterSigstopTheWaitHasItsSettingsBack) {
    JobWaiter w;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(waitFor([&] { return w.raw(); }, 3000)) << "no raw mode in the wait";
    kill(w.pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return w.state() == 'T'; }, 3000)) << "the process did not stop";
    ASSERT_EQ(tcsetattr(w.slave, TCSANOW, &w.original), 0);  // as a shell does for its prompt
    kill(w.pid, SIGCONT);
    EXPECT_TRUE(waitFor([&] { return w.raw(); }, 3000)) << "continued without the raw mode";
    ASSERT_TRUE(waitFor([&] { return waitingForInput(w.pid); }, 3000));
    expectOneKeyEndsTheWait(w);
}

// A flood of stop signals in a job, with continue signals between them or not, where each stop
// happens: the wait takes them one after another and, continued, is back in its read with its own
// settings. A stop taken as the flood ends can still stop it, as after one more Ctrl+Z; it is
// continued as often as that takes, as a shell's fg would.
TEST(KeyWaitTerminal, AFloodOfStopsInAJobLeavesTheWaitWaitingOnceContinued) {
    for (const FloodCase& c : FLOOD_CASES) {
        SCOPED_TRACE(c.name);
        JobWaiter w;
        ASSERT_TRUE(w.start());
        ASSERT_TRUE(waitFor([&] { return w.raw(); }, 3000)) << "no raw mode in the wait";
        floodWithStops(w.pid, c.withContinue);
        const bool waiting = waitFor(
            [&] {
                if (w.state() == 'T') kill(w.pid, SIGCONT);
                return waitingForInput(w.pid);
            },
            5000);
        ASSERT_TRUE(waiting) << "the wait is gone: state " << w.state();
        EXPECT_TRUE(w.raw()) << "the wait lost its settings";
        expectOneKeyEndsTheWait(w);
    }
}

// SIGTSTP that the caller ignored stays ignored: Ctrl+Z in a job does not stop the wait, and one
// key ends it. The wait caught it and stopped; a stopped wait could not report the key.
TEST(KeyWaitTerminal, AStopTheCallerIgnoredDoesNotStopTheWait) {
    JobWaiter w;
    w.stopIgnored = true;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(waitFor([&] { return w.raw(); }, 3000)) << "no raw mode in the wait";
    writeByte(w.master, static_cast<char>(w.original.c_cc[VSUSP]));
    kill(w.pid, SIGTSTP);
    expectOneKeyEndsTheWait(w);
}

// ---------------------------------------------------------------------------------------------
// Job control: the waiter as a shell's job, with the leader taking and giving the terminal as the
// shell does, at the moments where a real shell's timing puts them only some of the time.

// Started in the background (`zarn &`), the wait stops before it reads or sets the terminal, which
// keeps the line editor's settings; brought to the foreground once the shell has put the user's
// settings back (fg), it takes those, and leaves them after the key. The wait saved the line
// editor's settings at its start and put them back at its end.
TEST(KeyWaitJobs, StartedInTheBackgroundTheWaitTakesTheSettingsOfTheForeground) {
    JobWaiter w;
    w.background = true;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(waitFor([&] { return w.state() == 'T'; }, 3000)) << "no stop in the background";
    EXPECT_TRUE(sameSettings(w.settings(), w.shellSettings)) << "the line editor's settings moved";
    ASSERT_TRUE(w.shell(JobWaiter::USER_SETTINGS));
    ASSERT_TRUE(w.shell(JobWaiter::GIVE_TERMINAL));
    kill(w.pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return w.raw() && waitingForInput(w.pid); }, 3000))
        << "not waiting in the foreground: state " << w.state();
    expectOneKeyEndsTheWait(w);
}

// Ctrl+Z under a wrapper: the wrapper stops first, and the shell takes the terminal back and puts
// its own settings on it before the wait's stop handler runs. The wait leaves the shell's settings
// alone, stops once, and fg brings it back to its wait. The handler's restore came from the
// background: SIGTTOU stopped it there, and once continued it went on to stop a second time.
TEST(KeyWaitJobs, AStopAfterTheShellTookTheTerminalStopsOnceAndFgComesBack) {
    JobWaiter w;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(waitFor([&] { return w.raw() && waitingForInput(w.pid); }, 3000));
    ASSERT_TRUE(w.shell(JobWaiter::TAKE_TERMINAL));
    ASSERT_TRUE(w.shell(JobWaiter::SHELL_SETTINGS));
    kill(w.pid, SIGTSTP);
    ASSERT_TRUE(waitFor([&] { return w.state() == 'T'; }, 3000)) << "the process did not stop";
    EXPECT_TRUE(sameSettings(w.settings(), w.shellSettings)) << "the shell's settings moved";

    ASSERT_TRUE(w.shell(JobWaiter::USER_SETTINGS));
    ASSERT_TRUE(w.shell(JobWaiter::GIVE_TERMINAL));
    kill(w.pid, SIGCONT);
    ASSERT_TRUE(
        waitFor([&] { return w.state() != 'T' && w.raw() && waitingForInput(w.pid); }, 3000))
        << "not back in the wait after fg: state " << w.state();
    expectOneKeyEndsTheWait(w);
}

// A signal that ends a process, sent to the wait in the background, ends it by that signal and
// leaves the terminal as the shell has it: started in the background, or stopped by Ctrl+Z and
// continued there (bg); sent with SIGCONT, as a shell's kill does to a stopped job. The fatal and
// continue handlers set the terminal from the background, and SIGTTOU stopped the process with
// the fatal signals held: it stayed stopped whatever came.
TEST(KeyWaitJobs, FatalSignalsInTheBackgroundEndTheWaitAndLeaveTheShellsSettings) {
    const struct {
        const char* name;
        int sig;
        bool startedInBackground;  // else stopped in the foreground, then continued behind
    } cases[] = {
        {"SIGTERM after &", SIGTERM, true}, {"SIGHUP after &", SIGHUP, true},
        {"SIGINT after &", SIGINT, true},   {"SIGTERM after bg", SIGTERM, false},
        {"SIGHUP after bg", SIGHUP, false}, {"SIGINT after bg", SIGINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobWaiter w;
        w.background = c.startedInBackground;
        ASSERT_TRUE(w.start());
        if (!c.startedInBackground) {
            ASSERT_TRUE(waitFor([&] { return w.raw() && waitingForInput(w.pid); }, 3000));
            kill(w.pid, SIGTSTP);
            ASSERT_TRUE(waitFor([&] { return w.state() == 'T'; }, 3000)) << "no stop";
            ASSERT_TRUE(w.shell(JobWaiter::TAKE_TERMINAL));
            ASSERT_TRUE(w.shell(JobWaiter::SHELL_SETTINGS));
            kill(w.pid, SIGCONT);  // bg
        }
        ASSERT_TRUE(waitFor([&] { return w.state() == 'T'; }, 3000)) << "no stop in the background";
        kill(w.pid, c.sig);
        kill(w.pid, SIGCONT);
        int status = 0;
        ASSERT_TRUE(w.leader.waitExit(3000, status)) << "not ended: state " << w.state();
        w.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig) << "status " << status;
        EXPECT_TRUE(sameSettings(w.settings(), w.shellSettings)) << "the shell's settings moved";
    }
}

}  // namespace
