// A preloaded module that counts the program's frames: every frame draws its position line once,
// through the library's textout_ex, which this module stands in front of. It writes the count
// and each frame's time into the shared file that ZARN_FRAME_LOG names (see framelog.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framelog.h"

struct BITMAP;
struct FONT;

namespace {

using TextOut = void (*)(BITMAP*, const FONT*, const char*, int, int, int, int);

e2e::FrameLogData* openLog() {
    const char* path = std::getenv(e2e::FRAME_LOG_VARIABLE);
    if (path == nullptr) return nullptr;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, sizeof(e2e::FrameLogData), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<e2e::FrameLogData*>(p);
}

int64_t monotonicNanos() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The lines of the frame before: a frame is distinct when its rate or position line differs.
constexpr size_t LINE = 64;
char lastRate[LINE], rate[LINE], lastPosition[LINE];

bool isPositionLine(const char* s) {
    return s[0] == 'X' && s[1] == ':';
}

void noteFrame(e2e::FrameLogData* log, const char* position) {
    const uint64_t n = log->frames.load(std::memory_order_relaxed);
    log->times[n % e2e::FRAME_LOG_RING] = monotonicNanos();
    const bool distinct =
        std::strncmp(position, lastPosition, LINE) != 0 || std::strncmp(rate, lastRate, LINE) != 0;
    std::strncpy(lastPosition, position, LINE - 1);
    std::memcpy(lastRate, rate, LINE);
    if (distinct) log->distinct.fetch_add(1, std::memory_order_relaxed);
    log->frames.store(n + 1, std::memory_order_release);
}

}  // namespace

extern "C" void textout_ex(BITMAP* bmp, const FONT* f, const char* s, int x, int y, int colour,
                           int bg) {
    static const TextOut real = reinterpret_cast<TextOut>(dlsym(RTLD_NEXT, "textout_ex"));
    static e2e::FrameLogData* const log = openLog();
    if (log != nullptr && s != nullptr) {
        if (isPositionLine(s)) {
            noteFrame(log, s);
        } else if (std::strncmp(s, "MapX:", 5) != 0) {
            std::strncpy(rate, s, LINE - 1);
        }
    }
    real(bmp, f, s, x, y, colour, bg);
}
