// The keys as the X server stamped them: a connection of zarn's own to the library's display hears
// every key event of zarn's window with the server's time, and is read in the frame loop itself.
#pragma once

#include <X11/Xlib.h>

#include "platform/inputrecord.h"
#include "platform/servertime.h"

// Opens the connection and starts putting each press and release of zarn's window into record at
// the moment the server stamped it; the keys held down now are taken as held before (they act
// from their next press). The server's key repeat is asked to send repeats as presses alone.
// Call after install_keyboard, which fills the library's map of X keycodes to its keys. False
// when there is no X display or no second connection to it can be had: then record is untouched.
bool recordXKeys(InputRecord& record);

// Takes in every key event the server has sent since the last call; does nothing unless
// recordXKeys succeeded. Call once a frame, just after the frame's reading of the clock. Should the
// connection be lost (another client killed it), the keys go on from the library's keyboard
// (recordKeyboard), each held key as it is held there.
void collectXKeys();

// Closes the connection; call before the library is stopped.
void stopXKeys();

// A KeymapNotify event carries the keymap without its first byte (keycodes 0 to 7, never keys).
constexpr int KEYMAP_NOTIFY_FIRST_BYTE = 1;

// The windows of zarn's: the top-level window (the library's managed window or its full-screen
// one, whichever holds the drawing area), the drawing area inside it, and the helper window that
// the connection has the server stamp.
struct XKeyWindows {
    Window tops[2] = {};
    Window inner = 0;
    Window stamp = 0;
    Atom stampProperty = 0;
    bool isTop(Window w) const { return w != 0 && (w == tops[0] || w == tops[1]); }
};

// Whether key events come to zarn's windows, as the server's focus and crossing events tell it:
// while the focus is on one of them, or while it follows the pointer (PointerRoot, the root or a
// window above zarn's) and the pointer is inside, and the window is mapped.
struct KeyboardReach {
    bool focusHere = false;
    bool focusFollowsPointer = false;
    bool pointerInside = false;
    bool mapped = true;
    bool reaches() const { return mapped && (focusHere || (focusFollowsPointer && pointerInside)); }
};

// What zarn's connection hears, turned into the record: each X keycode that is down keeps the key
// its press pressed, and its release lets go of that key whatever the keyboard's mapping has
// become since; every way the windows stop getting keys lets all keys go, at the server's time
// where the event has one; every way they get them back takes the keys down then as held before
// (from the keymap the server sends after each focus-in and entry). Events that another client
// sent (XSendEvent) are not the server's report and are refused. No Xlib call is made here.
class XKeyEvents {
  public:
    // The library's key for an X keycode as its map has it now (0: none).
    using KeyOf = int (*)(unsigned keycode);

    XKeyEvents(InputRecord& record, KeyOf keyOf, const XKeyWindows& windows,
               const KeyboardReach& reach);

    // One event of the connection, read at `received` on the run's clock.
    void take(const XEvent& ev, long received);
    // Call after each batch of events read: a focus-out whose focus-in has not followed in it
    // lets the keys go (see reachChanged).
    void settle();
    // A keymap (one bit per X keycode from byte `firstByte` on; the bytes before it unknown)
    // read at `now`: the keycodes down are held before unless already down, the others let go.
    void takeKeymap(const char* keymap, int firstByte, long now);

    // The stamp request sent at `sentAt` has the given serial; its PropertyNotify bounds the
    // clock.
    void stampSent(unsigned long serial, long sentAt);
    // The stamp request failed (another client meddled with the helper window): none is pending.
    void stampFailed() { stampPending_ = false; }
    bool stampPending() const { return stampPending_; }
    long stampSentAt() const { return stampSentAt_; }
    void setStampWindow(Window w) { windows_.stamp = w; }

    // The windows have just begun to get keys again with no keymap on its way from the server:
    // the caller asks for one (XQueryKeymap) and gives it to takeKeymap.
    bool wantsKeymap() const { return wantsKeymap_; }
    const KeyboardReach& reach() const { return reach_; }
    // The key that X keycode pressed and still holds, or 0.
    int heldBy(unsigned keycode) const { return holds_.heldBy(keycode); }

  private:
    void takeKey(const XKeyEvent& ev, long at);
    void takeFocus(const XFocusChangeEvent& ev);
    void takeCrossing(const XCrossingEvent& ev);
    void takeStamp(const XPropertyEvent& ev, long received);
    // After a change of reach: lets every key go when the windows lost the keyboard; after a
    // focus-out, only once no focus-in follows it at once (the focus moving between PointerRoot
    // and the window with the pointer inside is a FocusOut and a FocusIn, sent together).
    void reachChanged(bool reachedBefore, long at, bool focusMayReturn = false);

    KeycodeHolds holds_;
    KeyOf keyOf_;
    XKeyWindows windows_;
    KeyboardReach reach_;
    ServerClock serverClock_;
    bool wantsKeymap_ = false;
    bool lossPending_ = false;
    long lossAt_ = 0;
    bool stampPending_ = false;
    unsigned long stampSerial_ = 0;
    long stampSentAt_ = 0;
};
