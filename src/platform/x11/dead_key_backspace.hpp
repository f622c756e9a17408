// What a program makes of a Backspace that reaches it while it holds a dead key of
// the user's, display-free. Our Backspace lands so whenever the user's dead key
// overtakes it, and the typing tail must know whether a character went with it.
//
// Measured on the Spanish layout with "a b c", dead acute, BackSpace: GTK's input
// method (Mousepad), Xlib's (xterm, LibreOffice's X11 toolkit) and Emacs cancel the
// dead key and swallow the Backspace ("abc"); Qt 5's compose input context
// (FeatherPad) cancels the dead key and hands the Backspace on, which erases the
// "c" ("ab"). Qt takes input through that plugin unless another input method is
// chosen for it, and then the plugin is not loaded.
#pragma once

#include <cstdint>
#include <string_view>

namespace tomerin::x11 {

enum class BackspaceOnDeadKey : std::uint8_t {
    swallowed,  // it only cancels the dead key
    erases,     // it cancels the dead key and erases the character before
};

// From the program's /proc/PID/maps: erases where Qt's compose input context is
// loaded. Unknown (another machine's program, maps unreadable): swallowed, as most
// programs do.
BackspaceOnDeadKey backspace_on_dead_key_given_maps(std::string_view maps);

}  // namespace tomerin::x11
