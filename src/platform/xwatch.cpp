// The watch on the open X connection: an X error, or the server going away, ends the run with
// one clear line.
#include "platform/xwatch.h"

#include <allegro.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xalleg.h>

#include <cstdio>

namespace {

// Stays 1 until watchDisplayErrors sets it; a file-level variable because Xlib's handler
// signatures have no room for a status.
int displayErrorStatus = 1;

[[noreturn]] void endOnDisplayError(const char* what) {
    std::fprintf(stdout, "ALLEGRO: %s\n", what);
    // _exit neither flushes stdio nor runs atexit handlers, so without this flush a buffered line
    // would be lost.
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

}  // namespace

void checkDisplayConnection() {
    if (_xwin.display == nullptr) return;
    struct pollfd connection = {ConnectionNumber(_xwin.display), POLLIN, 0};
    // The zero timeout keeps the frame loop from waiting; a quiet connection gives 0 and returns
    // here.
    if (poll(&connection, 1, 0) <= 0) return;
    char byte;
    // Waiting events also raise POLLIN, so only a peek returning 0 means end of stream; MSG_PEEK
    // leaves the byte for Xlib to read.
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
