// A look at what answers at an X display's address, made without the X library: for naming why
// the X library could not connect when it gave no reason itself.
#include "platform/xprobe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* LOCAL_SOCKET_FORMAT = "/tmp/.X11-unix/X%d";
constexpr const char* LOCAL_HOST = "unix";

// A connection request without authorisation, in the host's byte order as the X library sends
// it, so that the answer reads as the X library reads its own: the byte order ('l': least
// significant byte first, 'B': most), a pad byte, protocol version 11.0 (two 16-bit numbers), the
// lengths of the authorisation's name and data (none), two pad bytes; the bytes not given are 0.
constexpr bool LITTLE_ENDIAN_HOST = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr unsigned char PROTOCOL_MAJOR = 11;
constexpr unsigned char SETUP_REQUEST[12] = {LITTLE_ENDIAN_HOST ? 'l' : 'B', 0,
                                             LITTLE_ENDIAN_HOST ? PROTOCOL_MAJOR : 0,
                                             LITTLE_ENDIAN_HOST ? 0 : PROTOCOL_MAJOR};
// The first byte of every answer to it.
constexpr unsigned char SETUP_FAILED = 0, SETUP_SUCCESS = 1, SETUP_AUTHENTICATE = 2;
// An answer's header: the first byte, a byte of its own, the server's protocol version and the
// length of what follows in four-byte units.
constexpr size_t SETUP_HEADER_SIZE = 8;
constexpr size_t SETUP_UNIT = 4;
// The X library's limit on the vendor's name: a longer one it takes for a broken answer.
constexpr size_t LARGEST_VENDOR_NAME = 256;

// xcb's structures of an acceptance are the protocol's own layout, byte for byte.
static_assert(sizeof(xcb_setup_t) == 40 && sizeof(xcb_format_t) == 8 &&
              sizeof(xcb_screen_t) == 40 && sizeof(xcb_depth_t) == 8 &&
              sizeof(xcb_visualtype_t) == 24);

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

// Reads until `size` bytes are in or the connection ends; returns how many came.
size_t receive(int fd, unsigned char* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The rest of an acceptance, after its first byte: the header, then as much as it says follows.
ServerAnswer acceptanceOn(int fd) {
    std::vector<unsigned char> answer(SETUP_HEADER_SIZE);
    answer[0] = SETUP_SUCCESS;
    if (receive(fd, answer.data() + 1, SETUP_HEADER_SIZE - 1) != SETUP_HEADER_SIZE - 1) {
        return ServerAnswer::CUT_SHORT;
    }
    decltype(xcb_setup_t::length) units;
    std::memcpy(&units, answer.data() + offsetof(xcb_setup_t, length), sizeof units);
    const size_t rest = SETUP_UNIT * units;
    answer.resize(SETUP_HEADER_SIZE + rest);
    if (receive(fd, answer.data() + SETUP_HEADER_SIZE, rest) != rest) {
        return ServerAnswer::CUT_SHORT;
    }
    return setupReadable(answer.data(), answer.size()) ? ServerAnswer::ACCEPTED
                                                       : ServerAnswer::BAD_SETUP;
}

ServerAnswer answerOn(int fd) {
    if (send(fd, SETUP_REQUEST, sizeof SETUP_REQUEST, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof SETUP_REQUEST)) {
        return ServerAnswer::CLOSED;
    }
    unsigned char first;
    if (receive(fd, &first, 1) == 0) return ServerAnswer::CLOSED;
    switch (first) {
        case SETUP_FAILED:
        case SETUP_AUTHENTICATE:
            return ServerAnswer::REFUSED;
        case SETUP_SUCCESS:
            return acceptanceOn(fd);
        default:
            return ServerAnswer::GARBLED;
    }
}

size_t paddedToUnits(size_t bytes) {
    return (bytes + SETUP_UNIT - 1) / SETUP_UNIT * SETUP_UNIT;
}

// Reads a structure of the answer at `at` and moves past it; false when the answer ends first.
template <typename T>
bool take(const unsigned char* answer, size_t size, size_t& at, T& into) {
    if (at > size || size - at < sizeof into) return false;
    std::memcpy(&into, answer + at, sizeof into);
    at += sizeof into;
    return true;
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

bool setupReadable(const unsigned char* answer, size_t size) {
    size_t at = 0;
    xcb_setup_t setup;
    if (!take(answer, size, at, setup)) return false;
    if (size != SETUP_HEADER_SIZE + SETUP_UNIT * setup.length) return false;
    // The X library makes its resource numbers from the mask; with none it has nothing to use.
    if (setup.resource_id_mask == 0 || setup.vendor_len > LARGEST_VENDOR_NAME) return false;
    at += paddedToUnits(setup.vendor_len) + sizeof(xcb_format_t) * setup.pixmap_formats_len;
    for (int s = 0; s < setup.roots_len; ++s) {
        xcb_screen_t screen;
        if (!take(answer, size, at, screen)) return false;
        for (int d = 0; d < screen.allowed_depths_len; ++d) {
            xcb_depth_t depth;
            if (!take(answer, size, at, depth)) return false;
            at += sizeof(xcb_visualtype_t) * depth.visuals_len;
        }
    }
    return at == size;
}

bool setupReadable(const xcb_setup_t& setup) {
    return setupReadable(reinterpret_cast<const unsigned char*>(&setup),
                         SETUP_HEADER_SIZE + SETUP_UNIT * setup.length);
}
