// The terrain model: corner records, the grid of corners and the height limits of editing.
#pragma once

#include <cassert>

// Heights that generation produces and that editing keeps.
constexpr int MIN_HEIGHT = -3;  // lowest height a corner can be edited down to
constexpr int MAX_HEIGHT = 10;  // highest height, for generation and editing alike
constexpr int HEIGHT_LEVELS = MAX_HEIGHT - MIN_HEIGHT + 1;  // the heights of the range
static_assert(MIN_HEIGHT <= 0 && 0 <= MAX_HEIGHT,
              "a new or cleared corner, at height 0, would lie outside the range the view draws");

// Whether a height lies within MIN_HEIGHT ... MAX_HEIGHT, the range that the view can draw.
constexpr bool heightInRange(int height) {
    return MIN_HEIGHT <= height && height <= MAX_HEIGHT;
}

// One corner of the grid.
class MapElem {
  public:
    int height = 0;
    // Never set or read; carried along with every copy of the corner.
    int extra[3][10] = {};

    MapElem() = default;
    MapElem(const MapElem&) = default;
    MapElem& operator=(const MapElem&) = default;
    virtual ~MapElem() = default;
};

// A grid of tilesX x tilesY tiles and its (tilesX + 1) x (tilesY + 1) corners, stored row by row.
class Map {
  public:
    MapElem* elems;
    int tilesX;
    int tilesY;
    int cornersX;
    int cornersY;

    explicit Map(int tilesX = 100, int tilesY = 100)
        : elems(new MapElem[(tilesX + 1) * (tilesY + 1)]),
          tilesX(tilesX),
          tilesY(tilesY),
          cornersX(tilesX + 1),
          cornersY(tilesY + 1) {}
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;
    virtual ~Map() { delete[] elems; }

    // Whether (x, y) is a corner of the grid: 0 <= x < cornersX and 0 <= y < cornersY.
    bool hasCorner(int x, int y) const { return 0 <= x && x < cornersX && 0 <= y && y < cornersY; }
    // Whether tile (col, row) lies on the map: 0 <= col < tilesX and 0 <= row < tilesY.
    bool hasTile(int col, int row) const {
        return 0 <= col && col < tilesX && 0 <= row && row < tilesY;
    }

    // Corner (x, y). Precondition: hasCorner(x, y).
    MapElem& getMapElemRef(int x, int y) {
        assert(hasCorner(x, y));
        return elems[x + y * cornersX];
    }
    const MapElem& getMapElemRef(int x, int y) const {
        assert(hasCorner(x, y));
        return elems[x + y * cornersX];
    }
    // The height of corner (x, y). Precondition: hasCorner(x, y).
    int heightAt(int x, int y) const { return getMapElemRef(x, y).height; }
};

// One height step up, unless the corner is already at the top of the range.
inline void raiseHeight(MapElem& corner) {
    if (corner.height <= MAX_HEIGHT - 1) ++corner.height;
}

// One height step down, unless the corner is already at the bottom of the range.
inline void lowerHeight(MapElem& corner) {
    if (corner.height >= MIN_HEIGHT + 1) --corner.height;
}
