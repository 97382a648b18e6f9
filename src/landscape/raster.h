// Tile pixels written straight into bmp->line[y]: the exact face filler and outline drawer.
#pragma once

#include <allegro.h>

// Fills the outline of n points (x0, y0, x1, y1, ...) with exactly the pixels that
// polygon(bmp, n, points, colour) fills. Convex 3- and 4-point outlines on 8-bit memory bitmaps
// (sub-bitmaps included) with clipping on and solid drawing are drawn here; anything else is
// handed to polygon() unchanged.
void fillFace(BITMAP* bmp, int n, const int* points, int colour);

// Draws exactly the pixels of line(bmp, x1, y1, x2, y2, colour); on the targets that fillFace
// draws itself it writes them here, elsewhere it calls line().
void drawSegment(BITMAP* bmp, int x1, int y1, int x2, int y2, int colour);

// Whether fillFace and drawSegment draw these themselves rather than call the library.
bool fillsItself(BITMAP* bmp, int n, const int* points);
bool drawsItself(BITMAP* bmp, int x1, int y1, int x2, int y2);
