// The 8-bit frame converted into the window's 32-bit pixels through a table of the palette's.
#pragma once

#include <allegro.h>

#include <cstdint>

// The 32-bit pixel of each palette index on the window's visual.
struct PixelTable {
    uint32_t pixel[PAL_SIZE] = {};
};

// Where each 8-bit channel lies in a 32-bit pixel of the window's visual.
struct PixelLayout {
    int redShift = 16, greenShift = 8, blueShift = 0;
};

// The table for a palette, each 6-bit component shown in 8 bits as the library shows it.
PixelTable pixelTable(const RGB* palette, const PixelLayout& layout);

// How the pixels are converted: one at a time, or 64 at a time with the processor's byte
// permutes where it has them (the same pixels).
enum class ConvertPath { ONE_BY_ONE, WIDE };
// Whether this processor has the wide path.
bool wideConvertAvailable();

// The frame's pixels through the table, row by row into dest (stride bytes a row, a multiple of
// 4), by the fastest path this processor has, or by the one given.
void convertFrame(const BITMAP* frame, const PixelTable& table, uint8_t* dest, int stride);
void convertFrame(const BITMAP* frame, const PixelTable& table, uint8_t* dest, int stride,
                  ConvertPath path);
