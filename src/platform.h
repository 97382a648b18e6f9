// The platform layer: standard streams, timer ticks, real-time clock, console key wait, watch on
// the X display.
#pragma once

#include <string>

// Timer ticks per second, for the map's random seed.
constexpr double TICKS_PER_SECOND = 18.2;
// Clock units per second: the frame rate is measured in microseconds, so that it stays exact at
// thousands of frames a second.
constexpr long CLOCK_UNITS_PER_SECOND = 1000000;

// Whole timer ticks (1/18.2 s) since the first call of the run; the first call returns 0.
int tickCount();

// Elapsed real time in clock units (microseconds) since the first call of the run.
long clockUnits();

// Waits for one key on the console. On a terminal: one key, without echo and without Enter, all the
// bytes the terminal sends for it (an escape sequence, a UTF-8 character) taken and what was typed
// after it left; the terminal's settings restored afterwards, also when a signal ends the process,
// and while it is stopped by Ctrl+Z (the wait's own settings come back when it is continued).
// Otherwise one byte of standard input; at end of input (or when it is closed) it returns at once.
void waitConsoleKey();

// Gives each of standard input, output and error that is closed /dev/null (read for input, write
// for the others), so that no connection or file the program or the library opens later takes its
// number: the X connection on descriptor 1 would receive the program's messages. Call first.
void openMissingStandardStreams();

// Why an X display can or cannot be opened, found by opening it once more.
enum class DisplayProblem {
    NONE,       // it opens
    NO_SERVER,  // nothing answers at that name
    NO_SOCKET,  // no socket could be had to try it; code holds errno
    CLOSED,     // the server took the connection and closed it while it was being opened
    REFUSED,    // the server refused the connection; reason holds its words, when they were had
    GARBLED,    // the server answered with something that is not the X protocol
    BAD_NAME,   // not a display name
    NO_SCREEN,  // the server has no screen of that number (none has a negative one)
    NO_MEMORY,  // not enough memory to connect
    OTHER,      // another connection error, numbered in code
};
struct DisplayDiagnosis {
    DisplayProblem problem = DisplayProblem::NONE;
    int screen = 0;      // the screen number the name asks for
    int code = 0;        // errno for NO_SOCKET, the connection error for OTHER
    std::string reason;  // the server's own words for REFUSED, on one line, control characters
                         // escaped; empty when they could not be captured
};
// Opens the X display of that name (a connection of its own, closed again) and says how it went.
// What the X library writes on standard error meanwhile goes into reason; when the X library
// fails without a word, a connection request of zarn's own tells what answers at that address.
DisplayDiagnosis diagnoseDisplay(const char* name);

// The screen number that an X display name asks for; 0 when it names none or is no display
// name. A negative one the X library takes as if the server had it.
int displayScreen(const char* name);

// Ends the run like an X error when the connection to the X display has been closed from the
// other end (the X server went away). Does nothing when there is no X connection.
void checkDisplayConnection();

// Makes X errors end the run with one clear line on standard output and status `status`, instead
// of the X library's default report.
void watchDisplayErrors(int status);
