// Picture checks: against the expected landscape, against each other, the cursor cross.
#include "checks.h"

#include <regex>
#include <sstream>

namespace e2e {

namespace {

// An empty list skips nothing. Rectangles may overlap, since the first one that holds the point
// decides.
bool skipped(const std::vector<Rect>& skip, int x, int y) {
    for (const Rect& r : skip) {
        if (r.contains(x, y)) return true;
    }
    return false;
}

}  // namespace

// The first rectangle covers the arms of crossPixels, 8 pixels each way; the ends are exclusive,
// hence the 9. For a pointer at (100, 200) the two are {92, 192, 109, 209} and {74, 106, 127,
// 219}.
std::vector<Rect> pointerArea(int x, int y) {
    return {{x - 8, y - 8, x + 9, y + 9}, {x - 26, y + 16 - 110, x + 27, y + 16 + 3}};
}

// Samples every `step`-th pixel in both directions, then the extra points. `step` must be positive
// or the loops do not advance.
Comparison compareLandscape(const Image& img, const Scene& scene, int ramp,
                            const std::vector<Rect>& skip, int step, const std::vector<Pt>& extra) {
    Comparison c;
    auto check = [&](int x, int y) {
        if (!img.contains(x, y) || skipped(skip, x, y)) return;
        const std::optional<int> index = scene.indexAt(x, y);
        // A pixel for which the scene gives no index is left out of `checked` too, so matches()
        // can tell a thin comparison from a good one.
        if (!index) return;
        ++c.checked;
        c.indices.insert(*index);
        const Rgb want = rampColour(ramp, *index), got = img.at(x, y);
        if (want == got) return;
        // The count runs on past ten; only the report stops there.
        if (++c.mismatched <= 10) {
            std::ostringstream os;
            os << "pixel (" << x << ", " << y << "): expected index " << *index << " " << want
               << ", got " << got;
            c.report.push_back(os.str());
        }
    };
    for (int y = 0; y < img.height; y += step) {
        for (int x = 0; x < img.width; x += step) check(x, y);
    }
    // These pass through the same filters as the grid; a point that is also on the grid is counted
    // twice.
    for (const Pt& p : extra) check(p.x, p.y);
    return c;
}

// Pictures of different sizes count as different in all of a's pixels, whatever `skip` says.
int countDifferences(const Image& a, const Image& b, const std::vector<Rect>& skip) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int n = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.at(x, y) != b.at(x, y) && !skipped(skip, x, y)) ++n;
        }
    }
    return n;
}

// Empty when nothing outside `skip` differs. b is read at a's coordinates, so it must be at least
// as large.
std::optional<Rect> differenceBounds(const Image& a, const Image& b,
                                     const std::vector<Rect>& skip) {
    std::optional<Rect> r;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.at(x, y) == b.at(x, y) || skipped(skip, x, y)) continue;
            if (!r) {
                // The far edges are exclusive: differences at (9, 3) and (5, 7) grow {9, 3, 10, 4}
                // into {5, 3, 10, 8}.
                r = Rect{x, y, x + 1, y + 1};
            } else {
                r->x0 = std::min(r->x0, x);
                r->y0 = std::min(r->y0, y);
                r->x1 = std::max(r->x1, x + 1);
                r->y1 = std::max(r->y1, y + 1);
            }
        }
    }
    return r;
}

std::vector<Pt> crossPixels(int x, int y) {
    std::vector<Pt> p;
    for (int d = -8; d <= 8; ++d) p.push_back({x + d, y});
    for (int d = -8; d <= 8; ++d) {
        // The centre is already in the horizontal arm, so the list holds 33 distinct pixels.
        if (d != 0) p.push_back({x, y + d});
    }
    return p;
}

// Looks at the arms alone, not at what surrounds them, so a filled patch of the ink passes as
// well. An arm that leaves the picture fails.
bool crossAt(const Image& img, int x, int y, Rgb ink) {
    for (const Pt& p : crossPixels(x, y)) {
        if (!img.contains(p.x, p.y) || img.at(p.x, p.y) != ink) return false;
    }
    return true;
}

bool visibleCrossAt(const Image& img, int x, int y) {
    int seen = 0;
    for (const Pt& p : crossPixels(x, y)) {
        if (!img.contains(p.x, p.y)) continue;
        if (img.at(p.x, p.y) != WHITE) return false;
        ++seen;
    }
    return seen > 0;
}

// The margin of 8 keeps the arms inside the picture, and the centre is tested first to avoid
// building a pixel list at every position.
std::optional<Pt> findCross(const Image& img, Rgb ink) {
    std::optional<Pt> found;
    for (int y = 8; y + 8 < img.height; ++y) {
        for (int x = 8; x + 8 < img.width; ++x) {
            if (img.at(x, y) != ink || !crossAt(img, x, y, ink)) continue;
            // A second match makes the position ambiguous, so the result is the same as for none.
            if (found) return std::nullopt;
            found = Pt{x, y};
        }
    }
    return found;
}

::testing::AssertionResult matches(const Comparison& c, int minChecked) {
    // Tested before the mismatches: with almost everything skipped, zero mismatches would prove
    // nothing.
    if (c.checked < minChecked) {
        return ::testing::AssertionFailure()
               << "only " << c.checked << " pixels could be checked, expected " << minChecked;
    }
    if (c.mismatched == 0) return ::testing::AssertionSuccess();
    auto f = ::testing::AssertionFailure();
    f << c.mismatched << " of " << c.checked << " pixels differ:";
    for (const std::string& r : c.report) f << "\n  " << r;
    return f;
}

// Waits for the start line and exactly one white cross in the same picture. On failure it throws
// and leaves `*cursor` untouched.
Image startPicture(const AppWindow& w, Pt* cursor) {
    bool ok = false;
    Image img = w.grabUntil(
        [](const Image& i) {
            return readText(i, 8, 24, 23, WHITE) == START_LINE && findCross(i, WHITE).has_value();
        },
        10s, &ok);
    if (!ok) {
        throw Failure("the start picture did not show: position line \"" +
                      readText(img, 8, 24, 32, WHITE) + "\", cursor " +
                      (findCross(img, WHITE) ? "found" : "not found once"));
    }
    *cursor = *findCross(img, WHITE);
    return img;
}

std::vector<Rect> overlayAreas(Pt cursor) {
    std::vector<Rect> skip = pointerArea(cursor.x, cursor.y);
    skip.push_back(TEXT_AREA);
    return skip;
}

std::optional<PositionLine> readPositionLine(const Image& img) {
    static const std::regex form(R"(X: *(-?\d+)\( *([+-]\d+)\) Y: *(-?\d+)\( *([+-]\d+)\))");
    const std::string text = readText(img, 8, 24, 32, WHITE);
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    return PositionLine{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// Unlike startPicture, this needs no cursor and reports a timeout as false instead of throwing.
bool frameLoopRunning(const AppWindow& w) {
    bool ok = false;
    w.grabUntil([](const Image& img) { return readText(img, 8, 24, 23, WHITE) == START_LINE; }, 10s,
                &ok);
    return ok;
}

::testing::AssertionResult sameTerminalSettings(const termios& before, const termios& after) {
    std::ostringstream diff;
    auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
        // The stream stays in hex until told otherwise, and the control characters below go into
        // it in decimal.
        if (a != b) diff << " " << name << " " << std::hex << a << " -> " << b << std::dec;
    };
    flags("c_iflag", before.c_iflag, after.c_iflag);
    flags("c_oflag", before.c_oflag, after.c_oflag);
    flags("c_cflag", before.c_cflag, after.c_cflag);
    flags("c_lflag", before.c_lflag, after.c_lflag);
    for (size_t i = 0; i < NCCS; ++i) {
        if (before.c_cc[i] != after.c_cc[i]) {
            // Without the casts these values would print as characters, many of them invisible.
            diff << " c_cc[" << i << "] " << int(before.c_cc[i]) << " -> " << int(after.c_cc[i]);
        }
    }
    // The speeds are read through the accessors because POSIX does not say where termios keeps
    // them.
    if (cfgetispeed(&before) != cfgetispeed(&after) ||
        cfgetospeed(&before) != cfgetospeed(&after)) {
        diff << " speed changed";
    }
    // Each difference found above writes some text, so empty text means equal settings.
    if (diff.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the terminal settings changed:" << diff.str();
}

// Drops each carriage return wherever it stands, not just before a newline: "a\r\nb\r" becomes
// "a\nb".
std::string withoutCarriageReturns(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != '\r') out += c;
    }
    return out;
}

}  // namespace e2e
