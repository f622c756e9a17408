// Our own keys on their way, display-free: each XTEST request of ours from the
// moment it is sent until RECORD reports its key event, in the order sent.
//
// The server carries a FakeInput request out at once: RECORD reports the request,
// then the key event it made, before any other request or key event. It makes no
// event for the release of a key that is up, nor for a press of a key already down
// (the user's own key, held at that moment, or a key that does not repeat): such a
// request of ours is known to have made none as soon as anything else is reported
// after it. A user key that matches one of ours is then never taken for ours, and
// a press that never comes back holds no later replacement back. Should RECORD not
// even report a request, it is given up on once overdue.
//
// While the keyboard is frozen (a hold, output.cpp) the server queues every key
// event, ours included, and carries them out at the thaw, whatever RECORD reports.
// In holds of a few hundred milliseconds (Writer on saturated cores) RECORD was seen
// to report none of the key events past the first fifty or so, ours and the user's,
// though it reported every request: the server drops key events once our socket is
// full (intake.cpp, take_in_recorded_data), and we now read it during holds too.
// Taken for lost, ours were typed again and the text came out doubled: a key of ours
// sent in a hold that comes back without an event has landed unseen.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tomerin::x11 {

using Clock = std::chrono::steady_clock;

// Long beyond any wait between a request of ours and its event (a few milliseconds
// on a loaded machine), short enough that typing on does not notice a stalled tail.
inline constexpr auto own_key_overdue_after = std::chrono::milliseconds(250);
// A request RECORD has not even reported as handled: the server may be busy with
// a flood of keys, so it is given far longer before it counts as lost.
inline constexpr auto own_request_overdue_after = std::chrono::seconds(3);

// What one of our presses does to the text.
enum class TextEffect : std::uint8_t { none, backspace, character, dead_key_completion };

struct OwnKey {
    std::uint8_t type = 0;  // key_press or key_release (recorded_data.hpp)
    std::uint8_t keycode = 0;
    TextEffect effect = TextEffect::none;
    bool presses_a_lifted_key_again = false;
    // Sent to a spare keycode, as the request numbered `sequence`.
    bool through_spare = false;
    std::uint16_t sequence = 0;
    // When the server was to carry it out: when it was sent, or later for a
    // request it was asked to delay.
    Clock::time_point due{};
    // When RECORD reported it handled, if it has.
    std::optional<Clock::time_point> handled_at;
    // The first of our requests after the keyboard froze, the first after it thawed
    // (output.cpp, hold_user_keys).
    bool starts_hold = false;
    bool ends_hold = false;
    // The last of the user's dead keys we press again (output.cpp, press_dead_keys_again).
    bool holds_dead_keys_again = false;
    // Sent while the keyboard was frozen, the first and the last request of the hold
    // included: the server queues its event and carries it out at the thaw.
    bool in_hold = false;
};

class OwnKeys {
public:
    void sent(const OwnKey& key) { keys_.push_back(key); }

    // Keys of ours settled without an event reported for them, oldest first.
    struct Settled {
        std::vector<OwnKey> lost;           // the server made none: they did nothing
        std::vector<OwnKey> landed_unseen;  // sent in a hold: carried out at the thaw
        bool empty() const { return lost.empty() && landed_unseen.empty(); }
    };
    // RECORD reported one more of our requests handled (a delayed one only when
    // the server carries it out): that key, if there is one, and those of ours
    // handled before it that came back without an event.
    struct Handled {
        Settled settled;
        const OwnKey* key = nullptr;
    };
    Handled handled(Clock::time_point now);
    // RECORD reported a request of ours the server holds back, or another client's:
    // those of ours handled before it that came back without an event.
    Settled other_request();

    struct Claim {
        Settled settled;               // ours handled before the event, without one
        std::optional<OwnKey> landed;  // the event is this key of ours
    };
    // What a key event RECORD reports is: ours, or the user's.
    Claim claim(std::uint8_t type, std::uint8_t keycode);

    // The key given up on by `now`: the front key, once overdue.
    Settled take_overdue(Clock::time_point now);
    // When the front key becomes overdue, if there is one.
    std::optional<Clock::time_point> next_overdue() const;

    // The release that ends a hold (OwnKey::ends_hold) has not come back yet. The
    // user's keys the server held along with ours are reported before it: until it
    // is back, some of them may be on the server's side still unread, and output
    // planned now would be overtaken by keys already in the application.
    bool hold_end_on_its_way() const;

    bool empty() const { return keys_.empty(); }
    std::deque<OwnKey>& keys() { return keys_; }

private:
    std::deque<OwnKey> keys_;
    // Only the front key can be waiting for its event: whatever RECORD reports
    // after a request of ours settles the one before it.
    bool front_handled() const;
    Settled take_handled();
    // The front key, come back without an event.
    Settled take_front();
};

}  // namespace tomerin::x11
