// The auto-repeat of a held key, carried on where our own keys ended it. The X server
// repeats the last key pressed on a device and stops when another key of it goes
// down: our Backspace and replacement are such keys when the user's keyboard and
// ours share a device (XTEST clients do). Where they do not, the server's repeats
// keep coming, and their arrival tells us to leave the repeating to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tomerin::x11 {

class KeyRepeat {
public:
    using Clock = std::chrono::steady_clock;

    struct Timing {
        std::chrono::milliseconds delay{660};
        std::chrono::milliseconds interval{40};
        bool enabled = true;
    };

    struct Key {
        std::uint8_t keycode = 0;
        std::uint16_t state = 0;
    };

    // A press by the user, or the server's repeat of one; `repeats` says whether
    // the key auto-repeats at all (letters do, modifiers do not). `server_time` is
    // the event's own time: the server repeats a key as a release and a press of
    // the same time.
    void pressed(Key key, bool repeats, Clock::time_point at, std::uint32_t server_time);
    void released(std::uint8_t keycode, std::uint32_t server_time);
    // Our keys went down: the server's repeat of a held key may have ended.
    void our_keys_pressed();
    void set_timing(const Timing& timing) { timing_ = timing; }
    // Whether a held key waits on the timing (delay and interval of the server).
    bool needs_timing() const { return held_ && ended_by_us_; }

    // When the held key's next repeat is due from us, if it is.
    std::optional<Clock::time_point> next_repeat() const;
    // The key to repeat now, if its repeat is due; the next one then follows after
    // one interval.
    std::optional<Key> take_due(Clock::time_point now);
    // The key the user holds down, if any.
    std::optional<std::uint8_t> held_keycode() const {
        return held_ ? std::optional<std::uint8_t>(held_->keycode) : std::nullopt;
    }

private:
    std::optional<Key> held_;
    bool repeats_ = false;
    std::uint8_t last_released_ = 0;
    std::uint32_t last_released_at_ = 0;
    // Until the server's next repeat: its delay after a first press, its interval
    // after a repeat.
    std::chrono::milliseconds wait_{};
    // Our keys went down since the last press or repeat of the held key.
    bool ended_by_us_ = false;
    // The server has not repeated it since our keys: we repeat it ourselves.
    bool repeating_ = false;
    Clock::time_point last_{};
    Timing timing_{};
};

}  // namespace tomerin::x11
