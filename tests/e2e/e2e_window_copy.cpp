// The copy of each frame to the window under a real X server: zarn's own copy shows every palette
// index in every ramp of C exactly as the library's copy does (read back from the window), the
// library's copy works again once zarn's ends, and where the server has no shared memory the
// real program falls back to the library's copy and shows its first frame right.
#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool) would clash with its names.
#include <allegro.h>
#include <xalleg.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "model.h"
#include "platform/windowcopy.h"
#include "platform/xwatch.h"
#include "run/app.h"

using namespace e2e;

namespace {

// A frame with every palette index in a column of its own, and the ramps that C steps through.
constexpr int FRAME_W = PAL_SIZE, FRAME_H = 24;
constexpr int RAMPS = 8;

BITMAP* everyIndexFrame() {
    BITMAP* f = create_bitmap(FRAME_W, FRAME_H);
    for (int y = 0; y < FRAME_H; ++y) {
        for (int x = 0; x < FRAME_W; ++x) f->line[y][x] = static_cast<unsigned char>(x);
    }
    return f;
}

// The library's queued copies sent and carried out by the server.
void libraryCopySent() {
    XLOCK();
    XSync(_xwin.display, False);
    XUNLOCK();
}

Image window(const XServer& server) {
    return readDrawable(server.display(), _xwin.window, FRAME_W, FRAME_H);
}

// The first pixel where two pictures differ, said with the palette index of its column.
std::string firstDifference(const Image& got, const Image& want) {
    for (int y = 0; y < FRAME_H; ++y) {
        for (int x = 0; x < FRAME_W; ++x) {
            if (got.at(x, y) != want.at(x, y)) {
                std::ostringstream os;
                os << "index " << x << " (row " << y << ") shows " << got.at(x, y)
                   << ", the library's copy " << want.at(x, y);
                return os.str();
            }
        }
    }
    return "none";
}

// The socket of this process's connection to the server that is neither the harness's nor the
// library's: zarn's copy's own.
int copyConnectionSocket(const XServer& server) {
    const std::string path = "/tmp/.X11-unix/X" + server.name().substr(1);
    const int known[] = {ConnectionNumber(server.display()), ConnectionNumber(_xwin.display)};
    DIR* fds = opendir("/proc/self/fd");
    int found = -1;
    for (dirent* e; fds != nullptr && (e = readdir(fds)) != nullptr;) {
        const int fd = std::atoi(e->d_name);
        sockaddr_un peer = {};
        socklen_t size = sizeof peer;
        if (fd == known[0] || fd == known[1] || fd == dirfd(fds)) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        // Xlib connects to the abstract socket where there is one, else to the file.
        const char* name = peer.sun_path[0] == '\0' ? peer.sun_path + 1 : peer.sun_path;
        if (peer.sun_family == AF_UNIX && path == name) found = fd;
    }
    if (fds != nullptr) closedir(fds);
    return found;
}

// The library started in this process on the server, in a window of the frame's size.
class LibraryWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("DISPLAY", server.name().c_str(), 1);
        ASSERT_EQ(allegro_init(), 0);
        set_color_depth(8);
        ASSERT_EQ(set_gfx_mode(GFX_AUTODETECT_WINDOWED, FRAME_W, FRAME_H, 0, 0), 0)
            << allegro_error;
        frame = everyIndexFrame();
    }
    void TearDown() override {
        stopWindowCopy();
        if (frame != nullptr) destroy_bitmap(frame);
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        allegro_exit();
    }
    // The next ramp, as C loads it, and the library's picture of the frame in it.
    Image libraryPicture() {
        makePalette();
        blit(frame, screen, 0, 0, 0, 0, FRAME_W, FRAME_H);
        libraryCopySent();
        return window(server);
    }
    XServer server{640, 480};
    BITMAP* frame = nullptr;
};

TEST_F(LibraryWindow, EveryIndexInEveryRampShowsAsTheLibrarysCopyShowsIt) {
    std::vector<Image> library;
    for (int r = 0; r < RAMPS; ++r) library.push_back(libraryPicture());
    // One ramp of the eight, the grey one, shows index 255 white; every ramp shows 0 black.
    int white = 0;
    for (const Image& i : library) {
        EXPECT_EQ(i.at(0, 0), (Rgb{0, 0, 0}));
        white += i.at(255, 0) == Rgb{255, 255, 255};
    }
    EXPECT_EQ(white, 1);

    ASSERT_TRUE(startWindowCopy()) << "no copy of zarn's own on an Xvfb with shared memory";
    for (int r = 0; r < RAMPS; ++r) {
        SCOPED_TRACE("ramp " + std::to_string(r));
        makePalette();  // back in the first ramp after eight
        Image shown;
        const bool same = waitFor(
            [&] {
                presentFrame(frame, screen);
                shown = window(server);
                return countDifferences(shown, library[r]) == 0;
            },
            5s, 1ms);
        EXPECT_TRUE(same) << firstDifference(shown, library[r]);
    }
    EXPECT_GT(framesPut(), 0u);

    // Given back, the library's copy shows the frame again, in the palette it has now.
    stopWindowCopy();
    clear_bitmap(screen);
    libraryCopySent();
    const Image back = libraryPicture();
    EXPECT_EQ(countDifferences(back, library[0]), 0) << firstDifference(back, library[0]);
}

// zarn's connection cut from the server's side, as when the server ends the client: the run goes
// on, and the library's copy shows the frames from the next one on, in the palette loaded since.
TEST_F(LibraryWindow, OnceItsConnectionIsLostTheLibrarysCopyShowsTheFrames) {
    const XErrorHandler harnessErrors = XSetErrorHandler(nullptr);
    const XIOErrorHandler harnessLoss = XSetIOErrorHandler(nullptr);
    watchDisplayErrors(EXIT_FAILURE);
    const Image before = libraryPicture(), after = libraryPicture();
    ASSERT_NE(countDifferences(before, after), 0);
    for (int r = 2; r <= RAMPS; ++r) makePalette();  // back to the ramp of before
    ASSERT_TRUE(startWindowCopy());
    Image shown;
    auto shows = [&](const Image& wanted) {
        return waitFor(
            [&] {
                presentFrame(frame, screen);
                shown = window(server);
                return countDifferences(shown, wanted) == 0;
            },
            5s, 1ms);
    };
    EXPECT_TRUE(shows(before)) << firstDifference(shown, before);
    const int socket = copyConnectionSocket(server);
    ASSERT_GE(socket, 0) << "no connection of the copy's own";
    ASSERT_EQ(shutdown(socket, SHUT_RDWR), 0) << std::strerror(errno);
    makePalette();
    EXPECT_TRUE(shows(after)) << firstDifference(shown, after);
    EXPECT_FALSE(windowCopyRunning());
    XSetErrorHandler(harnessErrors);
    XSetIOErrorHandler(harnessLoss);
}

// Where the server has no shared memory, the program uses the library's copy as before: the
// first frame in the grey ramp, the next ramp on C, nothing more on its output than with it.
TEST(WindowCopyFallback, WithoutSharedMemoryTheFirstFrameAndTheNextRampShowRight) {
    const struct {
        const char* name;
        std::vector<std::string> serverArgs;
    } servers[] = {{"with shared memory", {}}, {"without", {"-extension", "MIT-SHM"}}};
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(servers[k].name);
        Session s({}, servers[k].serverArgs);
        Pt cursor{};
        startPicture(s.window, &cursor);
        const Scene scene(firstMap(), 1200, 0, 640, 480, false);
        // Without shared memory the library puts a frame in several requests, and a busy server
        // may be read between them (rows 306 on black, beside a CPU hog): a whole frame is waited
        // for, and then it must be the first frame.
        const Image img = s.window.grabUntil(
            [&](const Image& i) {
                return compareLandscape(i, scene, 0, overlayAreas(cursor)).mismatched == 0;
            },
            5s);
        EXPECT_TRUE(matches(compareLandscape(img, scene, 0, overlayAreas(cursor)), 20000));
        s.window.key("c");
        bool shown = false;
        const Image next = s.window.grabUntil(
            [&](const Image& i) {
                return compareLandscape(i, scene, 1, overlayAreas(cursor), 7).mismatched == 0;
            },
            5s, &shown);
        EXPECT_TRUE(shown) << "the second ramp does not show";
        EXPECT_TRUE(matches(compareLandscape(next, scene, 1, overlayAreas(cursor)), 20000));
        s.window.key("Escape");
        EXPECT_EQ(s.program.exitCode(), 0);
        EXPECT_EQ(s.program.errors(), "");
        outputs[k] = s.program.output();
    }
    EXPECT_EQ(outputs[1], outputs[0]);
}

}  // namespace
