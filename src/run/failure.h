// The lines that say why the run cannot start, each on standard output after the library's name,
// and the statuses the run ends with. An X error or a lost X server once the run goes on is said
// by the watch on the X connection (platform/xwatch.*): its own "ALLEGRO: " line, and the status
// it was given, EXIT_FAILURE_GRAPHICS.
#pragma once

// Exit statuses.
constexpr int EXIT_OK = 0;
// The library, the mode switch or a bitmap failed; or, through the watch, the X display.
constexpr int EXIT_FAILURE_GRAPHICS = 1;
constexpr int EXIT_BAD_ARGUMENTS = 2;  // a zero or unreadable screen size

// "ALLEGRO: " and the formatted text, one line on standard output, then the end of the run with
// EXIT_FAILURE_GRAPHICS.
[[noreturn]] void failGraphics(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Why allegro_init failed, or would fail, said as exactly as can be known: the library itself
// gives no reason for most failures (allegro_error stays empty), so the display is opened once
// more to see whether it is the cause. `error` is errno as allegro_init left it.
[[noreturn]] void failLibraryStart(int error);
