// What the keyboard engine needs of the platform: a system-wide hook that reports
// every key without withholding it, and synthetic input into the focused window.
// Exactly one implementation is linked into a program: the X11 one, the Win32 one,
// or a test's recording one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "keys.hpp"

namespace tomerin::platform {

struct KeyHandlers {
    HookAnswer (*on_press)(const KeyEvent&);
    void (*on_release)(const KeyEvent&);
};

// Starts the hook on a thread of its own; the handlers are then called on that
// thread, one event at a time, in the order the keys happened. When on_press answers
// stop, the hook ends and no further event is delivered. Returns an empty string on
// success, else a message a person can act on (no display, display refused us, ...).
[[nodiscard]] std::string start_keyboard_hook(KeyHandlers handlers);

// Ends the hook if it runs, waits for its thread, and restores anything the output
// changed (the keymap). Idempotent.
void stop_keyboard_hook();

// Called on the hook thread from inside on_press: one Backspace press and release if
// `erase`, then every code point of `text` in order, whatever the layout. One call is
// one batch, so the platform may prepare all of it before sending any of it.
// `copies`: how many times the application put in the key being handled, 1 but where
// a count made it repeat the key (Emacs's C-u 3 a gives "aaa"). Where the key reached
// it, every copy is erased and `text` typed as many times; where the platform took
// the key from it and hands over `text` instead, the application repeats that itself.
void erase_and_type(bool erase, std::u32string_view text, std::size_t copies);

// The key bindings of the program that has the keyboard focus. Called on the hook
// thread from inside on_press, only for a key that may begin or continue a command
// of several keys, and answered at once (the focus is asked for each time: the user
// may have moved it since the last key).
KeyBindings focused_program_bindings();

// How start_keyboard_hook's message begins when another copy of the program already
// runs (and its window has been brought to the front): the second start ends with
// that line, which is no failure to put in a message box.
inline constexpr std::string_view ANOTHER_COPY_RUNS = "Tomerin is already running";

}  // namespace tomerin::platform
