// Preloaded (LD_PRELOAD) into make uninstall and every program it runs: holds one chosen call of
// chdir or unlinkat still, just before it is made and again just after, each time until the check
// says go, so that the check can swap a folder for a link at exactly those moments (and swap it
// back: bash works out where cd took it after the chdir). The environment says which call:
//   ZARN_HOLD_CALL    chdir or unlinkat
//   ZARN_HOLD_SUFFIX  the call's path must end with this
//   ZARN_HOLD_AT      the count of such calls to hold at, across all processes (1 for the first;
//                     0 holds none and only counts them)
//   ZARN_HOLD_DIR     a folder of the check's: each such call adds a file call.K there (K its
//                     count); the held one makes "before" there and waits until "go-before" is
//                     there, then makes the call, makes "after" and waits for "go-after"
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// How long a held call waits for "go" before it goes on all the same, so that a check that has
// failed cannot leave make uninstall hanging.
constexpr int HOLD_LIMIT_MS = 30000;

bool endsWith(const char* s, const char* suffix) {
    const size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

bool exists(const char* dir, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    return access(path, F_OK) == 0;
}

// Makes dir/name, failing when it is there already; true when this call made it.
bool makeOnce(const char* dir, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The count of this call among the matching ones of every process: the first free call.K.
long countThisCall(const char* dir) {
    for (long k = 1;; ++k) {
        char name[32];
        snprintf(name, sizeof name, "call.%ld", k);
        if (makeOnce(dir, name)) return k;
    }
}

// Whether the call of the kind given on path is the one the environment chooses.
bool chosen(const char* call, const char* path) {
    const char* kind = getenv("ZARN_HOLD_CALL");
    const char* suffix = getenv("ZARN_HOLD_SUFFIX");
    const char* at = getenv("ZARN_HOLD_AT");
    const char* dir = getenv("ZARN_HOLD_DIR");
    if (!kind || !suffix || !at || !dir || path == nullptr) return false;
    if (strcmp(kind, call) != 0 || !endsWith(path, suffix)) return false;
    return countThisCall(dir) == atol(at);
}

// Says where the held call is (the moment "before" or "after" it) and waits for the check's go.
void hold(const char* moment) {
    const char* dir = getenv("ZARN_HOLD_DIR");
    char go[64];
    snprintf(go, sizeof go, "go-%s", moment);
    makeOnce(dir, moment);
    const struct timespec tick = {0, 1000000};
    for (int waited = 0; waited < HOLD_LIMIT_MS && !exists(dir, go); ++waited) {
        nanosleep(&tick, nullptr);
    }
}

// Makes the call, held before and after it when it is the chosen one.
template <typename Call>
int holding(const char* call, const char* path, Call makeCall) {
    const bool held = chosen(call, path);
    if (held) hold("before");
    const int result = makeCall();
    if (held) {
        const int error = errno;
        hold("after");
        errno = error;
    }
    return result;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int chdir(const char* path) {
    return holding("chdir", path, [&] { return real<int (*)(const char*)>("chdir")(path); });
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) {
    return holding("unlinkat", path, [&] {
        return real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
    });
}
