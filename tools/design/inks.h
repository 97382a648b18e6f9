// The palette indices of the design pictures' inks, and the marks of the picking picture.
#pragma once

// Diagram inks. Terrain faces and outlines use indices 48 to 250 and the highlight 255, so the
// entries below 48 are free for marks without touching a pixel that the view drew.
enum Ink {
    INK_BACKGROUND = 0,
    INK_TEXT = 1,
    INK_VERTEX = 2,
    INK_ANCHOR = 3,  // also the walk's anchors in the picking picture
    INK_FRAME = 4,
    INK_EDGE = 5,
    INK_NUMBER = 6,
    INK_NONE = 7,
    INK_BAND = 8,
    INK_LEFT_PART = 9,  // the candidates of a level, by the part of the band they cover
    INK_RIGHT_PART = 10,
    INK_MIDDLE = 11,
    INK_PICKED = 12,   // the face in front that holds the point
    INK_HOLDER = 13,   // a face behind that holds it too
    INK_POINT = 14,    // the picked point, drawn on the face in front
    INK_CORNERS = 16,  // seven colours of picked corners
    INK_PHASES = 16,   // in the traversal pictures: three runs of PHASE_STEPS tints
};

// The marks that the picking picture draws over the landscape and names in its key: each must be
// told apart from every other at a glance.
constexpr Ink PICKING_MARKS[] = {INK_ANCHOR, INK_BAND,   INK_LEFT_PART, INK_RIGHT_PART,
                                 INK_MIDDLE, INK_HOLDER, INK_PICKED,    INK_POINT};
