// The screen number an X display name asks for.
#include <gtest/gtest.h>

#include "xdisplay.h"

namespace {

TEST(RequestedScreen, IsSoundOnlyFromZeroToTheLargestIntAndNamedAsWrittenBeyond) {
    const struct {
        const char* name;
        bool sound;
        const char* named;
    } cases[] = {
        {":0", true, "0"},
        {":0.1", true, "1"},
        {":0.007", true, "7"},
        {":0.+5", true, "5"},
        {":0.2147483647", true, "2147483647"},
        {":0.-1", false, "-1"},
        {":0.-2147483648", false, "-2147483648"},
        {":0.2147483648", false, "2147483648"},
        {":0.4294967296", false, "4294967296"},
        {":0.-2147483649", false, "-2147483649"},
        {":0.99999999999999999999", false, "99999999999999999999"},
        // The X library skips blanks before the number.
        {":0. 99999999999", false, "99999999999"},
        // A host's own dots are no screen number.
        {"host.example.com:0", true, "0"},
        {"host.example.com:0.3", true, "3"},
        {"[::1]:0.4294967295", false, "4294967295"},
        {"unix:0.-5", false, "-5"},
        // No display name: the library's start says so, not the screen.
        {"no-such-display", true, "0"},
        {":0.99999999999x", true, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenRequest r = requestedScreen(c.name);
        EXPECT_EQ(r.sound, c.sound);
        EXPECT_EQ(r.named, c.named);
    }
}

}  // namespace
