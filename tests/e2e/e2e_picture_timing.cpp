// The window's picture as the user sees it, read back continuously on a connection of the test's
// own: how often it changes while the view scrolls, that no picture shows two frames at once, and
// that a click's release shows within the same few frames as a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "checks.h"
#include "framelog.h"
#include "harness.h"
#include "keytimes.h"
#include "model.h"
#include "readback.h"

namespace e2e {
namespace {

constexpr int W = 640, H = 480;
const Pt ORIGIN{1200, 0};

// Taps of an arrow that give the view a velocity of this many units a step: the right arrow
// moves the picture sideways alone (X + Y stays), 0.8 px a unit each step, 48 px a second.
constexpr int SCROLL_TAPS = 100;
// O brings the view back to the origin this often, so that each picture overlaps the one drawn
// there; this many times.
constexpr int ORIGIN_EVERY_MS = 100;
constexpr int ORIGIN_TAPS = 20;
// The library's copy shows at most 100 pictures a second, whatever the frame rate: its input
// thread sends the queued copies every 10 ms. zarn's own copy shows its frames as they come,
// thousands a second at this size (1,700 to 4,700 on a machine shared with other work), and still
// 370 to 770 with a busy process for each core on top.
constexpr double LEAST_PICTURES_A_SECOND = 200;
// The bottom rows, far from the text lines at the top: a picture whose top rows are one frame's
// and whose bottom rows are an earlier frame's differs there from the frame its position line
// names.
constexpr int BOTTOM_ROWS = 16;
// Where the pointer rests, so that the cursor and the pick marker stay near the top.
constexpr Pt POINTER{600, 20};

// The width read back: the text lines and the rows below them down to the bottom, in one read;
// a narrower read costs the server less of the time that the program's copies need.
constexpr int READ_WIDTH = TEXT_LEFT + TEXT_WIDTH;

uint32_t packed(const Rgb& c) {
    return static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b;
}

// Each picture's bottom rows checked against the picture at the origin moved by the scroll since:
// a picture is a whole frame only when its bottom rows are the origin's picture moved by the
// motion that its own position line gives.
class WholeFrames {
  public:
    explicit WholeFrames(const Image& origin) : origin_(origin) {}

    void operator()(const PixelView& v, const Picture& p) {
        if (!p.lines.positionRead) return;
        const Pt a = anchorOf(ORIGIN.x, ORIGIN.y, W, 0, 0);
        const Pt b = anchorOf(p.lines.X, p.lines.Y, W, 0, 0);
        const int dx = b.x - a.x, dy = b.y - a.y;
        int compared = 0, differing = 0;
        for (int y = H - BOTTOM_ROWS; y < H; ++y) {
            const int sy = y - dy;
            if (sy < TEXT_BOTTOM || sy >= H) continue;
            for (int x = 0; x < READ_WIDTH; ++x) {
                const int sx = x - dx;
                if (sx < 0 || sx >= W) continue;
                ++compared;
                differing += v.at(x, y) != packed(origin_.at(sx, sy));
            }
        }
        if (compared < READ_WIDTH / 2) return;  // too little of the origin's picture left to tell
        ++checked;
        if (differing > 0) ++torn;
    }

    std::atomic<int> checked{0}, torn{0};

  private:
    const Image origin_;
};

size_t picturesBetween(const std::vector<Picture>& ps, int64_t from, int64_t to) {
    return std::count_if(ps.begin(), ps.end(),
                         [&](const Picture& p) { return p.at > from && p.at <= to; });
}

TEST(ShownPictures, ThePictureChangesWithEachFrameWhileTheViewScrollsAndShowsWholeFrames) {
    CountedSession s(W, H);
    const AppWindow& window = *s.window;
    window.moveMouse(POINTER.x, POINTER.y);
    ASSERT_TRUE(frameLoopRunning(window));
    WholeFrames whole(window.grab());
    WindowReader reader(s.server, window.id(), 0, 0, READ_WIDTH, H, std::ref(whole));
    KeyListener keys(s.server, window.id());
    const ServerClock clock(s.server);

    xdotool(s.server, {"key", "--repeat", std::to_string(SCROLL_TAPS), "--delay", "2", "Right"},
            30s);
    const uint64_t distinctBefore = s.log.distinct();
    std::vector<std::string> script;
    for (int i = 0; i < ORIGIN_TAPS; ++i) {
        script.insert(script.end(), {"key", "--delay", "8", "o", "sleep",
                                     xdotoolSeconds(milliseconds(ORIGIN_EVERY_MS))});
    }
    xdotool(s.server, script, 60s);
    const uint64_t distinct = s.log.distinct() - distinctBefore;
    // The stretch from the first press of O to the last, in the server's time.
    const ServerTime first = pressStamp(keys, "o", 0),
                     last = pressStamp(keys, "o", ORIGIN_TAPS - 1);
    const std::vector<Picture> ps = reader.pictures();
    const size_t pictures = picturesBetween(ps, clock.steadyAt(first), clock.steadyAt(last));
    const double seconds = static_cast<ServerTime>(last - first) / 1000.0;
    const Picture moving = reader.latest();

    ASSERT_GT(moving.lines.vX, SCROLL_TAPS / 2) << "the view did not scroll fast";
    RecordProperty("pictures_a_second", std::to_string(pictures / seconds));
    RecordProperty("pictures_checked_whole", whole.checked.load());
    EXPECT_GE(pictures / seconds, LEAST_PICTURES_A_SECOND)
        << pictures << " pictures in " << seconds << " s of the server's time, " << reader.reads()
        << " reads; the program drew " << distinct << " distinct frames while O was tapped";
    EXPECT_GE(whole.checked, 100) << "too few pictures overlapped the origin's to tell";
    EXPECT_EQ(whole.torn, 0) << "of " << whole.checked
                             << " pictures, these showed a frame's top over another's bottom";
}

// From a server stamp to the first picture after it that pred accepts, in frames that the
// program began meanwhile.
uint64_t framesToShow(const CountedSession& s, const WindowReader& reader, int64_t stamped,
                      const std::function<bool(const Picture&)>& pred) {
    int64_t shown = 0;
    const bool seen = reader.waitFor(
        [&](const Picture& p) {
            if (!pred(p)) return false;
            shown = p.at;
            return true;
        },
        stamped);
    if (!seen) throw Failure("the picture did not show the input's effect");
    return s.log.framesBetween(stamped, shown);
}

uint64_t median(std::vector<uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A click's release shows within a few frames of what a key's press takes (medians): the frames
// that the program draws in this long, or this many frames when that is more. Each press and
// release is known to the server's millisecond, so its count of frames is that uncertain at
// any frame rate, and on a machine whose every core is busy a click has shown up to some 3.5 ms
// after a key (clicks 14-27 frames, keys 3-6, at 7 to 9 frames a millisecond, beside a CPU hog on
// every core). A release that waits for the library's input thread shows some 10 ms later than a
// key on an idle machine, and later still on a busy one.
constexpr int64_t SLACK_NANOS = 5000000;
constexpr uint64_t LEAST_SLACK_FRAMES = 2;
constexpr int PRESSES = 15;

TEST(ShownPictures, AClickReleaseShowsWithinTheSameFewFramesAsAKey) {
    CountedSession s(W, H);
    // Over the map's middle, where the pick line shows a corner.
    s.window->moveMouse(W / 2, H / 2);
    WindowReader reader(s.server, s.window->id(), TEXT_LEFT, TEXT_TOP, TEXT_WIDTH,
                        TEXT_BOTTOM - TEXT_TOP);
    ASSERT_TRUE(reader.waitFor([](const Picture& p) { return p.lines.pickRead; }, 0));
    KeyListener keys(s.server, s.window->id());
    ButtonListener buttons(s.server);
    const ServerClock clock(s.server);
    // The stamp's millisecond, its middle.
    auto moment = [&](ServerTime t) { return clock.steadyAt(t) + 500000; };

    std::vector<uint64_t> keyFrames, clickFrames;
    for (int i = 0; i < PRESSES; ++i) {
        const int64_t tapped = steadyNanos();
        xdotool(s.server, {"key", "--delay", "4", "Right"});
        ASSERT_TRUE(reader.waitFor([](const Picture& p) { return !p.lines.stopped(); }, tapped));
        xdotool(s.server, {"key", "--delay", "20", "space"});
        keyFrames.push_back(framesToShow(s, reader, moment(pressStamp(keys, "space", i)),
                                         [](const Picture& p) { return p.lines.stopped(); }));
    }
    int64_t firstRelease = 0, lastRelease = 0;
    for (int i = 0; i < PRESSES; ++i) {
        const ShownLines before = reader.latest().lines;
        ASSERT_TRUE(before.pickRead);
        // Up while below the top, and down again: each release changes the height by one.
        const bool raise = before.height <= -3 || (i % 2 == 0 && before.height < 10);
        s.window->click(raise ? LEFT : RIGHT, 20ms);
        const int want = before.height + (raise ? 1 : -1);
        lastRelease = moment(buttons.nextRelease());
        if (i == 0) firstRelease = lastRelease;
        clickFrames.push_back(framesToShow(s, reader, lastRelease, [&](const Picture& p) {
            return p.lines.pickRead && p.lines.height == want;
        }));
    }
    // The frames a millisecond, over the clicks, in the server's time.
    const double framesPerNano =
        static_cast<double>(s.log.framesBetween(firstRelease, lastRelease)) /
        (lastRelease - firstRelease);
    const uint64_t slack = std::max<uint64_t>(LEAST_SLACK_FRAMES, framesPerNano * SLACK_NANOS);
    const uint64_t key = median(keyFrames), click = median(clickFrames);
    std::string all;
    for (uint64_t f : clickFrames) all += " " + std::to_string(f);
    RecordProperty("key_frames", std::to_string(key));
    RecordProperty("click_frames", std::to_string(click));
    EXPECT_LE(click, key + slack) << "a Space press showed after " << key
                                  << " frames (median), a button release after " << click << ":"
                                  << all << "; " << slack << " frames of slack";
}

}  // namespace
}  // namespace e2e
