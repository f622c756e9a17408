// How far apart our synthetic key presses must be carried out by the X server for
// the focused program to take each of them, in order. The server itself waits
// (XTEST's per-request delay), so the hook thread sleeps only for the answer to a
// ping, and only in LibreOffice.
//
// Two programs' ways make pacing needed; everywhere else our keys go out at once:
//  - LibreOffice carries out Backspace as a command of its keyboard shortcuts,
//    posted to its own event queue. Its X11 toolkit runs those posted events before
//    reading each X event; its GTK 3 toolkit runs them at GLib idle priority, below
//    the key events GDK still holds (and below its redrawing), so a character typed
//    right after the Backspace was inserted first and the Backspace erased it instead
//    ("l", BackSpace, "m" gave "l"). The characters after a Backspace wait until the
//    program has read the Backspace (it answers a _NET_WM_PING sent after it) and
//    then for the time it takes to redraw and carry the command out.
//  - LibreOffice's X11 toolkit takes a release followed by a press of the same key
//    with the same timestamp for the keyboard's auto-repeat and drops the press. X
//    timestamps count milliseconds, so there two presses of one keycode are carried
//    out at least a millisecond apart. (Everywhere else they go out at once: the
//    delay, applied to every program, made Tk lose characters while the layout was
//    switched during typing at 100 keys/s.)
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tomerin::x11 {

// What the focused window tells of its program (from WM_CLASS and WM_PROTOCOLS).
struct FocusedProgram {
    std::string_view instance;  // WM_CLASS, first string
    std::string_view class_name;  // WM_CLASS, second string
    bool answers_sync_requests = false;  // _NET_WM_SYNC_REQUEST among WM_PROTOCOLS
};

// What pacing the program needs. LibreOffice's own X11 toolkit is the one of its
// toolkits that does not take part in the window manager's sync requests.
struct ProgramNeeds {
    // It carries out a Backspace only after every key event it holds: LibreOffice
    // with any toolkit but its X11 one.
    bool erasing_deferred = false;
    // It drops a press that follows the release of the same key within its
    // millisecond: LibreOffice with its X11 toolkit.
    bool repeats_merged = false;
    bool operator==(const ProgramNeeds&) const = default;
};
ProgramNeeds pacing_needed_by(const FocusedProgram& program);

// Writer under GTK 3, measured with "x", BackSpace, ping, wait, "y": 6 ms after the
// answer lost 1 character of 150, 10 ms none of 150, with the machine under load;
// 8 ms after the server handled the Backspace sufficed on an idle one, but not while
// Writer was busy before reading it (answers took up to 14 ms). Typing into it on
// two cores shared with other work still lost a few characters in a thousand with
// 12 ms.
inline constexpr std::chrono::milliseconds erase_settle_time{15};
// Under load Writer answers late and redraws late: the wait after its answer grows
// with the time the answer took (three times it), up to this.
inline constexpr std::chrono::milliseconds longest_erase_settle_time{60};

// The delay for the first character after a Backspace, once the program answered
// `answered_in` after our ping.
std::uint32_t settle_after_answer(std::chrono::microseconds answered_in);
inline constexpr std::chrono::milliseconds same_key_spacing{1};

// How one of our key events is to be sent.
struct Pace {
    // First wait until the focused program has read our keys so far.
    bool after_program_read = false;
    // Then let the server wait this long before carrying it out (0: at once).
    std::uint32_t delay_ms = 0;
    bool operator==(const Pace&) const = default;
};

// Decides the pace of each of our key events, in the order they are sent.
class OutputPacer {
public:
    // Set before each output from the focused program.
    void set_program(ProgramNeeds needs) { needs_ = needs; }
    // Whether the program set needs its keys paced at all.
    bool paces() const { return needs_ != ProgramNeeds{}; }

    // `erases`: the press of a Backspace; `types`: the press of a key that types a
    // character.
    Pace pace(bool press, std::uint8_t keycode, bool erases, bool types);

private:
    ProgramNeeds needs_;
    // A Backspace was sent to a program that carries it out late, and no character
    // since.
    bool erase_pending_ = false;
    // The keycode of our last event, if it was a release. A user's key may have come
    // between them, but RECORD tells of it only after our next key is on its way.
    std::optional<std::uint8_t> last_release_;
};

}  // namespace tomerin::x11
