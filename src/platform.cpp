// The platform layer: timer ticks, real-time clock, console key wait, watch on the X display.
#include "platform.h"

#include <allegro.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <xalleg.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Time since the first reading taken through this function, in the given unit count per second.
long long elapsedUnits(Clock::time_point& first, bool& started, double unitsPerSecond) {
    const Clock::time_point now = Clock::now();
    if (!started) {
        first = now;
        started = true;
    }
    const std::chrono::duration<double> seconds = now - first;
    return static_cast<long long>(seconds.count() * unitsPerSecond);
}

// The terminal's settings while a key wait has changed them, for the signal handler.
struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

void restoreTerminal() {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = 0;
}

// Restores the terminal, then lets the signal end the process as it would have.
void onSignalDuringWait(int sig) {
    restoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

int displayErrorStatus = 1;

[[noreturn]] void endOnDisplayError(const char* what) {
    std::fprintf(stdout, "ALLEGRO: %s\n", what);
    std::fflush(stdout);
    _exit(displayErrorStatus);
}

int onDisplayError(Display* display, XErrorEvent* event) {
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    char line[320];
    std::snprintf(line, sizeof line, "the X display reported an error: %s", text);
    endOnDisplayError(line);
}

int onDisplayIOError(Display*) {
    endOnDisplayError("lost the connection to the X display");
}

const int WAIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// One byte from standard input; returns at end of input or on an error other than EINTR.
void readOneByte() {
    char c;
    while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int tickCount() {
    static Clock::time_point first;
    static bool started = false;
    return static_cast<int>(elapsedUnits(first, started, TICKS_PER_SECOND));
}

long clockUnits() {
    static Clock::time_point first;
    static bool started = false;
    return static_cast<long>(elapsedUnits(first, started, CLOCK_UNITS_PER_SECOND));
}

void waitConsoleKey() {
    struct termios raw;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        readOneByte();
        return;
    }
    struct sigaction action = {};
    struct sigaction previous[sizeof WAIT_SIGNALS / sizeof WAIT_SIGNALS[0]];
    action.sa_handler = onSignalDuringWait;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof WAIT_SIGNALS / sizeof WAIT_SIGNALS[0]; ++i) {
        sigaction(WAIT_SIGNALS[i], &action, &previous[i]);
    }
    raw = savedTerminal;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminalChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    readOneByte();
    restoreTerminal();
    for (size_t i = 0; i < sizeof WAIT_SIGNALS / sizeof WAIT_SIGNALS[0]; ++i) {
        sigaction(WAIT_SIGNALS[i], &previous[i], nullptr);
    }
}

void checkDisplayConnection() {
    if (_xwin.display == nullptr) return;
    struct pollfd connection = {ConnectionNumber(_xwin.display), POLLIN, 0};
    if (poll(&connection, 1, 0) <= 0) return;
    char byte;
    if ((connection.revents & (POLLHUP | POLLERR | POLLNVAL)) ||
        recv(connection.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        onDisplayIOError(_xwin.display);
    }
}

void watchDisplayErrors(int status) {
    displayErrorStatus = status;
    XSetErrorHandler(onDisplayError);
    XSetIOErrorHandler(onDisplayIOError);
}
