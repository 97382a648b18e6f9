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

// ---------------------------------------------------------------------------------------------
// Editing the face in front.

// Whether the pick at `point` and at the pixels around it is certainly `want`.
bool picksAround(const Scene& scene, Pt point, std::pair<int, int> want) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (scene.certainPick(point.x + dx, point.y + dy) != want) return false;
        }
    }
    return true;
}

// A pointer in the window's middle whose picked point (16 px below it) certainly picks corner
// (col, row), nearest to that corner as drawn.
std::optional<Pt> pointerPicking(const Scene& scene, int col, int row) {
    const Pt top = scene.tile(col, row).top;
    std::optional<Pt> best;
    long bestDistance = 0;
    // A tile's faces lie within 24 px of its top vertex's x, and below it within 92 px.
    for (int y = std::max(60, top.y - 16); y < std::min(420, top.y + 76); ++y) {
        for (int x = std::max(40, top.x - 24); x < std::min(600, top.x + 24); ++x) {
            const long dx = x - top.x, dy = y + 16 - top.y;
            const long distance = dx * dx + dy * dy;
            if (best && distance >= bestDistance) continue;
            if (!picksAround(scene, {x, y + 16}, {col, row})) continue;
            best = Pt{x, y};
            bestDistance = distance;
        }
    }
    return best;
}

// The whole edit, worked out on the model beforehand: the pointers that raise corner `raised`
// step by step to 10, then a pointer over the face of a tile in front that the raised corner
// pulls up over a tile behind it, both holding the picked point; a click there raises the front
// tile's corner, not the one behind.
struct FrontEditPlan {
    std::pair<int, int> raised;
    int raisedFrom = 0;
    std::vector<Pt> raisePointers;  // one per click
    Pt frontPointer{};
    std::pair<int, int> front, behind;
    HeightMap towered, after;  // after the raises, and after the click in front
};

std::optional<FrontEditPlan> planFrontEdit(const HeightMap& start) {
    // Corners near the window's middle, the middle first.
    std::vector<std::pair<int, int>> corners;
    for (int r = 10; r < 24; ++r) {
        for (int c = 14; c < 30; ++c) corners.push_back({c, r});
    }
    const Scene startScene(start, 1200, 0, 640, 480, false);
    std::sort(corners.begin(), corners.end(), [&](const auto& a, const auto& b) {
        auto off = [&](const std::pair<int, int>& k) {
            const Pt t = startScene.tile(k.first, k.second).top;
            return std::abs(t.x - 320) + std::abs(t.y - 260);
        };
        return off(a) < off(b);
    });
    for (const auto& corner : corners) {
        FrontEditPlan plan;
        plan.raised = corner;
        plan.raisedFrom = start.at(corner.first, corner.second);
        HeightMap m = start;
        bool reachable = true;
        for (int h = plan.raisedFrom; h < 10 && reachable; ++h) {
            const auto p =
                pointerPicking(Scene(m, 1200, 0, 640, 480, false), corner.first, corner.second);
            reachable = p.has_value();
            if (p) plan.raisePointers.push_back(*p);
            m.at(corner.first, corner.second) = h + 1;
        }
        if (!reachable || plan.raisePointers.empty()) continue;
        plan.towered = m;
        const Scene towered(m, 1200, 0, 640, 480, false);
        const Pt top = towered.tile(corner.first, corner.second).top;
        for (int y = std::max(60, top.y - 16); y < std::min(420, top.y + 60); ++y) {
            for (int x = std::max(40, top.x - 48); x < std::min(600, top.x + 48); ++x) {
                const Pt point{x, y + 16};
                const auto holders = towered.certainHolders(point.x, point.y);
                if (!holders || holders->size() < 2) continue;
                const auto front = holders->back(), behind = holders->front();
                if (front == corner || m.at(front.first, front.second) >= 10) continue;
                if (!picksAround(towered, point, front)) continue;
                if (!towered.indexAt(point.x, point.y)) continue;  // its colour too near an edge
                plan.frontPointer = {x, y};
                plan.front = front;
                plan.behind = behind;
                plan.after = m;
                ++plan.after.at(front.first, front.second);
                return plan;
            }
        }
    }
    return std::nullopt;
}

// Waits until the read-out says `want`; the picture it says it in.
Image readOutShows(const AppWindow& w, const std::string& want) {
    bool shown = false;
    const Image img = w.grabUntil(
        [&](const Image& i) { return readText(i, 8, 40, 32, WHITE) == want; }, 5s, &shown);
    EXPECT_TRUE(shown) << "expected the read-out " << want << ", got "
                       << readText(img, 8, 40, 32, WHITE);
    return img;
}

// Clicks once and waits until the read-out says `after`; a while later it must still say so, as
// each release edits once.
Image clickShows(const AppWindow& w, const std::string& after, milliseconds hold = 80ms) {
    w.click(LEFT, hold);
    const Image img = readOutShows(w, after);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readText(w.grab(), 8, 40, 32, WHITE), after) << "the click acted more than once";
    return img;
}

// Raises the plan's corner to 10, a click of the given hold at each height, each seen to raise it
// once; false when one did not.
bool raiseToTheTop(const AppWindow& w, const FrontEditPlan& plan, milliseconds hold) {
    const auto [rc, rr] = plan.raised;
    int h = plan.raisedFrom;
    for (const Pt& p : plan.raisePointers) {
        SCOPED_TRACE("from height " + std::to_string(h));
        w.moveMouse(p.x, p.y);
        readOutShows(w, readOut(rc, rr, h));
        clickShows(w, readOut(rc, rr, h + 1), hold);
        ++h;
        if (::testing::Test::HasFailure()) return false;
    }
    return h == 10;
}

// Where raised terrain in front covers a tile behind it, a click edits the corner of the face the
// user sees at the point, the front one.
TEST(EditingInFront, AClickOnTheFrontFaceRaisesTheFrontTilesCorner) {
    const std::optional<FrontEditPlan> plan = planFrontEdit(firstMap());
    ASSERT_TRUE(plan.has_value()) << "no corner to raise with a face in front of another";

    Session s;
    Pt start{};
    startPicture(s.window, &start);
    ASSERT_TRUE(raiseToTheTop(s.window, *plan, 80ms));

    const auto [fc, fr] = plan->front;
    const auto [bc, br] = plan->behind;
    const Pt p = plan->frontPointer;
    const int frontHeight = plan->towered.at(fc, fr);
    s.window.moveMouse(p.x, p.y);
    const Image pointed = readOutShows(s.window, readOut(fc, fr, frontHeight));
    const std::vector<Rect> skip = overlayAreas(p);
    const Scene towered(plan->towered, 1200, 0, 640, 480, false);
    EXPECT_TRUE(matches(compareLandscape(pointed, towered, 0, skip), 20000));
    // The tile behind holds the point too; the picture there is the front tile's face.
    const auto seen = towered.indexAt(p.x, p.y + 16);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(pointed.at(p.x, p.y + 16), rampColour(0, *seen));

    clickShows(s.window, readOut(fc, fr, frontHeight + 1));
    std::this_thread::sleep_for(50ms);
    const Image shown = s.window.grab();
    const Scene after(plan->after, 1200, 0, 640, 480, false);
    EXPECT_TRUE(matches(compareLandscape(shown, after, 0, skip), 20000))
        << "the front tile's corner (" << fc << ", " << fr << ") should have risen, not (" << bc
        << ", " << br << ")";
    EXPECT_GT(countDifferences(pointed, shown, skip), 0) << "the click changed nothing";

    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

// Instant clicks, whose press and release fall between two frames, each raise the picked corner
// once.
TEST(EditingInFront, InstantClicksEachRaiseTheCornerOnce) {
    const std::optional<FrontEditPlan> plan = planFrontEdit(firstMap());
    ASSERT_TRUE(plan.has_value()) << "no corner to raise";

    Session s;
    Pt start{};
    startPicture(s.window, &start);
    EXPECT_TRUE(raiseToTheTop(s.window, *plan, 0ms));
    s.window.key("Escape");
    EXPECT_EQ(s.program.exitCode(), 0);
}

}  // namespace
