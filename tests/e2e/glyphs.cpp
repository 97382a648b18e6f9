// Glyphs of the library's built-in 8 x 8 font, read from a memory bitmap without a display.
#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace e2e {

std::vector<uint8_t> glyph(char c) {
    static BITMAP* cell = [] {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) std::abort();
        set_color_depth(8);
        BITMAP* b = create_bitmap(8, 8);
        if (!b) std::abort();
        return b;
    }();
    clear_to_color(cell, 0);
    const char text[2] = {c, '\0'};
    textout_ex(cell, font, text, 0, 0, 1, -1);
    std::vector<uint8_t> rows(8, 0);
    for (int r = 0; r < 8; ++r) {
        for (int col = 0; col < 8; ++col) {
            if (getpixel(cell, col, r) != 0) rows[r] |= 0x80 >> col;
        }
    }
    return rows;
}

}  // namespace e2e
