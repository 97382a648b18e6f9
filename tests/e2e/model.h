// The expected landscape, worked out apart from the program: first map, shading, tile faces.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace e2e {

// Corner heights of the 100 x 100 tile map, row by row, 101 corners a row.
struct HeightMap {
    static constexpr int TILES = 100;
    static constexpr int CORNERS = TILES + 1;
    std::vector<int> h = std::vector<int>(CORNERS * CORNERS, 0);

    int at(int x, int y) const { return h[x + y * CORNERS]; }
    int& at(int x, int y) { return h[x + y * CORNERS]; }
};

// The map every run starts with: the generator seeded with 0, then 5000 bumps of aligned 2 x 2
// blocks, each corner capped at 10.
HeightMap firstMap();

// Palette index of a planar face with top, left, right and bottom heights T, L, R, B.
int shadeOf(int T, int L, int R, int B);

struct Pt {
    int x, y;
};

struct Face {
    std::vector<Pt> v;  // convex, in drawing order
    int colour;
};

struct Line {
    Pt a, b;
    int colour;
};

// One tile on the screen: its corners as drawn, its faces in fill order and, with outlines on,
// its lines in drawing order.
struct TileOnScreen {
    int col = 0, row = 0;
    Pt top{}, left{}, right{}, bottom{};
    std::vector<Face> faces;
    std::vector<Line> lines;
};

// Anchor of tile (col, row) at scroll position (X, Y) on a screen w pixels wide (the screen
// point of its top corner at height 0).
Pt anchorOf(int X, int Y, int screenW, int col, int row);

TileOnScreen tileOnScreen(const HeightMap& m, int col, int row, Pt anchor, bool outlines);

// One frame's landscape: the map drawn back to front at a scroll position on a w x h screen.
class Scene {
  public:
    Scene(const HeightMap& m, int X, int Y, int w, int h, bool outlines);

    // The palette index pixel (x, y) shows (0 where no tile covers it), or nullopt when the pixel
    // lies too near an edge or a vertex for the answer to be certain.
    std::optional<int> indexAt(int x, int y) const;

    // Pixels that the outline lines pass through exactly (lines wholly inside the screen).
    std::vector<Pt> outlinePixels() const;

    // The tiles whose faces hold screen point (sx, sy), in drawing order, when that is certain:
    // the point lies on the edge or vertex of none of them.
    std::optional<std::vector<std::pair<int, int>>> certainHolders(int sx, int sy) const;
    // The tile the program picks at screen point (sx, sy), when that is certain: of the tiles
    // holding it, the one drawn last, in front. Returns its (col, row), which is also the picked
    // corner.
    std::optional<std::pair<int, int>> certainPick(int sx, int sy) const;

    // Redraws the tiles around corner (col, row) from m, after that corner's height changed.
    void updateCorner(const HeightMap& m, int col, int row);

    const TileOnScreen& tile(int col, int row) const {
        return tiles_[col + row * HeightMap::TILES];
    }
    int width() const { return w_; }
    int height() const { return h_; }

  private:
    // Tiles whose faces can reach (x, y), in drawing order.
    std::vector<const TileOnScreen*> near(int x, int y) const;

    int X_, Y_, w_, h_;
    bool outlines_;
    Pt origin_;  // anchor of tile (0, 0)
    std::vector<TileOnScreen> tiles_;
};

}  // namespace e2e
