// End-to-end mouse of the real zarn: the cross cursor, the hidden pointer, editing by clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "checks.h"
#include "harness.h"
#include "model.h"

// Xlib last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/extensions/Xfixes.h>

using namespace e2e;

namespace {

// ---------------------------------------------------------------------------------------------
// The cursor.

// The visible part of the cross centred on (x, y), which may lie partly off the picture.
bool visibleCrossAt(const Image& img, int x, int y) {
    int seen = 0;
    for (const Pt& p : crossPixels(x, y)) {
        if (!img.contains(p.x, p.y)) continue;
        if (img.at(p.x, p.y) != WHITE) return false;
        ++seen;
    }
    return seen > 0;
}

TEST(Cursor, CrossFollowsThePointer) {
    Session s;
    Pt start{};
    startPicture(s.window, &start);
    const Pt places[] = {{200, 300}, {500, 150}, {start.x, start.y}};
    Pt previous = start;
    for (const Pt& p : places) {
        s.window.moveMouse(p.x, p.y);
        bool there = false;
        const Image img = s.window.grabUntil(
            [&](const Image& i) {
                return findCross(i, WHITE).has_value() && crossAt(i, p.x, p.y, WHITE);
            },
            5s, &there);
        ASSERT_TRUE(there) << "no cross at (" << p.x << ", " << p.y << ")";
        if (previous.x != p.x || previous.y != p.y) {
            EXPECT_FALSE(crossAt(img, previous.x, previous.y, WHITE)) << "the old cross stayed";
        }
        // Exactly 17 pixels across and down: the pixels just beyond its arms are the landscape.
        int beyond = 0;
        for (const Pt& q :
             std::vector<Pt>{{p.x - 9, p.y}, {p.x + 9, p.y}, {p.x, p.y - 9}, {p.x, p.y + 9}}) {
            beyond += img.at(q.x, q.y) == WHITE;
        }
        EXPECT_EQ(beyond, 0) << "the cross is longer than 17 pixels at (" << p.x << ", " << p.y
                             << ")";
        previous = p;
    }
}

TEST(Cursor, CrossIsClippedAtTheWindowEdges) {
    Session s;
    Pt start{};
    startPicture(s.window, &start);
    const Pt corners[] = {{3, 3}, {639, 479}, {0, 240}};
    for (const Pt& p : corners) {
        s.window.moveMouse(p.x, p.y);
        bool there = false;
        s.window.grabUntil([&](const Image& i) { return visibleCrossAt(i, p.x, p.y); }, 5s, &there);
        EXPECT_TRUE(there) << "no clipped cross at (" << p.x << ", " << p.y << ")";
    }
}

// The cursor the X server shows, as the number of pixels that are not fully transparent.
int visiblePointerPixels(Display* d) {
    XFixesCursorImage* c = XFixesGetCursorImage(d);
    if (!c) throw Failure("XFixesGetCursorImage failed");
    int opaque = 0;
    for (int i = 0; i < c->width * c->height; ++i) opaque += (c->pixels[i] >> 24 & 0xff) != 0;
    XFree(c);
    return opaque;
}

TEST(Cursor, DesktopPointerIsHiddenOverTheWindowOnly) {
    Session s;
    int eventBase, errorBase;
    ASSERT_TRUE(XFixesQueryExtension(s.server.display(), &eventBase, &errorBase));
    Pt start{};
    startPicture(s.window, &start);

    // Outside the window the server's own pointer shows: the check can see a pointer.
    xdotool(s.server, {"mousemove", "1000", "900"});
    EXPECT_TRUE(waitFor([&] { return visiblePointerPixels(s.server.display()) > 0; }, 2s))
        << "no pointer shows outside the window";

    s.window.moveMouse(300, 200);
    EXPECT_TRUE(waitFor([&] { return visiblePointerPixels(s.server.display()) == 0; }, 2s))
        << "the desktop's pointer shows over the window besides the cross";
    bool cross = false;
    s.window.grabUntil([](const Image& i) { return crossAt(i, 300, 200, WHITE); }, 5s, &cross);
    EXPECT_TRUE(cross);
}

// ---------------------------------------------------------------------------------------------
// Editing.

std::string readOut(int col, int row, int height) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "MapX:%3d MapY:%3d Height:%d", col, row, height);
    return buf;
}

// A pointer position whose pick is certain both before and after the edit of the picked corner,
// nearest to (near.x, near.y); one pixel higher the pick is another certain corner, so that the
// read-out tells the point 16 px below the pointer from one 15 px below.
struct EditPlan {
    Pt pointer;
    int col, row, height;
    HeightMap after;
};

std::optional<EditPlan> planEdit(const HeightMap& before, int delta, Pt near) {
    const Scene sceneBefore(before, 1200, 0, 640, 480, false);
    Scene sceneEdited = sceneBefore;
    std::vector<std::pair<long, Pt>> candidates;
    for (int y = 120; y < 420; y += 2) {
        for (int x = 60; x < 580; x += 2) {
            const long dx = x - near.x, dy = y - near.y;
            candidates.push_back({dx * dx + dy * dy, {x, y}});
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, p] : candidates) {
        const auto pick = sceneBefore.certainPick(p.x, p.y + 16);
        if (!pick) continue;
        const auto above = sceneBefore.certainPick(p.x, p.y + 15);
        if (!above || *above == *pick) continue;
        const auto [col, row] = *pick;
        const int h = before.at(col, row);
        if (h + delta < -3 || h + delta > 10) continue;
        HeightMap after = before;
        after.at(col, row) = h + delta;
        sceneEdited.updateCorner(after, col, row);
        const bool same = sceneEdited.certainPick(p.x, p.y + 16) == pick;
        sceneEdited.updateCorner(before, col, row);
        if (same) return EditPlan{p, col, row, h, after};
    }
    return std::nullopt;
}

struct EditCase {
    const char* name;
    Button button;
    int delta;
    Pt near;
    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
};

class Editing : public ::testing::TestWithParam<EditCase> {};

// The release of the button, not the press, moves the corner under the point 16 px below the
// pointer by one step; the picture changes around that corner as the shade rule says, and
// nowhere else.
TEST_P(Editing, ButtonReleaseMovesThePickedCornerOneStep) {
    const EditCase& c = GetParam();
    const HeightMap before = firstMap();
    const std::optional<EditPlan> plan = planEdit(before, c.delta, c.near);
    ASSERT_TRUE(plan.has_value()) << "no place on the screen with a certain pick";
    const Pt p = plan->pointer;

    Session s;
    Pt start{};
    startPicture(s.window, &start);
    s.window.moveMouse(p.x, p.y);
    const std::vector<Rect> skip = overlayAreas(p);
    const Scene sceneBefore(before, 1200, 0, 640, 480, false);
    bool ready = false;
    const Image pointed = s.window.grabUntil(
        [&](const Image& i) {
            return crossAt(i, p.x, p.y, WHITE) &&
                   readText(i, 8, 40, 32, WHITE) == readOut(plan->col, plan->row, plan->height);
        },
        5s, &ready);
    ASSERT_TRUE(ready) << "expected the read-out " << readOut(plan->col, plan->row, plan->height)
                       << ", got " << readText(pointed, 8, 40, 32, WHITE);
    EXPECT_TRUE(matches(compareLandscape(pointed, sceneBefore, 0, skip), 20000));

    // Holding the button changes nothing.
    s.window.mouseDown(c.button);
    std::this_thread::sleep_for(150ms);
    const Image held = s.window.grab();
    EXPECT_EQ(countDifferences(pointed, held, {RATE_LINE}), 0) << "the press alone edited";

    s.window.mouseUp(c.button);
    const Scene sceneAfter(plan->after, 1200, 0, 640, 480, false);
    const std::string want = readOut(plan->col, plan->row, plan->height + c.delta);
    bool edited = false;
    const Image img = s.window.grabUntil(
        [&](const Image& i) { return readText(i, 8, 40, 32, WHITE) == want; }, 5s, &edited);
    ASSERT_TRUE(edited) << "expected the read-out " << want << ", got "
                        << readText(img, 8, 40, 32, WHITE);
    std::this_thread::sleep_for(50ms);
    const Image shown = s.window.grab();
    EXPECT_TRUE(matches(compareLandscape(shown, sceneAfter, 0, skip), 20000));

    // The four tiles around the corner, before and after: the only place the edit can change.
    Rect around{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (const Scene* sc : {&sceneBefore, &sceneAfter}) {
        for (int dc = -1; dc <= 0; ++dc) {
            for (int dr = -1; dr <= 0; ++dr) {
                const TileOnScreen& t = sc->tile(plan->col + dc, plan->row + dr);
                for (const Pt& v : {t.top, t.left, t.right, t.bottom}) {
                    around.x0 = std::min(around.x0, v.x - 1);
                    around.y0 = std::min(around.y0, v.y - 1);
                    around.x1 = std::max(around.x1, v.x + 2);
                    around.y1 = std::max(around.y1, v.y + 2);
                }
            }
        }
    }

    // The pixels whose expected colour the edit changes were seen to change.
    int changed = 0;
    for (int y = std::max(around.y0, 0); y < std::min(around.y1, 480); ++y) {
        for (int x = std::max(around.x0, 0); x < std::min(around.x1, 640); ++x) {
            bool skipped = false;
            for (const Rect& r : skip) skipped = skipped || r.contains(x, y);
            const auto a = sceneBefore.indexAt(x, y), b = sceneAfter.indexAt(x, y);
            if (skipped || !a || !b || *a == *b) continue;
            ++changed;
            EXPECT_EQ(pointed.at(x, y), rampColour(0, *a)) << "(" << x << ", " << y << ")";
            EXPECT_EQ(shown.at(x, y), rampColour(0, *b)) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_GE(changed, 50) << "the edit changed too little of the picture to be seen";

    // Nothing else moved.
    const auto diff = differenceBounds(pointed, shown, skip);
    ASSERT_TRUE(diff.has_value());
    EXPECT_GE(diff->x0, around.x0);
    EXPECT_GE(diff->y0, around.y0);
    EXPECT_LE(diff->x1, around.x1);
    EXPECT_LE(diff->y1, around.y1);

    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buttons, Editing,
                         ::testing::Values(EditCase{"LeftRaises", LEFT, +1, {400, 300}},
                                           EditCase{"RightLowers", RIGHT, -1, {250, 330}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
