// The screen number an X display name asks for, and whether a server's acceptance describes it as
// the X library reads one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/xdiagnosis.h"
#include "platform/xprobe.h"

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

// An acceptance of one screen with one depth: its vendor name, one pixmap format and the depth's
// visuals, as the fields say, with the header's length and the bytes that follow as given.
struct Description {
    uint32_t mask = 0x001fffff;
    size_t vendor = 3;
    uint8_t screensSaid = 1;
    uint16_t visualsSaid = 1, visualsSent = 1;
    size_t unitsAfter = 0;  // four-byte units sent after the visuals, counted in the length
    int lengthOffBy = 0;    // units the header's length gives beyond those sent
};

template <typename T>
void append(std::vector<unsigned char>& bytes, const T& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

std::vector<unsigned char> acceptance(const Description& d) {
    std::vector<unsigned char> rest((d.vendor + 3) / 4 * 4, 'v');
    append(rest, xcb_format_t{24, 32, 32, {}});
    xcb_screen_t screen = {};
    screen.allowed_depths_len = 1;
    append(rest, screen);
    xcb_depth_t depth = {};
    depth.depth = 24;
    depth.visuals_len = d.visualsSaid;
    append(rest, depth);
    for (int v = 0; v < d.visualsSent; ++v) append(rest, xcb_visualtype_t{});
    rest.resize(rest.size() + 4 * d.unitsAfter);

    xcb_setup_t setup = {};
    setup.status = 1;
    setup.protocol_major_version = 11;
    constexpr size_t HEADER = 8;
    setup.length = static_cast<uint16_t>((sizeof setup - HEADER + rest.size()) / 4 + d.lengthOffBy);
    setup.resource_id_mask = d.mask;
    setup.vendor_len = static_cast<uint16_t>(d.vendor);
    setup.roots_len = d.screensSaid;
    setup.pixmap_formats_len = 1;
    std::vector<unsigned char> bytes;
    append(bytes, setup);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

Description with(void (*change)(Description&)) {
    Description d;
    change(d);
    return d;
}

TEST(SetupReadable, TakesASoundDescriptionAndRefusesWhatTheXLibraryRefuses) {
    const struct {
        const char* name;
        Description description;
        bool readable;
    } cases[] = {
        {"sound", Description{}, true},
        {"a vendor name of 256 bytes", with([](Description& d) { d.vendor = 256; }), true},
        {"a vendor name of 257 bytes", with([](Description& d) { d.vendor = 257; }), false},
        {"no resource mask", with([](Description& d) { d.mask = 0; }), false},
        {"a length beyond the bytes", with([](Description& d) { d.lengthOffBy = 1; }), false},
        {"a length short of the bytes", with([](Description& d) { d.lengthOffBy = -1; }), false},
        {"a unit described by nothing", with([](Description& d) { d.unitsAfter = 1; }), false},
        {"a visual more than sent", with([](Description& d) { d.visualsSaid = 2; }), false},
        {"a visual more than said", with([](Description& d) { d.visualsSent = 2; }), false},
        {"a screen more than sent", with([](Description& d) { d.screensSaid = 2; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes = acceptance(c.description);
        EXPECT_EQ(setupReadable(bytes.data(), bytes.size()), c.readable);
    }
}

TEST(SetupReadable, RefusesAnswersTooShortForTheFixedPartAndTheLargestOfNothing) {
    const std::vector<unsigned char> sound = acceptance(Description{});
    for (size_t size = 0; size < sizeof(xcb_setup_t); ++size) {
        EXPECT_FALSE(setupReadable(sound.data(), size)) << size << " bytes";
    }
    // The header's largest length, every byte after it all bits set.
    std::vector<unsigned char> huge(8 + 4 * 0xffff, 0xff);
    huge[0] = 1;
    EXPECT_FALSE(setupReadable(huge.data(), huge.size()));
}

}  // namespace
