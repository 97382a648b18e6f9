// The mend of the graphics library's UTF-8 text format: an encoder that ends for every value.
#include "platform/utf8mend.h"

#include <allegro.h>

namespace {

constexpr int ONE_BYTE_LIMIT = 0x80;
constexpr int CONTINUATION_BITS = 6;
constexpr int CONTINUATION_MARK = 0x80;
constexpr int CONTINUATION_MASK = 0x3f;
constexpr int MOST_BYTES = 6;  // the longest form, for 31-bit values
// The library's width rule: two bytes carry 11 bits, and each further byte five more.
constexpr int BITS_IN_TWO_BYTES = 11;
constexpr int BITS_PER_FURTHER_BYTE = 5;

// The number of significant bits of a positive value.
int bitLength(int c) {
    return 32 - __builtin_clz(static_cast<unsigned>(c));
}

}  // namespace

int utf8Size(int c) {
    if (c < ONE_BYTE_LIMIT) return 1;
    int size = 2;
    for (int bits = BITS_IN_TWO_BYTES; bits < bitLength(c) && size < MOST_BYTES; ++size) {
        bits += BITS_PER_FURTHER_BYTE;
    }
    return size;
}

int encodeUtf8(char* s, int c) {
    const int size = utf8Size(c);
    if (size == 1) {
        s[0] = static_cast<char>(c);
        return 1;
    }
    const unsigned leadMark = (0xff00u >> size) & 0xffu;  // `size` leading one bits
    s[0] = static_cast<char>(leadMark |
                             (static_cast<unsigned>(c) >> (CONTINUATION_BITS * (size - 1))));
    for (int i = 1; i < size; ++i) {
        const int shift = CONTINUATION_BITS * (size - 1 - i);
        s[i] = static_cast<char>(CONTINUATION_MARK | ((c >> shift) & CONTINUATION_MASK));
    }
    return size;
}

void mendLibraryUtf8() {
    // The reading half stays the library's own: ugetc, ugetx, uwidth and uisok point to its UTF-8
    // routines until a format is chosen, and UTF-8 is its default. The widest character is given
    // as six bytes (the library says four, though it writes six), so that a buffer the library
    // sizes by it holds any character.
    static bool mended = false;
    if (mended) return;
    mended = true;
    register_uformat(U_UTF8, ugetc, ugetx, encodeUtf8, uwidth, utf8Size, uisok, MOST_BYTES);
    set_uformat(U_UTF8);
}
