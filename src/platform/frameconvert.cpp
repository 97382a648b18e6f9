// The 8-bit frame converted into the window's 32-bit pixels through a table of the palette's.
//
// Every frame pays for this conversion, so it runs near the speed of a plain copy of the
// window's bytes: where the processor has byte permutes of 64-byte registers (AVX-512 VBMI), each
// of the four bytes of a pixel is looked up for 64 pixels at once in a 256-byte table of its own,
// and the rows are written past the cache (the X server reads them next, from memory).
#include "platform/frameconvert.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZARN_WIDE_CONVERT 1
#endif

namespace {

// How a 6-bit palette component shows in 8 bits through the library's copy (0 -> 0, 63 -> 255).
constexpr uint32_t eightBits(unsigned char component) {
    const uint32_t v = component & 0x3F;
    return (v << 2) | (v >> 4);
}

void rowOneByOne(const uint8_t* s, uint32_t* d, int n, const uint32_t* pixel) {
    for (int x = 0; x < n; ++x) d[x] = pixel[s[x]];
}

#ifdef ZARN_WIDE_CONVERT
constexpr int PIXEL_BYTES = 4;
constexpr int WIDE = 64;               // pixels a step, one register of indices
constexpr int QUARTER = PAL_SIZE / 4;  // table entries a register holds
constexpr uintptr_t LINE = 64;         // the streaming stores' alignment

// Each byte of the table's pixels, in four registers of 64 entries.
struct ByteTables {
    __m512i quarter[PIXEL_BYTES][4];
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) ByteTables byteTables(
    const uint32_t* pixel) {
    alignas(64) uint8_t bytes[PIXEL_BYTES][PAL_SIZE];
    for (int i = 0; i < PAL_SIZE; ++i) {
        for (int b = 0; b < PIXEL_BYTES; ++b) bytes[b][i] = static_cast<uint8_t>(pixel[i] >> 8 * b);
    }
    ByteTables t;
    for (int b = 0; b < PIXEL_BYTES; ++b) {
        for (int q = 0; q < 4; ++q) t.quarter[b][q] = _mm512_load_si512(bytes[b] + q * QUARTER);
    }
    return t;
}

// One byte of 64 pixels: the index's low 7 bits pick within a half of the table, its top bit
// the half.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookUp(const __m512i* q,
                                                                             __m512i index,
                                                                             __mmask64 top) {
    const __m512i low = _mm512_permutex2var_epi8(q[0], index, q[1]);
    const __m512i high = _mm512_permutex2var_epi8(q[2], index, q[3]);
    return _mm512_mask_blend_epi8(top, low, high);
}

// 128-bit lanes of two registers, as _mm512_shuffle_i64x2 picks them (here with every element
// kept, which spares the compiler a false warning about that intrinsic's undefined source).
template <int PICK>
__attribute__((target("avx512f"))) inline __m512i lanes(__m512i a, __m512i b) {
    return _mm512_maskz_shuffle_i64x2(0xFF, a, b, PICK);
}

// 64 pixels: their four bytes looked up, interleaved into pixels, and stored in order.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void wideStep(const ByteTables& t,
                                                                            const uint8_t* s,
                                                                            uint32_t* d) {
    const __m512i index = _mm512_loadu_si512(s);
    const __mmask64 top = _mm512_movepi8_mask(index);
    __m512i b[PIXEL_BYTES];
    for (int k = 0; k < PIXEL_BYTES; ++k) b[k] = lookUp(t.quarter[k], index, top);
    // Within each 128-bit lane: bytes 0-1 and 2-3 paired, then the pairs into pixels, four
    // registers each holding four pixels of every lane.
    const __m512i lo01 = _mm512_unpacklo_epi8(b[0], b[1]), hi01 = _mm512_unpackhi_epi8(b[0], b[1]);
    const __m512i lo23 = _mm512_unpacklo_epi8(b[2], b[3]), hi23 = _mm512_unpackhi_epi8(b[2], b[3]);
    const __m512i p0 = _mm512_unpacklo_epi16(lo01, lo23), p1 = _mm512_unpackhi_epi16(lo01, lo23);
    const __m512i p2 = _mm512_unpacklo_epi16(hi01, hi23), p3 = _mm512_unpackhi_epi16(hi01, hi23);
    // Lane L of p0..p3 holds pixels 16L + 0-3, 4-7, 8-11, 12-15: gathered lane by lane.
    const __m512i q0 = lanes<0x44>(p0, p1), q1 = lanes<0xEE>(p0, p1);
    const __m512i q2 = lanes<0x44>(p2, p3), q3 = lanes<0xEE>(p2, p3);
    __m512i* out = reinterpret_cast<__m512i*>(d);
    _mm512_stream_si512(out + 0, lanes<0x88>(q0, q2));
    _mm512_stream_si512(out + 1, lanes<0xDD>(q0, q2));
    _mm512_stream_si512(out + 2, lanes<0x88>(q1, q3));
    _mm512_stream_si512(out + 3, lanes<0xDD>(q1, q3));
}

// A row: one by one up to the first aligned pixel, 64 at a time, the rest one by one.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void rowWide(const ByteTables& t,
                                                                    const uint8_t* s, uint32_t* d,
                                                                    int n, const uint32_t* pixel) {
    int x = 0;
    while (x < n && (reinterpret_cast<uintptr_t>(d + x) & (LINE - 1)) != 0) {
        d[x] = pixel[s[x]];
        ++x;
    }
    for (; x + WIDE <= n; x += WIDE) wideStep(t, s + x, d + x);
    rowOneByOne(s + x, d + x, n - x, pixel);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void convertWide(const BITMAP* frame,
                                                                        const PixelTable& table,
                                                                        uint8_t* dest, int stride) {
    const ByteTables t = byteTables(table.pixel);
    for (int y = 0; y < frame->h; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(dest + static_cast<size_t>(y) * stride);
        rowWide(t, frame->line[y], d, frame->w, table.pixel);
    }
    _mm_sfence();  // the streamed rows written before anyone is told of them
}
#endif

}  // namespace

PixelTable pixelTable(const RGB* palette, const PixelLayout& layout) {
    PixelTable t;
    for (int i = 0; i < PAL_SIZE; ++i) {
        t.pixel[i] = eightBits(palette[i].r) << layout.redShift |
                     eightBits(palette[i].g) << layout.greenShift |
                     eightBits(palette[i].b) << layout.blueShift;
    }
    return t;
}

bool wideConvertAvailable() {
#ifdef ZARN_WIDE_CONVERT
    static const bool available = __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return available;
#else
    return false;
#endif
}

void convertFrame(const BITMAP* frame, const PixelTable& table, uint8_t* dest, int stride) {
    convertFrame(frame, table, dest, stride,
                 wideConvertAvailable() ? ConvertPath::WIDE : ConvertPath::ONE_BY_ONE);
}

void convertFrame(const BITMAP* frame, const PixelTable& table, uint8_t* dest, int stride,
                  ConvertPath path) {
#ifdef ZARN_WIDE_CONVERT
    if (path == ConvertPath::WIDE && wideConvertAvailable()) {
        convertWide(frame, table, dest, stride);
        return;
    }
#endif
    for (int y = 0; y < frame->h; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(dest + static_cast<size_t>(y) * stride);
        rowOneByOne(frame->line[y], d, frame->w, table.pixel);
    }
}
