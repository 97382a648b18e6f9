// A look at what answers at an X display's address, made without the X library: for naming why
// the X library could not connect when it gave no reason itself.
#pragma once

// What came of one connection request, without authorisation, to the server of a display name.
enum class ServerAnswer {
    UNREACHED,  // no connection could be made at the name's addresses (error: the last errno)
    NO_SOCKET,  // no socket to try with (error: errno, e.g. too many open files)
    CLOSED,     // the connection was made and closed before any answer
    REFUSED,    // the server answered and refused the connection
    ACCEPTED,   // the server answered and accepted it
    GARBLED,    // the server answered with a byte that starts no answer of the X protocol
};
struct ProbeResult {
    ServerAnswer answer = ServerAnswer::UNREACHED;
    int error = 0;
};

// Connects to the display's server where the X library would ("unix" or no host: the local
// socket of the display number, in the abstract namespace and then in /tmp/.X11-unix; another
// host: TCP port 6000 plus the display number), sends a connection request and reads the first
// byte of the answer. Waits as long as the server takes: the X library has just done the same.
ProbeResult probeDisplay(const char* name);
