#include "key_repeat.hpp"

#include <algorithm>

namespace tomerin::x11 {

void KeyRepeat::pressed(Key key, bool repeats, Clock::time_point at, std::uint32_t server_time) {
    const bool is_repeat = (held_ && held_->keycode == key.keycode) ||
                           (last_released_ == key.keycode && last_released_at_ == server_time);
    held_ = key;
    repeats_ = repeats;
    ended_by_us_ = false;
    repeating_ = false;
    last_ = at;
    wait_ = is_repeat ? timing_.interval : timing_.delay;
}

void KeyRepeat::released(std::uint8_t keycode, std::uint32_t server_time) {
    last_released_ = keycode;
    last_released_at_ = server_time;
    if (held_ && held_->keycode == keycode) held_.reset();
}

void KeyRepeat::our_keys_pressed() {
    if (held_) ended_by_us_ = true;
}

std::optional<KeyRepeat::Clock::time_point> KeyRepeat::next_repeat() const {
    if (!held_ || !repeats_ || !timing_.enabled || !ended_by_us_) return std::nullopt;
    if (repeating_) return last_ + timing_.interval;
    // Where the server still repeats the key, its repeat comes on time: only once
    // it is clearly late do we take over.
    const auto grace = std::max<std::chrono::milliseconds>(timing_.interval / 2, std::chrono::milliseconds(10));
    return last_ + wait_ + grace;
}

std::optional<KeyRepeat::Key> KeyRepeat::take_due(Clock::time_point now) {
    const auto due = next_repeat();
    if (!due || now < *due) return std::nullopt;
    // Kept in step with the interval, without a burst after a stall.
    last_ = repeating_ ? std::max(*due, now - timing_.interval) : now;
    repeating_ = true;
    return held_;
}

}  // namespace tomerin::x11
