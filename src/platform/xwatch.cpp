// The watch on the open X connection: an X error, or the server going away, ends the run with
// one clear line; a connection of zarn's own beside the library's is its owner's to handle.
#include "platform/xwatch.h"

#include <allegro.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xalleg.h>

#include <atomic>
#include <cstdio>

namespace {

// Stays 1 until watchDisplayErrors sets it; a file-level variable because Xlib's handler
// signatures have no room for a status.
int displayErrorStatus = 1;

// The keys' connection, the window copy's, and room to spare.
constexpr int MAX_OWN_CONNECTIONS = 4;
// The library's input thread may meet an error of its own connection while the frame loop
// registers one: the display is published after its handlers, and read with them.
struct OwnConnection {
    std::atomic<Display*> display{nullptr};
    OwnConnectionHandlers handlers;
};
OwnConnection ownConnections[MAX_OWN_CONNECTIONS];

OwnConnection* ownConnection(Display* display) {
    for (OwnConnection& c : ownConnections) {
        if (display != nullptr && c.display.load(std::memory_order_acquire) == display) return &c;
    }
    return nullptr;
}

[[noreturn]] void endOnDisplayError(const char* what) {
    std::fprintf(stdout, "ALLEGRO: %s\n", what);
    // _exit neither flushes stdio nor runs atexit handlers, so without this flush a buffered line
    // would be lost.
    std::fflush(stdout);
    _exit(displayErrorStatus);
}

int onDisplayError(Display* display, XErrorEvent* event) {
    if (OwnConnection* own = ownConnection(display)) {
        if (own->handlers.onError != nullptr) own->handlers.onError(*event);
        return 0;
    }
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    char line[320];
    std::snprintf(line, sizeof line, "the X display reported an error: %s", text);
    endOnDisplayError(line);
}

// The X library calls this for every connection it loses, and then that connection's exit
// handler, which for the library's connection is the default one that ends the process.
int onDisplayIOError(Display* display) {
    if (OwnConnection* own = ownConnection(display)) {
        const OwnConnectionHandlers handlers = own->handlers;
        own->display.store(nullptr, std::memory_order_release);
        if (handlers.onLost != nullptr) handlers.onLost();
        return 0;
    }
    endOnDisplayError("lost the connection to the X display");
}

// A lost connection of zarn's own does not end the process: the calls on it return, and its
// owner, told by onDisplayIOError, makes no more.
void carryOnAfterLoss(Display*, void*) {}

// A write to a connection that another client killed raises SIGPIPE, whose default action ends
// the process before the X library can report the loss. The thread that uses zarn's own
// connections, the frame loop's, blocks it, so that the write fails and the loss is reported;
// the signal sent by another process still reaches the library's thread and acts as ever.
void blockBrokenPipeHere() {
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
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

void watchOwnConnection(Display* display, const OwnConnectionHandlers& handlers) {
    blockBrokenPipeHere();
    for (OwnConnection& c : ownConnections) {
        if (c.display.load(std::memory_order_relaxed) == nullptr) {
            c.handlers = handlers;
            XSetIOErrorExitHandler(display, carryOnAfterLoss, nullptr);
            c.display.store(display, std::memory_order_release);
            return;
        }
    }
}

void unwatchOwnConnection(Display* display) {
    if (OwnConnection* own = ownConnection(display)) {
        own->display.store(nullptr, std::memory_order_release);
    }
}
