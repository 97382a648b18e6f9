// The keyboard map that the graphics library's configuration can give its X keyboard driver,
// with the entries the driver would index out of range dropped, and the library's end, which
// must not let the driver read that map again.
#include "platform/keymap.h"

#include <allegro.h>
#include <xalleg.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* KEYMAP_SECTION = "xkeymap";
// X keycodes are 8 to 255; the driver reads the entries of the server's own range among them.
constexpr int X_KEYCODES = 256;
// The driver's own rule for an entry: a value above 0 replaces its map's key, anything else
// leaves it.
constexpr const char* NO_ENTRY = "0";

// What the library's input thread does for events at its end: nothing, not even read them.
void ignoreInput() {}

// Whether the driver can hold the key of an entry; values of 0 and below it does not take at all.
bool keyFits(int key) {
    return key < KEY_MAX;
}

}  // namespace

void mendLibraryKeymap() {
    std::string overrides;
    for (int keycode = 0; keycode < X_KEYCODES; ++keycode) {
        char name[32];
        std::snprintf(name, sizeof name, "keycode%d", keycode);
        // Read as the driver reads it, so that a value is judged exactly as the driver takes it.
        if (!keyFits(get_config_int(KEYMAP_SECTION, name, 0))) {
            overrides += std::string(name) + " = " + NO_ENTRY + "\n";
        }
    }
    if (overrides.empty()) return;
    overrides = "[" + std::string(KEYMAP_SECTION) + "]\n" + overrides;
    override_config_data(overrides.data(), static_cast<int>(overrides.size()));
}

void exitLibrary() {
    // Under the lock, which the input thread holds while it handles events: once it is set, the
    // thread handles none.
    XLOCK();
    void (*const handler)() = _xwin_input_handler;
    _xwin_input_handler = ignoreInput;
    XUNLOCK();
    allegro_exit();
    _xwin_input_handler = handler;
}
