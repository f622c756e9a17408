#include "ping_ledger.hpp"

#include <algorithm>

namespace tomerin::x11 {
namespace {

// Windows come and go; what is known of them is forgotten past this many.
constexpr std::size_t remembered_windows = 64;
// Far more than pings sent while a keycode waits to be rebound (one per batch of our
// keys, 19 keycodes).
constexpr std::size_t remembered_answers = 1024;

}  // namespace

std::uint32_t PingLedger::sent(std::uint32_t window, Clock::time_point now) {
    if (windows_.size() >= remembered_windows && !windows_.contains(window)) windows_.clear();
    windows_.try_emplace(window);
    // 0 means "no ping": the numbers skip it when they wrap.
    if (++last_serial_ == 0) ++last_serial_;
    outstanding_.push_back({last_serial_, window, now});
    return last_serial_;
}

void PingLedger::answered(std::uint32_t window, std::uint32_t serial) {
    const auto answered_one = std::find_if(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& ping) {
        return ping.window == window && ping.serial == serial;
    });
    // One given up on already, or not ours: it says nothing of the time it took.
    if (answered_one == outstanding_.end()) return;
    std::erase_if(outstanding_, [&](const Outstanding& ping) {
        if (ping.window != window || static_cast<std::int32_t>(ping.serial - serial) > 0) return false;
        answered_.push_back(ping.serial);
        return true;
    });
    while (answered_.size() > remembered_answers) answered_.pop_front();
    Record& record = windows_[window];
    record.answered_in_time = true;
    record.missed_in_a_row = 0;
}

void PingLedger::give_up_overdue(Clock::time_point now) {
    std::erase_if(outstanding_, [&](const Outstanding& ping) {
        if (now - ping.sent_at < ping_answer_limit) return false;
        if (auto record = windows_.find(ping.window); record != windows_.end()) ++record->second.missed_in_a_row;
        return true;
    });
}

bool PingLedger::answers(std::uint32_t window) const {
    const auto record = windows_.find(window);
    return record != windows_.end() && record->second.answered_in_time &&
           record->second.missed_in_a_row < pings_missed_before_giving_up;
}

bool PingLedger::awaits(std::uint32_t window) const {
    return std::any_of(outstanding_.begin(), outstanding_.end(),
                       [&](const Outstanding& ping) { return ping.window == window; });
}

bool PingLedger::answered(std::uint32_t serial) const {
    return std::find(answered_.begin(), answered_.end(), serial) != answered_.end();
}

bool PingLedger::settled(std::uint32_t serial) const {
    return std::none_of(outstanding_.begin(), outstanding_.end(),
                        [&](const Outstanding& ping) { return ping.serial == serial; });
}

bool PingLedger::may_answer(std::uint32_t window) const {
    const auto record = windows_.find(window);
    return answers(window) || record == windows_.end() ||
           (!record->second.answered_in_time && record->second.missed_in_a_row == 0);
}

void PingLedger::sent_behind_keymap_change(std::uint32_t window, std::uint32_t serial) {
    keymap_change_window_ = window;
    keymap_change_ping_ = serial;
}

std::uint32_t PingLedger::keymap_change_unanswered(std::uint32_t window) const {
    if (keymap_change_ping_ == 0 || keymap_change_window_ != window || settled(keymap_change_ping_)) return 0;
    return may_answer(window) ? keymap_change_ping_ : 0;
}

}  // namespace tomerin::x11
