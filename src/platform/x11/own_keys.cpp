#include "own_keys.hpp"

#include <algorithm>

namespace tomerin::x11 {

bool OwnKeys::front_handled() const { return !keys_.empty() && keys_.front().handled_at; }

OwnKeys::Settled OwnKeys::take_front() {
    Settled settled;
    const OwnKey& front = keys_.front();
    // Reported handled in a hold, it was queued: RECORD may not report the event.
    if (front.in_hold && front.handled_at) settled.landed_unseen.push_back(front);
    else settled.lost.push_back(front);
    keys_.pop_front();
    return settled;
}

OwnKeys::Settled OwnKeys::take_handled() { return front_handled() ? take_front() : Settled{}; }

OwnKeys::Handled OwnKeys::handled(Clock::time_point now) {
    Handled handled{take_handled()};
    if (!keys_.empty()) {
        keys_.front().handled_at = now;
        handled.key = &keys_.front();
    }
    return handled;
}

OwnKeys::Settled OwnKeys::other_request() { return take_handled(); }

OwnKeys::Claim OwnKeys::claim(std::uint8_t type, std::uint8_t keycode) {
    Claim claim;
    if (!front_handled()) return claim;
    if (keys_.front().type == type && keys_.front().keycode == keycode) {
        claim.landed = keys_.front();
        keys_.pop_front();
        return claim;
    }
    // Nothing comes between a request and its event: this one is the user's, and
    // ours made none.
    claim.settled = take_handled();
    return claim;
}

bool OwnKeys::hold_end_on_its_way() const {
    return std::any_of(keys_.begin(), keys_.end(), [](const OwnKey& key) { return key.ends_hold; });
}

std::optional<Clock::time_point> OwnKeys::next_overdue() const {
    if (keys_.empty()) return std::nullopt;
    const OwnKey& front = keys_.front();
    if (front.handled_at) return std::max(*front.handled_at, front.due) + own_key_overdue_after;
    return front.due + own_request_overdue_after;
}

OwnKeys::Settled OwnKeys::take_overdue(Clock::time_point now) {
    const auto due = next_overdue();
    if (!due || now < *due) return {};
    return take_front();
}

}  // namespace tomerin::x11
