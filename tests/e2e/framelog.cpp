// The frame log's shared file and its reading (the writer is framecounter.cpp).
#include "framelog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.h"

namespace e2e {

FrameLog::FrameLog() {
    char name[] = "/tmp/zarn-frames-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw Failure("cannot make the frame log's file");
    path_ = name;
    void* p = MAP_FAILED;
    if (ftruncate(fd, sizeof(FrameLogData)) == 0) {
        p = mmap(nullptr, sizeof(FrameLogData), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (p == MAP_FAILED) {
        unlink(name);
        throw Failure("cannot map the frame log's file");
    }
    data_ = static_cast<FrameLogData*>(p);  // a new file reads as zeros: no frames yet
}

FrameLog::~FrameLog() {
    munmap(data_, sizeof(FrameLogData));
    unlink(path_.c_str());
}

FrameLog::Preload::Saved FrameLog::Preload::set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    Saved s{name, old != nullptr, old ? old : ""};
    setenv(name, value.c_str(), 1);
    return s;
}

void FrameLog::Preload::restore(const Saved& s) {
    if (s.had) {
        setenv(s.name, s.value.c_str(), 1);
    } else {
        unsetenv(s.name);
    }
}

FrameLog::Preload::Preload(const FrameLog& log) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    preload_ = set("LD_PRELOAD", ZARN_FRAME_COUNTER);
    asan_ = set("ASAN_OPTIONS",
                std::string("verify_asan_link_order=0") + (asan ? std::string(":") + asan : ""));
    log_ = set(FRAME_LOG_VARIABLE, log.path_);
}

FrameLog::Preload::~Preload() {
    restore(log_);
    restore(asan_);
    restore(preload_);
}

uint64_t FrameLog::framesBetween(int64_t from, int64_t to) const {
    const uint64_t n = frames();
    uint64_t count = 0;
    for (uint64_t i = n; i > 0 && n - i < FRAME_LOG_RING; --i) {
        const int64_t t = data_->times[(i - 1) % FRAME_LOG_RING];
        if (t <= from) break;
        if (t <= to) ++count;
    }
    return count;
}

}  // namespace e2e
