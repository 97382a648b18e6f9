// A minimal PNG encoder: 8-bit indexed pictures of the library's bitmaps, and 24-bit RGB ones.
#pragma once

#include <allegro.h>

#include <string>
#include <vector>

// Writes an 8-bit memory bitmap as an indexed PNG whose palette is pal (the library's 6-bit
// components widened to 8 bits as the X11 driver shows them). False when the file cannot be
// written.
bool writeIndexedPng(const std::string& path, BITMAP* bmp, const RGB* pal);

// Writes w x h pixels of 8-bit red, green and blue, row by row, as an RGB PNG.
bool writeRgbPng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb);

// A 6-bit palette component as eight bits: 0 gives 0, 63 gives 255.
inline unsigned char widen(unsigned char v) {
    return static_cast<unsigned char>((v << 2) | (v >> 4));
}
