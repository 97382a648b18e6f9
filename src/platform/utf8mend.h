// The mend of the graphics library's UTF-8 text format: an encoder that ends for every value.
#pragma once

// Replaces the encoding half of the library's UTF-8 format (writing a character, and its width in
// bytes) by one that gives the same bytes for every value the library can read, but ends for
// values of 2^30 and above. The library's own loops for ever on those: it counts bits while
// `c >= (1 << bits)`, and 1 << 31 is negative. A six-byte sequence led by 0xFD decodes to such a
// value, so a configuration file holding one (~/.allegrorc, allegro.cfg beside the program,
// /etc/allegrorc), read during allegro_init, hung the program. Call before allegro_init.
void mendLibraryUtf8();

// The UTF-8 form of c as the library writes it (one byte for values below 128 and for negative
// ones, up to six bytes for values up to 2^31 - 1); returns the number of bytes written to s.
int encodeUtf8(char* s, int c);

// The number of bytes encodeUtf8 writes for c.
int utf8Size(int c);
