// Fuzz input decoding: little-endian integers read front to back, zero once the input runs out.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    // A value in lo..hi, from as few bytes as the span needs (lo when the input has run out, and
    // for the byte pattern of the span itself, hi).
    int64_t inRange(int64_t lo, int64_t hi) {
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        uint64_t v = 0;
        int shift = 0;
        for (uint64_t s = span; s != 0; s >>= 8, shift += 8) v |= uint64_t{byte()} << shift;
        if (span == UINT64_MAX) return static_cast<int64_t>(v);
        return lo + static_cast<int64_t>(v % (span + 1));
    }
    int intIn(int lo, int hi) { return static_cast<int>(inRange(lo, hi)); }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Ends the run with a message; libFuzzer then saves the input that caused it.
[[noreturn]] inline void fuzzFail(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] inline void fuzzFail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

// A small generator (splitmix64) for filling a map from a seed taken from the input.
inline uint32_t nextRandom(uint64_t& state) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<uint32_t>(z ^ (z >> 31));
}
