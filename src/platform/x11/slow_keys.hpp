// The server's SlowKeys as its AccessXNotify events tell it, display-free: which
// key waits for the delay, whether it is ours, and which press another one
// cancelled.
//
// With SlowKeys on the server reports a press only once the key has been held down
// for the delay, and only one key waits at a time: a press of another key takes
// its place, and the first is never reported, nor its release (xkbAccessX.c). The
// user's keys and ours share that place. A user's key that waits holds our next
// press back; a user's key that one of ours cancelled anyway (it came just before
// our press, or between our keys already queued in the server) is typed by us, and
// a press of ours cancelled by the user's did nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tomerin::x11 {

using Clock = std::chrono::steady_clock;

class SlowKeysWatch {
public:
    // The detail of an AccessXNotify, as the server numbers it.
    enum class Notice : std::uint8_t { press = 0, accept = 1, reject = 2, release = 3 };

    struct Waiting {
        std::uint8_t keycode = 0;
        bool ours = false;
        // When the server's delay has surely run out: a notice missed does not hold
        // our keys back for longer.
        Clock::time_point until{};
    };

    // A press of ours goes to the server, to be carried out at `due`: the press
    // notice of that keycode that comes next is ours.
    void our_press_sent(std::uint8_t keycode, Clock::time_point due);

    // The server's notice about `keycode`, with SlowKeys' delay as it gives it.
    // Returns the key that was waiting and that this press cancelled, if any.
    std::optional<Waiting> notified(Notice notice, std::uint8_t keycode, std::chrono::milliseconds delay,
                                    Clock::time_point now);

    // A key of the user's waits for its delay: our next press would cancel it.
    bool user_key_waiting(Clock::time_point now) const;
    // Until when, if one does.
    std::optional<Clock::time_point> user_key_waiting_until(Clock::time_point now) const;

    // SlowKeys was turned off: nothing waits.
    void clear();

private:
    struct Sent {
        std::uint8_t keycode;
        Clock::time_point due;
    };
    // Ours whose press notice has not come yet, oldest first.
    std::deque<Sent> unannounced_;
    std::optional<Waiting> waiting_;
};

// How long past the delay a key counts as still waiting when its notice is missing.
inline constexpr auto slow_keys_notice_slack = std::chrono::milliseconds(100);
// A press of ours whose notice has not come this long after it was due made none.
inline constexpr auto slow_keys_unannounced_after = std::chrono::seconds(1);
// How much sooner than we reckoned the server may carry out a press of ours.
inline constexpr auto slow_keys_due_tolerance = std::chrono::milliseconds(10);

}  // namespace tomerin::x11
