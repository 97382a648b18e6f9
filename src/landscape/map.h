// The terrain model: corner records, the grid of corners and the height limits of editing.
#pragma once

// Heights that generation produces and that editing keeps.
constexpr int MIN_HEIGHT = -3;  // lowest height a corner can be edited down to
constexpr int MAX_HEIGHT = 10;  // highest height, for generation and editing alike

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

    // Corner (x, y); callers keep 0 <= x < cornersX and 0 <= y < cornersY.
    MapElem& getMapElemRef(int x, int y) { return elems[x + y * cornersX]; }
    const MapElem& getMapElemRef(int x, int y) const { return elems[x + y * cornersX]; }
    int heightAt(int x, int y) const { return elems[x + y * cornersX].height; }
};

// One height step up, unless the corner is already at the top of the range.
inline void raiseHeight(MapElem& corner) {
    if (corner.height <= MAX_HEIGHT - 1) ++corner.height;
}

// One height step down, unless the corner is already at the bottom of the range.
inline void lowerHeight(MapElem& corner) {
    if (corner.height >= MIN_HEIGHT + 1) --corner.height;
}
