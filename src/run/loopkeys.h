// The keys the frame loop acts on: one table, each row the loop's key, the library's key and the
// kind of thing it does; the loop's key count, its lookup of the library's keys and its actions
// all come from it, and the tests' key lists are checked against it.
#pragma once

#include <allegro.h>

#include <cstddef>

// The loop's keys, named; each has its row in LOOP_KEY_TABLE at its own place.
enum LoopKey {
    ARROW_UP,
    ARROW_LEFT,
    ARROW_RIGHT,
    ARROW_DOWN,
    STOP_KEY,
    ORIGIN_KEY,
    NEW_MAP_KEY,
    NEXT_RAMP_KEY,
    OUTLINES_KEY,
    QUIT_KEY,
};

// What a key does, by when it acts.
enum KeyAction {
    AT_EACH_STEP_HELD,  // at each step held, and once for a press shorter than a step
    AT_PRESS_AND_HELD,  // at the moment of its press, and at each step or move while held
    ONCE_A_PRESS,       // once for each press, at the end of the frame that takes it
};

struct LoopKeyRow {
    LoopKey key;
    int libraryKey;
    KeyAction action;
};

// Changes at one moment act in the order of these rows.
constexpr LoopKeyRow LOOP_KEY_TABLE[] = {
    {ARROW_UP, KEY_UP, AT_EACH_STEP_HELD},        // velocity (-1, -1)
    {ARROW_LEFT, KEY_LEFT, AT_EACH_STEP_HELD},    // (-1, +1)
    {ARROW_RIGHT, KEY_RIGHT, AT_EACH_STEP_HELD},  // (+1, -1)
    {ARROW_DOWN, KEY_DOWN, AT_EACH_STEP_HELD},    // (+1, +1)
    {STOP_KEY, KEY_SPACE, AT_PRESS_AND_HELD},     // velocity 0
    {ORIGIN_KEY, KEY_O, AT_PRESS_AND_HELD},       // at the origin, the velocity kept
    {NEW_MAP_KEY, KEY_M, ONCE_A_PRESS},           // a new map
    {NEXT_RAMP_KEY, KEY_C, ONCE_A_PRESS},         // the next colour ramp
    {OUTLINES_KEY, KEY_G, ONCE_A_PRESS},          // tile outlines on or off
    {QUIT_KEY, KEY_ESC, ONCE_A_PRESS},            // the loop ends
};

constexpr int LOOP_KEYS = static_cast<int>(sizeof LOOP_KEY_TABLE / sizeof LOOP_KEY_TABLE[0]);

// Whether rows with a `key` (this table's, or a test's) hold every loop key at its place.
template <typename Row, size_t N>
constexpr bool everyKeyInPlace(const Row (&rows)[N]) {
    if (N != static_cast<size_t>(LOOP_KEYS)) return false;
    for (size_t k = 0; k < N; ++k) {
        if (rows[k].key != static_cast<int>(k)) return false;
    }
    return true;
}
static_assert(LOOP_KEYS == QUIT_KEY + 1, "a row in LOOP_KEY_TABLE for every LoopKey");
static_assert(everyKeyInPlace(LOOP_KEY_TABLE), "each row of LOOP_KEY_TABLE at its LoopKey's place");

// Whether a table of rows with a `key` (what the keys of one kind of action do, or a test's rows)
// holds each key of that kind exactly once, in the order of the keys, and no other, apart from
// the keys in `except`.
template <typename Row, size_t N>
constexpr bool coversEvery(const Row (&rows)[N], KeyAction action, int except = -1) {
    size_t r = 0;
    for (int k = 0; k < LOOP_KEYS; ++k) {
        if (LOOP_KEY_TABLE[k].action != action || k == except) continue;
        if (r == N || rows[r].key != k) return false;
        ++r;
    }
    return r == N;
}

// The arrows, the keys that act at each step held, come first: the loop keeps their pushes in a
// table of their own, by key.
constexpr int ARROW_KEYS = ARROW_DOWN + 1;
constexpr bool arrowsFirst() {
    for (int k = 0; k < LOOP_KEYS; ++k) {
        if ((LOOP_KEY_TABLE[k].action == AT_EACH_STEP_HELD) != (k < ARROW_KEYS)) return false;
    }
    return true;
}
static_assert(arrowsFirst(), "the keys that act at each step held are the first ARROW_KEYS");
