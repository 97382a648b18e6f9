// The map's hills: bumps of 2 x 2 corners laid from a seed by the C library's generator.
#include "landscape/hills.h"

#include <cstdlib>

namespace {

constexpr int BUMPS = 5000;
constexpr long long GENERATOR_MAX = 2147483647;  // random()'s largest output
// A bump's column is the span of tiles times a draw over twice the largest draw, doubled: an even
// column from 0 to 98 on a map of 100 tiles (its row likewise).
constexpr long long BUMP_DIVISOR = 2 * GENERATOR_MAX;

}  // namespace

void raiseHills(Map& map, unsigned seed) {
    for (int y = 0; y < map.tilesY; ++y) {
        for (int x = 0; x < map.tilesX; ++x) map.getMapElemRef(x, y).height = 0;
    }
    srandom(seed);
    const long long spanX = map.tilesX - 1, spanY = map.tilesY - 1;
    for (int i = 0; i < BUMPS; ++i) {
        const long long r1 = random();
        const long long r2 = random();
        const int x = 2 * static_cast<int>(spanX * r1 / BUMP_DIVISOR);
        const int y = 2 * static_cast<int>(spanY * r2 / BUMP_DIVISOR);
        raiseHeight(map.getMapElemRef(x, y));
        raiseHeight(map.getMapElemRef(x + 1, y));
        raiseHeight(map.getMapElemRef(x, y + 1));
        raiseHeight(map.getMapElemRef(x + 1, y + 1));
    }
}
