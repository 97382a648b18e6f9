// Test support: the library started without a display, and memory bitmaps that clean up.
#include "allegro_env.h"

#include <cerrno>
#include <cstdlib>

void headlessAllegro() {
    static const bool started = [] {
        const bool ok = install_allegro(SYSTEM_NONE, &errno, atexit) == 0;
        set_color_depth(8);
        return ok;
    }();
    if (!started) std::abort();
}

BitmapPtr makeBitmap(int w, int h) {
    headlessAllegro();
    BitmapPtr bmp(create_bitmap(w, h));
    if (!bmp) std::abort();
    clear_bitmap(bmp.get());
    return bmp;
}
