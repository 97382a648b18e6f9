// Standard error captured while other code writes to it, and text from outside made harmless to
// a terminal before zarn writes it there.
#include "platform/stderrcapture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Descriptors left free beside the capture while the library starts: its X connection, and a
// file it reads meanwhile (its configuration, a module).
constexpr int LIBRARY_START_DESCRIPTORS = 2;

constexpr unsigned char BACKSLASH = '\\';
constexpr unsigned FIRST_PRINTABLE = 0x20;
constexpr unsigned DELETE = 0x7f;
constexpr unsigned C1_FIRST = 0x80, C1_LAST = 0x9f;
constexpr unsigned LARGEST_CODE_POINT = 0x10ffff;
constexpr unsigned SURROGATES_FIRST = 0xd800, SURROGATES_LAST = 0xdfff;

bool isContinuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at text[at] and its code point; 0 for a byte that
// starts none (a stray continuation, a lead byte without its continuations, an overlong form, a
// surrogate or a value beyond Unicode).
size_t decodeUtf8(const std::string& text, size_t at, unsigned& code) {
    const unsigned char lead = text[at];
    static const struct {
        unsigned char mask, bits;
        size_t length;
        unsigned smallest;  // below it the form is overlong
    } forms[] = {{0x80, 0x00, 1, 0},
                 {0xe0, 0xc0, 2, 0x80},
                 {0xf0, 0xe0, 3, 0x800},
                 {0xf8, 0xf0, 4, 0x10000}};
    for (const auto& f : forms) {
        if ((lead & f.mask) != f.bits) continue;
        if (at + f.length > text.size()) return 0;
        code = lead & static_cast<unsigned char>(~f.mask);
        for (size_t k = 1; k < f.length; ++k) {
            const unsigned char next = text[at + k];
            if (!isContinuation(next)) return 0;
            code = (code << 6) | (next & 0x3f);
        }
        const bool surrogate = code >= SURROGATES_FIRST && code <= SURROGATES_LAST;
        if (code < f.smallest || code > LARGEST_CODE_POINT || surrogate) return 0;
        return f.length;
    }
    return 0;
}

bool isControl(unsigned code) {
    return code < FIRST_PRINTABLE || code == DELETE || (code >= C1_FIRST && code <= C1_LAST);
}

void appendEscaped(std::string& out, unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Whether `count` more descriptors could be opened now.
bool descriptorsFree(int count) {
    int opened[LIBRARY_START_DESCRIPTORS] = {};
    int n = 0;
    while (n < count && n < LIBRARY_START_DESCRIPTORS &&
           (opened[n] = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0) {
        ++n;
    }
    for (int i = 0; i < n; ++i) close(opened[i]);
    return n == count;
}

}  // namespace

std::string escapeControls(const std::string& text, bool keepNewlines) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = text[at];
        unsigned code = 0;
        const size_t length = decodeUtf8(text, at, code);
        if (byte == BACKSLASH) {
            out += "\\\\";
        } else if (byte == '\n' && keepNewlines) {
            out += '\n';
        } else if (length == 0) {
            appendEscaped(out, byte);
        } else if (isControl(code)) {
            for (size_t k = 0; k < length; ++k) appendEscaped(out, text[at + k]);
        } else {
            out.append(text, at, length);
        }
        at += length == 0 ? 1 : length;
    }
    return out;
}

bool StandardErrorCapture::begin(int spare) {
    if (saved_ >= 0) return true;
    std::fflush(stderr);
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0) return false;
    const int sink = descriptorsFree(spare) ? memfd_create("zarn-stderr", MFD_CLOEXEC) : -1;
    if (sink < 0) {
        close(saved);
        return false;
    }
    dup2(sink, STDERR_FILENO);
    close(sink);
    saved_ = saved;
    return true;
}

std::string StandardErrorCapture::end() {
    if (saved_ < 0) return "";
    std::fflush(stderr);
    std::string text;
    char buf[512];
    ssize_t n;
    for (off_t at = 0; (n = pread(STDERR_FILENO, buf, sizeof buf, at)) > 0; at += n) {
        text.append(buf, static_cast<size_t>(n));
    }
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    return text;
}

TerminalErrorsEscaped::TerminalErrorsEscaped() {
    capturing_ = isatty(STDERR_FILENO) && capture_.begin(LIBRARY_START_DESCRIPTORS);
}

TerminalErrorsEscaped::~TerminalErrorsEscaped() {
    if (capturing_) writeAll(STDERR_FILENO, escapeControls(capture_.end(), true));
}
