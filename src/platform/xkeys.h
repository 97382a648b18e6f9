// The keys as the X server stamped them: a connection of zarn's own to the library's display hears
// every key event of zarn's window with the server's time, and is read in the frame loop itself.
#pragma once

#include "platform/inputrecord.h"

// Opens the connection and starts putting each press and release of zarn's window into record at
// the moment the server stamped it; the keys held down now are taken as held before (they act
// from their next press). The server's key repeat is asked to send repeats as presses alone.
// Call after install_keyboard, which fills the library's map of X keycodes to its keys. False
// when there is no X display or no second connection to it can be had: then record is untouched.
bool recordXKeys(InputRecord& record);

// Takes in every key event the server has sent since the last call; does nothing unless
// recordXKeys succeeded. Call once a frame, before the frame's reading of the clock.
void collectXKeys();

// Closes the connection; call before the library is stopped.
void stopXKeys();
