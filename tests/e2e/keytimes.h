// Key events of the program's window with the X server's own times, the units taps of those
// lengths allow on a clock of 60 steps a second, and the velocity they gave.
#pragma once
//
// The X server stamps every key event with its time in milliseconds. Key events, unlike button
// presses, may be selected on one window by several clients at once, so a connection of the
// test's own hears every key that reaches the program, stamped, while the program still gets its
// own. With detectable auto-repeat on that connection the server's key repeat comes as further
// presses with no release between them, so a tap is a press and the release that ends it, and its
// length is what the server measured, whatever the script's sleeps were.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace e2e {

using ServerTime = uint32_t;  // the X server's time in milliseconds, wrapping

struct KeyEvent {
    unsigned keycode;
    bool press;  // a release otherwise
    ServerTime time;
};

// A key held from press to release, as the server stamped them.
struct Tap {
    ServerTime press, release;
    // Wrapping arithmetic: the server's clock wraps every 49.7 days.
    long length() const { return static_cast<ServerTime>(release - press); }
};

// Every key event of one program window, heard on a connection of its own to the server.
class KeyListener {
  public:
    // Selects the key events on window and on every window inside it (the library selects them on
    // both its frame window and the one it draws in, and an event goes to the innermost window
    // under the pointer that selects it), so that each event is heard exactly once. Only events
    // after the construction are heard.
    KeyListener(const XServer& server, WindowId window);
    ~KeyListener();
    KeyListener(const KeyListener&) = delete;
    KeyListener& operator=(const KeyListener&) = delete;

    // Reads the events that have come, until pred holds or the timeout passes; returns pred's last
    // answer. A pred of "false" simply listens for the whole timeout.
    bool listenUntil(const std::function<bool()>& pred, milliseconds timeout);
    // Listens until count taps of keysym have ended; throws with what was heard if they do not.
    std::vector<Tap> waitForTaps(const std::string& keysym, size_t count,
                                 milliseconds timeout = 5s);

    const std::vector<KeyEvent>& events() const { return events_; }
    // The taps of keysym heard so far: each first press paired with the release that ends it; the
    // repeats between them are left out, and so is a release with no press heard before it.
    std::vector<Tap> taps(const std::string& keysym) const;
    // Presses of keysym heard so far, the key repeat's included.
    int presses(const std::string& keysym) const;
    // Whether the server holds keysym down now (its keymap, asked on this connection).
    bool held(const std::string& keysym) const;

    unsigned keycode(const std::string& keysym) const;

  private:
    void readPending();

    Display* display_ = nullptr;
    std::vector<KeyEvent> events_;
};

// A window of the test's own, mapped on the server, that holds the keyboard focus while it lives:
// as when the user turns to another program. The keys typed meanwhile go to it.
class FocusThief {
  public:
    explicit FocusThief(const XServer& server);
    ~FocusThief();
    FocusThief(const FocusThief&) = delete;
    FocusThief& operator=(const FocusThief&) = delete;

  private:
    Display* display_ = nullptr;
    WindowId window_ = 0;
};

// The steps of the program's clock: 60 a second.
constexpr double STEP_MS = 1000.0 / 60;

// The range of velocity units a set of taps allows: at each step boundary a key gives one unit
// when it is held there or was pressed since the step before. A tap of L ms covers floor(L / step)
// boundaries or one more, as the steps' phase falls (one more also when L is a whole number of
// steps and both ends lie on boundaries), and gives at least one unit.
struct UnitRange {
    long least = 0, most = 0;
    bool contains(long units) const { return units >= least && units <= most; }
};
UnitRange unitsAllowed(const std::vector<Tap>& taps);

// The taps' lengths and the units they allow, for a failure's message.
std::string describeTaps(const std::vector<Tap>& taps);

// The position line once the velocity has stayed the same over a few readings a tenth of a second
// apart (the keys' last effect is then in it); throws when it does not settle within 10 s. Only
// the text lines are read, little work for the server the program draws on.
PositionLine settledLine(const AppWindow& w);

// Success when the velocity read is one the taps of Right allow beyond `before`, in both
// coordinates (Right adds (+1, -1)).
::testing::AssertionResult velocityAllowed(const PositionLine& line, const std::vector<Tap>& taps,
                                           long before = 0);

}  // namespace e2e
