// Presses and releases of the keys and mouse buttons as they happened, each key's with its time.
#include "platform/inputrecord.h"

#include <X11/XKBlib.h>
#include <allegro.h>
#include <xalleg.h>

#include <algorithm>

#include "platform/clock.h"

namespace {

// A kept time shares one atomic word with the low TAG_BITS bits of its change's number: a reader
// that finds another number there knows that a later change took the slot while it read, with no
// lock and no torn pair. Times keep the other 48 bits, signed: about four years of microseconds.
constexpr int TAG_BITS = 16;
constexpr uint64_t TAG_MASK = (uint64_t{1} << TAG_BITS) - 1;
constexpr long LATEST_KEPT_TIME = (1L << (63 - TAG_BITS)) - 1;

uint64_t packTime(uint64_t change, long time) {
    const long kept = std::clamp(time, -LATEST_KEPT_TIME, LATEST_KEPT_TIME);
    return (static_cast<uint64_t>(kept) << TAG_BITS) | (change & TAG_MASK);
}

long unpackTime(uint64_t packed) {
    return static_cast<long>(packed) >> TAG_BITS;  // the sign comes back with the shift
}

// The bit of the packed pointer that says it is known.
constexpr uint64_t POINTER_KNOWN = uint64_t{1} << 32;

// Each button's flag for going down and for coming up, in the library's mouse callback.
struct ButtonFlags {
    int down, up;
};
constexpr ButtonFlags BUTTON_FLAGS[MOUSE_BUTTONS] = {
    {MOUSE_FLAG_LEFT_DOWN, MOUSE_FLAG_LEFT_UP},    // LEFT_BUTTON, bit 0 of mouse_b
    {MOUSE_FLAG_RIGHT_DOWN, MOUSE_FLAG_RIGHT_UP},  // RIGHT_BUTTON, bit 1 of mouse_b
};

// Where the server cannot send key repeat as presses alone: the library's input thread hands
// over a repeat's release and its press together, but not always in one batch; pairs further
// apart than this are taken for two presses.
constexpr long LIBRARY_REPEAT_PAIR_GAP = 2 * CLOCK_UNITS_PER_SECOND / 1000;  // 2 ms

InputRecord theLibraryInput;

// The key the library reports next: none yet, or one it picks itself.
constexpr int NO_ECHO = -2;
constexpr int ANY_KEY = -1;

// The library's keyboard, by X keycode. Everything here runs under the library's X lock: its
// input thread holds it while it hands events over, and the frame loop takes it to look.
struct LibraryKeyboard {
    bool recorded = false;
    // Whether the keys come by X keycode; without an X display, by the library's keys alone.
    bool byKeycode = false;
    KeycodeHolds holds{theLibraryInput};
    // The key that the library is about to report for the key event just seen (its echo through
    // keyboard_lowlevel_callback): ANY_KEY when the library picks the key itself (a keycode with
    // no symbol, which it assigns a key at its first event), NO_ECHO before any.
    int echo = NO_ECHO;
    bool pointerInside = false;
};
LibraryKeyboard libraryKeyboard;

// The library's key for an X keycode now; call under the library's X lock.
int libraryKeyOf(unsigned keycode) {
    return keycode < X_KEYCODES ? _xwin.keycode_to_scancode[keycode] : 0;
}

// Whether the keyboard's focus is where key events reach the library's windows: on one of them,
// or following the pointer while it is inside. A round trip; call under the library's X lock.
bool keysReachLibraryWindows() {
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(_xwin.display, &focus, &revertTo);
    for (Window w : {_xwin.wm_window, _xwin.window, _xwin.fs_window}) {
        if (w != 0 && focus == w) return true;
    }
    const bool followsPointer = focus == PointerRoot || focus == DefaultRootWindow(_xwin.display);
    return followsPointer && _mouse_on;
}

// The keys down at the server now are held before (those already held keep their keys); call
// under the library's X lock.
void holdLibraryKeysDown() {
    char keymap[KEYMAP_BYTES];
    XQueryKeymap(_xwin.display, keymap);
    for (int keycode = 0; keycode < X_KEYCODES; ++keycode) {
        if (keymapHas(keymap, keycode)) {
            libraryKeyboard.holds.holdBefore(keycode, libraryKeyOf(keycode));
        }
    }
}

// The library's window got the focus (the library calls this on its input thread, under its X
// lock, for each focus-in): the keys held now are held before, as the key repeat's presses of
// them would otherwise look like presses.
void onSwitchIn() {
    if (libraryKeyboard.recorded) holdLibraryKeysDown();
}

// Each key event the library's input thread hands over, with its X keycode, before the library
// maps it to its key and reports that.
void keycodeCallback(int pressed, int keycode) {
    LibraryKeyboard& k = libraryKeyboard;
    const int key = libraryKeyOf(keycode);
    if (pressed) {
        k.holds.press(keycode, key, clockUnits());
    } else {
        k.holds.release(keycode, clockUnits());
    }
    k.echo = key >= 0 ? key : ANY_KEY;
}

// The library's report of a key: the echo of the key event just taken by keycode, or a release
// of its own, which it makes for every key down when its window loses the focus, whichever
// window of its own takes the focus instead.
void keyCallback(int scancode) {
    LibraryKeyboard& k = libraryKeyboard;
    if (!k.byKeycode) {
        theLibraryInput.onKey(scancode, clockUnits());
        return;
    }
    const int echo = k.echo;
    k.echo = NO_ECHO;
    if (echo == ANY_KEY || echo == (scancode & (SCANCODES - 1))) return;
    if ((scancode & SCANCODE_RELEASED) && !keysReachLibraryWindows()) {
        k.holds.releaseAll(clockUnits());
    }
}

void mouseCallback(int flags) {
    theLibraryInput.onMouse(flags);
}

bool isDown(uint64_t count) {
    return (count & 1) != 0;
}

}  // namespace

bool KeycodeHolds::hold(unsigned keycode, int key) {
    key_[keycode] = key;
    return holders_[key]++ == 0;
}

void KeycodeHolds::press(unsigned keycode, int key, long time) {
    if (!takes(keycode, key) || key_[keycode] != 0) return;
    if (hold(keycode, key)) record_->onKey(key, time);
}

void KeycodeHolds::release(unsigned keycode, long time) {
    if (keycode >= X_KEYCODES || key_[keycode] == 0) return;
    const int key = key_[keycode];
    key_[keycode] = 0;
    if (--holders_[key] == 0) record_->onKey(key | SCANCODE_RELEASED, time);
}

void KeycodeHolds::holdBefore(unsigned keycode, int key) {
    if (!takes(keycode, key) || key_[keycode] != 0) return;
    if (hold(keycode, key)) record_->keyHeldBefore(key);
}

void KeycodeHolds::releaseAll(long time) {
    for (unsigned keycode = 0; keycode < X_KEYCODES; ++keycode) release(keycode, time);
}

void KeyLog::press(long time) {
    if (heldBefore_ || isDown(changes_.load(std::memory_order_relaxed))) return;
    change(time);
}

void KeyLog::release(long time) {
    if (heldBefore_) {
        heldBefore_ = false;
        return;
    }
    if (isDown(changes_.load(std::memory_order_relaxed))) change(time);
}

void KeyLog::heldBefore() {
    if (!isDown(changes_.load(std::memory_order_relaxed))) heldBefore_ = true;
}

void KeyLog::change(long time) {
    latest_ = std::max(latest_, time);
    const uint64_t n = changes_.load(std::memory_order_relaxed);
    times_[n % KEY_TIMES_KEPT].store(packTime(n, latest_), std::memory_order_relaxed);
    changes_.store(n + 1, std::memory_order_release);
}

long KeyLog::timeOf(uint64_t i) const {
    const uint64_t packed = times_[i % KEY_TIMES_KEPT].load(std::memory_order_relaxed);
    return (packed & TAG_MASK) == (i & TAG_MASK) ? unpackTime(packed) : LONG_AGO;
}

void InputRecord::onKey(int scancode, long time) {
    KeyLog& k = keys_[scancode & (SCANCODES - 1)];
    if (scancode & SCANCODE_RELEASED) {
        k.release(time);
    } else {
        k.press(time);
    }
}

void InputRecord::keyHeldBefore(int key) {
    keys_[key & (SCANCODES - 1)].heldBefore();
}

void InputRecord::releaseAllKeys(long time) {
    for (KeyLog& k : keys_) k.release(time);
}

int InputRecord::takeKeyChanges(int key, uint64_t& seen, long now, KeyChange* out) const {
    const KeyLog& log = keys_[key];
    const uint64_t count = log.count();
    int n = 0;
    uint64_t i = seen;
    // Changes whose times are gone: their presses as one, long ago, and how they left the key.
    if (count - i > KEY_TIMES_KEPT) {
        const uint64_t kept = count - KEY_TIMES_KEPT;
        const SwitchEdges lost = edgesBetween(i, kept);
        if (lost.presses > 0) out[n++] = {LONG_AGO, true, lost.presses};
        if (lost.releases > 0 && !lost.down) out[n++] = {LONG_AGO, false, 0};
        i = kept;
    }
    for (; i < count; ++i) {
        const long t = log.timeOf(i);
        if (t > now) break;
        const bool down = !isDown(i);  // change i makes the count odd: a press
        if (!down && t != LONG_AGO && repeatPairGap_ != NO_REPEAT_PAIRS) {
            if (i + 1 < count) {
                const long next = log.timeOf(i + 1);
                if (isRepeatPair(t, next)) {
                    if (next > now) break;  // the pair is taken whole, once its press is due
                    ++i;
                    continue;
                }
            } else if (now - t < repeatPairGap_) {
                break;  // a repeat's press may still come
            }
        }
        out[n++] = {t, down, down ? 1u : 0u};
    }
    seen = i;
    return n;
}

void InputRecord::onMouse(int flags) {
    for (int b = 0; b < MOUSE_BUTTONS; ++b) {
        const ButtonFlags f = BUTTON_FLAGS[b];
        SwitchCount& count = buttons_[b];
        // Both flags at once are a whole click or a whole release and press: take the one that
        // the button's present state allows first.
        const bool down = isDown(count.read());
        if ((flags & f.up) && down) count.release();
        if (flags & f.down) count.press();
        if ((flags & f.up) && !down) count.release();
    }
}

void InputRecord::onButton(MouseButton b, bool down) {
    if (down) {
        buttons_[b].press();
    } else {
        buttons_[b].release();
    }
}

void InputRecord::seedButtons(int held) {
    for (int b = 0; b < MOUSE_BUTTONS; ++b) onButton(static_cast<MouseButton>(b), held & (1 << b));
}

void InputRecord::setPointer(int x, int y) {
    const auto coordinate = [](int v) {
        return static_cast<uint16_t>(std::clamp(v, INT16_MIN, INT16_MAX));
    };
    const uint64_t packed = POINTER_KNOWN | uint64_t{coordinate(x)} << 16 | coordinate(y);
    pointer_.store(packed, std::memory_order_release);
}

bool InputRecord::pointerAt(int& x, int& y) const {
    const uint64_t packed = pointer_.load(std::memory_order_acquire);
    if ((packed & POINTER_KNOWN) == 0) return false;
    x = static_cast<int16_t>(packed >> 16);
    y = static_cast<int16_t>(packed);
    return true;
}

InputRecord& libraryInput() {
    return theLibraryInput;
}

namespace {

// Without an X display the library's keys are all there is: those it holds now are held before.
void recordLibraryKeys() {
    theLibraryInput.setRepeatPairGap(LIBRARY_REPEAT_PAIR_GAP);
    for (int k = 0; k < std::min<int>(KEY_MAX, SCANCODES); ++k) {
        if (key[k]) theLibraryInput.keyHeldBefore(k);
    }
    keyboard_lowlevel_callback = keyCallback;
}

}  // namespace

void recordKeyboard(const int* heldByKeycode) {
    if (_xwin.display == nullptr) {
        recordLibraryKeys();
        return;
    }
    XLOCK();
    // As on zarn's own connection, the server is asked to send key repeat as presses alone; the
    // library then never sees a repeat's release, and taps however close together stay taps.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(_xwin.display, True, &detectable);
    theLibraryInput.setRepeatPairGap(detectable ? NO_REPEAT_PAIRS : LIBRARY_REPEAT_PAIR_GAP);
    LibraryKeyboard& k = libraryKeyboard;
    k.recorded = true;
    k.byKeycode = true;
    k.pointerInside = _mouse_on;
    char keymap[KEYMAP_BYTES];
    XQueryKeymap(_xwin.display, keymap);
    const long now = clockUnits();
    for (int keycode = 0; keycode < X_KEYCODES; ++keycode) {
        const bool down = keymapHas(keymap, keycode);
        const int handed = heldByKeycode != nullptr ? heldByKeycode[keycode] : 0;
        if (down) {
            // Still held: a handed-over key goes on (its record is down), any other is held before.
            k.holds.holdBefore(keycode, handed != 0 ? handed : libraryKeyOf(keycode));
        } else if (handed != 0) {
            theLibraryInput.onKey(handed | SCANCODE_RELEASED, now);
        }
    }
    _xwin_keyboard_callback = keycodeCallback;
    keyboard_lowlevel_callback = keyCallback;
    set_display_switch_callback(SWITCH_IN, onSwitchIn);
    XUNLOCK();
}

void checkLibraryKeyboardReach() {
    LibraryKeyboard& k = libraryKeyboard;
    if (!k.recorded) return;
    XLOCK();
    const bool inside = _mouse_on;
    if (inside != k.pointerInside) {
        k.pointerInside = inside;
        if (!inside && !keysReachLibraryWindows()) k.holds.releaseAll(clockUnits());
        if (inside) holdLibraryKeysDown();
    }
    XUNLOCK();
}

void recordMouse() {
    theLibraryInput.seedButtons(mouse_b);
    mouse_callback = mouseCallback;
}

void stopRecordingInput() {
    XLOCK();
    if (libraryKeyboard.byKeycode) remove_display_switch_callback(onSwitchIn);
    libraryKeyboard.recorded = false;
    libraryKeyboard.byKeycode = false;
    _xwin_keyboard_callback = nullptr;
    keyboard_lowlevel_callback = nullptr;
    XUNLOCK();
    mouse_callback = nullptr;
}
