// End-to-end: zarn's window as the desktop sees it, read from the real window as task bars read
// it: its class, which the desktop entry names, and its icon, the installed icon's picture.
#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros (None, Bool) would otherwise replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <regex>
#include <string>

#include "harness.h"
#include "png.h"

using namespace e2e;

namespace {

// What xprop prints for one property of the window.
std::string xprop(const XServer& server, WindowId window, const std::string& property) {
    Program p(&server, {"-id", std::to_string(window), property}, Input::Pipe, "xprop");
    const int status = p.exitCode();
    EXPECT_EQ(status, 0) << "xprop " << property << ": " << p.errors();
    return p.output();
}

// The value of a key of the desktop entry's main group, or "" when it has none.
std::string desktopEntryValue(const std::string& key) {
    std::ifstream in(std::string(ZARN_SOURCE_DIR) + "/packaging/zarn.desktop");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// A pixmap's id as xprop gives it after label ("0x0" for none), or 0 when the label is missing.
unsigned long pixmapAfter(const std::string& hints, const std::string& label) {
    const std::regex pattern(label + ": (0x[0-9a-f]+)");
    std::smatch m;
    if (!std::regex_search(hints, m, pattern)) return 0;
    return std::stoul(m[1].str(), nullptr, 16);
}

}  // namespace

// Task bars and switchers match a window to its menu entry by the class: the entry's
// StartupWMClass, and the instance name its command.
TEST(Desktop, WindowClassIsTheOneTheDesktopEntryNames) {
    Session s;
    const std::string out = xprop(s.server, s.window.id(), "WM_CLASS");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex("^WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\"")))
        << out;
    EXPECT_EQ(m[1].str(), desktopEntryValue("Exec")) << "the instance name";
    EXPECT_EQ(m[2].str(), desktopEntryValue("StartupWMClass")) << "the class";
    EXPECT_EQ(m[2].str(), "Zarn");
}

// The window's icon is one of the installed icons, pixel for pixel, and opaque as they are.
TEST(Desktop, WindowIconIsTheInstalledIconOfItsSize) {
    Session s;
    const std::string hints = xprop(s.server, s.window.id(), "WM_HINTS");
    const unsigned long icon = pixmapAfter(hints, "bitmap id # to use for icon");
    ASSERT_NE(icon, 0u) << "the window names no icon: " << hints;

    Display* d = s.server.display();
    ::Window root;
    int x, y;
    unsigned width, height, border, depth;
    ASSERT_TRUE(XGetGeometry(d, icon, &root, &x, &y, &width, &height, &border, &depth));
    ASSERT_EQ(width, height) << "the icon is not square";
    const std::string installed =
        std::string(ZARN_SOURCE_DIR) + "/packaging/icons/zarn-" + std::to_string(width) + ".png";
    ASSERT_TRUE(std::ifstream(installed).good())
        << "the window's icon is " << width << " x " << height << ", no installed size";
    const Image expected = readPng(installed);
    const Image shown = readDrawable(d, icon, width, height);
    int differing = 0;
    for (int py = 0; py < shown.height; ++py) {
        for (int px = 0; px < shown.width; ++px) {
            if (shown.at(px, py) == expected.at(px, py)) continue;
            if (++differing <= 5) {
                ADD_FAILURE() << "(" << px << ", " << py << ") shows " << shown.at(px, py)
                              << ", the installed icon has " << expected.at(px, py);
            }
        }
    }
    EXPECT_EQ(differing, 0) << "pixels differ from " << installed;

    // A mask, if the window has one, must keep every pixel.
    const unsigned long mask = pixmapAfter(hints, "bitmap id # of mask for icon");
    if (mask == 0) return;
    XImage* bits = XGetImage(d, mask, 0, 0, width, height, 1, ZPixmap);
    ASSERT_NE(bits, nullptr);
    int hidden = 0;
    for (unsigned py = 0; py < height; ++py) {
        for (unsigned px = 0; px < width; ++px) hidden += XGetPixel(bits, px, py) == 0;
    }
    XDestroyImage(bits);
    EXPECT_EQ(hidden, 0) << "the icon's mask hides pixels of an opaque picture";
}
