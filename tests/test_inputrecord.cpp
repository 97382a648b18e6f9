// Unit tests of the input record: presses and releases counted, each key's with its time, the
// system's key repeat ignored however it comes, read while another thread writes.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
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
// Keys with their times.

// One step of a script: a key's press ('p') or release ('r') at a time, the key held before ('h'),
// every key let go ('a'), or a reading ('|') that takes the changes up to its time.
struct Event {
    char what;
    long time;
};

// The changes a reading gives, as text: "p10" for a press at 10, "r15" for a release at 15, "p*3"
// for three presses whose times are gone, "r*" for a release whose time is gone.
std::string shown(const KeyChange* c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (!s.empty()) s += ' ';
        s += c[i].down ? 'p' : 'r';
        if (c[i].time == LONG_AGO) {
            s += '*';
            if (c[i].down) s += std::to_string(c[i].presses);
        } else {
            s += std::to_string(c[i].time);
        }
    }
    return s;
}

// Runs a script on KEY_G of a fresh record; returns what each reading gave.
std::vector<std::string> readings(const std::vector<Event>& script, long repeatPairGap) {
    InputRecord r;
    r.setRepeatPairGap(repeatPairGap);
    uint64_t seen = 0;
    std::vector<std::string> got;
    for (const Event& e : script) {
        if (e.what == 'p') r.onKey(KEY_G, e.time);
        if (e.what == 'r') r.onKey(KEY_G | SCANCODE_RELEASED, e.time);
        if (e.what == 'h') r.keyHeldBefore(KEY_G);
        if (e.what == 'a') r.releaseAllKeys(e.time);
        if (e.what != '|') continue;
        KeyChange changes[MAX_KEY_CHANGES];
        got.push_back(shown(changes, r.takeKeyChanges(KEY_G, seen, e.time, changes)));
    }
    return got;
}

TEST(InputRecord, GivesEachKeysChangesWithTheirTimes) {
    const struct {
        const char* name;
        std::vector<Event> script;
        std::vector<std::string> want;  // one per reading
    } cases[] = {
        {"a tap", {{'p', 10}, {'r', 15}, {'|', 20}}, {"p10 r15"}},
        {"held over readings",
         {{'p', 10}, {'|', 20}, {'|', 30}, {'r', 35}, {'|', 40}},
         {"p10", "", "r35"}},
        {"key repeat: presses while down",
         {{'p', 10}, {'p', 50}, {'p', 90}, {'r', 99}, {'|', 100}},
         {"p10 r99"}},
        {"a release while up", {{'r', 10}, {'|', 20}}, {""}},
        {"changes after the reading wait for a later one",
         {{'p', 10}, {'r', 25}, {'|', 20}, {'|', 30}},
         {"p10", "r25"}},
        {"a time that goes back is taken as the latest",
         {{'p', 10}, {'r', 5}, {'|', 20}},
         {"p10 r10"}},
        {"held before: its repeats and release are nothing, its next press counts",
         {{'h', 0}, {'p', 10}, {'p', 50}, {'r', 60}, {'|', 70}, {'p', 80}, {'|', 90}},
         {"", "p80"}},
        {"held before, when the record saw it go down: still down",
         {{'p', 10}, {'h', 0}, {'r', 20}, {'|', 30}},
         {"p10 r20"}},
        {"every key let go", {{'p', 10}, {'a', 40}, {'r', 60}, {'|', 70}}, {"p10 r40"}},
        {"two quick taps stay two",
         {{'p', 10}, {'r', 11}, {'p', 11}, {'r', 12}, {'|', 20}},
         {"p10 r11 p11 r12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readings(c.script, NO_REPEAT_PAIRS), c.want);
    }
}

// Where the source sends a release before each repeated press, a release and a press no further
// apart than the gap are one hold going on.
TEST(InputRecord, ARepeatsReleaseAndPressWithinTheGapAreOneHold) {
    constexpr long GAP = 2000;
    const struct {
        const char* name;
        std::vector<Event> script;
        std::vector<std::string> want;
    } cases[] = {
        {"a pair within the gap", {{'p', 0}, {'r', 40000}, {'p', 41500}, {'|', 50000}}, {"p0"}},
        {"a pair with one time", {{'p', 0}, {'r', 40000}, {'p', 40000}, {'|', 50000}}, {"p0"}},
        {"taps further apart",
         {{'p', 0}, {'r', 40000}, {'p', 42001}, {'|', 50000}},
         {"p0 r40000 p42001"}},
        {"a release the gap may still follow is held back",
         {{'p', 0}, {'r', 40000}, {'|', 41000}, {'p', 41500}, {'|', 50000}},
         {"p0", ""}},
        {"and given once the gap has passed",
         {{'p', 0}, {'r', 40000}, {'|', 41000}, {'|', 42000}},
         {"p0", "r40000"}},
        {"a pair whose press comes after the reading is taken whole later",
         {{'p', 0}, {'r', 40000}, {'p', 41500}, {'|', 41000}, {'|', 50000}},
         {"p0", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readings(c.script, GAP), c.want);
    }
}

// A key changed more often than its times are kept between two readings: every press still
// counts, the older ones as one press long ago.
TEST(InputRecord, ChangesBeyondTheKeptTimesStillCount) {
    const struct {
        const char* name;
        int taps;
        bool endDown;
        std::string oldest;  // what stands for the changes whose times are gone
        long entries;        // for those
    } cases[] = {
        // 100 changes: the first 36 (18 taps) lost.
        {"taps, ending up", 50, false, "p*18 r* p", 2},
        // 101 changes: the first 37 lost, which leave the key down; the kept ones begin with its
        // release.
        {"taps, then down", 50, true, "p*19 r", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> script;
        long t = 0;
        for (int i = 0; i < c.taps; ++i) {
            script.push_back({'p', t += 10});
            script.push_back({'r', t += 10});
        }
        if (c.endDown) script.push_back({'p', t += 10});
        script.push_back({'|', t + 10});
        const std::string got = readings(script, NO_REPEAT_PAIRS).at(0);
        EXPECT_EQ(got.substr(0, c.oldest.size()), c.oldest);
        // Then the kept ones, with their times.
        EXPECT_EQ(std::count(got.begin(), got.end(), ' ') + 1, c.entries + KEY_TIMES_KEPT);
    }
}

// Without a connection of zarn's own, the library's callback writes the keys: those the library
// holds down when the record begins are held before, and act from their next press.
TEST(InputRecord, TheLibrarysCallbackTakesTheKeysItHoldsAsHeldBefore) {
    key[KEY_O] = -1;
    recordKeyboard();
    key[KEY_O] = 0;
    InputRecord& r = libraryInput();
    const uint64_t before = r.keyCount(KEY_O);
    r.onKey(KEY_O, 10);  // its key repeat
    r.onKey(KEY_O | SCANCODE_RELEASED, 20);
    EXPECT_EQ(r.keyCount(KEY_O), before) << "the hold from before acted";
    r.onKey(KEY_O, 30);
    EXPECT_EQ(r.keyCount(KEY_O), before + 1) << "the next press";
    r.onKey(KEY_O | SCANCODE_RELEASED, 40);
    stopRecordingInput();
}

TEST(InputRecord, KeysByScancodeReleasesByBitSeven) {
    InputRecord r;
    r.onKey(KEY_G, 1);
    r.onKey(KEY_G, 2);  // a repeat
    r.onKey(KEY_RIGHT, 3);
    r.onKey(KEY_G | SCANCODE_RELEASED, 4);
    r.onKey(SCANCODES - 1, 5);  // the highest scancode the callback can give
    EXPECT_EQ(r.keyCount(KEY_G), 2u) << "one press, one release";
    EXPECT_EQ(r.keyCount(KEY_RIGHT), 1u) << "down";
    EXPECT_EQ(r.keyCount(SCANCODES - 1), 1u);
    EXPECT_EQ(r.keyCount(KEY_LEFT), 0u);
}

// The library's input thread writes while the loop reads: every press is seen once, in order, each
// with its own time or, if a later change took its place meanwhile, as long ago.
TEST(InputRecord, ReadsWhileAnotherThreadWritesSeeEveryPressWithItsTime) {
    constexpr int TAPS = 200000;
    InputRecord r;
    std::thread writer([&] {
        for (long i = 0; i < TAPS; ++i) {
            r.onKey(KEY_G, 2 * i);
            r.onKey(KEY_G | SCANCODE_RELEASED, 2 * i + 1);
        }
    });
    uint64_t seen = 0, presses = 0;
    long last = LONG_AGO;
    while (seen < 2u * TAPS) {
        KeyChange c[MAX_KEY_CHANGES];
        const int n = r.takeKeyChanges(KEY_G, seen, LONG_MAX, c);
        for (int i = 0; i < n; ++i) {
            presses += c[i].presses;
            if (c[i].time == LONG_AGO) continue;
            ASSERT_GE(c[i].time, last);
            ASSERT_EQ(c[i].time % 2 == 0, c[i].down) << "a time that is not its change's own";
            last = c[i].time;
        }
    }
    writer.join();
    EXPECT_EQ(presses, static_cast<uint64_t>(TAPS));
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
