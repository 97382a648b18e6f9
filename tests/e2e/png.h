// Reads the pixels of opaque PNG pictures, for comparing them with what the X server shows.
#pragma once

#include <string>

#include "harness.h"

namespace e2e {

// The pixels of the PNG file at path: 8 bits a sample, not interlaced, grey, RGB or indexed and
// without transparency (the kinds the icon tool writes). Throws Failure, with the reason, for a
// file that is not one of those or is damaged.
Image readPng(const std::string& path);

}  // namespace e2e
