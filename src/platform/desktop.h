// How the desktop knows zarn's window: the class that task bars and switchers match to the menu
// entry, and the icon they show for it.
#pragma once

// The window's class (WM_CLASS): instance name and class name. The desktop entry's StartupWMClass
// names the class.
constexpr const char* WINDOW_INSTANCE = "zarn";
constexpr const char* WINDOW_CLASS = "Zarn";

// Gives the window that the library opens later zarn's class and icon in place of the library's
// own. Call before allegro_init, which names the window from what is set by then.
void identifyWindow();
