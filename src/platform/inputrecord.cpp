// Presses and releases of the keys and mouse buttons, counted as the library's input thread reports
// them.
#include "platform/inputrecord.h"

#include <allegro.h>

namespace {

// Each button's flag for going down and for coming up, in the library's mouse callback.
struct ButtonFlags {
    int down, up;
};
constexpr ButtonFlags BUTTON_FLAGS[MOUSE_BUTTONS] = {
    {MOUSE_FLAG_LEFT_DOWN, MOUSE_FLAG_LEFT_UP},    // LEFT_BUTTON, bit 0 of mouse_b
    {MOUSE_FLAG_RIGHT_DOWN, MOUSE_FLAG_RIGHT_UP},  // RIGHT_BUTTON, bit 1 of mouse_b
};

InputRecord theLibraryInput;

void keyCallback(int scancode) {
    theLibraryInput.onKey(scancode);
}

void mouseCallback(int flags) {
    theLibraryInput.onMouse(flags);
}

}  // namespace

void InputRecord::onKey(int scancode) {
    SwitchCount& k = keys_[scancode & (SCANCODES - 1)];
    if (scancode & SCANCODE_RELEASED) {
        k.release();
    } else {
        k.press();
    }
}

void InputRecord::onMouse(int flags) {
    for (int b = 0; b < MOUSE_BUTTONS; ++b) {
        const ButtonFlags f = BUTTON_FLAGS[b];
        SwitchCount& count = buttons_[b];
        // Both flags at once are a whole click or a whole release and press: take the one that
        // the button's present state allows first.
        const bool down = (count.read() & 1) != 0;
        if ((flags & f.up) && down) count.release();
        if (flags & f.down) count.press();
        if ((flags & f.up) && !down) count.release();
    }
}

void InputRecord::seedButtons(int held) {
    for (int b = 0; b < MOUSE_BUTTONS; ++b) {
        if (held & (1 << b)) buttons_[b].press();
    }
}

InputRecord& libraryInput() {
    return theLibraryInput;
}

void recordKeyboard() {
    keyboard_lowlevel_callback = keyCallback;
}

void recordMouse() {
    theLibraryInput.seedButtons(mouse_b);
    mouse_callback = mouseCallback;
}

void stopRecordingInput() {
    keyboard_lowlevel_callback = nullptr;
    mouse_callback = nullptr;
}
