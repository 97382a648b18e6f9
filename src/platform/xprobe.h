// A look at what answers at an X display's address, made without the X library: for naming why
// the X library could not connect when it gave no reason itself.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>

// What came of one connection request, without authorisation, to the server of a display name.
enum class ServerAnswer {
    UNREACHED,  // no connection could be made at the name's addresses (error: the last errno)
    NO_SOCKET,  // no socket to try with (error: errno, e.g. too many open files)
    CLOSED,     // the connection was made and closed before any answer
    REFUSED,    // the server answered and refused the connection
    ACCEPTED,   // the server answered and accepted it, describing itself as the X library reads
    GARBLED,    // the server answered with a byte that starts no answer of the X protocol
    CUT_SHORT,  // the server began to accept it and closed the connection before the answer's end
    BAD_SETUP,  // the server accepted it with a description of itself the X library cannot read
};
struct ProbeResult {
    ServerAnswer answer = ServerAnswer::UNREACHED;
    int error = 0;
};

// Connects to the display's server where the X library would ("unix" or no host: the local
// socket of the display number, in the abstract namespace and then in /tmp/.X11-unix; another
// host: TCP port 6000 plus the display number), sends a connection request and reads the answer:
// of a refusal its first byte, of an acceptance the whole of it. Waits as long as the server
// takes: the X library has just done the same.
ProbeResult probeDisplay(const char* name);

// Whether an accepted connection's answer (all `size` bytes of it from its first, in the host's
// byte order) describes a server as the X library reads one: its length as its header gives it,
// a resource mask, a vendor name of at most 256 bytes, and its pixmap formats, screens, depths and
// visuals filling the rest exactly. The X library refuses any other, most of them without a word.
bool setupReadable(const unsigned char* answer, size_t size);
// The same of an acceptance that holds as many bytes as its header says, as xcb's own does.
bool setupReadable(const xcb_setup_t& setup);
