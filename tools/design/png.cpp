// A minimal PNG encoder: 8-bit indexed pictures of the library's bitmaps, and 24-bit RGB ones.
#include "png.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>

namespace {

// The same bytes on every run: no time or text chunks, rows unfiltered, one fixed deflate level.
constexpr int DEFLATE_LEVEL = 9;
constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr unsigned char COLOUR_RGB = 2;
constexpr unsigned char COLOUR_INDEXED = 3;
constexpr unsigned char FILTER_NONE = 0;

using Bytes = std::vector<unsigned char>;

void putBig32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((v >> shift) & 0xff);
}

// One chunk: length, type, data and the CRC of type and data.
void putChunk(Bytes& out, const char* type, const Bytes& data) {
    putBig32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBig32(out, crc32(0, body.data(), static_cast<uInt>(body.size())));
}

Bytes header(int w, int h, unsigned char colourType) {
    Bytes ihdr;
    putBig32(ihdr, w);
    putBig32(ihdr, h);
    ihdr.push_back(8);  // bits per sample or palette index
    ihdr.push_back(colourType);
    ihdr.push_back(0);  // deflate
    ihdr.push_back(0);  // the only filter method
    ihdr.push_back(0);  // not interlaced
    return ihdr;
}

// Raw rows are each prefixed with their filter byte, then deflated in one stream.
bool putImage(Bytes& out, const Bytes& rows) {
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(size);
    if (compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()),
                  DEFLATE_LEVEL) != Z_OK) {
        return false;
    }
    packed.resize(size);
    putChunk(out, "IDAT", packed);
    return true;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

Bytes start(int w, int h, unsigned char colourType) {
    Bytes out(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
    putChunk(out, "IHDR", header(w, h, colourType));
    return out;
}

bool finish(const std::string& path, Bytes& out, const Bytes& rows) {
    if (!putImage(out, rows)) return false;
    putChunk(out, "IEND", {});
    return writeFile(path, out);
}

}  // namespace

bool writeIndexedPng(const std::string& path, BITMAP* bmp, const RGB* pal) {
    Bytes out = start(bmp->w, bmp->h, COLOUR_INDEXED);
    Bytes plte;
    for (int i = 0; i < PAL_SIZE; ++i) {
        plte.push_back(widen(pal[i].r));
        plte.push_back(widen(pal[i].g));
        plte.push_back(widen(pal[i].b));
    }
    putChunk(out, "PLTE", plte);
    Bytes rows;
    rows.reserve(static_cast<size_t>(bmp->h) * (bmp->w + 1));
    for (int y = 0; y < bmp->h; ++y) {
        rows.push_back(FILTER_NONE);
        rows.insert(rows.end(), bmp->line[y], bmp->line[y] + bmp->w);
    }
    return finish(path, out, rows);
}

bool writeRgbPng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb) {
    Bytes out = start(w, h, COLOUR_RGB);
    Bytes rows;
    rows.reserve(static_cast<size_t>(h) * (3 * w + 1));
    for (int y = 0; y < h; ++y) {
        rows.push_back(FILTER_NONE);
        const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(y) * 3 * w;
        rows.insert(rows.end(), row, row + 3 * w);
    }
    return finish(path, out, rows);
}
