#include "own_keys.hpp"

#include <algorithm>

#include "recorded_data.hpp"

namespace tomerin::x11 {

const OwnKey* OwnKeys::handled(Clock::time_point now) {
    if (handled_ >= keys_.size()) return nullptr;
    keys_[handled_].handled_at = now;
    return &keys_[handled_++];
}

std::optional<OwnKeys::Claim> OwnKeys::claim(std::uint8_t type, std::uint8_t keycode) {
    // A release of ours that matches nothing may have made no event; a press always
    // makes one, unless the server dropped it. Past a press that has not come back,
    // only a key on a spare keycode, which no one but us presses, is surely ours:
    // the presses before it made no event.
    bool passed_a_press = false;
    for (std::size_t i = 0; i < handled_; ++i) {
        const OwnKey& key = keys_[i];
        if (key.type == type && key.keycode == keycode && (!passed_a_press || key.through_spare)) {
            Claim claim;
            for (std::size_t taken = 0; taken <= i; ++taken) {
                const OwnKey& earlier = keys_.front();
                if (taken < i && earlier.type == key_press) claim.lost.push_back(earlier);
                else claim.landed.push_back(earlier);
                keys_.pop_front();
            }
            handled_ -= i + 1;
            return claim;
        }
        if (key.type == key_press) passed_a_press = true;
    }
    return std::nullopt;
}

std::optional<Clock::time_point> OwnKeys::next_overdue() const {
    if (keys_.empty()) return std::nullopt;
    const OwnKey& front = keys_.front();
    if (front.handled_at) return std::max(*front.handled_at, front.due) + own_key_overdue_after;
    return front.due + own_request_overdue_after;
}

std::vector<OwnKey> OwnKeys::take_overdue(Clock::time_point now) {
    std::vector<OwnKey> overdue;
    const auto due = next_overdue();
    if (!due || now < *due) return overdue;
    do {
        if (keys_.front().handled_at) --handled_;
        overdue.push_back(keys_.front());
        keys_.pop_front();
    } while (!keys_.empty() && keys_.front().type == key_release && keys_.front().handled_at);
    return overdue;
}

}  // namespace tomerin::x11
