// The benchmarks that need an X display (a frame with and without makePalette, which repaints
// the window): run in a child process of the benchmark under an Xvfb of its own.
#pragma once

#include <string>
#include <vector>

#include "results.h"

// The size of the window of the X11 benchmarks.
constexpr int X11_W = 1920;
constexpr int X11_H = 1080;

// Starts an Xvfb (or, without one, uses DISPLAY), runs this executable again as the X11 child
// with the benchmark flags `flags`, and puts the child's times into `results`. False, after one
// line on standard output that says why, when the benchmarks could not run.
bool runX11Benchmarks(const std::vector<std::string>& flags, Results& results);

// The child: the program's own start-up on the display at X11_W x X11_H, then the benchmarks.
// Writes its results to `resultFd` (lines "time NAME REAL_NS CPU_NS" and "pair NAME MEDIAN");
// the paired benchmarks run with the given minimum time and repetitions. Returns the exit
// status.
int x11ChildMain(int argc, char** argv, int resultFd, double pairMinTime, int pairRepetitions);

// The option that makes this executable the X11 child; followed by "=FD".
constexpr const char* X11_CHILD_OPTION = "--x11-child";
