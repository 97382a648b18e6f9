// The console: the standard streams, and the wait for one key before the window opens, with the
// terminal's settings and its signals meanwhile.
#pragma once

// Waits for one key on the console. On a terminal: one key, without echo and without Enter, all the
// bytes the terminal sends for it (an escape sequence, a UTF-8 character) taken and what was typed
// after it left in order, but for the one byte that may be read to see where a key of no fixed
// length ends (given back where it can go back in its place, lost otherwise); the terminal's
// settings restored afterwards, also when a signal ends the process, and while it is stopped by
// Ctrl+Z (the wait's own settings come back when it is continued); signals the caller ignored left
// ignored. Under job control the terminal is read and set only from its foreground process group:
// in the background the wait stops as a read there does, until a shell's fg, and the settings it
// saves and restores are those it finds there. Otherwise one byte of standard input; at end of
// input (or when it is closed) it returns at once.
void waitConsoleKey();

// Gives each of standard input, output and error that is closed /dev/null (read for input, write
// for the others), so that no connection or file the program or the library opens later takes its
// number: the X connection on descriptor 1 would receive the program's messages. Call first.
void openMissingStandardStreams();
