// The console: the standard streams, and the wait for one key before the window opens, with the
// terminal's settings and its signals meanwhile.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

// The terminal's settings while a key wait has them in hand (the user's, and the wait's own as the
// terminal took them), for the signal handlers.
struct termios savedTerminal;
struct termios waitTerminal;
volatile sig_atomic_t waiting = 0;          // the wait is on: its handlers may take the terminal
volatile sig_atomic_t settingsSaved = 0;    // savedTerminal holds the user's settings
volatile sig_atomic_t terminalChanged = 0;  // the wait put its own settings on the terminal

// Every signal the wait handles, and SIGTTOU: held while any of the wait's handlers runs, and
// while the wait moves the terminal's settings and the flags that describe them. No handler of the
// wait runs inside another, so a flood of signals, however long, is taken one signal after
// another; none finds the settings half moved; and no change of the settings stops the process:
// with SIGTTOU held the system lets a process of the background set the terminal (a shell may take
// the terminal back under a job as it stops, before the job's own handler has put the user's
// settings back).
sigset_t heldWhileTerminalMoves;

class TerminalHeld {
  public:
    TerminalHeld() { pthread_sigmask(SIG_BLOCK, &heldWhileTerminalMoves, &previous_); }
    ~TerminalHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminalHeld(const TerminalHeld&) = delete;
    TerminalHeld& operator=(const TerminalHeld&) = delete;

  private:
    sigset_t previous_;
};

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the terminal is this process's to use: it is in the terminal's foreground process group,
// or the terminal is not its controlling one, or no group holds it (job control then stops no
// one).
bool inForeground() {
    const pid_t holder = tcgetpgrp(STDIN_FILENO);
    return holder <= 0 || holder == getpgrp();
}

// The user's settings back on the terminal, where the wait's own are still there: a shell that
// took the terminal back as the job stopped has put its own there, which stay. In the signal
// handlers as elsewhere, with heldWhileTerminalMoves held.
void giveTerminalBack() {
    termios now;
    if (terminalChanged && tcgetattr(STDIN_FILENO, &now) == 0 && sameSettings(now, waitTerminal)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    }
    terminalChanged = 0;
}

// The user's settings as the wait has them: single keys, without echo, each read as it comes.
termios keyWaitSettings(const termios& user) {
    termios wait = user;
    wait.c_lflag &= ~(ICANON | ECHO);
    wait.c_cc[VMIN] = 1;
    wait.c_cc[VTIME] = 0;
    return wait;
}

// Saves the user's settings and puts the wait's own on the terminal, while the wait is on and only
// in the foreground: in the background the terminal is another's (the shell's, its line editor's
// raw settings), to be read or set by no one else. The settings found are the user's unless they
// are the wait's own (put back by a shell that keeps a stopped job's settings), so that settings
// changed while the process was stopped are saved afresh. With heldWhileTerminalMoves held.
void takeTerminalInForeground() {
    termios now;
    if (!waiting || !inForeground() || tcgetattr(STDIN_FILENO, &now) != 0) return;
    if (terminalChanged && sameSettings(now, waitTerminal)) return;
    if (!settingsSaved || !sameSettings(now, waitTerminal)) savedTerminal = now;
    settingsSaved = 1;
    const termios wait = keyWaitSettings(savedTerminal);
    waitTerminal = wait;
    terminalChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &wait);
    tcgetattr(STDIN_FILENO, &waitTerminal);
}

// Signals whose default action ends the process (signal(7) on Linux), by termination or with a
// core dump: during the wait each puts the terminal back first. The real-time signals, whose range
// is known only at run time, end it too. SIGKILL cannot be caught; SIGCHLD, SIGURG and SIGWINCH are
// ignored by default; the stop and continue signals are handled apart.
const int FATAL_SIGNALS[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

// Calls f with every signal whose default action ends the process.
template <typename F>
void forEachFatalSignal(F f) {
    for (int sig : FATAL_SIGNALS) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

void setDisposition(int sig, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = heldWhileTerminalMoves;
    sigaction(sig, &action, nullptr);
}

// Restores the terminal, then lets the signal end the process as it would have: raised while it is
// held, it takes its default action as the handler returns. In the background as in the
// foreground: nothing here can stop the process.
void onFatalSignalDuringWait(int sig) {
    giveTerminalBack();
    setDisposition(sig, SIG_DFL);
    raise(sig);
}

// Ctrl+Z: the user's terminal settings back while stopped, as full-screen programs do; the process
// then stops by the default action, and carries on here when continued. The kernel discards the
// stop of an orphaned process group (under `script` or `setsid`), and then the process carries on
// at once: either way the wait goes on, with its own settings where it is in the foreground (in the
// background its read stops it until it is). SIGTSTP is let through only while its action is the
// default one, and held again before this handler is put back, so that a stop signal arriving
// meanwhile stops the process (or is discarded) rather than run this handler inside itself: each
// one that comes later waits until this one has returned.
void onStopDuringWait(int) {
    giveTerminalBack();
    setDisposition(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // the stop takes effect here, if it does
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    setDisposition(SIGTSTP, onStopDuringWait);
    takeTerminalInForeground();
}

// Continued after a stop of any kind (Ctrl+Z, SIGSTOP, a read from the background): the shell has
// put its own settings on the terminal meanwhile, so the wait's are set again, once the process is
// in the foreground.
void onContinueDuringWait(int) {
    takeTerminalInForeground();
}

// The handlers of the wait, and the dispositions to put back after it, by signal number. A signal
// the caller ignored (a shell's `trap '' INT`, nohup's SIGHUP, an ignored SIGTSTP) stays ignored,
// as exec left it. SIGCONT is taken all the same: a stopped process goes on whatever its
// disposition, and the handler only puts the wait's settings back, which the caller cannot see.
struct WaitHandlers {
    struct sigaction previous[NSIG];

    void install() {
        sigemptyset(&heldWhileTerminalMoves);
        forEachFatalSignal([](int sig) { sigaddset(&heldWhileTerminalMoves, sig); });
        for (int sig : {SIGTSTP, SIGCONT, SIGTTOU}) sigaddset(&heldWhileTerminalMoves, sig);
        forEachFatalSignal([&](int sig) { takeUnlessIgnored(sig, onFatalSignalDuringWait); });
        takeUnlessIgnored(SIGTSTP, onStopDuringWait);
        sigaction(SIGCONT, nullptr, &previous[SIGCONT]);
        setDisposition(SIGCONT, onContinueDuringWait);
    }
    void remove() {
        forEachFatalSignal([&](int sig) { sigaction(sig, &previous[sig], nullptr); });
        sigaction(SIGTSTP, &previous[SIGTSTP], nullptr);
        sigaction(SIGCONT, &previous[SIGCONT], nullptr);
    }

  private:
    void takeUnlessIgnored(int sig, void (*handler)(int)) {
        sigaction(sig, nullptr, &previous[sig]);
        if (previous[sig].sa_handler != SIG_IGN) setDisposition(sig, handler);
    }
};

// What is left of a wait until deadline, in whole milliseconds rounded up (so that a wait never
// ends before its time), and never below 0.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// Whether standard input has a byte (or its end, or an error) within ms milliseconds of the call;
// -1 waits without a limit. A wait a signal interrupts goes on for what is left of the time from
// its start, not for the whole time again: SIGCONT every few milliseconds (a shell's fg, anyone's
// kill) would otherwise stretch it without end.
bool inputWithin(int ms) {
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int ready;
    while ((ready = poll(&in, 1, ms < 0 ? -1 : millisecondsUntil(deadline))) < 0 &&
           errno == EINTR) {
    }
    return ready > 0;
}

// One byte from standard input; -1 at end of input or on an error. Input set not to block
// (O_NONBLOCK, by whoever shares it) is waited on until it has a byte.
int readOneByte() {
    unsigned char c;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n == 0) return -1;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            inputWithin(-1);
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

// A key that sends several bytes (an escape sequence, a UTF-8 character) is written by the terminal
// in one go, so its later bytes follow within this time; a lone Escape press sends nothing more.
constexpr int KEY_BYTE_GAP_MS = 50;

constexpr int ESCAPE = 0x1b;

// The next byte of the same key, or -1 when none comes within the gap.
int nextKeyByte() {
    return inputWithin(KEY_BYTE_GAP_MS) ? readOneByte() : -1;
}

// A byte read beyond the key, to see that it did not continue it, goes back in front of the
// terminal's input, so that the shell reads it after the run where it was typed. A terminal cannot
// be read without taking what is read, and a byte pushed into it (TIOCSTI) goes behind whatever is
// there, through the input handling once more (which leaves a byte it has handled as it is): so
// the byte goes back only while nothing else waits, and is lost otherwise, as it is where the
// system forbids pushing. Nothing else is read, so what was typed after it stays whole and in
// order.
void giveBack(int byte) {
    int queued = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &queued) != 0 || queued != 0) return;
    const char c = static_cast<char>(byte);
    ioctl(STDIN_FILENO, TIOCSTI, &c);
}

bool isUtf8Continuation(int byte) {
    return (byte & 0xc0) == 0x80;
}

// The continuation bytes of a UTF-8 character, by its first byte.
int utf8Continuations(int first) {
    if ((first & 0xe0) == 0xc0) return 1;
    if ((first & 0xf0) == 0xe0) return 2;
    if ((first & 0xf8) == 0xf0) return 3;
    return 0;
}

// Takes the continuation bytes of the UTF-8 character that `first` begins (none when it begins no
// such character); a byte that does not continue it begins what was typed next, and is given back.
void takeRestOfCharacter(int first) {
    for (int i = utf8Continuations(first); i > 0; --i) {
        const int c = nextKeyByte();
        if (c < 0) return;
        if (!isUtf8Continuation(c)) {
            giveBack(c);
            return;
        }
    }
}

// A mouse report in the X10 form: "ESC [ M", then the button and the two coordinates.
constexpr int X10_MOUSE_REPORT_BYTES = 3;

// The rest of a control sequence after "ESC [" or "ESC O" (ECMA-48): parameter and intermediate
// bytes up to one final byte. Any other byte there ends the sequence as a final byte would, and a
// character of several bytes is taken whole, so that none of it is left. The Linux console's F1 to
// F5 are "ESC [ [" and one letter; a mouse report is "ESC [ M" and three bytes of any value.
void takeControlSequence(int introducer) {
    int c = nextKeyByte();
    if (c == '[') {
        nextKeyByte();
        return;
    }
    if (introducer == '[' && c == 'M') {
        for (int i = 0; i < X10_MOUSE_REPORT_BYTES; ++i) nextKeyByte();
        return;
    }
    while (c >= 0x20 && c <= 0x3f) c = nextKeyByte();
    if (c >= 0) takeRestOfCharacter(c);
}

// Reads and drops the bytes that follow `first` for the same key press, so that none of them is
// left for the shell after the run, and nothing after them but the one byte that shows where a key
// of no fixed length ends, which is given back.
void takeRestOfKey(int first, int depth) {
    if (first != ESCAPE) {
        takeRestOfCharacter(first);
        return;
    }
    const int second = nextKeyByte();
    if (second == '[' || second == 'O') {
        takeControlSequence(second);
    } else if (second >= 0 && depth == 0) {
        takeRestOfKey(second, depth + 1);  // Alt with a key: ESC, then that key
    } else if (second >= 0) {
        giveBack(second);  // typed after Alt+Escape
    }
}

// Stops the process until it is in the terminal's foreground, as a read from the background does:
// on Linux a read of no bytes goes through the terminal's job control as any read, which sends
// SIGTTIN to the process group (and the shell shows the job stopped), and a shell's fg continues it
// in the foreground. False where the system refuses that read instead (the process group orphaned,
// SIGTTIN ignored or held by the caller): from there no key can be read.
bool waitForForeground() {
    char none;
    while (!inForeground()) {
        if (read(STDIN_FILENO, &none, 0) < 0 && errno != EINTR) return false;
    }
    return true;
}

// The key's first byte, read with the wait's settings on the terminal, in its foreground; -1 at the
// end of the terminal's input, on an error, or where the foreground cannot be waited for. After
// each interruption (a stop and continue, which may leave the process in the background) the
// foreground and the settings are seen to first. A terminal set not to block is waited on.
int readFirstKeyByte() {
    for (;;) {
        if (!waitForForeground()) return -1;
        {
            const TerminalHeld held;
            takeTerminalInForeground();
        }
        unsigned char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n == 0) return -1;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd in = {STDIN_FILENO, POLLIN, 0};
            poll(&in, 1, -1);
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace

void waitConsoleKey() {
    if (!isatty(STDIN_FILENO)) {
        readOneByte();
        return;
    }
    WaitHandlers handlers;
    handlers.install();
    waiting = 1;
    const int first = readFirstKeyByte();
    if (first >= 0) takeRestOfKey(first, 0);
    {
        const TerminalHeld held;
        waiting = 0;
        giveTerminalBack();
    }
    handlers.remove();
}

void openMissingStandardStreams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is fd itself: the lower ones are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
