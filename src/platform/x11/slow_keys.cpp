#include "slow_keys.hpp"

#include <algorithm>

namespace tomerin::x11 {

void SlowKeysWatch::our_press_sent(std::uint8_t keycode, Clock::time_point due) {
    unannounced_.push_back(Sent{keycode, due});
}

std::optional<SlowKeysWatch::Waiting> SlowKeysWatch::notified(Notice notice, std::uint8_t keycode,
                                                              std::chrono::milliseconds delay, Clock::time_point now) {
    if (notice != Notice::press) {
        // Accepted, or let go (in time or too soon): the key waits no more.
        if (waiting_ && waiting_->keycode == keycode) waiting_.reset();
        return std::nullopt;
    }
    while (!unannounced_.empty() && unannounced_.front().due + slow_keys_unannounced_after < now)
        unannounced_.pop_front();
    // The server carries our presses out in the order sent; one that made no notice
    // (its key was waiting already) is passed over.
    // A press of ours still queued behind our delayed keys is not carried out yet.
    const auto ours = std::find_if(unannounced_.begin(), unannounced_.end(), [&](const Sent& sent) {
        return sent.keycode == keycode && sent.due <= now + slow_keys_due_tolerance;
    });
    const bool is_ours = ours != unannounced_.end();
    if (is_ours) unannounced_.erase(unannounced_.begin(), ours + 1);
    std::optional<Waiting> cancelled;
    if (waiting_ && waiting_->keycode != keycode && now <= waiting_->until) cancelled = waiting_;
    waiting_ = Waiting{keycode, is_ours, now + delay + slow_keys_notice_slack};
    return cancelled;
}

bool SlowKeysWatch::user_key_waiting(Clock::time_point now) const { return user_key_waiting_until(now).has_value(); }

std::optional<Clock::time_point> SlowKeysWatch::user_key_waiting_until(Clock::time_point now) const {
    if (!waiting_ || waiting_->ours || now > waiting_->until) return std::nullopt;
    return waiting_->until;
}

void SlowKeysWatch::clear() {
    unannounced_.clear();
    waiting_.reset();
}

}  // namespace tomerin::x11
