// Draws the pictures of docs/design.md with zarn's own drawing and picking code, headless.
// Usage: design_pictures <directory>; writes tile-faces.png, traversal-start.png,
// traversal-corner.png, picking.png and ramps.png there, the same bytes on every run.
#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "inks.h"
#include "landscape/map.h"
#include "landscape/mapview.h"
#include "png.h"
#include "run/app.h"

namespace {

struct BitmapDeleter {
    void operator()(BITMAP* bmp) const { destroy_bitmap(bmp); }
};
using Bitmap = std::unique_ptr<BITMAP, BitmapDeleter>;

constexpr int VIEW_W = 640;  // every scene is drawn as the default window shows it
constexpr int VIEW_H = 480;
constexpr int GLYPH = 8;  // the library's font is 8 x 8 pixels
constexpr int LINE_STEP = 12;
constexpr int GREY_RAMP = 0;  // the ramp of the first frame

// (col + 3 row) mod 7 differs between a corner and each of its eight neighbours.
constexpr int CORNER_COLOURS = 7;
constexpr int PHASES = 3;
constexpr int PHASE_STEPS = 12;
constexpr int PHASE_OUTSIDE = INK_PHASES + PHASES * PHASE_STEPS;  // dimmed tints, off the bitmap

Bitmap makeBitmap(int w, int h) {
    Bitmap bmp(create_bitmap(w, h));
    if (!bmp) {
        std::fprintf(stderr, "design_pictures: cannot create a bitmap of %d x %d\n", w, h);
        std::exit(1);
    }
    clear_to_color(bmp.get(), INK_BACKGROUND);
    return bmp;
}

void setInk(PALETTE pal, int index, int r, int g, int b) {
    pal[index] = RGB{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                     static_cast<unsigned char>(b), 0};
}

// The grey ramp of the first frame with the diagram inks (6-bit components) in its low entries.
void diagramPalette(PALETTE pal) {
    buildRamp(GREY_RAMP, pal);
    setInk(pal, INK_BACKGROUND, 4, 6, 10);
    setInk(pal, INK_TEXT, 60, 60, 56);
    setInk(pal, INK_VERTEX, 63, 16, 12);
    setInk(pal, INK_ANCHOR, 8, 56, 63);
    setInk(pal, INK_FRAME, 63, 56, 0);
    setInk(pal, INK_EDGE, 10, 12, 18);
    setInk(pal, INK_NUMBER, 0, 0, 0);
    setInk(pal, INK_NONE, 63, 0, 63);
    // The picking picture's marks, far apart in hue or in lightness: the light cyan walk
    // (INK_ANCHOR), the yellow band, a deep blue, a green and an orange part, violet faces behind,
    // and the face in front in a light green, on which the pure red point stands out.
    setInk(pal, INK_BAND, 63, 56, 0);
    setInk(pal, INK_LEFT_PART, 12, 16, 63);
    setInk(pal, INK_RIGHT_PART, 0, 44, 8);
    setInk(pal, INK_MIDDLE, 63, 34, 0);
    setInk(pal, INK_PICKED, 16, 63, 0);
    setInk(pal, INK_HOLDER, 52, 8, 63);
    setInk(pal, INK_POINT, 63, 0, 0);
}

void text(BITMAP* bmp, int x, int y, const std::string& s, int ink = INK_TEXT) {
    textout_ex(bmp, font, s.c_str(), x, y, ink, -1);
}

void centredText(BITMAP* bmp, int x, int y, const std::string& s, int ink) {
    textout_centre_ex(bmp, font, s.c_str(), x, y, ink, -1);
}

bool save(const std::string& dir, const char* name, BITMAP* bmp, const RGB* pal) {
    const std::string path = dir + "/" + name;
    if (writeIndexedPng(path, bmp, pal)) return true;
    std::fprintf(stderr, "design_pictures: cannot write %s\n", path.c_str());
    return false;
}

// ---- Picture 1: the three face cases of one tile ----------------------------------------------

constexpr int TILE_BOX_W = 64;  // one tile at 1x, with room for heights of up to 2
constexpr int TILE_BOX_H = 64;
constexpr int TILE_ANCHOR_X = 32;
constexpr int TILE_ANCHOR_Y = 20;
constexpr int ZOOM = 6;
constexpr int PANEL_GAP = 24;
constexpr int CAPTION_H = 7 * LINE_STEP + 8;
constexpr int VERTEX_RING = 4;
constexpr int LABEL_GAP = 10;

struct FaceCase {
    const char* title;
    const char* rule;
    int T, L, R, B;
};
const FaceCase FACE_CASES[] = {
    {"A: one quadrilateral", "T+B = L+R", 0, 0, 1, 1},
    {"B: folded left-right", "T+B > L+R", 2, 0, 0, 1},
    {"C: folded top-bottom", "T+B < L+R", 0, 2, 1, 0},
};

// Each pixel of the w x h area at (x0, y0) of src becomes a zoom x zoom block.
Bitmap magnify(BITMAP* src, int x0, int y0, int w, int h, int zoom) {
    Bitmap out = makeBitmap(w * zoom, h * zoom);
    for (int y = 0; y < out->h; ++y) {
        for (int x = 0; x < out->w; ++x) {
            out->line[y][x] = src->line[y0 + y / zoom][x0 + x / zoom];
        }
    }
    return out;
}

// Centre of the enlarged block of the 1x pixel p.
int zoomed(int p, int zoom = ZOOM) {
    return p * zoom + zoom / 2;
}

// The corner that point i of the faces' list is, read from where it lies: left and right of the
// top vertex, or above or below it.
const char* cornerName(const TileFaces& f, int i) {
    const int x = f.points[2 * i], y = f.points[2 * i + 1];
    if (x != f.topX) return x < f.topX ? "L" : "R";
    return y == f.topY ? "T" : "B";
}

// The label of a vertex goes outside the tile, on the side of its corner.
void labelVertex(BITMAP* bmp, int i, const char* name, int vx, int vy) {
    const std::string s = std::to_string(i) + " " + name;
    const int w = text_length(font, s.c_str());
    int x = vx - w / 2, y = vy - GLYPH / 2;
    switch (name[0]) {
        case 'T':
            y = vy - LABEL_GAP - GLYPH;
            break;
        case 'B':
            y = vy + LABEL_GAP;
            break;
        case 'L':
            x = vx - LABEL_GAP - w;
            break;
        default:
            x = vx + LABEL_GAP;
            break;
    }
    text(bmp, x, y, s, INK_VERTEX);
}

int pixelAt(BITMAP* bmp, int x, int y) {
    return bmp->line[y][x];
}

// The corners of the points first ... first + count - 1 of the faces' list, as "T L R".
std::string cornersOf(const TileFaces& f, int first, int count) {
    std::string s;
    for (int i = first; i < first + count; ++i)
        s += std::string(i > first ? " " : "") + cornerName(f, i);
    return s;
}

// Centroid of the face of count points from point first.
void centroid(const TileFaces& f, int first, int count, int& x, int& y) {
    x = y = 0;
    for (int i = first; i < first + count; ++i) {
        x += f.points[2 * i];
        y += f.points[2 * i + 1];
    }
    x /= count;
    y /= count;
}

// The face colours as drawn: read back at the centroid of each face.
std::string fillText(BITMAP* tile, const TileFaces& f) {
    int x, y;
    if (!f.folded()) {
        centroid(f, 0, 4, x, y);
        return "one fill 0 1 2 3, index " + std::to_string(pixelAt(tile, x, y));
    }
    std::string s;
    for (int k = 0; k < 2; ++k) {
        centroid(f, k, 3, x, y);
        s += std::string(k ? "\nsecond fill " : "first fill ") + (k ? "1 2 3" : "0 1 2") + " = " +
             cornersOf(f, k, 3) + ", index " + std::to_string(pixelAt(tile, x, y));
    }
    return s;
}

// Names each face inside it, in the order of its fill.
void markFills(BITMAP* big, const TileFaces& f) {
    int x, y;
    if (!f.folded()) {
        centroid(f, 0, 4, x, y);
        centredText(big, zoomed(x), zoomed(y) - GLYPH / 2, "one fill", INK_NUMBER);
        return;
    }
    for (int k = 0; k < 2; ++k) {
        centroid(f, k, 3, x, y);
        centredText(big, zoomed(x), zoomed(y) - GLYPH / 2, k ? "2nd fill" : "1st fill", INK_NUMBER);
    }
}

void multiline(BITMAP* bmp, int x, int y, const std::string& s) {
    size_t from = 0;
    for (;;) {
        const size_t to = s.find('\n', from);
        text(bmp, x, y, s.substr(from, to - from));
        if (to == std::string::npos) return;
        from = to + 1;
        y += LINE_STEP;
    }
}

// The point of the faces' list that is the named corner.
int pointOf(const TileFaces& f, char corner) {
    for (int i = 0; i < 4; ++i) {
        if (cornerName(f, i)[0] == corner) return i;
    }
    return 0;
}

// The lines that outlines add: the two upper edges, and the fold where there is one.
std::vector<std::string> outlineLines(const TileFaces& f) {
    std::vector<std::string> lines = {"TL", "TR"};
    if (f.fold > 0) lines.push_back("LR");
    if (f.fold < 0) lines.push_back("TB");
    return lines;
}

// Names each outline line beside its middle, and says its index as drawn.
std::string markOutlines(BITMAP* big, BITMAP* tile, const TileFaces& f) {
    std::string said = "outlines (G):";
    for (const std::string& ends : outlineLines(f)) {
        const int a = pointOf(f, ends[0]), b = pointOf(f, ends[1]);
        const int mx = (f.points[2 * a] + f.points[2 * b]) / 2;
        const int my = (f.points[2 * a + 1] + f.points[2 * b + 1]) / 2;
        const std::string name = std::string(1, ends[0]) + "-" + ends[1];
        const bool fold = ends != "TL" && ends != "TR";
        const int w = text_length(font, name.c_str());
        const int x = zoomed(mx) + (fold           ? 3 * LABEL_GAP
                                    : ends == "TL" ? -LABEL_GAP - w
                                                   : LABEL_GAP);
        const int y = zoomed(my) + (fold ? LABEL_GAP / 2 : -LABEL_GAP - GLYPH);
        textout_ex(big, font, name.c_str(), x, y, INK_ANCHOR, fold ? INK_BACKGROUND : -1);
        said += " " + name + (fold ? " (fold)" : "") + " " + std::to_string(pixelAt(tile, mx, my));
    }
    return said;
}

void caption(BITMAP* bmp, int x, int y, const FaceCase& fc, const TileFaces& f, BITMAP* tile,
             const std::string& outlines) {
    const std::string order = "points 0 1 2 3 = " + cornersOf(f, 0, 4);
    char heights[64];
    std::snprintf(heights, sizeof heights, "heights T %d  L %d  R %d  B %d", fc.T, fc.L, fc.R,
                  fc.B);
    multiline(bmp, x, y,
              std::string(fc.title) + ", " + fc.rule + "\n" + heights + "\n" + order + "\n" +
                  fillText(tile, f) + "\n" + outlines);
}

// One tile drawn by drawTile at 1x, outlines on, then enlarged and marked.
void facePanel(BITMAP* out, int left, const FaceCase& fc) {
    Map tileMap(1, 1);
    tileMap.getMapElemRef(0, 0).height = fc.T;
    tileMap.getMapElemRef(0, 1).height = fc.L;
    tileMap.getMapElemRef(1, 0).height = fc.R;
    tileMap.getMapElemRef(1, 1).height = fc.B;
    Bitmap tile = makeBitmap(TILE_BOX_W, TILE_BOX_H);
    MapView view(tile.get(), &tileMap);
    view.showGrid = 1;
    view.drawTile(0, 0, TILE_ANCHOR_X, TILE_ANCHOR_Y);
    const TileFaces f = view.faces(0, 0, TILE_ANCHOR_X, TILE_ANCHOR_Y);

    Bitmap big = magnify(tile.get(), 0, 0, TILE_BOX_W, TILE_BOX_H, ZOOM);
    const int ax = zoomed(TILE_ANCHOR_X), ay = zoomed(TILE_ANCHOR_Y);
    hline(big.get(), ax - VERTEX_RING, ay, ax + VERTEX_RING, INK_ANCHOR);
    vline(big.get(), ax, ay - VERTEX_RING, ay + VERTEX_RING, INK_ANCHOR);
    text(big.get(), ax + LABEL_GAP, ay - GLYPH / 2, "anchor", INK_ANCHOR);
    for (int i = 0; i < 4; ++i) {
        const int vx = zoomed(f.points[2 * i]), vy = zoomed(f.points[2 * i + 1]);
        circle(big.get(), vx, vy, VERTEX_RING, INK_VERTEX);
        labelVertex(big.get(), i, cornerName(f, i), vx, vy);
    }
    markFills(big.get(), f);
    const std::string outlines = markOutlines(big.get(), tile.get(), f);
    blit(big.get(), out, 0, 0, left, 0, big->w, big->h);
    caption(out, left + GLYPH, big->h + GLYPH, fc, f, tile.get(), outlines);
}

bool tileFacesPicture(const std::string& dir) {
    const int panelW = TILE_BOX_W * ZOOM;
    constexpr int cases = sizeof FACE_CASES / sizeof FACE_CASES[0];
    Bitmap out =
        makeBitmap(cases * panelW + (cases - 1) * PANEL_GAP, TILE_BOX_H * ZOOM + CAPTION_H);
    for (int i = 0; i < cases; ++i) facePanel(out.get(), i * (panelW + PANEL_GAP), FACE_CASES[i]);
    PALETTE pal;
    diagramPalette(pal);
    return save(dir, "tile-faces.png", out.get(), pal);
}

// ---- Picture 2: the visiting order of render --------------------------------------------------

// The canvas holds every tile that render visits for a 640 x 480 bitmap at the scenes below, also
// those off the bitmap; the bitmap's frame lies at this offset in it.
constexpr int ORDER_W = 1040;
constexpr int ORDER_H = 760;
constexpr int FRAME_X = 280;
constexpr int FRAME_Y = 96;
constexpr int SCRATCH_W = 2 * TILE_HALF_W + 16;  // one level tile and a margin
constexpr int SCRATCH_H = 2 * TILE_HALF_H + 16;
constexpr int SCRATCH_X = SCRATCH_W / 2;
constexpr int SCRATCH_Y = 8;

struct Visit {
    int col, row, x, y;
    int phase;  // 0 for phase 1, 1 for phase 2, 2 for phase 3
};

struct Strip {
    int first, last;  // index range in the visit list
};

// Rows arrive one strip each, in increasing order, so a strip ends where the row changes.
std::vector<Strip> strips(const std::vector<Visit>& visits) {
    std::vector<Strip> out;
    for (int i = 0; i < static_cast<int>(visits.size()); ++i) {
        if (out.empty() || visits[i].row != visits[out.back().last].row) out.push_back({i, i});
        out.back().last = i;
    }
    return out;
}

// The phase that drew a strip shows in how the next strip's end columns move: phase 1 moves the
// end one column right; phase 2 the end one column left, with the start one column left or (at
// column 0) kept; phase 3 the end one column left and the start right (one column, or on its first
// step further, to within a tile of the left edge). The last strip keeps the phase before it. This
// reads the phases right while the strips stay clear of the map's right side and phase 3 starts on
// the map, as in both scenes drawn here; a step that fits no phase stops the tool.
int phaseOfStep(const Visit& a0, const Visit& a1, const Visit& b0, const Visit& b1) {
    const int dFirst = b0.col - a0.col, dLast = b1.col - a1.col;
    if (dLast == 1) return 0;
    if (dLast == -1 && dFirst <= 0) return 1;
    if (dLast == -1 && dFirst >= 1) return 2;
    std::fprintf(stderr, "design_pictures: a step of the traversal fits no phase (%d, %d)\n",
                 dFirst, dLast);
    std::exit(1);
}

std::vector<Visit> visitsWithPhases(const MapView& view, int X, int Y) {
    std::vector<Visit> visits;
    view.traverse(X, Y, [&](int col, int row, int x, int y) {
        visits.push_back({col, row, x, y, 0});
    });
    const std::vector<Strip> s = strips(visits);
    int phase = 0;
    for (size_t k = 0; k < s.size(); ++k) {
        if (k + 1 < s.size()) {
            phase = phaseOfStep(visits[s[k].first], visits[s[k].last], visits[s[k + 1].first],
                                visits[s[k + 1].last]);
        }
        for (int i = s[k].first; i <= s[k].last; ++i) visits[i].phase = phase;
    }
    return visits;
}

// Tint of the n-th of count visits of one phase: darker as the phase goes on, dimmer off the
// bitmap.
int tint(int phase, int n, int count, bool onBitmap) {
    const int step = count > 1 ? n * (PHASE_STEPS - 1) / (count - 1) : 0;
    return (onBitmap ? INK_PHASES : PHASE_OUTSIDE) + phase * PHASE_STEPS + step;
}

// The traversal pictures keep no pixel of the view's own, so their tints may take any entry.
void phasePalette(PALETTE pal) {
    diagramPalette(pal);
    // Light to dark runs of blue, green and orange, in 6-bit components.
    const int hues[PHASES][3] = {{24, 44, 63}, {28, 60, 24}, {63, 40, 12}};
    for (int p = 0; p < PHASES; ++p) {
        for (int s = 0; s < PHASE_STEPS; ++s) {
            const int keep = 100 - 45 * s / (PHASE_STEPS - 1);  // percent of the light tint
            const int* h = hues[p];
            setInk(pal, INK_PHASES + p * PHASE_STEPS + s, h[0] * keep / 100, h[1] * keep / 100,
                   h[2] * keep / 100);
            setInk(pal, PHASE_OUTSIDE + p * PHASE_STEPS + s, h[0] * keep / 250, h[1] * keep / 250,
                   h[2] * keep / 250);
        }
    }
}

// Draws one visited tile with drawTile into a scratch bitmap and copies its pixels to the canvas
// in the tint of its place in the order; outline pixels stay dark, so the tiles stay apart.
void paintVisit(BITMAP* canvas, const MapView& tileView, const Visit& v, int ink) {
    BITMAP* scratch = tileView.bmp;
    clear_to_color(scratch, 0);
    tileView.drawTile(v.col, v.row, SCRATCH_X, SCRATCH_Y);
    const int face = pixelAt(scratch, SCRATCH_X, SCRATCH_Y + TILE_HALF_H);
    const int left = FRAME_X + v.x - SCRATCH_X, top = FRAME_Y + v.y - SCRATCH_Y;
    for (int y = 0; y < SCRATCH_H; ++y) {
        for (int x = 0; x < SCRATCH_W; ++x) {
            const int p = scratch->line[y][x];
            if (p == 0) continue;
            putpixel(canvas, left + x, top + y, p == face ? ink : INK_EDGE);
        }
    }
}

bool insideFrame(const Visit& v) {
    return v.x >= 0 && v.x < VIEW_W && v.y + TILE_HALF_H >= 0 && v.y + TILE_HALF_H < VIEW_H;
}

void phaseLegend(BITMAP* canvas, int X, int Y, const std::vector<Visit>& visits) {
    static const char* const what[PHASES] = {
        "phase 1: the strip's end walks down the right side",
        "phase 2: the strip's end walks left along the bottom",
        "phase 3: the strip's start walks down the left side",
    };
    char head[128];
    std::snprintf(head, sizeof head,
                  "render(%d, %d) on a 640 x 480 bitmap (yellow frame): %zu tiles, numbered in "
                  "visiting order",
                  X, Y, visits.size());
    text(canvas, GLYPH, GLYPH, head);
    for (int p = 0; p < PHASES; ++p) {
        int count = 0, firstRow = -1, lastRow = -1;
        for (const Visit& v : visits) {
            if (v.phase != p) continue;
            if (count++ == 0) firstRow = v.row;
            lastRow = v.row;
        }
        char line[160];
        if (count == 0) {
            std::snprintf(line, sizeof line, "%s: no tiles here", what[p]);
        } else {
            std::snprintf(line, sizeof line, "%s: rows %d-%d, %d tiles", what[p], firstRow, lastRow,
                          count);
        }
        const int y = GLYPH + (p + 1) * LINE_STEP + 4;
        rectfill(canvas, GLYPH, y, GLYPH + 2 * GLYPH, y + GLYPH - 1, tint(p, 0, 1, true));
        text(canvas, 4 * GLYPH, y, line);
    }
}

bool traversalPicture(const std::string& dir, const char* name, int X, int Y) {
    Map level;  // heights do not change the order, and a level map keeps every number readable
    Bitmap frame = makeBitmap(VIEW_W, VIEW_H);
    const MapView view(frame.get(), &level);
    Bitmap scratch = makeBitmap(SCRATCH_W, SCRATCH_H);
    MapView tileView(scratch.get(), &level);
    tileView.showGrid = 1;

    const std::vector<Visit> visits = visitsWithPhases(view, X, Y);
    int perPhase[PHASES] = {};
    for (const Visit& v : visits) ++perPhase[v.phase];
    Bitmap canvas = makeBitmap(ORDER_W, ORDER_H);
    int seen[PHASES] = {};
    for (const Visit& v : visits) {
        paintVisit(canvas.get(), tileView, v,
                   tint(v.phase, seen[v.phase]++, perPhase[v.phase], insideFrame(v)));
    }
    for (size_t i = 0; i < visits.size(); ++i) {
        const Visit& v = visits[i];
        const int ink = insideFrame(v) ? INK_NUMBER : INK_TEXT;
        centredText(canvas.get(), FRAME_X + v.x, FRAME_Y + v.y + TILE_HALF_H - GLYPH / 2,
                    std::to_string(i), ink);
    }
    rect(canvas.get(), FRAME_X - 1, FRAME_Y - 1, FRAME_X + VIEW_W, FRAME_Y + VIEW_H, INK_FRAME);
    phaseLegend(canvas.get(), X, Y, visits);
    PALETTE pal;
    phasePalette(pal);
    return save(dir, name, canvas.get(), pal);
}

// ---- Picture 3: picking -----------------------------------------------------------------------

// The scene: a level map with corner (21, 17) raised to 10 at the start position, and the point
// (316, 225), which the face of (21, 16), pulled up towards the raised corner, holds in front of
// the face of (20, 16).
constexpr int RAISED_COL = 21;
constexpr int RAISED_ROW = 17;
constexpr int PICK_X = 316;
constexpr int PICK_Y = 225;
constexpr int WALK_MARGIN = 64;  // rows above the bitmap shown, where the walk runs
constexpr int PICK_GAP = 16;
constexpr int BAND_ZOOM = 3;
constexpr int BAND_VIEW_W = 112;  // the 1x area enlarged around the band
constexpr int BAND_VIEW_H = 150;
constexpr int MARK = 3;  // half the size of the point's cross, at 1x

// One tile that the scan tests, with the part of the band it covers.
struct Candidate {
    int col, row, x, y;
    int ink;
};

// What getMapPos does for one point, written out step by step: the walk's anchors, the band, the
// candidates of every level it scans, and of those that hold the point the one drawn last.
struct PickSteps {
    int originX = 0, originY = 0;
    std::vector<int> walk;  // the anchors' x, on the origin's row
    int bandX = 0;
    std::vector<Candidate> candidates;
    std::vector<Candidate> holders;  // in drawing order; the last is picked
};

bool onMap(const Map& m, int c, int r) {
    return c >= 0 && r >= 0 && c < m.tilesX && r < m.tilesY;
}

PickSteps pickSteps(const MapView& view, int X, int Y, int sx, int sy) {
    PickSteps s;
    view.origin(X, Y, s.originX, s.originY);
    int a = X / SUBTILES, b = Y / SUBTILES;
    int x = s.originX - 2 * TILE_HALF_W;
    for (; x > sx; x -= 2 * TILE_HALF_W, --a, ++b) s.walk.push_back(x);
    s.walk.push_back(x);
    --a, ++b;
    s.bandX = x;
    const int levelsUp = (MapView::linesAbove(s.originY) + 1) / 2;
    a -= levelsUp, b -= levelsUp;
    for (int y = s.originY - 2 * TILE_HALF_H * levelsUp;
         y <= view.limitY && y - TILE_REACH_UP <= sy; ++a, ++b, y += 2 * TILE_HALF_H) {
        const Candidate level[] = {{a, b, x, y, INK_LEFT_PART},
                                   {a + 1, b - 1, x + 2 * TILE_HALF_W, y, INK_RIGHT_PART},
                                   {a + 1, b, x + TILE_HALF_W, y + TILE_HALF_H, INK_MIDDLE}};
        for (const Candidate& c : level) {
            if (!onMap(*view.map, c.col, c.row)) continue;
            s.candidates.push_back(c);
            if (view.faces(c.col, c.row, c.x, c.y).contains(sx, sy, view.bmp->h)) {
                s.holders.push_back(c);
            }
        }
    }
    std::sort(s.holders.begin(), s.holders.end(), [](const Candidate& p, const Candidate& q) {
        return p.row != q.row ? p.row < q.row : p.col < q.col;
    });
    return s;
}

// The outline of a tile's diamond as drawn, lowered by dy.
void outlineTile(BITMAP* bmp, const TileFaces& f, int dy, int ink) {
    int vx[4], vy[4];  // top, right, bottom, left
    vx[0] = f.topX, vy[0] = f.topY;
    for (int i = 0; i < 4; ++i) {
        const int x = f.points[2 * i], y = f.points[2 * i + 1];
        const int k = x > f.topX ? 1 : x < f.topX ? 3 : y == f.topY ? 0 : 2;
        vx[k] = x, vy[k] = y;
    }
    for (int i = 0; i < 4; ++i) {
        line(bmp, vx[i], vy[i] + dy, vx[(i + 1) % 4], vy[(i + 1) % 4] + dy, ink);
    }
}

// The faces of a tile filled in one ink, lowered by dy.
void fillTile(BITMAP* bmp, const TileFaces& f, int dy, int ink) {
    int p[8];
    for (int i = 0; i < 8; ++i) p[i] = f.points[i] + (i % 2 ? dy : 0);
    if (!f.folded()) {
        polygon(bmp, 4, p, ink);
        return;
    }
    polygon(bmp, 3, p, ink);
    polygon(bmp, 3, p + 2, ink);
}

void pointCross(BITMAP* bmp, int x, int y, int half, int ink) {
    hline(bmp, x - half, y, x + half, ink);
    vline(bmp, x, y - half, y + half, ink);
}

// The frame with the rows above it where the walk runs: the landscape as render draws it, the walk,
// the band, every candidate outlined in the ink of its part, the holders, and the point.
Bitmap walkAndScan(const MapView& frameView, Map& terrain, const PickSteps& steps) {
    Bitmap canvas = makeBitmap(VIEW_W, WALK_MARGIN + VIEW_H);
    MapView canvasView(canvas.get(), &terrain);
    canvasView.showGrid = 1;
    frameView.traverse(ORIGIN_X, ORIGIN_Y, [&](int col, int row, int x, int y) {
        canvasView.drawTile(col, row, x, y + WALK_MARGIN);
    });
    BITMAP* c = canvas.get();
    for (const Candidate& k : steps.candidates) {
        outlineTile(c, frameView.faces(k.col, k.row, k.x, k.y), WALK_MARGIN, k.ink);
    }
    for (size_t i = 0; i < steps.holders.size(); ++i) {
        const Candidate& k = steps.holders[i];
        const TileFaces f = frameView.faces(k.col, k.row, k.x, k.y);
        const bool picked = i + 1 == steps.holders.size();
        if (picked) fillTile(c, f, WALK_MARGIN, INK_PICKED);
        outlineTile(c, f, WALK_MARGIN, picked ? INK_PICKED : INK_HOLDER);
    }
    for (int x : {steps.bandX, steps.bandX + 2 * TILE_HALF_W}) {
        vline(c, x, 0, c->h - 1, INK_BAND);
    }
    const int walkY = steps.originY + WALK_MARGIN;
    hline(c, steps.bandX, walkY, steps.originX, INK_ANCHOR);
    circle(c, steps.originX, walkY, 3, INK_ANCHOR);
    for (int x : steps.walk) circlefill(c, x, walkY, 2, INK_ANCHOR);
    text(c, steps.bandX + 4, walkY - GLYPH - 4, "walk from the origin", INK_TEXT);
    rect(c, 0, WALK_MARGIN, VIEW_W - 1, WALK_MARGIN + VIEW_H - 1, INK_FRAME);
    pointCross(c, PICK_X, PICK_Y + WALK_MARGIN, MARK, INK_POINT);
    if (!steps.holders.empty()) {
        const Candidate& k = steps.holders.back();
        const TileFaces f = frameView.faces(k.col, k.row, k.x, k.y);
        rectfill(c, f.topX - 1, f.topY - 1 + WALK_MARGIN, f.topX + 1, f.topY + 1 + WALK_MARGIN,
                 HIGHLIGHT_COLOUR);
    }
    return canvas;
}

// The band around the point enlarged, each candidate named by its top corner (col,row).
Bitmap bandEnlarged(BITMAP* canvas, const MapView& frameView, const PickSteps& steps) {
    const int x0 = steps.bandX + TILE_HALF_W - BAND_VIEW_W / 2;
    const int y0 = WALK_MARGIN + PICK_Y - 2 * BAND_VIEW_H / 3;
    Bitmap big = magnify(canvas, x0, y0, BAND_VIEW_W, BAND_VIEW_H, BAND_ZOOM);
    for (const Candidate& k : steps.candidates) {
        const TileFaces f = frameView.faces(k.col, k.row, k.x, k.y);
        int cx, cy;
        centroid(f, 0, f.folded() ? 3 : 4, cx, cy);
        if (f.folded()) {
            int cx2, cy2;
            centroid(f, 1, 3, cx2, cy2);
            cx = (cx + cx2) / 2, cy = (cy + cy2) / 2;
        }
        const int bx = (cx - x0) * BAND_ZOOM, by = (cy + WALK_MARGIN - y0) * BAND_ZOOM;
        if (bx < 3 * GLYPH || bx >= big->w - 3 * GLYPH || by < GLYPH || by >= big->h - GLYPH) {
            continue;
        }
        const std::string name = std::to_string(k.col) + "," + std::to_string(k.row);
        textout_centre_ex(big.get(), font, name.c_str(), bx, by - GLYPH / 2, INK_TEXT,
                          INK_BACKGROUND);
    }
    pointCross(big.get(), zoomed(PICK_X - x0, BAND_ZOOM),
               zoomed(PICK_Y + WALK_MARGIN - y0, BAND_ZOOM), MARK * BAND_ZOOM, INK_POINT);
    rect(big.get(), 0, 0, big->w - 1, big->h - 1, INK_FRAME);
    return big;
}

// The landscape drawn by render, then a dot at every sample point in the colour of the corner
// that getMapPos picks there (on a scratch bitmap, which takes its markers).
constexpr int SAMPLE_STEP = 4;
// Sample rows at y = 4k + 2 pass through the corners of a level map at the start position, where
// four tiles meet on a band's left edge.
constexpr int SAMPLE_Y0 = 2;

void cornerInks(PALETTE pal) {
    const int colours[CORNER_COLOURS][3] = {{63, 20, 16}, {63, 48, 0},  {24, 58, 16}, {0, 52, 56},
                                            {20, 28, 63}, {44, 20, 63}, {63, 40, 52}};
    for (int i = 0; i < CORNER_COLOURS; ++i) {
        setInk(pal, INK_CORNERS + i, colours[i][0], colours[i][1], colours[i][2]);
    }
}

int cornerInk(int col, int row) {
    return INK_CORNERS + (col + 3 * row) % CORNER_COLOURS;
}

Bitmap pickDots(Map& terrain) {
    Bitmap land = makeBitmap(VIEW_W, VIEW_H);
    MapView drawView(land.get(), &terrain);
    drawView.showGrid = 1;
    drawView.render(ORIGIN_X, ORIGIN_Y);
    Bitmap scratch = makeBitmap(VIEW_W, VIEW_H);
    MapView pickView(scratch.get(), &terrain);
    for (int sy = SAMPLE_Y0; sy < VIEW_H; sy += SAMPLE_STEP) {
        for (int sx = 0; sx < VIEW_W; sx += SAMPLE_STEP) {
            int col, row;
            pickView.getMapPos(ORIGIN_X, ORIGIN_Y, sx, sy, col, row);
            if (col == -1) {
                rectfill(land.get(), sx - 1, sy - 1, sx + 1, sy + 1, INK_NONE);
            } else {
                rectfill(land.get(), sx, sy, sx + 1, sy + 1, cornerInk(col, row));
            }
        }
    }
    int x0, y0;
    drawView.origin(ORIGIN_X, ORIGIN_Y, x0, y0);
    for (int x = x0 - 2 * TILE_HALF_W; x >= 0; x -= 2 * TILE_HALF_W) {
        for (int y = 0; y < VIEW_H; y += 4) vline(land.get(), x, y, y + 1, INK_BAND);
    }
    return land;
}

// An enlarged piece of the level map around one corner where four tiles meet on a band's left
// edge, dotted with what getMapPos picks; each tile is named by its top corner, the corner that
// a point inside it picks.
constexpr int INSET_ZOOM = 4;
constexpr int INSET_X = 256;  // 1x area around the corner (304, 226)
constexpr int INSET_Y = 186;
constexpr int INSET_W = 120;
constexpr int INSET_H = 80;
constexpr int INSET_CORNER_X = 304;
constexpr int INSET_CORNER_Y = 226;

void tileNames(BITMAP* inset) {
    Map level;
    Bitmap frame = makeBitmap(VIEW_W, VIEW_H);
    const MapView view(frame.get(), &level);
    view.traverse(ORIGIN_X, ORIGIN_Y, [&](int col, int row, int x, int y) {
        const int cx = x - INSET_X, cy = y + TILE_HALF_H - INSET_Y;
        if (cx < TILE_HALF_W / 2 || cx >= INSET_W - TILE_HALF_W / 2) return;
        if (cy < GLYPH || cy >= INSET_H - GLYPH) return;
        const std::string name = std::to_string(col) + "," + std::to_string(row);
        textout_centre_ex(inset, font, name.c_str(), zoomed(cx, INSET_ZOOM),
                          zoomed(cy, INSET_ZOOM) - GLYPH / 2, INK_TEXT, INK_BACKGROUND);
    });
}

Bitmap pickInset() {
    Map level;
    const Bitmap dots = pickDots(level);
    Bitmap inset = magnify(dots.get(), INSET_X, INSET_Y, INSET_W, INSET_H, INSET_ZOOM);
    tileNames(inset.get());
    const int px = zoomed(INSET_CORNER_X - INSET_X, INSET_ZOOM);
    const int py = zoomed(INSET_CORNER_Y - INSET_Y, INSET_ZOOM);
    circle(inset.get(), px, py, 3 * INSET_ZOOM, INK_NONE);
    textout_centre_ex(inset.get(), font, "(304, 226): picks 19,16", px, py + 4 * INSET_ZOOM,
                      INK_TEXT, INK_BACKGROUND);
    rect(inset.get(), 0, 0, inset->w - 1, inset->h - 1, INK_FRAME);
    return inset;
}

void legendLines(BITMAP* out, int x, int y, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        text(out, x, y, line);
        y += LINE_STEP;
    }
}

void inkKey(BITMAP* out, int x, int y, int ink, const std::string& what) {
    rectfill(out, x, y, x + 2 * GLYPH, y + GLYPH - 1, ink);
    text(out, x + 3 * GLYPH, y, what);
}

bool pickingPicture(const std::string& dir) {
    Map terrain;
    terrain.getMapElemRef(RAISED_COL, RAISED_ROW).height = MAX_HEIGHT;
    Bitmap frame = makeBitmap(VIEW_W, VIEW_H);
    MapView frameView(frame.get(), &terrain);
    const PickSteps steps = pickSteps(frameView, ORIGIN_X, ORIGIN_Y, PICK_X, PICK_Y);
    int col, row;
    frameView.getMapPos(ORIGIN_X, ORIGIN_Y, PICK_X, PICK_Y, col, row);
    if (steps.holders.empty() || steps.holders.back().col != col ||
        steps.holders.back().row != row) {
        std::fprintf(stderr, "design_pictures: the picking steps drawn are not getMapPos's\n");
        std::exit(1);
    }
    const Bitmap scan = walkAndScan(frameView, terrain, steps);
    const Bitmap band = bandEnlarged(scan.get(), frameView, steps);
    const Bitmap inset = pickInset();
    const int right = VIEW_W + PICK_GAP;
    const int bottom = scan->h + PICK_GAP;
    Bitmap out = makeBitmap(right + std::max(band->w, inset->w + 0) + 2 * PICK_GAP + 60 * GLYPH,
                            std::max(bottom + inset->h + 2 * PICK_GAP, band->h + 16 * LINE_STEP));
    blit(scan.get(), out.get(), 0, 0, 0, 0, scan->w, scan->h);
    blit(band.get(), out.get(), 0, 0, right, 0, band->w, band->h);
    blit(inset.get(), out.get(), 0, 0, 0, bottom, inset->w, inset->h);

    const int keyX = right + band->w + PICK_GAP;
    char head[96], picked[96], behind[128];
    std::snprintf(head, sizeof head,
                  "getMapPos(1200, 0, %d, %d), corner (%d, %d) raised to %d:", PICK_X, PICK_Y,
                  RAISED_COL, RAISED_ROW, MAX_HEIGHT);
    std::snprintf(picked, sizeof picked, "the face in front that holds it: (%d, %d), picked", col,
                  row);
    std::string behindList;
    for (size_t i = 0; i + 1 < steps.holders.size(); ++i) {
        behindList += std::string(i ? ", " : "") + "(" + std::to_string(steps.holders[i].col) +
                      ", " + std::to_string(steps.holders[i].row) + ")";
    }
    std::snprintf(behind, sizeof behind, "faces behind that hold it too: %s", behindList.c_str());
    legendLines(out.get(), keyX, GLYPH, {head, ""});
    int y = GLYPH + 2 * LINE_STEP;
    inkKey(out.get(), keyX, y, INK_ANCHOR, "the walk: 48 px left at a time along the origin's");
    text(out.get(), keyX + 3 * GLYPH, y + LINE_STEP,
         "row, y = -30 above the window, until x <= 316");
    y += 2 * LINE_STEP + 4;
    inkKey(out.get(), keyX, y, INK_BAND, "the band it stops in, x = 304 to 352");
    y += LINE_STEP + 4;
    inkKey(out.get(), keyX, y, INK_LEFT_PART, "each level's tile of the band's left part,");
    y += LINE_STEP;
    inkKey(out.get(), keyX, y, INK_RIGHT_PART, "of its right part,");
    y += LINE_STEP;
    inkKey(out.get(), keyX, y, INK_MIDDLE, "and of its middle, half a level lower");
    y += LINE_STEP + 4;
    inkKey(out.get(), keyX, y, INK_HOLDER, behind);
    y += LINE_STEP;
    inkKey(out.get(), keyX, y, INK_PICKED, picked);
    y += LINE_STEP;
    inkKey(out.get(), keyX, y, INK_POINT, "the point; the white square marks the picked corner");
    y += 2 * LINE_STEP;
    legendLines(out.get(), keyX, y,
                {"The scan starts a level above the origin's (the line above",
                 "it can reach the window) and goes down 32 px a level until",
                 "no tile further down can reach up to the point. Of the",
                 "tiles whose faces hold the point, the one drawn last wins:",
                 "the face the user sees. Enlarged 3 times at the left."});
    legendLines(out.get(), inset->w + PICK_GAP, bottom,
                {"Below, enlarged 4 times: the level map around (304, 226),",
                 "each dot in the colour of the corner getMapPos picks there,",
                 "(col + 3 row) mod 7; dotted lines are the bands' left edges.",
                 "The band from 304 to 352 tests (19,15), (20,15) and (20,16)",
                 "there; the point is their bottom, left and top vertex, and",
                 "each of those counts as outside. On a band's left edge the",
                 "scan also tests the tile of the band to the left, here",
                 "(19,16): the point is its right vertex, which counts as",
                 "inside, so (19,16) is picked. Every point picks a corner."});
    PALETTE pal;
    diagramPalette(pal);
    cornerInks(pal);
    return save(dir, "picking.png", out.get(), pal);
}

// ---- Picture 4: the colour ramps --------------------------------------------------------------

constexpr int RAMPS = 8;
constexpr int RAMP_W = 56;
constexpr int RAMP_GAP = 16;
constexpr int RAMP_ROW_H = 2;  // pixels per palette index
constexpr int AXIS_W = 48;
constexpr int RAMP_TOP = 40;
constexpr int RAMP_BOTTOM = 2 * LINE_STEP + 16;
constexpr int TICK_W = 6;
const char* const RAMP_NAMES[RAMPS] = {"grey",   "cyan",  "magenta", "blue",
                                       "yellow", "green", "red",     "dark"};
// Indices worth a tick: the bounds of face colours, of faces for heights -3 to 10, level, text.
const int RAMP_TICKS[] = {0, 48, 72, 127, 200, 230, 255};

int rampLeft(int type) {
    return AXIS_W + type * (RAMP_W + RAMP_GAP);
}

// The ramps are drawn as palette indices and their labels as ink, then each pixel is looked up in
// the ramp of its column: eight ramps need more colours than one palette holds.
void drawRamps(BITMAP* index, BITMAP* ink) {
    for (int t = 0; t < RAMPS; ++t) {
        for (int i = 0; i < PAL_SIZE; ++i) {
            rectfill(index, rampLeft(t), RAMP_TOP + i * RAMP_ROW_H, rampLeft(t) + RAMP_W - 1,
                     RAMP_TOP + (i + 1) * RAMP_ROW_H - 1, i);
        }
        const int cx = rampLeft(t) + RAMP_W / 2;
        centredText(ink, cx, RAMP_TOP - 2 * LINE_STEP, std::to_string(t), INK_TEXT);
        centredText(ink, cx, RAMP_TOP - LINE_STEP, RAMP_NAMES[t], INK_TEXT);
    }
    const int right = rampLeft(RAMPS) - RAMP_GAP;
    for (int tick : RAMP_TICKS) {
        const int y = RAMP_TOP + tick * RAMP_ROW_H;
        hline(ink, AXIS_W - TICK_W - 2, y, AXIS_W - 2, INK_FRAME);
        hline(ink, right + 2, y, right + TICK_W + 2, INK_FRAME);
        textout_right_ex(ink, font, std::to_string(tick).c_str(), AXIS_W - TICK_W - 6,
                         y - GLYPH / 2, INK_TEXT, -1);
    }
    const int below = RAMP_TOP + PAL_SIZE * RAMP_ROW_H + GLYPH;
    text(ink, GLYPH, below, "buildRamp(t), t = 0 to 7; the C key loads the next one");
    text(ink, GLYPH, below + LINE_STEP,
         "faces 48-230 (72-200 for heights -3 to 10), level 127, outlines +20, text 255");
}

bool rampsPicture(const std::string& dir) {
    const int w = rampLeft(RAMPS) + RAMP_GAP, h = RAMP_TOP + PAL_SIZE * RAMP_ROW_H + RAMP_BOTTOM;
    Bitmap index = makeBitmap(w, h);
    Bitmap ink = makeBitmap(w, h);
    drawRamps(index.get(), ink.get());
    PALETTE ramps[RAMPS], inks;
    for (int t = 0; t < RAMPS; ++t) buildRamp(t, ramps[t]);
    diagramPalette(inks);
    std::vector<unsigned char> rgb;
    rgb.reserve(3 * w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int t = (x - AXIS_W) / (RAMP_W + RAMP_GAP);
            const bool onRamp = x >= AXIS_W && t < RAMPS &&
                                (x - AXIS_W) % (RAMP_W + RAMP_GAP) < RAMP_W && y >= RAMP_TOP &&
                                y < RAMP_TOP + PAL_SIZE * RAMP_ROW_H;
            const int mark = ink->line[y][x];
            const RGB& c = mark != 0 || !onRamp ? inks[mark] : ramps[t][index->line[y][x]];
            rgb.insert(rgb.end(), {widen(c.r), widen(c.g), widen(c.b)});
        }
    }
    const std::string path = dir + "/ramps.png";
    if (writeRgbPng(path, w, h, rgb)) return true;
    std::fprintf(stderr, "design_pictures: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: design_pictures <directory>\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "design_pictures: the library does not start\n");
        return 1;
    }
    set_color_depth(8);
    // The map's seed is the tick count, which is 0 at its first reading in a run: this first call
    // gives the same landscape every time.
    generateMap();
    const std::string dir = argv[1];
    bool ok = tileFacesPicture(dir);
    ok = traversalPicture(dir, "traversal-start.png", ORIGIN_X, ORIGIN_Y) && ok;
    ok = traversalPicture(dir, "traversal-corner.png", 0, 0) && ok;
    ok = pickingPicture(dir) && ok;
    ok = rampsPicture(dir) && ok;
    return ok ? 0 : 1;
}
