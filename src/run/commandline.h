// The command line: the screen size it gives, read as atoi reads it and held to the sizes the
// library can draw, and the help banner printed before the key wait.
#pragma once

// Largest width or height accepted: the library's polygon edges are 32-bit fixed point with 18
// fraction bits, so drawn vertices must stay within about 8191 pixels.
constexpr int MAX_SCREEN_SIZE = 8000;

// Reads a screen size as atoi does (leading blanks, a sign, digits up to the first non-digit).
// False when the value lies outside the range of int.
bool parseSize(const char* text, int& value);

// Whether a width or height can be set: 1 to MAX_SCREEN_SIZE pixels.
bool sizeSupported(int size);

// Applies the command line to RESX and RESY. False, after one line on standard error, for a size
// of 0 or one without digits or outside int.
bool readCommandLine(int argc, char** argv);

// Writes the twelve-line help banner to standard output.
void printBanner();
