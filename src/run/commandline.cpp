// The command line: the screen size it gives, read as atoi reads it and held to the sizes the
// library can draw, and the help banner printed before the key wait.
#include "run/commandline.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "landscape/mapview.h"
#include "run/app.h"

namespace {

const char* const BANNER[] = {
    "+---------------------------------------------------+",
    "| Vendral-oskumbar-like landscape engine by Tulvexa |",
    "|      Please see around with your arrow keys.      |",
    "|                  SPACEBAR: Stop                   |",
    "|                O: Return to origin                |",
    "|                 M: Regenerate map                 |",
    "|                   C: New color                    |",
    "|                  G: Grid ON/OFF                   |",
    "|          Left/Right Click: Raise/deepen map       |",
    "|---------------------------------------------------|",
    "|         usage: zarn.exe [<ResX> <ResY>]           |",
    "+---------------------------------------------------+",
};

}  // namespace

// A tile is drawn only when its vertices do not all lie beyond one side of the bitmap, so every
// vertex drawn lies within a tile's extent of it: its width across, its reach from the highest top
// corner to the lowest bottom corner down.
static_assert(MAX_SCREEN_SIZE + std::max(2 * TILE_HALF_W, TILE_REACH_UP + TILE_REACH_DOWN) <
                  1 << (31 - POLYGON_FIX_SHIFT),
              "at the largest screen size, drawn vertices would leave the range of the library's "
              "fixed-point polygon edges");

bool sizeSupported(int size) {
    return size >= 1 && size <= MAX_SCREEN_SIZE;
}

bool parseSize(const char* text, int& value) {
    const char* s = text;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    long long magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
        magnitude = magnitude * 10 + (*s - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
    }
    const long long v = negative ? -magnitude : magnitude;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

bool readCommandLine(int argc, char** argv) {
    if (argc < 3) return true;
    const char* names[2] = {"width", "height"};
    int* sizes[2] = {&RESX, &RESY};
    for (int i = 0; i < 2; ++i) {
        const char* arg = argv[i + 1];
        if (!parseSize(arg, *sizes[i]) || *sizes[i] == 0) {
            std::fprintf(stderr, "zarn: bad screen %s \"%s\"; usage: zarn [<ResX> <ResY>]\n",
                         names[i], arg);
            return false;
        }
    }
    return true;
}

void printBanner() {
    for (const char* line : BANNER) {
        std::puts(line);
        std::fflush(stdout);
    }
}
