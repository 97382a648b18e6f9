// A headless run of the frame loop for valgrind's memcheck: scripted keys, pointer and clicks.
//
// About 330 frames of a step each on a 640 x 480 memory bitmap: keys held only in the library's
// state first (which the loop must not read), then every arrow key, Space, O, M, C, G, left and
// right clicks over the terrain and outside the window, outlines on while scrolling, then Escape.
// Besides memcheck's verdict the run checks what the script must have done, so that a loop that
// silently skipped its work does not pass; it exits 1 with a line on standard error when something
// is off.
#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "allegro_env.h"
#include "held_input.h"
#include "run/app.h"
#include "standin_display.h"

namespace {

constexpr int W = 640, H = 480;

int failures = 0;

void expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "frameloop_memcheck: %s\n", what);
    ++failures;
}

// The clock moves on by one step (1/60 s) in every frame.
long now = 0;
constexpr long STEP_US = 16667;

long steppingClock() {
    return now;
}

struct Script {
    FrameLoop& loop;
    int frames = 0;

    // Runs n frames with the given keys held, pointer and buttons; false once the loop has ended.
    bool run(int n, std::initializer_list<int> held, int x, int y, int buttons) {
        for (int i = 0; i < n; ++i) {
            holdKeys(libraryInput(), held, now);
            mouse_x = x;
            mouse_y = y;
            holdButtons(libraryInput(), buttons);
            now += STEP_US;
            ++frames;
            if (!loop.frame()) return false;
        }
        return true;
    }
    // A press in one frame and the release in the next, both at (x, y).
    void click(int x, int y, int button) {
        run(1, {}, x, y, button);
        run(1, {}, x, y, 0);
    }
};

// The corner that the loop picks for a pointer at (x, y) at the loop's position.
void pickAt(const FrameLoop& loop, int x, int y, int& col, int& row) {
    view->getMapPos(loop.X, loop.Y, x, y + 16, col, row);
}

}  // namespace

int main() {
    headlessAllegro();
    StandInDisplay display(false);  // makePalette needs a display driver
    bufscr = create_bitmap(W, H);
    screen = create_bitmap(W, H);
    if (!bufscr || !screen) return 1;
    view = new MapView(bufscr, &map);
    setGrid();
    makePalette();
    initMouse();
    generateMap();

    FrameLoop loop;
    mouse_x = W / 2;
    mouse_y = H / 2;
    mouse_b = 0;
    loop.start(programWorld(), screen, steppingClock);
    Script s{loop};

    // Keys held in the library's state alone are not read; the pointer wanders in and out of the
    // window.
    key[KEY_RIGHT] = -1;
    s.run(10, {}, 100, 100, 0);
    s.run(5, {}, -200, 700, 1);
    expect(loop.vX == 0 && loop.vY == 0, "keys acted that were never pressed");
    key[KEY_RIGHT] = 0;

    // Every arrow, then Space and O.
    s.run(30, {KEY_RIGHT}, 320, 240, 0);
    expect(loop.vX == 30 && loop.vY == -30, "Right held for 30 steps is not (+30, -30)");
    s.run(20, {KEY_DOWN}, 400, 300, 0);
    s.run(20, {KEY_LEFT}, 200, 100, 0);
    s.run(10, {KEY_UP}, 600, 400, 0);
    expect(loop.vX == 20 && loop.vY == 0, "the arrows do not add up");
    s.run(1, {KEY_SPACE, KEY_UP}, 320, 240, 0);
    s.run(1, {KEY_O}, 320, 240, 0);
    expect(loop.X == ORIGIN_X && loop.Y == ORIGIN_Y && loop.vX == 0 && loop.vY == 0,
           "Space and O do not stop at the origin");

    // A left and a right click on the corner under the middle of the window (the position stays,
    // so the frame of the release picks the corner picked here), then a few more.
    for (int button : {1, 2}) {
        int col, row;
        pickAt(loop, W / 2, H / 2, col, row);
        expect(col != -1, "nothing picked in the middle of the window at the origin");
        if (col == -1) continue;
        const int before = map.heightAt(col, row);
        s.click(W / 2, H / 2, button);
        const int want =
            button == 1 ? std::min(before + 1, MAX_HEIGHT) : std::max(before - 1, MIN_HEIGHT);
        expect(map.heightAt(col, row) == want, "a click does not move the picked corner one step");
    }
    for (int i = 0; i < 12; ++i) s.click(W / 2 + 7 * i, H / 2 - 5 * i, 1 + i % 2);
    // Clicks outside the window and both buttons at once.
    s.click(-50, -50, 1);
    s.click(W + 300, H + 300, 2);
    s.click(10, H - 1, 3);

    // New map, three ramps, outlines on; then scroll with outlines for a while.
    s.run(1, {KEY_M}, 320, 240, 0);
    for (int i = 0; i < 3; ++i) {
        s.run(1, {KEY_C}, 320, 240, 0);
        s.run(1, {}, 320, 240, 0);
    }
    s.run(1, {KEY_G}, 320, 240, 0);
    expect(view->showGrid, "G does not turn the outlines on");
    s.run(40, {KEY_DOWN}, 320, 240, 0);
    s.run(60, {}, 500, 50, 0);
    s.run(80, {KEY_UP, KEY_LEFT}, 100, 400, 0);
    s.run(20, {}, 320, 240, 0);

    const bool ended = !s.run(1, {KEY_ESC}, 320, 240, 0);
    expect(ended, "Escape does not end the loop");
    std::printf("frameloop_memcheck: %d frames, final position (%d, %d)\n", s.frames, loop.X,
                loop.Y);

    delete view;
    view = nullptr;
    destroy_bitmap(bufscr);
    destroy_bitmap(screen);
    destroy_bitmap(cursor);
    screen = bufscr = cursor = nullptr;
    gfx_driver = nullptr;
    return failures == 0 ? 0 : 1;
}
