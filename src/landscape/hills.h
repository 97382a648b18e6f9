// The map's hills: bumps of 2 x 2 corners laid from a seed by the C library's generator.
#pragma once

#include "landscape/map.h"

// Levels every corner of the map to 0, then raises 5000 bumps, each a 2 x 2 block of corners
// by one step (up to MAX_HEIGHT), at places drawn by random() after srandom(seed): the same seed
// gives the same map.
void raiseHills(Map& map, unsigned seed);
