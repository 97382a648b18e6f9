// How the desktop knows zarn's window: the class that task bars and switchers match to the menu
// entry, and the icon they show for it.
#include "platform/desktop.h"

#include <allegro.h>
#include <xalleg.h>

#include "platform/icon_xpm.h"

// The library's XPM data for the icon of every window it opens; it holds the library's own picture
// until a program points it elsewhere. The library only reads the data.
extern "C" void* allegro_icon;

void identifyWindow() {
    xwin_set_window_name(WINDOW_INSTANCE, WINDOW_CLASS);
    allegro_icon = const_cast<char**>(ICON_XPM);
}
