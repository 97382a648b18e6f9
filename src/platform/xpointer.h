// The buttons and the pointer as the X server reports them: a connection of zarn's own to the
// library's display hears each press and release and each motion over zarn's window when the
// server sends it, and is read in the frame loop itself.
#pragma once

#include "platform/inputrecord.h"

// What the server's pointer events do to a record, apart from Xlib. Buttons are X's (1 left,
// 3 right). A press counts only where the library's window would get it: with the pointer in the
// window, or while a hold that such a press began lasts; the server then holds the pointer for the
// library until every button is up (its implicit grab), and a release counts only after a counted
// press, as the library's state changes only then.
class PointerTracker {
  public:
    // The window's size; whether the pointer is in it, and where; the X buttons held now, bit
    // b - 1 for button b (X's mask of buttons shifted down), taken as pressed when the pointer
    // lies in the window. Takes over the record's buttons: those counted down and not held let go.
    void start(InputRecord& record, int width, int height, bool inside, int x, int y,
               unsigned heldButtons);
    void entered(int x, int y);
    void left() { inside_ = false; }
    // A motion the server reported in the window, with the pointer's place there.
    void moved(int x, int y) { record_->setPointer(x, y); }
    void pressed(int button);
    void released(int button);
    // Whether the pointer's place must be asked for: while a hold begun in the window lasts, its
    // motion goes to the library alone.
    bool needsQuery() const { return holdIsTheWindows_ && heldButtons_ > 0; }
    // The answer to that question: the place relative to the window, kept within it as the
    // library keeps its own.
    void queried(int x, int y);

    static constexpr int X_BUTTONS = 256;

  private:
    InputRecord* record_ = nullptr;
    int width_ = 0, height_ = 0;
    bool inside_ = false;
    // Each button's presses not yet released, over every device that drives the pointer: the
    // pointer's button is down while any of them holds it.
    int down_[X_BUTTONS] = {};
    int heldButtons_ = 0;
    bool holdIsTheWindows_ = false;
};

// Opens the connection and starts putting the buttons and the pointer of zarn's window into
// libraryInput(). Call after install_mouse. False when there is no X display, no second connection
// to it, or no X Input extension 2.1 (whose raw button events reach every client that asks, grab
// or no grab): then nothing is changed, and recordMouse gives the library's mouse state instead.
// An error on the connection, or its loss, later hands the buttons to recordMouse and the pointer
// back to the library's mouse_x and mouse_y.
bool recordXPointer();

// Takes in every event the server has sent since the last call, and the answer to a question of
// the pointer's place; does nothing unless recordXPointer succeeded. Call once a frame.
void collectXPointer();

// Closes the connection; call before the library is stopped.
void stopXPointer();
