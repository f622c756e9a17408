// One copy of the program per X display. Two copies would each replace every letter,
// and each erase what the other typed; a second copy would also take the first one's
// spare keycode bindings for a crash's leftovers. The first copy owns an X selection
// for the whole display (whichever screen it runs on); the selection goes with its
// connection, so a copy that crashed leaves none behind.
#pragma once

#include <xcb/xcb.h>

#include <string>

namespace tomerin::x11 {

// Makes this program the display's copy, through a window of `connection` that owns
// the selection as long as the connection lasts. Returns an empty string then;
// otherwise a message for the person: another copy runs (its main window is brought
// to the front), or the display did not answer.
std::string claim_display(xcb_connection_t* connection, xcb_window_t root, const std::string& display_name);

}  // namespace tomerin::x11
