// Test support: the library started without a display, and memory bitmaps that clean up.
#pragma once

#include <allegro.h>

#include <memory>

// Starts the library once for the process with no display and an 8-bit colour depth.
void headlessAllegro();

struct BitmapDeleter {
    void operator()(BITMAP* bmp) const { destroy_bitmap(bmp); }
};
using BitmapPtr = std::unique_ptr<BITMAP, BitmapDeleter>;

// A cleared 8-bit memory bitmap of w x h pixels.
BitmapPtr makeBitmap(int w, int h);
