// Why an X display cannot be opened, found by opening it once more: the words for the line that
// says why the run cannot start.
#pragma once

#include <string>

// Why an X display can or cannot be opened, found by opening it once more.
enum class DisplayProblem {
    NONE,       // it opens
    NO_SERVER,  // nothing answers at that name
    NO_SOCKET,  // no socket could be had to try it; code holds errno
    CLOSED,     // the server took the connection and closed it while it was being opened
    REFUSED,    // the server refused the connection; reason holds its words, when they were had
    GARBLED,    // the server answered with something that is not the X protocol
    CUT_SHORT,  // the server began to accept the connection and closed it before its answer's end
    BAD_SETUP,  // the server accepted it with a description of itself the X library cannot read
    BAD_NAME,   // not a display name
    NO_SCREEN,  // the server has no screen of that number (none has a negative one, nor one
                // beyond an int)
    NO_MEMORY,  // not enough memory to connect
    OTHER,      // another connection error, numbered in code
};
struct DisplayDiagnosis {
    DisplayProblem problem = DisplayProblem::NONE;
    std::string screen = "0";  // the screen number the name asks for, as ScreenRequest names it
    int code = 0;              // errno for NO_SOCKET, the connection error for OTHER
    std::string reason;        // the server's own words for REFUSED, on one line, control
                               // characters escaped; empty when they could not be captured
};
// Opens the X display of that name (a connection of its own, closed again) and says how it went.
// What the X library writes on standard error meanwhile goes into reason; when the X library
// fails without a word, a connection request of zarn's own tells what answers at that address.
DisplayDiagnosis diagnoseDisplay(const char* name);

// The screen number that an X display name asks for; screen 0 when it names none or is no
// display name.
struct ScreenRequest {
    // Whether the X library takes the number as it is written. It takes a negative one as if the
    // server had it, and wraps one beyond an int round to another (4294967296 is screen 0).
    bool sound = true;
    std::string named = "0";  // the number, or as written when it lies beyond an int
};
ScreenRequest requestedScreen(const char* name);
