// Unit tests of the mended UTF-8 format of the graphics library: the bytes it writes, and the
// library's configuration parser on text holding a character it used to loop for ever on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "allegro_env.h"
#include "platform/utf8mend.h"

namespace {

// The lead byte of the six-byte sequence of a value of 2^30 or more.
constexpr char SIX_BYTE_LEAD_OF_HIGH_VALUES = '\xfd';

// The forms that RFC 2279 gives (the UTF-8 of 31-bit values, which the library follows), at the
// edges of each length.
TEST(LibraryUtf8, WritesTheStandardFormOfEveryLength) {
    const struct {
        int value;
        const char* bytes;
    } cases[] = {
        {0x41, "\x41"},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20ac, "\xe2\x82\xac"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1fffff, "\xf7\xbf\xbf\xbf"},
        {0x200000, "\xf8\x88\x80\x80\x80"},
        {0x3ffffff, "\xfb\xbf\xbf\xbf\xbf"},
        {0x4000000, "\xfc\x84\x80\x80\x80\x80"},
        {0x3fffffff, "\xfc\xbf\xbf\xbf\xbf\xbf"},
        {0x40000000, "\xfd\x80\x80\x80\x80\x80"},  // the library's encoder never ended from here on
        {0x6be634bd, "\xfd\xab\xb9\xa3\x92\xbd"},
        {INT_MAX, "\xfd\xbf\xbf\xbf\xbf\xbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        char out[8] = {};
        const int n = encodeUtf8(out, c.value);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(c.bytes));
        EXPECT_EQ(utf8Size(c.value), n);
    }
}

// The library's own encoder, as it is before anything mends it (only forked children do here).
int (*const librarySetc)(char*, int) = usetc;
int (*const libraryCwidth)(int) = ucwidth;

// Below 2^30 the library's encoder ends, and the mended one must write exactly its bytes: every
// value up to the end of Unicode, and a stride through the rest.
TEST(LibraryUtf8, WritesTheLibrarysOwnBytesWhereverItsEncoderEnds) {
    constexpr int UNICODE_END = 0x110000;
    constexpr int LIBRARY_ENDS_BELOW = 1 << 30;
    constexpr int STRIDE = 4099;
    for (long long v = -3; v < LIBRARY_ENDS_BELOW; v += v < UNICODE_END ? 1 : STRIDE) {
        const int c = static_cast<int>(v);
        char ours[8] = {}, theirs[8] = {};
        const int n = encodeUtf8(ours, c);
        ASSERT_EQ(n, librarySetc(theirs, c)) << c;
        ASSERT_EQ(std::string(ours, static_cast<size_t>(n)),
                  std::string(theirs, static_cast<size_t>(n)))
            << c;
        ASSERT_EQ(utf8Size(c), libraryCwidth(c)) << c;
    }
}

// Runs body in a child process; true when it ends with status 0 (the library's own encoder spins
// for ever instead). The body takes microseconds: the deadline only tells a hang from an end, on
// however loaded a machine.
bool endsInTime(void (*body)()) {
    constexpr int HANG_SECONDS = 10;
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(2 * HANG_SECONDS);  // never outlives the test
        body();
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_SECONDS);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// A keyboard mapping of the library's X11 driver after a comment holding the bytes that hung it,
// and a value holding ordinary UTF-8 text.
const char CONFIG_TEXT[] =
    "# x \xfd\xab\xb9\xa3\x92\xbd\n"
    "[xkeymap]\n"
    "keycode24 = 59\n"
    "[zarn]\n"
    "name = caf\xc3\xa9 \xe2\x82\xac \xfd\x80\x80\x80\x80\x80\n";

void parseConfigText() {
    headlessAllegro();
    mendLibraryUtf8();
    set_config_data(CONFIG_TEXT, sizeof CONFIG_TEXT - 1);
    if (get_config_int("xkeymap", "keycode24", -1) != 59) _exit(1);
    const std::string name = get_config_string("zarn", "name", "");
    if (name != "caf\xc3\xa9 \xe2\x82\xac \xfd\x80\x80\x80\x80\x80") _exit(2);
}

TEST(LibraryUtf8, TheConfigurationParserReadsTextWithSixByteCharacters) {
    ASSERT_NE(std::string(CONFIG_TEXT).find(SIX_BYTE_LEAD_OF_HIGH_VALUES), std::string::npos);
    EXPECT_TRUE(endsInTime(parseConfigText)) << "the parser hung or read the settings wrong";
}

}  // namespace
