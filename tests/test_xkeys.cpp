// Unit tests of the keys heard on zarn's own X connection: the server's events, made here, turned
// into the record; a mapping changed mid-hold, the focus and the pointer moving, the window
// unmapped, a keymap's unfilled byte, and events that another client made.
#include <gtest/gtest.h>
// After GoogleTest, whose names Xlib's macros (None, Bool) would otherwise replace.
#include <X11/Xlib.h>
#include <allegro.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/xkeys.h"

namespace {

constexpr long MS = CLOCK_UNITS_PER_SECOND / 1000;
// Every event is read this long after the server stamped it, so that the record's times are the
// stamps' own, shifted.
constexpr long READ_DELAY = 5 * MS;
constexpr unsigned RIGHT_KEYCODE = 114, A_KEYCODE = 38, LOW_KEYCODE = 3;
constexpr Window TOP = 0x400001, INNER = 0x400002, OTHER = 0x600001, STAMP = 0x800001;
constexpr Atom STAMP_PROPERTY = 300;

// The library's map of X keycodes to its keys, as a test sets it.
int libraryMap[X_KEYCODES];
int mappedKey(unsigned keycode) {
    return libraryMap[keycode];
}

XEvent keyEvent(int type, unsigned keycode, Time t) {
    XEvent e = {};
    e.xkey.type = type;
    e.xkey.window = INNER;
    e.xkey.keycode = keycode;
    e.xkey.time = t;
    return e;
}

XEvent focusEvent(int type, Window w, int detail) {
    XEvent e = {};
    e.xfocus.type = type;
    e.xfocus.window = w;
    e.xfocus.mode = NotifyNormal;
    e.xfocus.detail = detail;
    return e;
}

XEvent crossing(int type, Window w, int detail, Time t, bool focus = true,
                int mode = NotifyNormal) {
    XEvent e = {};
    e.xcrossing.type = type;
    e.xcrossing.window = w;
    e.xcrossing.detail = detail;
    e.xcrossing.mode = mode;
    e.xcrossing.focus = focus;
    e.xcrossing.time = t;
    return e;
}

XEvent unmapped(Window w) {
    XEvent e = {};
    e.xunmap.type = UnmapNotify;
    e.xunmap.event = w;
    e.xunmap.window = w;
    return e;
}

XEvent sent(XEvent e) {
    e.xany.send_event = True;
    return e;
}

// One XKeyEvents on a fresh record, zarn's windows TOP (holding INNER) and STAMP, and a map
// where keycode 114 is Right and 38 is A.
struct Keys {
    explicit Keys(const KeyboardReach& reach) : events(record, mappedKey, windows(), reach) {
        for (int& k : libraryMap) k = 0;
        libraryMap[RIGHT_KEYCODE] = KEY_RIGHT;
        libraryMap[A_KEYCODE] = KEY_A;
        libraryMap[LOW_KEYCODE] = KEY_G;
    }
    static XKeyWindows windows() {
        XKeyWindows w;
        w.tops[0] = TOP;
        w.inner = INNER;
        w.stamp = STAMP;
        w.stampProperty = STAMP_PROPERTY;
        return w;
    }
    // Events with a time are read READ_DELAY after it; the others with the one before.
    void feed(const XEvent& e) {
        if (e.type == KeyPress || e.type == KeyRelease) lastRead = e.xkey.time * MS + READ_DELAY;
        if (e.type == EnterNotify || e.type == LeaveNotify) {
            lastRead = e.xcrossing.time * MS + READ_DELAY;
        }
        events.take(e, lastRead);
    }
    bool down(int key) const { return (record.keyCount(key) & 1) != 0; }
    // The times of key's changes, in ms as the server stamped them (`shift` earlier than the
    // record has them): "p1000 r1300".
    std::string changes(int key, long shift = READ_DELAY) {
        events.settle();  // the batch ends
        KeyChange c[MAX_KEY_CHANGES];
        uint64_t seen = 0;
        const int n = record.takeKeyChanges(key, seen, lastRead + CLOCK_UNITS_PER_SECOND, c);
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += (s.empty() ? "" : " ") + std::string(c[i].down ? "p" : "r") +
                 std::to_string((c[i].time - shift) / MS);
        }
        return s;
    }

    InputRecord record;
    XKeyEvents events;
    long lastRead = 0;
};

const KeyboardReach FOCUSED{true, false, false, true};
const KeyboardReach POINTER_ROOT_INSIDE{false, true, true, true};

// ---------------------------------------------------------------------------------------------
// A mapping changed between a press and its release.

TEST(XKeyEvents, AReleaseLetsGoOfTheKeyItsPressPressedWhateverTheMappingBecame) {
    const struct {
        const char* name;
        int remappedTo;
    } cases[] = {{"to another key", KEY_A}, {"to no key", 0}, {"to Left", KEY_LEFT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k(FOCUSED);
        k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1000));
        libraryMap[RIGHT_KEYCODE] = c.remappedTo;
        k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1200));  // the key repeat, under the new map
        k.feed(keyEvent(KeyRelease, RIGHT_KEYCODE, 1407));
        EXPECT_EQ(k.changes(KEY_RIGHT), "p1000 r1407");
        if (c.remappedTo != 0) {
            EXPECT_EQ(k.changes(c.remappedTo), "") << "the held key turned into another";
        }
        // The next press is the new mapping's.
        k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1500));
        EXPECT_EQ(k.changes(KEY_RIGHT), "p1000 r1407");
    }
}

TEST(XKeyEvents, AKeyStaysDownWhileAnyKeycodeHoldsIt) {
    Keys k(FOCUSED);
    k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1000));
    libraryMap[A_KEYCODE] = KEY_RIGHT;
    k.feed(keyEvent(KeyPress, A_KEYCODE, 1100));
    k.feed(keyEvent(KeyRelease, RIGHT_KEYCODE, 1200));
    EXPECT_TRUE(k.down(KEY_RIGHT));
    k.feed(keyEvent(KeyRelease, A_KEYCODE, 1300));
    EXPECT_EQ(k.changes(KEY_RIGHT), "p1000 r1300");
}

// ---------------------------------------------------------------------------------------------
// The focus and the pointer: Right pressed at 1000, then the events; whether it is down after
// them, and its changes.

TEST(XKeyEvents, KeysLetGoExactlyWhenTheWindowsStopGettingThem) {
    const struct {
        const char* name;
        KeyboardReach start;
        std::vector<XEvent> events;
        const char* changes;
    } cases[] = {
        {"the pointer leaves under PointerRoot",
         POINTER_ROOT_INSIDE,
         {crossing(LeaveNotify, TOP, NotifyAncestor, 1300)},
         "p1000 r1300"},
        {"the pointer leaves under a root focus, from the drawing area",
         POINTER_ROOT_INSIDE,
         {crossing(LeaveNotify, INNER, NotifyAncestor, 1290),
          crossing(LeaveNotify, TOP, NotifyVirtual, 1290)},
         "p1000 r1290"},
        {"the pointer moves into the drawing area and back",
         POINTER_ROOT_INSIDE,
         {crossing(LeaveNotify, TOP, NotifyInferior, 1100),
          crossing(EnterNotify, INNER, NotifyAncestor, 1100),
          crossing(LeaveNotify, INNER, NotifyAncestor, 1200),
          crossing(EnterNotify, TOP, NotifyInferior, 1200)},
         "p1000"},
        {"the pointer leaves while the focus is on the window",
         FOCUSED,
         {crossing(LeaveNotify, TOP, NotifyAncestor, 1300)},
         "p1000"},
        {"a pointer grab by another client",
         POINTER_ROOT_INSIDE,
         {crossing(LeaveNotify, TOP, NotifyAncestor, 1300, true, NotifyGrab)},
         "p1000"},
        {"the focus from the drawing area to the top-level window",
         FOCUSED,
         {focusEvent(FocusOut, INNER, NotifyAncestor), focusEvent(FocusIn, TOP, NotifyInferior)},
         "p1000"},
        {"the focus from the top-level window to the drawing area",
         FOCUSED,
         {focusEvent(FocusOut, TOP, NotifyInferior), focusEvent(FocusIn, INNER, NotifyAncestor)},
         "p1000"},
        {"the focus to another client's window",
         FOCUSED,
         {focusEvent(FocusOut, TOP, NotifyNonlinear)},
         "p1000 r1000"},
        {"the focus from the drawing area to another client's window",
         FOCUSED,
         {focusEvent(FocusOut, INNER, NotifyNonlinear),
          focusEvent(FocusOut, TOP, NotifyNonlinearVirtual)},
         "p1000 r1000"},
        {"the focus to the root, the pointer inside",
         {true, false, true, true},
         {focusEvent(FocusOut, TOP, NotifyAncestor)},
         "p1000"},
        {"the focus to the root, the pointer outside",
         FOCUSED,
         {focusEvent(FocusOut, TOP, NotifyAncestor)},
         "p1000 r1000"},
        {"the focus from the window to PointerRoot, the pointer inside",
         {true, false, true, true},
         {focusEvent(FocusOut, TOP, NotifyNonlinear), focusEvent(FocusIn, TOP, NotifyPointer)},
         "p1000"},
        {"the focus from PointerRoot to the window, the pointer inside",
         POINTER_ROOT_INSIDE,
         {focusEvent(FocusOut, TOP, NotifyPointer), focusEvent(FocusIn, TOP, NotifyNonlinear)},
         "p1000"},
        {"PointerRoot gives way to another window's focus",
         POINTER_ROOT_INSIDE,
         {focusEvent(FocusOut, TOP, NotifyPointer)},
         "p1000 r1000"},
        {"the window unmapped", FOCUSED, {unmapped(TOP)}, "p1000 r1000"},
        {"another client's made-up Leave and FocusOut",
         POINTER_ROOT_INSIDE,
         {sent(crossing(LeaveNotify, TOP, NotifyAncestor, 1300)),
          sent(focusEvent(FocusOut, TOP, NotifyPointer))},
         "p1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k(c.start);
        k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1000));
        for (const XEvent& e : c.events) k.feed(e);
        EXPECT_EQ(k.changes(KEY_RIGHT), c.changes);
    }
}

// Coming back: a key still held is held before (its repeats and its release do nothing), one let
// go meanwhile is up; the keymap that follows the entry tells which.
TEST(XKeyEvents, KeysHeldAsTheWindowsGetTheKeyboardBackAreHeldBefore) {
    Keys k(POINTER_ROOT_INSIDE);
    k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1000));
    k.feed(crossing(LeaveNotify, TOP, NotifyAncestor, 1300));
    k.feed(crossing(EnterNotify, TOP, NotifyAncestor, 1500));
    EXPECT_TRUE(k.events.wantsKeymap());
    XEvent keymap = {};
    keymap.xkeymap.type = KeymapNotify;
    keymap.xkeymap.key_vector[RIGHT_KEYCODE / 8] = 1 << (RIGHT_KEYCODE % 8);
    k.feed(keymap);
    EXPECT_FALSE(k.events.wantsKeymap());
    k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1700));  // its repeat
    k.feed(keyEvent(KeyRelease, RIGHT_KEYCODE, 1800));
    EXPECT_EQ(k.changes(KEY_RIGHT), "p1000 r1300");
    k.feed(keyEvent(KeyPress, RIGHT_KEYCODE, 1900));
    EXPECT_EQ(k.changes(KEY_RIGHT), "p1000 r1300 p1900");
}

// A KeymapNotify's first byte (keycodes 0 to 7) is never filled by the server: whatever it holds,
// it is not read, so that a key there (here G, on keycode 3) is not taken as held before and its
// press acts.
TEST(XKeyEvents, AKeymapNotifysUnfilledFirstByteIsNotRead) {
    Keys k(FOCUSED);
    XEvent keymap = {};
    keymap.xkeymap.type = KeymapNotify;
    keymap.xkeymap.key_vector[0] = static_cast<char>(0xff);
    k.feed(keymap);
    k.feed(keyEvent(KeyPress, LOW_KEYCODE, 1100));
    EXPECT_EQ(k.changes(KEY_G), "p1100");
}

// ---------------------------------------------------------------------------------------------
// The helper window's stamps.

XEvent propertyChange(Window w, unsigned long serial, Time t, int state = PropertyNewValue) {
    XEvent e = {};
    e.xproperty.type = PropertyNotify;
    e.xproperty.serial = serial;
    e.xproperty.window = w;
    e.xproperty.atom = STAMP_PROPERTY;
    e.xproperty.time = t;
    e.xproperty.state = state;
    return e;
}

// A key read 0.5 s after its stamp, a stamp request sent at 6 s, and then another key read 0.6 s
// after its stamp: only a change of the property that zarn's own request made may raise the
// clock's offset (here to 0.899 s, which maps the second key 0.1 s later); another client's
// change, made before zarn's request was handled, or a made-up one, must not.
TEST(XKeyEvents, OnlyZarnsOwnChangeOfTheHelperWindowStampsTheClock) {
    constexpr unsigned long STAMP_SERIAL = 40;
    const struct {
        const char* name;
        XEvent change;
        long secondKeyAt;  // ms on the run's clock
    } cases[] = {
        {"zarn's own", propertyChange(STAMP, STAMP_SERIAL, 5100), 7100},
        {"another client's, before zarn's", propertyChange(STAMP, STAMP_SERIAL - 1, 5100), 7000},
        {"made up", sent(propertyChange(STAMP, STAMP_SERIAL, 5100)), 7000},
        {"a deletion", propertyChange(STAMP, STAMP_SERIAL, 5100, PropertyDelete), 7000},
        {"another window's", propertyChange(OTHER, STAMP_SERIAL, 5100), 7000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keys k(FOCUSED);
        k.events.take(keyEvent(KeyPress, A_KEYCODE, 5000), 5500 * MS);
        k.events.stampSent(STAMP_SERIAL, 6000 * MS);
        k.events.take(c.change, 6100 * MS);
        k.events.take(keyEvent(KeyRelease, A_KEYCODE, 7000), 7600 * MS);
        k.lastRead = 7600 * MS;
        EXPECT_EQ(k.changes(KEY_A, 0), "p5500 r" + std::to_string(c.secondKeyAt + 500));
    }
}

}  // namespace
