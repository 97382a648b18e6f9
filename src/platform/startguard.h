// The terminal's signals and SIGTERM while the graphics library starts: taken by a thread of
// zarn's own, so that the library's handlers of them never run.
#pragma once

// allegro_init puts in handlers of SIGINT, SIGTERM and SIGQUIT that shut the library down; one
// that runs while the library is still starting crashes the process (SIGSEGV while it loads its
// modules, SIGABRT while it holds its X lock). Between guardStartSignals and releaseStartSignals,
// SIGHUP, SIGINT, SIGQUIT and SIGTERM are blocked in the calling thread and in every thread it
// starts meanwhile (the library's among them), and a thread of the guard's own takes them: it
// ends the process by that signal, at any moment, also while the library waits for ever for an X
// server that never answers. A signal that was ignored when the guard began stays ignored. Call
// from the main thread.
void guardStartSignals();

// The library has started: these signals get back the dispositions they had before it (the
// default action, unless they were ignored), the guard's thread goes and the signals are unblocked
// again. One that arrived meanwhile ends the process now.
void releaseStartSignals();
