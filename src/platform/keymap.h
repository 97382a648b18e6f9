// The keyboard map that the graphics library's configuration can give its X keyboard driver,
// with the entries the driver would index out of range dropped.
#pragma once

// The library's X keyboard driver reads its configuration's [xkeymap] section when the keyboard
// is installed ("keycodeN = K": X keycode N is the library's key K) and keeps every K above 0
// unchecked; a key press then indexes the library's key state with K, so that a K far beyond its
// KEY_MAX keys crashed the program on the key's first press. Each entry of a key number the
// driver cannot hold (KEY_MAX and above) is overridden by 0, which the driver takes as no entry,
// keeping its own map for that key; every other entry keeps working. The override is the library's
// override configuration, which it never writes to a file: a configuration file of the user's
// stays byte for byte as it was. Call after allegro_init and before install_keyboard.
void mendLibraryKeymap();

// allegro_exit, with the library's input thread handling no further X events meanwhile. The
// driver reads its configuration's map again on every change of the server's keyboard mapping
// (a MappingNotify, which a layout switch or another client's remap sends), in that thread; and
// allegro_exit frees the configuration before it stops the thread, so that a change coming as the
// run ended crashed the process. By then the window and the keyboard are gone, and nothing else
// the thread would do for an event is needed.
void exitLibrary();
