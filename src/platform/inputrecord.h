// Presses and releases of the keys and mouse buttons as they happened, each key's with its time, so
// that the frame loop sees each one once and where it lay in time, however short and however long.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

// Scancodes of the library's low-level keyboard callback: bit 7 set on a release, the key in the
// seven bits below it.
constexpr int SCANCODES = 128;
constexpr int SCANCODE_RELEASED = 0x80;

enum MouseButton { LEFT_BUTTON, RIGHT_BUTTON, MOUSE_BUTTONS };

// The changes of one key or button, counted: even while it is up, odd while it is down. One thread
// writes it (the library's input thread), and any thread reads it at any moment without a lock.
class SwitchCount {
  public:
    // A press while already down is the system's key repeat, and a release while up has no press
    // to end (it began before the count did): neither changes the count.
    void press() { change(true); }
    void release() { change(false); }
    uint64_t read() const { return changes_.load(std::memory_order_acquire); }

  private:
    void change(bool toDown) {
        const uint64_t n = changes_.load(std::memory_order_relaxed);
        if (((n & 1) != 0) != toDown) changes_.store(n + 1, std::memory_order_release);
    }

    std::atomic<uint64_t> changes_{0};
};

// What happened to one switch between two readings of its count.
struct SwitchEdges {
    uint64_t presses = 0;
    uint64_t releases = 0;
    bool down = false;  // at the later reading
};

// Presses are the odd counts in (before, now], releases the even ones.
inline SwitchEdges edgesBetween(uint64_t before, uint64_t now) {
    SwitchEdges e;
    e.presses = (now + 1) / 2 - (before + 1) / 2;
    e.releases = now / 2 - before / 2;
    e.down = (now & 1) != 0;
    return e;
}

// Times are moments of the run's clock (clock units). LONG_AGO lies before any of them: the time of
// changes whose own times are no longer kept.
constexpr long LONG_AGO = LONG_MIN;
// A key keeps the times of this many of its latest changes: far more than anyone, or any program
// typing, changes one key in the quarter of a second that a frame catches up at most. Older
// changes still count, as LONG_AGO.
constexpr int KEY_TIMES_KEPT = 64;
// A release and a press of the same key no further apart than this are the system's key repeat
// (where it sends a release before each repeated press), not two presses; NO_REPEAT_PAIRS where a
// source never sends such pairs.
constexpr long NO_REPEAT_PAIRS = -1;

// A change of one key as the frame loop takes it: a press or a release at its time. `presses` is 1
// for a press and 0 for a release, or, for changes whose times are no longer kept, all the presses
// among them, reported as one press LONG_AGO (followed by a release when they ended up).
struct KeyChange {
    long time;
    bool down;
    uint64_t presses;
};
// The most changes one key gives in one reading: those whose times are kept, and the pair that
// stands for the older ones.
constexpr int MAX_KEY_CHANGES = KEY_TIMES_KEPT + 2;

// One key's changes, counted as a SwitchCount counts them, with the time of each of the latest.
// One thread at a time writes it (on the library's keyboard, its input thread and the frame loop,
// both under the library's X lock); any thread reads it at any moment without a lock.
class KeyLog {
  public:
    // A press while down (the system's key repeat) and a release while up change nothing, nor does
    // a press of a key held since before the record saw it, whose release only ends that hold.
    void press(long time);
    void release(long time);
    // The key is down, but went down before the record could see it (before it began, or while
    // another window had the keyboard): not a press; it acts from its next press.
    void heldBefore();

    uint64_t count() const { return changes_.load(std::memory_order_acquire); }
    // The time of change i (the one that made the count i + 1), or LONG_AGO once a later change
    // has taken its place.
    long timeOf(uint64_t i) const;

  private:
    void change(long time);

    std::atomic<uint64_t> changes_{0};
    // Each kept time with the low bits of its change's number (see inputrecord.cpp).
    std::atomic<uint64_t> times_[KEY_TIMES_KEPT] = {};
    // The writer's own: the latest time written (times never go back), and the hold from before.
    long latest_ = LONG_AGO;
    bool heldBefore_ = false;
};

// Every key's and both main buttons' changes since the record began.
class InputRecord {
  public:
    // A key's press or release at a time: a scancode as the library's keyboard_lowlevel_callback
    // gives it, bit 7 set on release.
    void onKey(int scancode, long time);
    // A key found down that the record has not seen go down: see KeyLog::heldBefore.
    void keyHeldBefore(int key);
    // Every key that is down lets go at this time (the window lost the keyboard).
    void releaseAllKeys(long time);
    // How far apart a repeat's release and press may lie, or NO_REPEAT_PAIRS (the default).
    void setRepeatPairGap(long gap) { repeatPairGap_ = gap; }

    // The library's mouse_callback: MOUSE_FLAG_* bits of the buttons that changed.
    void onMouse(int flags);
    // A button's press or release, from a source that reports them one by one.
    void onButton(MouseButton b, bool down);
    // The buttons held now (bits as in the library's mouse_b), when the record begins or a source
    // takes the buttons over: those held count as down, so that their release counts, and a button
    // counted down that is up now has been released.
    void seedButtons(int held);

    // Where the pointer is in the window, from a source that tells it; until then, and after
    // forgetPointer, pointerAt leaves x and y alone and returns false.
    void setPointer(int x, int y);
    void forgetPointer() { pointer_.store(0, std::memory_order_release); }
    bool pointerAt(int& x, int& y) const;

    uint64_t keyCount(int key) const { return keys_[key].count(); }
    uint64_t buttonCount(MouseButton b) const { return buttons_[b].read(); }

    // The changes of key after the first `seen` of them, up to the time `now`, into out (room for
    // MAX_KEY_CHANGES), in order; returns how many. A repeat's release and the press after it are
    // dropped, and a release that such a press may still follow is left for a later reading.
    // `seen` moves past everything given or dropped.
    int takeKeyChanges(int key, uint64_t& seen, long now, KeyChange* out) const;

  private:
    bool isRepeatPair(long releasedAt, long pressedAt) const {
        return repeatPairGap_ != NO_REPEAT_PAIRS && pressedAt - releasedAt <= repeatPairGap_;
    }

    KeyLog keys_[SCANCODES];
    SwitchCount buttons_[MOUSE_BUTTONS];
    // The pointer's x and y in 16 bits each (as X coordinates are), under a bit that says it is
    // known, in one word so that a reader on another thread never sees half a move.
    std::atomic<uint64_t> pointer_{0};
    long repeatPairGap_ = NO_REPEAT_PAIRS;
};

// X keycodes (the keyboard's keys as the X server numbers them), and the bytes of a keymap, which
// holds one bit for each (XQueryKeymap, KeymapNotify).
constexpr int X_KEYCODES = 256;
constexpr int KEYMAP_BYTES = X_KEYCODES / 8;
inline bool keymapHas(const char* keymap, unsigned keycode) {
    return (keymap[keycode / 8] & (1 << (keycode % 8))) != 0;
}

// Which key each X keycode that is down pressed, so that its release lets go of that key whatever
// the keyboard's mapping has become meanwhile (a remap, a layout switched mid-hold), and a
// keycode's repeats never turn into another key. A key stays down while any keycode holds it.
// One thread uses it, the writer of its record.
class KeycodeHolds {
  public:
    explicit KeycodeHolds(InputRecord& record) : record_(&record) {}
    // A press of keycode, which the mapping gives as key now (0: none). A keycode already down is
    // the key repeat: it keeps the key its first press pressed.
    void press(unsigned keycode, int key, long time);
    void release(unsigned keycode, long time);
    // A keycode found down that was not seen going down: its key is held before.
    void holdBefore(unsigned keycode, int key);
    // Every keycode lets go (the window lost the keyboard).
    void releaseAll(long time);
    // The key that keycode holds down, or 0.
    int heldBy(unsigned keycode) const { return keycode < X_KEYCODES ? key_[keycode] : 0; }

  private:
    // keycode now holds key; true when no other keycode held it.
    bool hold(unsigned keycode, int key);
    // Whether keycode is one to take, with a key the record has.
    static bool takes(unsigned keycode, int key) {
        return keycode < X_KEYCODES && key > 0 && key < SCANCODES;
    }

    InputRecord* record_;
    int key_[X_KEYCODES] = {};
    int holders_[SCANCODES] = {};
};

// The record the program's input goes into.
InputRecord& libraryInput();

// Points the library's keyboard at libraryInput(), each change at the moment the library's input
// thread reports it, and takes the keys held down now as held before; call after
// install_keyboard. Where zarn's own X connection hears the keys (platform/xkeys.h), this is not
// needed. When that connection is lost, `heldByKeycode` (the key each X keycode holds there, or
// nullptr) hands its held keys over: those still down go on being held, the others let go.
void recordKeyboard(const int* heldByKeycode = nullptr);
// Once a frame on the library's keyboard: the pointer leaving the window while the keyboard's
// focus follows it (the library reports no key events then, nor any change of focus) lets every
// key go, and its coming back takes the keys down then as held before.
void checkLibraryKeyboardReach();
// Seeds libraryInput() with the buttons held now and points the library's mouse callback at it;
// call after install_mouse. Where zarn's own X connection hears the buttons (platform/xpointer.h),
// this is needed only once that connection fails.
void recordMouse();
// Takes both callbacks back; call before the drivers are removed.
void stopRecordingInput();
