// The watch on the open X connection: an X error, or the server going away, ends the run with
// one clear line.
#pragma once

#include <X11/Xlib.h>

// Ends the run like an X error when the connection to the X display has been closed from the
// other end (the X server went away). Does nothing when there is no X connection.
void checkDisplayConnection();

// Makes X errors end the run with one clear line on standard output and status `status`, instead
// of the X library's default report.
void watchDisplayErrors(int status);

// What becomes of an X error, or the loss, of a connection of zarn's own beside the library's:
// its owner's to handle, never the end of the run (the display may well be there still).
struct OwnConnectionHandlers {
    // An X error on a request of that connection; runs inside the X library, so it only notes it.
    void (*onError)(const XErrorEvent& error) = nullptr;
    // The connection is gone (killed by another client, or the server went away); runs inside the
    // X library, so it only notes it. No call on the connection may follow but XCloseDisplay,
    // which sends nothing on a lost connection and frees it. The library's own connection tells
    // which of the two it was.
    void (*onLost)() = nullptr;
};
// Hands the errors and the loss of display, a connection of zarn's own, to handlers; call once it
// is open. At most a few such connections are watched at once.
void watchOwnConnection(Display* display, const OwnConnectionHandlers& handlers);
// Forgets display; call before it is closed.
void unwatchOwnConnection(Display* display);
