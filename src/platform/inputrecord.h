// Presses and releases of the keys and mouse buttons, counted as the library's input thread reports
// them, so that the frame loop sees each one once, however short and however long it was.
#pragma once

#include <atomic>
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

// Every key's and both main buttons' counts since the record began.
class InputRecord {
  public:
    // The library's keyboard_lowlevel_callback: a scancode, bit 7 set on release.
    void onKey(int scancode);
    // The library's mouse_callback: MOUSE_FLAG_* bits of the buttons that changed.
    void onMouse(int flags);
    // Buttons held when the record begins (the library's mouse_b): their release counts.
    void seedButtons(int held);

    uint64_t keyCount(int key) const { return keys_[key].read(); }
    uint64_t buttonCount(MouseButton b) const { return buttons_[b].read(); }

  private:
    SwitchCount keys_[SCANCODES];
    SwitchCount buttons_[MOUSE_BUTTONS];
};

// The record the library's input callbacks write into.
InputRecord& libraryInput();

// Points the library's keyboard callback at libraryInput(); call after install_keyboard.
void recordKeyboard();
// Seeds libraryInput() with the buttons held now and points the library's mouse callback at it;
// call after install_mouse.
void recordMouse();
// Takes both callbacks back; call before the drivers are removed.
void stopRecordingInput();
