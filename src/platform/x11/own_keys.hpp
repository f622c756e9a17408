// Our own keys on their way, display-free: each XTEST request of ours from the
// moment it is sent until RECORD reports its key event, in the order sent.
//
// RECORD reports a request of ours when the server handles it, then the key event
// it makes; a user key may come in between. The server makes no event for the
// release of a key that is not down, and, now and then, none for a press either:
// a press that never comes back must not hold every later replacement back, nor
// have our later keys taken for the user's. It is given up on as soon as a later
// key of ours that only we press (on a spare keycode) comes back, or else once it
// has been overdue for `own_key_overdue_after`.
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
};

class OwnKeys {
public:
    void sent(const OwnKey& key) { keys_.push_back(key); }
    // RECORD reported one more of our requests handled (a delayed one only when
    // the server carries it out): that key, if there is one.
    const OwnKey* handled(Clock::time_point now);

    struct Claim {
        std::vector<OwnKey> landed;  // in order, the claimed key last
        std::vector<OwnKey> lost;    // presses before it that made no event
    };
    // Whether a key event RECORD reports is ours: what it lands if so.
    std::optional<Claim> claim(std::uint8_t type, std::uint8_t keycode);

    // The keys given up on by `now`, oldest first: the front key when overdue, and
    // the releases right behind it, which may have made no event either.
    std::vector<OwnKey> take_overdue(Clock::time_point now);
    // When the front key becomes overdue, if there is one.
    std::optional<Clock::time_point> next_overdue() const;

    bool empty() const { return keys_.empty(); }
    std::deque<OwnKey>& keys() { return keys_; }

private:
    std::deque<OwnKey> keys_;
    // How many of keys_, from its front, the server has handled.
    std::size_t handled_ = 0;
};

}  // namespace tomerin::x11
