// The eight colour ramps that a face's shade index is shown through.
#include "landscape/ramps.h"

void buildRamp(int type, PALETTE pal) {
    for (int i = 0; i < PAL_SIZE; ++i) {
        const unsigned char full = i / 4, dim = i / 32;
        pal[i].r = (type & 1) ? dim : full;
        pal[i].g = (type & 2) ? dim : full;
        pal[i].b = (type & 4) ? dim : full;
        pal[i].filler = 0;
    }
}
