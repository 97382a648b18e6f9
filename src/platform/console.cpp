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
#include <initializer_list>

namespace {

// The terminal's settings while a key wait has changed them (the user's, and the wait's own), for
// the signal handlers.
struct termios savedTerminal;
struct termios waitTerminal;
volatile sig_atomic_t terminalChanged = 0;

// The stop and continue signals held back while the terminal's settings and the flag that says
// they are changed move together: a continue handled between the two would put the wait's
// settings back after the wait.
class StopAndContinueHeld {
  public:
    StopAndContinueHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTSTP);
        sigaddset(&held, SIGCONT);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~StopAndContinueHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopAndContinueHeld(const StopAndContinueHeld&) = delete;
    StopAndContinueHeld& operator=(const StopAndContinueHeld&) = delete;

  private:
    sigset_t previous_;
};

void restoreTerminal() {
    const StopAndContinueHeld held;
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = 0;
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

// Every signal the wait handles, held while any of its handlers runs: no handler of the wait runs
// inside another, so a flood of signals, however long, is taken one signal after another.
sigset_t handledDuringWait;

void setDisposition(int sig, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = handledDuringWait;
    sigaction(sig, &action, nullptr);
}

// Restores the terminal, then lets the signal end the process as it would have: raised while it is
// held, it takes its default action as the handler returns.
void onFatalSignalDuringWait(int sig) {
    restoreTerminal();
    setDisposition(sig, SIG_DFL);
    raise(sig);
}

// Ctrl+Z: the user's terminal settings back while stopped, as full-screen programs do; the process
// then stops by the default action, and carries on here when continued. The kernel discards the
// stop of an orphaned process group (under `script` or `setsid`), and then the process carries on
// at once: either way the wait goes on, with its own settings. SIGTSTP is let through only while
// its action is the default one, and held again before this handler is put back, so that a stop
// signal arriving meanwhile stops the process (or is discarded) rather than run this handler
// inside itself: each one that comes later waits until this one has returned.
void onStopDuringWait(int) {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    setDisposition(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // the stop takes effect here, if it does
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    setDisposition(SIGTSTP, onStopDuringWait);
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &waitTerminal);
}

// Continued after a stop of any kind (Ctrl+Z, SIGSTOP, a background read): the shell has put its
// own settings on the terminal meanwhile, so the wait's are set again.
void onContinueDuringWait(int) {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &waitTerminal);
}

// The handlers of the wait, and the dispositions to put back after it, by signal number. A signal
// the caller ignored (a shell's `trap '' INT`, nohup's SIGHUP, an ignored SIGTSTP) stays ignored,
// as exec left it. SIGCONT is taken all the same: a stopped process goes on whatever its
// disposition, and the handler only puts the wait's settings back, which the caller cannot see.
struct WaitHandlers {
    struct sigaction previous[NSIG];

    void install() {
        sigemptyset(&handledDuringWait);
        forEachFatalSignal([](int sig) { sigaddset(&handledDuringWait, sig); });
        sigaddset(&handledDuringWait, SIGTSTP);
        sigaddset(&handledDuringWait, SIGCONT);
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

}  // namespace

void waitConsoleKey() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        readOneByte();
        return;
    }
    WaitHandlers handlers;
    handlers.install();
    waitTerminal = savedTerminal;
    waitTerminal.c_lflag &= ~(ICANON | ECHO);
    waitTerminal.c_cc[VMIN] = 1;
    waitTerminal.c_cc[VTIME] = 0;
    terminalChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &waitTerminal);
    const int first = readOneByte();
    if (first >= 0) takeRestOfKey(first, 0);
    restoreTerminal();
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
