// Tests of the design pictures: the tool writes each one, it decodes to the size the page expects,
// and it decodes to the pixels and palette of the copy checked in under docs/ (compared decoded,
// so that another zlib's way of compressing the same rows does not count).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "inks.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t big32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// What a full decode of a PNG finds; ok is false, with the reason, at the first fault.
struct Decoded {
    bool ok = false;
    std::string fault;
    int width = 0, height = 0, colourType = -1;
    int paletteEntries = 0;
    Bytes palette;
    Bytes rows;  // the inflated image data: each row's filter byte, then its samples
};

// Samples per pixel of the two kinds the tool writes: palette indices and RGB.
int samplesOf(int colourType) {
    return colourType == 3 ? 1 : colourType == 2 ? 3 : 0;
}

// Checks every chunk's CRC, inflates the image data and checks its rows: their number, their
// length and their filter bytes.
Decoded decode(const Bytes& png) {
    Decoded d;
    auto fail = [&d](const char* why) {
        d.fault = why;
        return d;
    };
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) {
        return fail("no PNG signature");
    }
    Bytes packed;
    bool ended = false;
    for (size_t at = 8; at < png.size() && !ended;) {
        if (png.size() - at < 12) return fail("truncated chunk");
        const uint32_t length = big32(&png[at]);
        if (png.size() - at - 12 < length) return fail("truncated chunk");
        const unsigned char* type = &png[at + 4];
        const unsigned char* data = type + 4;
        if (crc32(0, type, length + 4) != big32(data + length)) return fail("bad CRC");
        const std::string name(type, type + 4);
        if (name == "IHDR" && length == 13) {
            d.width = static_cast<int>(big32(data));
            d.height = static_cast<int>(big32(data + 4));
            if (data[8] != 8) return fail("not 8 bits per sample");
            d.colourType = data[9];
        } else if (name == "PLTE") {
            d.paletteEntries = static_cast<int>(length / 3);
            d.palette.assign(data, data + length);
        } else if (name == "IDAT") {
            packed.insert(packed.end(), data, data + length);
        } else if (name == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    const int samples = samplesOf(d.colourType);
    if (!ended || samples == 0 || d.width <= 0 || d.height <= 0) {
        return fail("missing IHDR or IEND, or an unexpected colour type");
    }
    if (d.colourType == 3 && d.paletteEntries == 0) return fail("indexed without PLTE");
    const size_t stride = 1 + static_cast<size_t>(d.width) * samples;
    Bytes rows(stride * d.height + 1);  // one byte more, to see data beyond the last row
    uLongf size = rows.size();
    if (uncompress(rows.data(), &size, packed.data(), packed.size()) != Z_OK) {
        return fail("image data does not inflate to its rows");
    }
    if (size != stride * d.height) return fail("image data of the wrong length");
    for (int y = 0; y < d.height; ++y) {
        if (rows[y * stride] > 4) return fail("unknown row filter");
    }
    rows.resize(size);
    d.rows = std::move(rows);
    d.ok = true;
    return d;
}

struct Expected {
    const char* name;
    int width, height, colourType;
};

std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << e.name;
}

const Expected PICTURES[] = {
    {"tile-faces.png", 1200, 476, 3},
    {"traversal-start.png", 1040, 760, 3},
    {"traversal-corner.png", 1040, 760, 3},
    {"picking.png", 1648, 912, 3},
    {"ramps.png", 640, 592, 2},
};

// One run of the tool into a fresh directory for the whole suite.
class DesignPictures : public testing::TestWithParam<Expected> {
  protected:
    static std::string dir;
    static int status;

    static void SetUpTestSuite() {
        char name[] = "/tmp/zarn-design-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        status = std::system((std::string(DESIGN_PICTURES) + " " + dir).c_str());
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0) << "could not remove " << dir;
    }
};
std::string DesignPictures::dir;
int DesignPictures::status = -1;

TEST_P(DesignPictures, IsWrittenDecodesAndMatchesTheCheckedInCopy) {
    ASSERT_EQ(status, 0) << "the tool failed";
    const Expected& e = GetParam();
    const Bytes made = readFile(dir + "/" + e.name);
    ASSERT_FALSE(made.empty()) << e.name << " was not written";
    const Decoded d = decode(made);
    ASSERT_TRUE(d.ok) << e.name << ": " << d.fault;
    EXPECT_EQ(d.width, e.width);
    EXPECT_EQ(d.height, e.height);
    EXPECT_EQ(d.colourType, e.colourType);
    const Decoded kept = decode(readFile(std::string(DOCS_DIR) + "/" + e.name));
    ASSERT_TRUE(kept.ok) << "docs/" << e.name << ": " << kept.fault;
    EXPECT_TRUE(kept.width == d.width && kept.height == d.height &&
                kept.colourType == d.colourType && kept.palette == d.palette && kept.rows == d.rows)
        << e.name << " differs from docs/" << e.name << ": run `make docs` and commit it";
}

INSTANTIATE_TEST_SUITE_P(Docs, DesignPictures, testing::ValuesIn(PICTURES),
                         [](const testing::TestParamInfo<Expected>& info) {
                             std::string s = info.param.name;
                             for (char& c : s) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return s;
                         });

// The decode above must be able to fail: damaged copies of a good picture do not pass it.
TEST(DesignPicturesDecode, RejectsDamagedFiles) {
    const Bytes good = readFile(std::string(DOCS_DIR) + "/tile-faces.png");
    ASSERT_TRUE(decode(good).ok);
    Bytes flipped = good;
    flipped[flipped.size() / 2] ^= 0x40;  // inside the image data: its chunk's CRC no longer holds
    EXPECT_FALSE(decode(flipped).ok);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    EXPECT_FALSE(decode(cut).ok);
    Bytes noSignature = good;
    noSignature[1] = 'Q';
    EXPECT_FALSE(decode(noSignature).ok);
}

// Hue in degrees and lightness (luma, 0 to 255) of a palette entry.
struct Tint {
    double hue, lightness;
};

Tint tintOf(const Bytes& palette, int index) {
    const double r = palette[3 * index], g = palette[3 * index + 1], b = palette[3 * index + 2];
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    const double lightness = 0.299 * r + 0.587 * g + 0.114 * b;
    if (hi == lo) return {0, lightness};  // a grey has no hue
    // The hue of the largest component, turned towards the next largest.
    double sextant;
    if (hi == r) {
        sextant = (g - b) / (hi - lo);
    } else if (hi == g) {
        sextant = 2 + (b - r) / (hi - lo);
    } else {
        sextant = 4 + (r - g) / (hi - lo);
    }
    const double hue = 60 * sextant;
    return {hue < 0 ? hue + 360 : hue, lightness};
}

double hueApart(const Tint& a, const Tint& b) {
    const double d = std::fabs(a.hue - b.hue);
    return std::min(d, 360 - d);
}

// Every two marks of the picking picture lie far apart in hue or in lightness; the walk and the
// band's left part, drawn side by side, and the point and the face in front that it lies on, in
// both.
TEST(PickingPicture, MarksStandApartInHueOrLightness) {
    constexpr double FAR_HUE = 40, FAR_LIGHTNESS = 40;
    const Decoded d = decode(readFile(std::string(DOCS_DIR) + "/picking.png"));
    ASSERT_TRUE(d.ok) << d.fault;
    ASSERT_EQ(d.paletteEntries, 256);
    auto apart = [&](int i, int j, bool both) {
        const Tint a = tintOf(d.palette, i), b = tintOf(d.palette, j);
        const bool hue = hueApart(a, b) >= FAR_HUE;
        const bool light = std::fabs(a.lightness - b.lightness) >= FAR_LIGHTNESS;
        return both ? hue && light : hue || light;
    };
    for (size_t i = 0; i < std::size(PICKING_MARKS); ++i) {
        for (size_t j = i + 1; j < std::size(PICKING_MARKS); ++j) {
            EXPECT_TRUE(apart(PICKING_MARKS[i], PICKING_MARKS[j], false))
                << "inks " << PICKING_MARKS[i] << " and " << PICKING_MARKS[j];
        }
    }
    EXPECT_TRUE(apart(INK_ANCHOR, INK_LEFT_PART, true)) << "the walk and the band's left part";
    EXPECT_TRUE(apart(INK_POINT, INK_PICKED, true)) << "the point and the face in front";
}

TEST(DesignPicturesTool, FailsWhenItCannotWrite) {
    const std::string command = std::string(DESIGN_PICTURES) + " /nonexistent/zarn 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
