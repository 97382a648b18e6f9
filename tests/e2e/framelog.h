// The program's frames as it draws them, counted by a module preloaded into it
// (framecounter.cpp) and read by the test: how many, how many of them new, and when each began.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace e2e {

// The environment variable that names the shared file to the preloaded module.
constexpr const char* FRAME_LOG_VARIABLE = "ZARN_FRAME_LOG";
// The times of this many latest frames are kept.
constexpr uint64_t FRAME_LOG_RING = 1 << 20;

// The shared file's contents.
struct FrameLogData {
    std::atomic<uint64_t> frames;    // frames drawn
    std::atomic<uint64_t> distinct;  // of those, frames whose rate or position line is new
    // When frame i drew its position line (CLOCK_MONOTONIC, the steady clock's, in ns), at
    // i % FRAME_LOG_RING.
    int64_t times[FRAME_LOG_RING];
};

// The shared file, made for one program run: start the program with preloadEnvironment() set.
class FrameLog {
  public:
    FrameLog();
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // Sets LD_PRELOAD and the log's variable in this process's environment while it lives, so
    // that a program started meanwhile writes the log. A program built with AddressSanitizer
    // would refuse to start with the module loaded before the sanitizer's runtime: its check of
    // that order is turned off too.
    class Preload {
      public:
        explicit Preload(const FrameLog& log);
        ~Preload();

      private:
        struct Saved {
            const char* name;
            bool had;
            std::string value;
        };
        Saved set(const char* name, const std::string& value);
        static void restore(const Saved& s);
        Saved preload_, asan_, log_;
    };

    uint64_t frames() const { return data_->frames.load(std::memory_order_acquire); }
    uint64_t distinct() const { return data_->distinct.load(std::memory_order_relaxed); }
    // The frames that began after `from` and no later than `to` (steady-clock ns), counted back
    // from the latest; only the ring's frames are seen.
    uint64_t framesBetween(int64_t from, int64_t to) const;

  private:
    std::string path_;
    FrameLogData* data_ = nullptr;
};

}  // namespace e2e
