// Test support: each of the frame loop's keys by its X keysym (as xdotool types it) and by the name
// the pages give it, one row a key, checked against the loop's own table.
#pragma once

#include "run/loopkeys.h"

struct LoopKeyName {
    LoopKey key;
    const char* keysym;
    const char* pageName;  // in the key tables of the README, the manual page and the design page
};

constexpr LoopKeyName LOOP_KEY_NAMES[] = {
    {ARROW_UP, "Up", "arrow keys"},
    {ARROW_LEFT, "Left", "arrow keys"},
    {ARROW_RIGHT, "Right", "arrow keys"},
    {ARROW_DOWN, "Down", "arrow keys"},
    {STOP_KEY, "space", "Space"},
    {ORIGIN_KEY, "o", "O"},
    {NEW_MAP_KEY, "m", "M"},
    {NEXT_RAMP_KEY, "c", "C"},
    {OUTLINES_KEY, "g", "G"},
    {QUIT_KEY, "Escape", "Escape"},
};
static_assert(everyKeyInPlace(LOOP_KEY_NAMES), "a name for each of the loop's keys, at its place");
