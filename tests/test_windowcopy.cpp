// Unit tests of the presenter of the copy to the window, against a stand-in for the X server
// whose completions the test hands out: an image the server holds is never written, a frame
// that finds both held is left unshown, and the next free image gets the newest frame, row by
// row through the palette's table.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "allegro_env.h"
#include "platform/windowcopy.h"

namespace {

constexpr int W = 37, H = 5;         // an odd width, so that rows do not fill the stride
constexpr int STRIDE = W * 4 + 12;   // bytes a row, with room past the pixels
constexpr uint8_t UNTOUCHED = 0xA5;  // what the images hold where no pixel goes

// The X server as the presenter sees it: each put holds the image until the test completes it,
// and every write to a held image is caught, by its bytes, at each later look.
class StandInServer : public CopyTarget {
  public:
    struct Put {
        int image;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> images[IMAGES];
    bool held[IMAGES] = {};
    std::vector<Put> puts;
    std::deque<int> completed;  // done, not yet reported
    int writesWhileHeld = 0;

    StandInServer() {
        for (auto& i : images) i.assign(static_cast<size_t>(STRIDE) * H, UNTOUCHED);
    }
    uint8_t* pixels(int image) override { return images[image].data(); }
    int stride() const override { return STRIDE; }
    void put(int image) override {
        check();
        EXPECT_FALSE(held[image]) << "put of an image the server still holds";
        held[image] = true;
        puts.push_back({image, images[image]});
    }
    void takeDone(void (*done)(void*, int), void* presenter) override {
        check();
        for (; !completed.empty(); completed.pop_front()) done(presenter, completed.front());
    }
    // The server has read the image: from now it may be written again (once reported).
    void complete(int image) {
        check();
        held[image] = false;
        completed.push_back(image);
    }
    // Every held image as it was put.
    void check() {
        for (const Put& p : lastPutOfEach()) {
            if (held[p.image] && images[p.image] != p.bytes) ++writesWhileHeld;
        }
    }

  private:
    std::vector<Put> lastPutOfEach() const {
        std::vector<Put> last;
        for (int i = 0; i < IMAGES; ++i) {
            for (auto p = puts.rbegin(); p != puts.rend(); ++p) {
                if (p->image == i) {
                    last.push_back(*p);
                    break;
                }
            }
        }
        return last;
    }
};

// A frame whose pixels tell it apart from others: index (x * 7 + y * 3 + n) % 256.
BitmapPtr frameNumber(int n) {
    BitmapPtr f = makeBitmap(W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) f->line[y][x] = static_cast<uint8_t>((x * 7 + y * 3 + n) % 256);
    }
    return f;
}

// A table whose every entry differs, in every byte.
PixelTable distinctTable() {
    PixelTable t;
    for (int i = 0; i < PAL_SIZE; ++i)
        t.pixel[i] = 0x01010101u * static_cast<uint32_t>(i) ^ 0x5A3C0F00u;
    return t;
}

// The image that frame n gives through the table: its pixels row by row, the rest untouched.
std::vector<uint8_t> imageOf(int n, const PixelTable& t) {
    std::vector<uint8_t> bytes(static_cast<size_t>(STRIDE) * H, UNTOUCHED);
    const BitmapPtr f = frameNumber(n);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            std::memcpy(&bytes[static_cast<size_t>(y) * STRIDE + 4 * x], &t.pixel[f->line[y][x]],
                        4);
        }
    }
    return bytes;
}

class PresenterTest : public ::testing::Test {
  protected:
    void SetUp() override { headlessAllegro(); }
    StandInServer server;
    FramePresenter presenter{server};
    const PixelTable table = distinctTable();
    bool present(int n) { return presenter.present(frameNumber(n).get(), table); }
};

TEST_F(PresenterTest, BothHeldLeavesTheFrameUnshownAndTheFirstFreedGetsTheNewest) {
    struct Step {
        int completeBefore;  // the image the server completes before this frame, or -1
        bool shown;
    };
    const Step steps[] = {
        {-1, true},   // frame 0 into image 0
        {-1, true},   // frame 1 into image 1
        {-1, false},  // both held: frame 2 unshown
        {-1, false},  // frame 3 unshown
        {1, true},    // image 1 freed first: frame 4 into it
        {-1, false},  // frame 5 unshown
        {0, true},    // frame 6 into image 0
        {1, true},    // frame 7 into image 1
    };
    int n = 0;
    for (const Step& s : steps) {
        if (s.completeBefore >= 0) server.complete(s.completeBefore);
        EXPECT_EQ(present(n), s.shown) << "frame " << n;
        ++n;
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 1}, {1, 4}, {0, 6}, {1, 7}};
    ASSERT_EQ(server.puts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(server.puts[i].image, expected[i].first) << "put " << i;
        EXPECT_TRUE(server.puts[i].bytes == imageOf(expected[i].second, table))
            << "put " << i << " is not frame " << expected[i].second << " through the table";
    }
    EXPECT_EQ(presenter.shown(), 5u);
    EXPECT_EQ(presenter.unshown(), 3u);
    EXPECT_EQ(server.writesWhileHeld, 0);
}

// The server completing at random moments, sometimes at once, sometimes many frames later: no
// image is written while held, every frame is shown or counted unshown, and each put carries
// the frame presented with it.
TEST_F(PresenterTest, NoImageIsWrittenWhileTheServerHoldsIt) {
    std::mt19937 random(31);
    std::vector<int> heldFor(CopyTarget::IMAGES, 0);
    int shown = 0;
    constexpr int FRAMES = 3000;
    for (int n = 0; n < FRAMES; ++n) {
        for (int i = 0; i < CopyTarget::IMAGES; ++i) {
            if (server.held[i] && --heldFor[i] <= 0) server.complete(i);
        }
        const size_t putsBefore = server.puts.size();
        if (present(n)) {
            ++shown;
            ASSERT_EQ(server.puts.size(), putsBefore + 1);
            ASSERT_TRUE(server.puts.back().bytes == imageOf(n, table)) << "frame " << n;
            heldFor[server.puts.back().image] = static_cast<int>(random() % 6);
        } else {
            EXPECT_EQ(server.puts.size(), putsBefore);
            EXPECT_TRUE(server.held[0] && server.held[1]) << "frame " << n << " left unshown";
        }
    }
    server.check();
    EXPECT_EQ(server.writesWhileHeld, 0);
    EXPECT_EQ(presenter.shown(), static_cast<uint64_t>(shown));
    EXPECT_EQ(presenter.shown() + presenter.unshown(), static_cast<uint64_t>(FRAMES));
    EXPECT_GT(presenter.unshown(), 0u) << "the schedule never held both images";
}

}  // namespace

constexpr uintptr_t CACHE_LINE = 64;

// offset bytes past the first cache line that starts in bytes.
uint8_t* atLine(std::vector<uint8_t>& bytes, int offset) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(bytes.data());
    return bytes.data() + ((CACHE_LINE - at % CACHE_LINE) % CACHE_LINE) + offset;
}

// The wide conversion writes exactly the pixels of the one-by-one conversion, whatever the width
// (rows shorter than a step, a step and one more, many steps and a tail) and wherever the rows
// start against the cache lines its stores need; nothing outside the rows' pixels is written.
TEST(ConvertFrame, TheWidePathWritesThePixelsOfTheOneByOnePath) {
    if (!wideConvertAvailable()) GTEST_SKIP() << "this processor has no wide conversion";
    headlessAllegro();
    std::mt19937 random(7);
    const PixelTable table = distinctTable();
    const int widths[] = {1, 63, 64, 65, 130, 640 + 13};
    const int offsets[] = {0, 4, 60};  // bytes past a cache line where the first row starts
    for (const int w : widths) {
        for (const int offset : offsets) {
            SCOPED_TRACE("width " + std::to_string(w) + ", offset " + std::to_string(offset));
            const int h = 3, stride = w * 4 + 8;
            BitmapPtr frame = makeBitmap(w, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) frame->line[y][x] = static_cast<uint8_t>(random());
            }
            std::vector<uint8_t> wide(2 * CACHE_LINE + stride * h, UNTOUCHED), one = wide;
            convertFrame(frame.get(), table, atLine(wide, offset), stride, ConvertPath::WIDE);
            convertFrame(frame.get(), table, atLine(one, offset), stride, ConvertPath::ONE_BY_ONE);
            const size_t span = CACHE_LINE + static_cast<size_t>(stride) * h;
            EXPECT_EQ(std::memcmp(atLine(wide, 0), atLine(one, 0), span), 0);
            uint32_t first;
            std::memcpy(&first, atLine(one, offset), 4);
            EXPECT_EQ(first, table.pixel[frame->line[0][0]]);
        }
    }
}
