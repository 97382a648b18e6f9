// Test support: the keys and buttons a script holds in each frame, turned into the presses and
// releases that the input's source would report for them.
#pragma once

#include <allegro.h>

#include <algorithm>
#include <initializer_list>

#include "platform/inputrecord.h"
#include "run/loopkeys.h"

// The library's keys of the frame loop, in the order of its keys.
struct LoopLibraryKeys {
    int keys[LOOP_KEYS];
    const int* begin() const { return keys; }
    const int* end() const { return keys + LOOP_KEYS; }
    constexpr int operator[](int k) const { return keys[k]; }
};
constexpr LoopLibraryKeys loopLibraryKeys() {
    LoopLibraryKeys l{};
    for (int k = 0; k < LOOP_KEYS; ++k) l.keys[k] = LOOP_KEY_TABLE[k].libraryKey;
    return l;
}
constexpr LoopLibraryKeys LOOP_LIBRARY_KEYS = loopLibraryKeys();

inline bool isDown(uint64_t count) {
    return (count & 1) != 0;
}

// Presses the loop's keys in held that are up and releases the others that are down, at the time
// given.
inline void holdKeys(InputRecord& r, std::initializer_list<int> held, long time) {
    for (int k : LOOP_LIBRARY_KEYS) {
        const bool want = std::find(held.begin(), held.end(), k) != held.end();
        if (want != isDown(r.keyCount(k))) r.onKey(want ? k : k | SCANCODE_RELEASED, time);
    }
}

// Presses and releases the left (bit 0 of held) and right (bit 1) buttons to match held.
inline void holdButtons(InputRecord& r, int held) {
    const bool left = (held & 1) != 0, right = (held & 2) != 0;
    if (left != isDown(r.buttonCount(LEFT_BUTTON))) {
        r.onMouse(left ? MOUSE_FLAG_LEFT_DOWN : MOUSE_FLAG_LEFT_UP);
    }
    if (right != isDown(r.buttonCount(RIGHT_BUTTON))) {
        r.onMouse(right ? MOUSE_FLAG_RIGHT_DOWN : MOUSE_FLAG_RIGHT_UP);
    }
}
