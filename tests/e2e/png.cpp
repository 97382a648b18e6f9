// Reads the pixels of opaque PNG pictures, for comparing them with what the X server shows.
#include "png.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace e2e {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int GREY = 0, RGB = 2, INDEXED = 3;  // the colour types read

// Widening each byte before the shift keeps a top byte of 128 or more out of int's sign bit. The
// caller must have four bytes at p.
uint32_t big32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Header {
    // Without a header chunk colourType stays -1, for which samplesOf gives 0 and readPng throws.
    int width = 0, height = 0, colourType = -1;
    Bytes palette;  // three bytes an entry
    Bytes packed;   // the image data chunks, joined
};

Header readChunks(const Bytes& png, const std::string& path) {
    auto fail = [&path](const std::string& why) { return Failure(path + ": " + why); };
    if (png.size() < 8 || std::memcmp(png.data(), SIGNATURE, 8) != 0) throw fail("not a PNG");
    Header h;
    for (size_t at = 8;;) {
        // A chunk has 12 bytes besides its data: length, type and CRC. The position never passes
        // the end, so neither this subtraction nor the one below can wrap.
        if (png.size() - at < 12) throw fail("cut short before its end chunk");
        const uint32_t length = big32(&png[at]);
        if (png.size() - at - 12 < length) throw fail("a chunk runs past the end");
        const unsigned char* type = &png[at + 4];
        const unsigned char* data = type + 4;
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // from type.
        if (crc32(0, type, length + 4) != big32(data + length)) throw fail("a chunk's CRC is bad");
        const std::string name(type, type + 4);
        if (name == "IHDR") {
            if (length != 13) throw fail("a header chunk of the wrong length");
            // A size of 2^31 or more turns negative here, which readPng rejects.
            h.width = static_cast<int>(big32(data));
            h.height = static_cast<int>(big32(data + 4));
            h.colourType = data[9];
            if (data[8] != 8 || data[12] != 0) throw fail("not 8 bits a sample, or interlaced");
        } else if (name == "PLTE") {
            h.palette.assign(data, data + length);
        } else if (name == "IDAT") {
            // The chunks are pieces of one zlib stream that may be cut at any byte, so they are
            // joined before inflating.
            h.packed.insert(h.packed.end(), data, data + length);
        } else if (name == "tRNS") {
            throw fail("has transparency");
        } else if (name == "IEND") {
            return h;
        }
        // Chunks of other names are skipped, though their CRC has been checked by now.
        at += 12 + length;
    }
}

int samplesOf(int colourType) {
    return colourType == GREY ? 1 : colourType == RGB ? 3 : colourType == INDEXED ? 1 : 0;
}

int paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
    // Ties go to left, then up; another order would restore wrong bytes. left = 10, up = 20,
    // upLeft = 12 give p = 18 and distances 8, 2 and 6, so up is taken.
    return pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
}

// Undoes each row's filter in place; rows are stride bytes, the filter byte first.
void unfilter(Bytes& rows, size_t stride, int height, int bytesPerPixel, const std::string& path) {
    // Rows go from top to bottom and bytes from left to right, since a prediction needs neighbours
    // that are already restored.
    for (int y = 0; y < height; ++y) {
        unsigned char* row = &rows[y * stride];
        const unsigned char* above = y > 0 ? row - stride : nullptr;
        for (size_t i = 1; i < stride; ++i) {
            // The filter byte at 0 is no neighbour: with 3 bytes a pixel, i = 4 is the first to
            // have a left one, row[1].
            const int left = i > static_cast<size_t>(bytesPerPixel) ? row[i - bytesPerPixel] : 0;
            const int up = above ? above[i] : 0;
            const int upLeft =
                above && i > static_cast<size_t>(bytesPerPixel) ? above[i - bytesPerPixel] : 0;
            int predicted = 0;
            switch (row[0]) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = left;
                    break;
                case 2:
                    predicted = up;
                    break;
                case 3:
                    // The sum is an int, so it does not wrap at 256: 200 and 100 average 150.
                    predicted = (left + up) / 2;
                    break;
                case 4:
                    predicted = paeth(left, up, upLeft);
                    break;
                default:
                    throw Failure(path + ": an unknown row filter");
            }
            // The addition is modulo 256: 250 + 10 is stored as 4.
            row[i] = static_cast<unsigned char>(row[i] + predicted);
        }
    }
}

}  // namespace

Image readPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(path + ": cannot be read");
    const Bytes png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Header h = readChunks(png, path);
    const int samples = samplesOf(h.colourType);
    if (samples == 0) throw Failure(path + ": a colour type with transparency, or unknown");
    if (h.width <= 0 || h.height <= 0) throw Failure(path + ": no size");
    if (h.colourType == INDEXED && h.palette.empty()) throw Failure(path + ": no palette");
    // A sample is one byte, so samples also serves as the bytes per pixel for unfilter.
    const size_t stride = 1 + static_cast<size_t>(h.width) * samples;
    Bytes rows(stride * h.height + 1);  // one byte more, to see data beyond the last row
    // size goes in as the buffer's capacity and comes back as the number of bytes produced, so
    // both too little and too much data fail the test below.
    uLongf size = rows.size();
    if (uncompress(rows.data(), &size, h.packed.data(), h.packed.size()) != Z_OK ||
        size != stride * h.height) {
        throw Failure(path + ": the image data does not inflate to its rows");
    }
    unfilter(rows, stride, h.height, samples, path);
    Image img;
    img.width = h.width;
    img.height = h.height;
    for (int y = 0; y < h.height; ++y) {
        const unsigned char* p = &rows[y * stride + 1];
        for (int x = 0; x < h.width; ++x, p += samples) {
            if (h.colourType == GREY) {
                img.pixels.push_back({p[0], p[0], p[0]});
            } else if (h.colourType == RGB) {
                img.pixels.push_back({p[0], p[1], p[2]});
            } else {
                // Entry n takes bytes 3n to 3n + 2: a palette of 6 bytes admits 0 and 1, while
                // index 2 would need byte 8 and throws.
                if (3u * p[0] + 2 >= h.palette.size()) throw Failure(path + ": index past palette");
                const unsigned char* c = &h.palette[3u * p[0]];
                img.pixels.push_back({c[0], c[1], c[2]});
            }
        }
    }
    return img;
}

}  // namespace e2e
