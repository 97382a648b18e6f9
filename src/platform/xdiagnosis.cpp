// Why an X display cannot be opened, found by opening it once more: the words for the line that
// says why the run cannot start.
#include "platform/xdiagnosis.h"

#include <xcb/xcb.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/stderrcapture.h"
#include "platform/xprobe.h"

namespace {

// The text on one line: its lines without their outer blanks, empty ones left out, joined by "; ".
std::string oneLine(const std::string& text) {
    std::string joined;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const size_t first = text.find_first_not_of(" \t", start);
        const size_t last = text.find_last_not_of(" \t", end - 1);
        if (first < end && last != std::string::npos && last >= first) {
            if (!joined.empty()) joined += "; ";
            joined += text.substr(first, last - first + 1);
        }
        start = end + 1;
    }
    return joined;
}

// The X library failed to connect and said nothing: what answers at the name's address tells
// why.
void diagnoseSilentFailure(const char* name, DisplayDiagnosis& d) {
    const ProbeResult probe = probeDisplay(name);
    d.code = probe.error;
    switch (probe.answer) {
        case ServerAnswer::UNREACHED:
            d.problem = DisplayProblem::NO_SERVER;
            break;
        case ServerAnswer::NO_SOCKET:
            d.problem = DisplayProblem::NO_SOCKET;
            break;
        case ServerAnswer::CLOSED:
            d.problem = DisplayProblem::CLOSED;
            break;
        // Refused, with words that could not be captured (or none).
        case ServerAnswer::REFUSED:
            d.problem = DisplayProblem::REFUSED;
            break;
        case ServerAnswer::GARBLED:
            d.problem = DisplayProblem::GARBLED;
            break;
        case ServerAnswer::CUT_SHORT:
            d.problem = DisplayProblem::CUT_SHORT;
            break;
        case ServerAnswer::BAD_SETUP:
            d.problem = DisplayProblem::BAD_SETUP;
            break;
        case ServerAnswer::ACCEPTED:
            d.problem = DisplayProblem::OTHER;
            d.code = XCB_CONN_ERROR;
            break;
    }
}

}  // namespace

ScreenRequest requestedScreen(const char* name) {
    ScreenRequest request;
    char* host = nullptr;
    int display = 0, screen = 0;
    if (!xcb_parse_display(name, &host, &display, &screen)) return request;
    std::free(host);
    // The X library reads the number after the first dot past the name's last colon, to the end
    // of the name, its leading blanks skipped.
    const char* dot = std::strchr(std::strrchr(name, ':'), '.');
    if (dot == nullptr) return request;
    const char* written = dot + 1;
    while (std::isspace(static_cast<unsigned char>(*written))) ++written;
    errno = 0;
    const long long value = std::strtoll(written, nullptr, 10);
    const bool fits = errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
    request.sound = fits && value >= 0;
    request.named = fits ? std::to_string(value) : written;
    return request;
}

DisplayDiagnosis diagnoseDisplay(const char* name) {
    DisplayDiagnosis d;
    const ScreenRequest screen = requestedScreen(name);
    d.screen = screen.named;
    int error = XCB_CONN_ERROR;
    bool readable = false;
    // The X library writes a server's refusal on standard error; without a capture it must not
    // be asked, or the server's words would reach standard error as they are.
    StandardErrorCapture capture;
    if (capture.begin()) {
        int number = 0;
        xcb_connection_t* connection = xcb_connect(name, &number);
        error = xcb_connection_has_error(connection);
        readable = error == 0 && setupReadable(*xcb_get_setup(connection));
        xcb_disconnect(connection);
        d.reason = escapeControls(oneLine(capture.end()), false);
    }
    switch (error) {
        // The connection is made with a screen number that was not read as written, and with
        // any description of the server: the graphics library's own refuses an unreadable one.
        case 0:
            if (!screen.sound) {
                d.problem = DisplayProblem::NO_SCREEN;
            } else if (!readable) {
                d.problem = DisplayProblem::BAD_SETUP;
            }
            break;
        // A refusal comes with the server's words (which the X library writes on standard
        // error); for everything else the X library says nothing.
        case XCB_CONN_ERROR:
            d.problem = DisplayProblem::REFUSED;
            if (d.reason.empty()) diagnoseSilentFailure(name, d);
            break;
        case XCB_CONN_CLOSED_PARSE_ERR:
            d.problem = DisplayProblem::BAD_NAME;
            break;
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            d.problem = DisplayProblem::NO_SCREEN;
            break;
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            d.problem = DisplayProblem::NO_MEMORY;
            break;
        default:
            d.problem = DisplayProblem::OTHER;
            d.code = error;
    }
    return d;
}
