// A preloaded module that slows the graphics library's end where it can meet the library's input
// thread: after each block of memory that allegro_exit frees in the main thread (its configuration
// among them, which the input thread reads after each change of the keyboard's mapping), the end
// waits a little, while what pointed to the block still does.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace {

// The end frees a few dozen blocks: it then lasts some milliseconds, while the input thread, which
// takes its turn every 10 ms, reads the map of each change that came before.
constexpr long FREE_DELAY_NS = 200'000;

std::atomic<bool> ending{false};

bool mainThread() {
    return syscall(SYS_gettid) == getpid();
}

void pause(long ns) {
    const timespec delay{ns / 1'000'000'000, ns % 1'000'000'000};
    nanosleep(&delay, nullptr);
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void allegro_exit() {
    static const auto exit = real<void (*)()>("allegro_exit");
    ending = true;
    exit();
}

extern "C" void _al_free(void* block) {
    static const auto free = real<void (*)(void*)>("_al_free");
    free(block);
    if (ending && mainThread()) pause(FREE_DELAY_NS);
}
