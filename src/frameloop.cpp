// The frame loop: one frame drawn, shown and acted on, with its text lines, the mouse's pick and
// edits, and the keyboard's commands.
#include "frameloop.h"

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "xwatch.h"

namespace {

constexpr int TEXT_X = 8;
constexpr int RATE_Y = 8;
constexpr int POSITION_Y = 24;
constexpr int PICK_Y = 40;
constexpr int PICK_BELOW_POINTER = 16;  // the picked point lies this far below the pointer
constexpr int RATE_FRAMES = 16;         // the frame rate is renewed every this many frames
constexpr const char* PREPARING_TEXT = "Preparing to calculate FPS";
// Text lines are formatted here rather than by the library's own printf, which allocates.
constexpr int TEXT_LINE_SIZE = 256;

int clampTo(long long value, int limit) {
    if (value > limit) return limit;
    if (value < -limit) return -limit;
    return static_cast<int>(value);
}

}  // namespace

void FrameLoop::start(const FrameWorld& w, BITMAP* screenOut, long (*clock)()) {
    world = w;
    X = ORIGIN_X;
    Y = ORIGIN_Y;
    vX = vY = 0;
    std::memset(rateText, 0, sizeof rateText);
    std::strcpy(rateText, PREPARING_TEXT);
    frames = 0;
    target = world.view->bmp;
    out = screenOut;
    readClock = clock;
    prevButtons = mouse_b;
    rateClock = readClock();
}

bool FrameLoop::frame() {
    clear(target);
    world.view->render(X, Y);
    frames = (frames + 1) % RATE_FRAMES;
    if (frames == 0) updateRate();
    textout_ex(target, font, rateText, TEXT_X, RATE_Y, HIGHLIGHT_COLOUR, -1);
    char line[TEXT_LINE_SIZE];
    std::snprintf(line, sizeof line, "X:%4d(%+3d) Y:%4d(%+3d)", X, vX, Y, vY);
    textout_ex(target, font, line, TEXT_X, POSITION_Y, HIGHLIGHT_COLOUR, -1);
    mouseSteps();
    blit(target, out, 0, 0, 0, 0, target->w, target->h);
    checkDisplayConnection();
    X = clampTo(static_cast<long long>(X) + vX, POSITION_LIMIT);
    Y = clampTo(static_cast<long long>(Y) + vY, POSITION_LIMIT);
    if (keypressed() && !keyboardStep()) return false;
    return !(world.closeRequested != nullptr && *world.closeRequested);
}

void FrameLoop::updateRate() {
    const long elapsed = readClock() - rateClock;
    const double unitsOfRateFrames = static_cast<double>(RATE_FRAMES * CLOCK_UNITS_PER_SECOND);
    std::snprintf(rateText, sizeof rateText, "%3.2f frames/sec", unitsOfRateFrames / elapsed);
    rateClock = readClock();
}

void FrameLoop::mouseSteps() {
    int col, row;
    world.view->getMapPos(X, Y, mouse_x, mouse_y + PICK_BELOW_POINTER, col, row);
    if (col != -1) {
        MapElem& corner = world.map->getMapElemRef(col, row);
        if ((prevButtons & 1) && !(mouse_b & 1)) raiseHeight(corner);
        if ((prevButtons & 2) && !(mouse_b & 2)) lowerHeight(corner);
        const MapElem shown = corner;
        char line[TEXT_LINE_SIZE];
        std::snprintf(line, sizeof line, "MapX:%3d MapY:%3d Height:%d", col, row, shown.height);
        textout_ex(target, font, line, TEXT_X, PICK_Y, HIGHLIGHT_COLOUR, -1);
    }
    prevButtons = mouse_b;
    draw_sprite(target, world.cursor, mouse_x - world.cursor->w / 2, mouse_y - world.cursor->h / 2);
}

// Acts on the keys held right now; false when Escape ends the loop.
bool FrameLoop::keyboardStep() {
    auto push = [this](int dx, int dy) {
        vX = clampTo(static_cast<long long>(vX) + dx, VELOCITY_LIMIT);
        vY = clampTo(static_cast<long long>(vY) + dy, VELOCITY_LIMIT);
    };
    if (key[KEY_UP]) push(-1, -1);
    if (key[KEY_LEFT]) push(-1, +1);
    if (key[KEY_RIGHT]) push(+1, -1);
    if (key[KEY_DOWN]) push(+1, +1);
    if (key[KEY_SPACE]) vX = vY = 0;
    if (key[KEY_O]) {
        X = ORIGIN_X;
        Y = ORIGIN_Y;
    }
    if (key[KEY_M]) world.newMap();
    if (key[KEY_C]) world.nextRamp();
    if (key[KEY_G]) world.toggleOutlines();
    return !key[KEY_ESC];
}
