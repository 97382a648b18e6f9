// A look at what answers at an X display's address, made without the X library: for naming why
// the X library could not connect when it gave no reason itself.
#include "xprobe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* LOCAL_SOCKET_FORMAT = "/tmp/.X11-unix/X%d";
constexpr const char* LOCAL_HOST = "unix";

// A connection request without authorisation: byte order ('l': least significant byte first), a
// pad byte, protocol version 11.0, the lengths of the authorisation's name and data, two pad bytes.
constexpr unsigned char SETUP_REQUEST[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The first byte of every answer to it.
constexpr unsigned char SETUP_FAILED = 0, SETUP_SUCCESS = 1, SETUP_AUTHENTICATE = 2;

// The display's local socket, in the abstract namespace first and then in the file system, as
// the X library tries them; -1 with `result` saying why when neither connects.
int connectLocal(int display, ProbeResult& result) {
    char path[64];
    std::snprintf(path, sizeof path, LOCAL_SOCKET_FORMAT, display);
    for (const bool abstract : {true, false}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result = {ServerAnswer::NO_SOCKET, errno};
            return -1;
        }
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // An abstract name starts with a zero byte, and its length is given rather than ended.
        const size_t skip = abstract ? 1 : 0;
        std::strncpy(address.sun_path + skip, path, sizeof address.sun_path - 1 - skip);
        const socklen_t length = static_cast<socklen_t>(
            abstract ? offsetof(sockaddr_un, sun_path) + 1 + std::strlen(path) : sizeof address);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
        result = {ServerAnswer::UNREACHED, errno};
        close(fd);
    }
    return -1;
}

// The X library's TCP port (X_TCP_PORT, 6000) plus the display number on the host, at each of its
// addresses in turn.
int connectTcp(const std::string& host, int display, ProbeResult& result) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(X_TCP_PORT + display);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            result = {ServerAnswer::NO_SOCKET, errno};
        } else if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            result = {ServerAnswer::UNREACHED, errno};
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// An IPv6 address without the brackets that set it apart from the display number.
std::string bareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

ServerAnswer answerOn(int fd) {
    if (send(fd, SETUP_REQUEST, sizeof SETUP_REQUEST, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof SETUP_REQUEST)) {
        return ServerAnswer::CLOSED;
    }
    unsigned char first;
    ssize_t n;
    while ((n = recv(fd, &first, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return ServerAnswer::CLOSED;
    switch (first) {
        case SETUP_FAILED:
        case SETUP_AUTHENTICATE:
            return ServerAnswer::REFUSED;
        case SETUP_SUCCESS:
            return ServerAnswer::ACCEPTED;
        default:
            return ServerAnswer::GARBLED;
    }
}

}  // namespace

ProbeResult probeDisplay(const char* name) {
    ProbeResult result;
    char* parsedHost = nullptr;
    int display = 0, screen = 0;
    if (!xcb_parse_display(name, &parsedHost, &display, &screen)) return result;
    const std::string host = parsedHost;
    std::free(parsedHost);
    if (display < 0) return result;
    const bool local = host.empty() || host == LOCAL_HOST;
    const int fd =
        local ? connectLocal(display, result) : connectTcp(bareHost(host), display, result);
    if (fd < 0) return result;
    result = {answerOn(fd), 0};
    close(fd);
    return result;
}
