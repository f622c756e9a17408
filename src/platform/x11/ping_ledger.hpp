// The pings (_NET_WM_PING) sent to the focused program behind our keys, and what
// their answers tell. No display here: the X11 layer sends the pings, hands the
// answers over and asks before it rebinds a spare keycode.
//
// A toolkit handles its events in the order they came, a ping among them, so a
// program that has answered a ping has looked up every key we sent before it, and
// taken in every keymap change notice. Both matter for a spare keycode: its last
// press must be read before it is rebound, and the notice handled before its new
// press comes (Tk looks a key up as it takes it from Xlib's queue, with every event
// read along with it, and takes a change in only as it handles the notice: a press
// read with the notice came out as the keycode's previous character). Not every
// program answers (xterm does not; a Qt 5 line edit names the protocol and did not
// within a second): until a window has answered within the limit, nothing waits
// for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace tomerin::x11 {

using Clock = std::chrono::steady_clock;

// A ping not answered within this long is given up on: its answer would say nothing
// of what the program reads now. Tk at 200 keys/s answered within 2 ms, and within
// 420 ms once it had stalled.
inline constexpr auto ping_answer_limit = std::chrono::milliseconds(500);
// A window that let this many pings in a row go unanswered is no longer waited for.
inline constexpr int pings_missed_before_giving_up = 3;

class PingLedger {
public:
    // The number of the next ping to `window`, sent at `now`.
    std::uint32_t sent(std::uint32_t window, Clock::time_point now);
    // `window` answered ping `serial`: it has handled every ping it was sent before,
    // and the keys before them.
    void answered(std::uint32_t window, std::uint32_t serial);
    // Pings unanswered past the limit are given up on.
    void give_up_overdue(Clock::time_point now);

    // Whether `window` answers pings: it answered one in time, and has missed fewer
    // than pings_missed_before_giving_up in a row since.
    bool answers(std::uint32_t window) const;
    // Whether a ping to `window` is on its way (a window not known to answer is
    // probed with one at a time).
    bool awaits(std::uint32_t window) const;
    // Whether ping `serial` has been answered (or a later one to its window).
    bool answered(std::uint32_t serial) const;
    // Whether ping `serial` has been answered, or given up on.
    bool settled(std::uint32_t serial) const;
    // Whether `window` may answer: it does, or it has not been asked long enough to
    // tell (it has neither answered nor let a ping go unanswered).
    bool may_answer(std::uint32_t window) const;

    // Ping `serial` went out behind a change of the keymap that `window` was told of
    // (ours or another client's).
    void sent_behind_keymap_change(std::uint32_t window, std::uint32_t serial);
    // The ping to wait for before the keymap changes again: the one behind the last
    // change told to `window`, not yet answered nor given up on (0: none). Xlib
    // forgets a change notice it reads while it fetches the keys of an earlier one
    // (XKBlibint.h's _XkbCheckPendingRefresh empties the changes noted once the fetch
    // is done), and Tk looks the keys read with it up against the map without it: a
    // spare keycode bound while Tk still fetched an earlier binding typed nothing
    // ("??") until Tk handled that notice itself. Once it has answered a ping behind
    // a change, it has fetched what the change named and handled its notice.
    std::uint32_t keymap_change_unanswered(std::uint32_t window) const;

private:
    struct Outstanding {
        std::uint32_t serial;
        std::uint32_t window;
        Clock::time_point sent_at;
    };
    struct Record {
        bool answered_in_time = false;
        int missed_in_a_row = 0;
    };
    std::deque<Outstanding> outstanding_;  // in the order sent
    // The latest pings answered, oldest first: the answers that matter are to recent
    // presses.
    std::deque<std::uint32_t> answered_;
    std::unordered_map<std::uint32_t, Record> windows_;
    std::uint32_t last_serial_ = 0;
    std::uint32_t keymap_change_window_ = 0;
    std::uint32_t keymap_change_ping_ = 0;
};

}  // namespace tomerin::x11
