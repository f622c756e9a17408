// What a program makes of the user's dead key when the key after it is not the one
// the layer expected, display-free: our Backspace, or a key that composes nothing
// with it. Both happen when the user's keys overtake ours, and the typing tail must
// know what the program shows then.
//
// Measured on the Spanish layout with "a b c", dead acute, BackSpace: GTK's input
// method (Mousepad), Xlib's (xterm, LibreOffice's X11 toolkit) and Emacs cancel the
// dead key and swallow the Backspace ("abc"); Qt 5's compose input context
// (FeatherPad) cancels the dead key and hands the Backspace on, which erases the
// "c" ("ab"). Qt takes input through that plugin unless another input method is
// chosen for it, and then the plugin is not loaded.
//
// A key that breaks the sequence (dead circumflex, then "'"; dead acute, then "h"):
// GTK's own input method shows each accent and the key ("^'", "´h"; a GTK 3 entry,
// and Writer's GTK 3 toolkit), Qt's compose input context the key alone ("'", "h"),
// Xlib's nothing (Tk, xterm).
//
// Where the composed text goes: Qt's compose input context inserts it as it filters
// the key that completes it, while the keys it lets through wait in Qt's queue of
// window system events until every key read with them has been filtered. In
// FeatherPad read all at once (stopped, then continued), "l", our Backspace and
// "λ", the user's dead acute, our space and Backspace that take it back showed
// "'" first and then erased the λ ("'" for "λ"; under load, two cores kept busy,
// "l" for "λ" and "^" for "ζ", 3 runs in 14). GTK, Xlib and Emacs insert it in
// the order of the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keys.hpp"

namespace tomerin::x11 {

enum class BackspaceOnDeadKey : std::uint8_t {
    swallowed,  // it only cancels the dead key
    erases,     // it cancels the dead key and erases the character before
};

// From the program's /proc/PID/maps: erases where Qt's compose input context is
// loaded. Unknown (another machine's program, maps unreadable): swallowed, as most
// programs do.
BackspaceOnDeadKey backspace_on_dead_key_given_maps(std::string_view maps);

enum class BrokenSequence : std::uint8_t {
    shows_nothing,          // Xlib's input method: the accents and the key are dropped
    shows_key,              // Qt's compose input context: the accents are dropped
    shows_accents_and_key,  // GTK's own input method
};

// From the program's /proc/PID/maps and its key bindings: GTK's own input method
// where GTK is loaded without its XIM module, unless the program reads keys itself
// (Emacs, whose GTK build takes them through Xlib); Qt's where its compose input
// context is loaded. Unknown: nothing shown, so that nothing the user typed before
// is erased for it.
BrokenSequence broken_sequence_given_maps(std::string_view maps, KeyBindings bindings);

enum class ComposedText : std::uint8_t {
    in_order,               // among the keys, where the key that completed it is
    ahead_of_waiting_keys,  // before the keys read with it that still wait
};

// From the program's /proc/PID/maps: ahead where Qt's compose input context is
// loaded. Unknown: in order. A dead key the program holds is then taken back with
// a key that ends it and composes nothing (a function key that types nothing): a
// space would compose the accent, shown ahead of our keys still waiting, and our
// Backspace after it would erase one of them instead.
ComposedText composed_text_given_maps(std::string_view maps);

// What the program shows for a key typing `key` that broke the sequence of the dead
// keys whose accents are `accents`. `taken_back`: the engine had taken those dead
// keys back (our completion was still on its way), so their accents, if shown, are
// the program's leftover and not the engine's text.
struct BrokenSequenceShown {
    std::u32string text;            // what the program inserted, in order
    std::size_t leftover = 0;       // how many of its first characters the engine did not mean
    bool key_shown = false;         // whether the key's own character is its last
};
BrokenSequenceShown shown_for_broken_sequence(BrokenSequence program, std::u32string_view accents, char32_t key,
                                              bool taken_back);

}  // namespace tomerin::x11
