// Unit tests of the input record: presses and releases counted as the library's callbacks report
// them, the system's key repeat ignored, read while another thread counts.
#include <allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/inputrecord.h"

namespace {

// ---------------------------------------------------------------------------------------------
// One switch's changes.

TEST(SwitchCount, CountsPressesAndReleasesNotRepeats) {
    const struct {
        const char* name;
        std::string events;                // p: press, r: release; '|' a reading between them
        std::vector<SwitchEdges> between;  // edges between successive readings
    } cases[] = {
        {"nothing", "", {{0, 0, false}}},
        {"a press", "p", {{1, 0, true}}},
        {"a tap", "pr", {{1, 1, false}}},
        {"a held key repeating", "pppp", {{1, 0, true}}},
        {"repeats, then the release", "pppr", {{1, 1, false}}},
        {"a release with no press", "r", {{0, 0, false}}},
        {"two taps", "prpr", {{2, 2, false}}},
        {"a tap and a new press", "prp", {{2, 1, true}}},
        {"held over a reading", "p|pp|r", {{1, 0, true}, {0, 0, true}, {0, 1, false}}},
        {"taps between readings", "pr|prpr|", {{1, 1, false}, {2, 2, false}, {0, 0, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchCount count;
        std::vector<SwitchEdges> seen;
        uint64_t before = 0;
        for (char e : c.events + "|") {
            if (e == 'p') count.press();
            if (e == 'r') count.release();
            if (e != '|') continue;
            seen.push_back(edgesBetween(before, count.read()));
            before = count.read();
        }
        ASSERT_EQ(seen.size(), c.between.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE("reading " + std::to_string(i + 1));
            EXPECT_EQ(seen[i].presses, c.between[i].presses);
            EXPECT_EQ(seen[i].releases, c.between[i].releases);
            EXPECT_EQ(seen[i].down, c.between[i].down);
        }
    }
}

// The input thread counts while the loop reads: every reading is a state the switch passed
// through, and none of the changes is lost.
TEST(SwitchCount, ReadsWhileAnotherThreadCountsSeeEveryChange) {
    constexpr int TAPS = 200000;
    SwitchCount count;
    std::thread writer([&] {
        for (int i = 0; i < TAPS; ++i) {
            count.press();
            count.release();
        }
    });
    uint64_t before = 0, presses = 0, releases = 0;
    while (before < 2u * TAPS) {
        const uint64_t now = count.read();
        ASSERT_GE(now, before);
        const SwitchEdges e = edgesBetween(before, now);
        presses += e.presses;
        releases += e.releases;
        before = now;
    }
    writer.join();
    EXPECT_EQ(presses, static_cast<uint64_t>(TAPS));
    EXPECT_EQ(releases, static_cast<uint64_t>(TAPS));
}

// ---------------------------------------------------------------------------------------------
// The record of the library's callbacks.

TEST(InputRecord, KeysByScancodeReleasesByBitSeven) {
    InputRecord r;
    r.onKey(KEY_G);
    r.onKey(KEY_G);  // a repeat
    r.onKey(KEY_RIGHT);
    r.onKey(KEY_G | SCANCODE_RELEASED);
    r.onKey(SCANCODES - 1);  // the highest scancode the callback can give
    EXPECT_EQ(r.keyCount(KEY_G), 2u) << "one press, one release";
    EXPECT_EQ(r.keyCount(KEY_RIGHT), 1u) << "down";
    EXPECT_EQ(r.keyCount(SCANCODES - 1), 1u);
    EXPECT_EQ(r.keyCount(KEY_LEFT), 0u);
}

TEST(InputRecord, ButtonsByTheirFlags) {
    const struct {
        const char* name;
        int seed;                // buttons held when the record began
        std::vector<int> calls;  // the callback's flags, call by call
        uint64_t left, right;    // counts afterwards
    } cases[] = {
        {"left down", 0, {MOUSE_FLAG_LEFT_DOWN}, 1, 0},
        {"left click", 0, {MOUSE_FLAG_LEFT_DOWN, MOUSE_FLAG_LEFT_UP}, 2, 0},
        {"right click", 0, {MOUSE_FLAG_RIGHT_DOWN, MOUSE_FLAG_RIGHT_UP}, 0, 2},
        {"a click in one call", 0, {MOUSE_FLAG_LEFT_DOWN | MOUSE_FLAG_LEFT_UP}, 2, 0},
        {"up and down again in one call, while down",
         0,
         {MOUSE_FLAG_LEFT_DOWN, MOUSE_FLAG_LEFT_DOWN | MOUSE_FLAG_LEFT_UP},
         3,
         0},
        {"both buttons together", 0, {MOUSE_FLAG_LEFT_DOWN | MOUSE_FLAG_RIGHT_DOWN}, 1, 1},
        {"moves and the middle button", 0, {MOUSE_FLAG_MOVE, MOUSE_FLAG_MIDDLE_DOWN}, 0, 0},
        {"a release with no press", 0, {MOUSE_FLAG_RIGHT_UP}, 0, 0},
        {"held at the start, then released", 1, {MOUSE_FLAG_LEFT_UP}, 2, 0},
        {"both held at the start", 3, {}, 1, 1},
        {"the middle one held at the start", 4, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputRecord r;
        r.seedButtons(c.seed);
        for (int flags : c.calls) r.onMouse(flags);
        EXPECT_EQ(r.buttonCount(LEFT_BUTTON), c.left);
        EXPECT_EQ(r.buttonCount(RIGHT_BUTTON), c.right);
    }
}

}  // namespace
