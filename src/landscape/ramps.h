// The eight colour ramps that a face's shade index is shown through.
#pragma once

#include <allegro.h>

// Fills pal with the colour ramp of the given number (only its three low bits count): entry i is
// grey i / 4 of 63, with red dimmed to i / 32 where bit 0 is set, green where bit 1, blue where
// bit 2.
void buildRamp(int type, PALETTE pal);
