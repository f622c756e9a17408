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
//    ("l", BackSpace, "m" gave "l"), and so was a key the user typed meanwhile. So
//    from right after our Backspaces the server holds every key event back, ours and
//    the user's (a frozen keyboard grab), until the program has read the Backspace (it
//    answers a _NET_WM_PING sent after it) and carried it out: its main thread is
//    back in its main loop's poll(), which it enters only once nothing it posted to
//    itself is left to run. Where that cannot be watched (a program on another
//    machine), the time it takes to redraw and carry the command out is waited for.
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

// Whether a thread waits in a main loop's poll() for input, as /proc/PID/syscall
// reads ("7 0x... 0x3 0x1f4 ..."): a poll() over two descriptors or more that waits
// (a timeout other than 0). A thread waiting for an X reply polls its one connection,
// and LibreOffice does so in the middle of its work: that is not idle. Seen once
// after the program has read our Backspace, its main loop has carried it out: it
// waits only when none of its sources is ready, and the work posted by the key is
// one until it has run.
bool waits_in_main_loop(std::string_view syscall);
// The same from /proc/PID/stat and wchan, where syscall cannot be read: sleeping in
// poll(), whatever it waits for.
bool sleeps_in_poll(std::string_view stat, std::string_view wchan);
// How often, and how far apart, the program's main thread is to be seen sleeping in
// poll() (wchan alone) before its Backspace counts as carried out.
inline constexpr int idle_sightings_needed = 3;
inline constexpr std::chrono::microseconds idle_sighting_interval{500};
// How long the user's keys may be held for one Backspace. Holding delays them and
// loses none, so the keys wait for as long as the program is seen at work: with its
// cores saturated, Writer took over 250 ms for a run of our Backspaces, and keys let
// go before it had carried them out were erased in their place, each such error
// making the next correction longer. A program that is still at work after
// `longest_hold` is taken for stuck (its own dialog, a long job of its own), and
// every hold after that lasts at most `hold_while_stuck`, so that the keyboard does
// not stall for long at every key, until it is seen to carry a Backspace out again.
inline constexpr std::chrono::milliseconds longest_hold{2000};
inline constexpr std::chrono::milliseconds hold_while_stuck{250};

class HoldPatience {
public:
    // The longest the next hold may last.
    std::chrono::milliseconds bound() const { return stuck_ ? hold_while_stuck : longest_hold; }
    // How the hold ended: the program carried our Backspaces out, or it was still
    // at work at the bound. True when this is the first hold given up on since the
    // program was last seen to carry them out: the moment to say so.
    bool ended(bool carried_out) {
        const bool newly_stuck = !carried_out && !stuck_;
        stuck_ = !carried_out;
        return newly_stuck;
    }
    // Another program has the focus.
    void reset() { stuck_ = false; }

private:
    bool stuck_ = false;
};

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
    // Whether a user's key that reaches it between our Backspace and the moment it
    // carries the Backspace out would be erased in its place: the user's keys are to
    // be held back in the server meanwhile.
    bool holds_user_keys_after_erasing() const { return needs_.erasing_deferred; }

    // `erases`: the press of a Backspace; `types`: the press of a key that types a
    // character.
    Pace pace(bool press, std::uint8_t keycode, bool erases, bool types);
    // The keys after our Backspaces are held back until the program has carried
    // them out: they need no pace of their own.
    void erasing_awaited() { erase_pending_ = false; }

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
