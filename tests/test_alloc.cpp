// Allocation count of the frame loop: after the first frame, frames allocate nothing.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "allegro_env.h"
#include "held_input.h"
#include "landscape/mapview.h"
#include "run/app.h"

#if defined(__SANITIZE_ADDRESS__)
#define COUNT_WITH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COUNT_WITH_SANITIZER_HOOKS 1
#endif
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void noteAllocation() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

// Counts the allocations of everything `body` does: the library's malloc calls as well as new.
template <class Body>
long allocationsOf(Body&& body) {
    allocations = 0;
    counting = true;
    body();
    counting = false;
    return allocations.load();
}

}  // namespace

#ifdef COUNT_WITH_SANITIZER_HOOKS
// AddressSanitizer owns malloc; it reports every allocation (new included) to these hooks. Both
// compilers' runtimes have the function, but only clang ships the header that declares it.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {
void onMalloc(const volatile void*, size_t) {
    noteAllocation();
}
void onFree(const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace
#else
// glibc's allocator under counting wrappers; operator new and the library both come through
// malloc.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    noteAllocation();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}
namespace {
const int hooksInstalled = 1;
}  // namespace
#endif

namespace {

// Real time that moves on by a step (1/60 s) at nearly every reading, so that the arrows act
// in nearly every frame, and now and then not at all (a rate computed over no elapsed time).
long steppedNow = 0;
long steppingClock() {
    static int readings = 0;
    if (++readings % 7 != 0) steppedNow += 16667;
    return steppedNow;
}

// Sum of all corner heights, each weighted by its place, so that nearly any edit changes it.
long heightSum() {
    long sum = 0;
    for (int i = 0; i < map.cornersX * map.cornersY; ++i) sum += (i % 97 + 1) * map.elems[i].height;
    return sum;
}

class FrameAllocations : public ::testing::Test {
  protected:
    void SetUp() override {
        headlessAllegro();
        buffer = makeBitmap(640, 480);
        screenStandIn = makeBitmap(640, 480);
        bufscr = buffer.get();
        view = new MapView(bufscr, &map);
        initMouse();
        generateMap();
        loop.start(programWorld(), screenStandIn.get(), steppingClock);
    }
    void TearDown() override {
        holdKeys(libraryInput(), {}, steppedNow);
        holdButtons(libraryInput(), 0);
        destroy_bitmap(cursor);
        cursor = nullptr;
        delete view;
        view = nullptr;
        bufscr = nullptr;
    }

    BitmapPtr buffer, screenStandIn;
    FrameLoop loop;
};

TEST_F(FrameAllocations, CounterSeesMallocAndNew) {
    ASSERT_GT(hooksInstalled, 0);
    // Called through volatile pointers so that the compiler cannot leave the calls out.
    void* (*volatile allocate)(size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    void* (*volatile newOne)(size_t) = ::operator new;
    void (*volatile deleteOne)(void*) = ::operator delete;
    const long counted = allocationsOf([&] {
        release(allocate(16));
        deleteOne(newOne(24));
    });
    EXPECT_EQ(counted, 2);
}

// A thousand frames of everything a frame does: scrolling across the map and far beyond it,
// outlines toggled, a new map, the pointer on and off the terrain with button releases that edit
// heights, and the frame-rate text renewed every 16 frames. (New ramps need a display: the
// palette's retrace wait has no driver to ask without one.)
TEST_F(FrameAllocations, ThousandFramesAfterTheFirstAllocateNothing) {
    mouse_x = 320;
    mouse_y = 240;
    ASSERT_TRUE(loop.frame());  // the first frame may set up what the library keeps

    InputRecord& input = libraryInput();
    int mapChanges = 0, gridFrames = 0, maxX = loop.X;
    const long counted = allocationsOf([&] {
        for (int i = 0; i < 1000; ++i) {
            const int none = KEY_MAX;  // a key the loop does not act on
            holdKeys(
                input,
                {i % 40 < 3 ? KEY_RIGHT : none, i % 60 < 2 ? KEY_DOWN : none,
                 i >= 500 && i % 30 < 4 ? KEY_UP : none, i >= 700 && i % 25 < 2 ? KEY_LEFT : none,
                 i == 450 || i == 900 ? KEY_SPACE : none, i == 460 ? KEY_O : none,
                 i % 100 == 50 ? KEY_G : none, i == 333 ? KEY_M : none},
                steppedNow);
            mouse_x = (i * 37) % 700 - 30;
            mouse_y = (i * 53) % 540 - 30;
            holdButtons(input, (i / 3) % 4 == 0 ? 1 : (i / 3) % 4 == 2 ? 2 : 0);
            const long before = heightSum();
            if (!loop.frame()) break;
            mapChanges += heightSum() != before;
            gridFrames += view->showGrid != 0;
            maxX = std::max(maxX, loop.X);
        }
    });
    EXPECT_EQ(counted, 0) << "allocations in 1000 frames after the first";

    // The frames did what they were meant to exercise.
    EXPECT_GT(gridFrames, 0);
    EXPECT_LT(gridFrames, 1000);
    EXPECT_GT(mapChanges, 1) << "no height was edited";
    EXPECT_GT(maxX, 6000) << "the view never left the map";
}

}  // namespace
