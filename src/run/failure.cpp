// The lines that say why the run cannot start, each on standard output after the library's name,
// and the statuses the run ends with. An X error or a lost X server once the run goes on is said
// by the watch on the X connection (platform/xwatch.*): its own "ALLEGRO: " line, and the status
// it was given, EXIT_FAILURE_GRAPHICS.
#include "run/failure.h"

#include <allegro.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/stderrcapture.h"
#include "platform/xdiagnosis.h"

namespace {

// The library's name of its X11 system driver (SYSTEM_XWINDOWS), as configuration files give it.
constexpr const char* X11_SYSTEM_DRIVER = "XWIN";

// allegro_init failed with a display that opens: a system driver named in the library's
// configuration that does not start, or a failure the library gives its own text for, or errno.
[[noreturn]] void failLibraryNotDisplay(int error) {
    const char* driver = get_config_string("system", "system", nullptr);
    if (driver != nullptr && *driver != '\0' && strcasecmp(driver, X11_SYSTEM_DRIVER) != 0) {
        failGraphics(
            "cannot start: the system driver \"%s\" that the library's configuration "
            "names did not start",
            driver);
    }
    if (*allegro_error) failGraphics("cannot start the graphics library: %s", allegro_error);
    failGraphics("cannot start the graphics library: %s",
                 error != 0 ? std::strerror(error) : "it gave no reason");
}

// The display of that name, its control characters escaped (it may come from anywhere, as a
// server's words do), does not open: ends the run with the line that says why. Returns when it
// opens.
void failDisplay(const char* display, const DisplayDiagnosis& d) {
    const char* const cannotOpen = "cannot start: cannot open the X display DISPLAY=%s: %s";
    switch (d.problem) {
        case DisplayProblem::NO_SERVER:
            failGraphics("cannot start: no X server answers at DISPLAY=%s", display);
        case DisplayProblem::NO_SOCKET:
            failGraphics(cannotOpen, display, std::strerror(d.code));
        case DisplayProblem::CLOSED:
            failGraphics(cannotOpen, display,
                         "the X server closed the connection while it was being opened");
        case DisplayProblem::REFUSED:
            failGraphics(
                cannotOpen, display,
                d.reason.empty() ? "the X server refused the connection" : d.reason.c_str());
        case DisplayProblem::GARBLED:
            failGraphics(cannotOpen, display,
                         "the X server answered with something that is not the X protocol");
        case DisplayProblem::CUT_SHORT:
            failGraphics(cannotOpen, display,
                         "the X server closed the connection before its answer was complete");
        case DisplayProblem::BAD_SETUP:
            failGraphics(cannotOpen, display,
                         "the X server accepted the connection with a description of itself "
                         "that the X library cannot read");
        case DisplayProblem::BAD_NAME:
            failGraphics(cannotOpen, display, "not a valid display name");
        case DisplayProblem::NO_SCREEN:
            failGraphics(
                "cannot start: cannot open the X display DISPLAY=%s: the X server has no "
                "screen %s",
                display, d.screen.c_str());
        case DisplayProblem::NO_MEMORY:
            failGraphics(cannotOpen, display, "not enough memory");
        case DisplayProblem::OTHER:
            failGraphics("cannot start: cannot open the X display DISPLAY=%s: connection error %d",
                         display, d.code);
        case DisplayProblem::NONE:
            break;
    }
}

}  // namespace

void failGraphics(const char* format, ...) {
    std::fputs("ALLEGRO: ", stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::exit(EXIT_FAILURE_GRAPHICS);
}

void failLibraryStart(int error) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        failGraphics("cannot start: no X display (the DISPLAY variable is not set)");
    }
    const DisplayDiagnosis d = diagnoseDisplay(display);
    failDisplay(escapeControls(display, false).c_str(), d);
    failLibraryNotDisplay(error);
}
