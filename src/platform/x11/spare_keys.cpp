#include "spare_keys.hpp"

#include <algorithm>
#include <cstring>

namespace tomerin::x11 {

bool SpareKeyStore::adopt(const KeymapSummary& keymap) {
    std::vector<SpareKey> spares;
    for (unsigned code = std::max(8u, keymap.min_keycode); code <= keymap.max_keycode && code < 256; ++code) {
        const KeycodeHolds& holds = keymap.keys[code];
        SpareKey spare;
        spare.keycode = static_cast<std::uint8_t>(code);
        // A keycode emptied again keeps the time of its last press.
        for (const SpareKey& old : spares_)
            if (old.keycode == code) spare.last_used = old.last_used;
        if (!holds.any_symbol) {
            spares.push_back(spare);
            continue;
        }
        for (const SpareKey& old : spares_)
            if (old.keycode == code && old.bound != 0 && holds.sole_keysym == old.bound) spares.push_back(old);
    }
    auto bound_count = [](const std::vector<SpareKey>& keys) {
        return std::count_if(keys.begin(), keys.end(), [](const SpareKey& s) { return s.bound != 0; });
    };
    const bool bindings_lost = bound_count(spares_) != bound_count(spares);
    spares_ = std::move(spares);
    return bindings_lost;
}

bool SpareKeyStore::is_spare(std::uint8_t keycode) const {
    return std::any_of(spares_.begin(), spares_.end(), [&](const SpareKey& s) { return s.keycode == keycode; });
}

bool SpareKeyStore::covers(unsigned first, unsigned count) const {
    for (unsigned code = first; code < first + count; ++code)
        if (code > 255 || !is_spare(static_cast<std::uint8_t>(code))) return false;
    return true;
}

bool SpareKeyStore::holds(std::uint32_t keysym) const {
    return std::any_of(spares_.begin(), spares_.end(), [&](const SpareKey& s) { return s.bound == keysym; });
}

bool SpareKeyStore::bound_on(std::uint8_t keycode) const {
    return std::any_of(spares_.begin(), spares_.end(),
                       [&](const SpareKey& s) { return s.keycode == keycode && s.bound != 0; });
}

std::optional<SpareKeyStore::Choice> SpareKeyStore::choose(std::uint32_t keysym,
                                                           std::span<const std::uint8_t> in_batch,
                                                           Clock::time_point now, const PingLedger& pings) const {
    // The answer to the ping behind the last press says more than any time could;
    // without it, the time guard.
    auto answered = [&](const SpareKey& spare) {
        return spare.read_once_answered != 0 && pings.answered(spare.read_once_answered);
    };
    auto awaits_answer = [&](const SpareKey& spare) {
        return spare.read_once_answered != 0 && !pings.settled(spare.read_once_answered);
    };
    auto reusable_at = [&](const SpareKey& spare) {
        return answered(spare) ? spare.last_used : spare.last_used + spare_reuse_guard;
    };
    const SpareKey* oldest_ready = nullptr;
    const SpareKey* soonest = nullptr;
    for (const SpareKey& spare : spares_) {
        if (spare.bound == keysym) return Choice{spare.keycode, false, spare.last_used};
        if (std::find(in_batch.begin(), in_batch.end(), spare.keycode) != in_batch.end()) continue;
        if (!soonest || reusable_at(spare) < reusable_at(*soonest)) soonest = &spare;
        const bool ready = answered(spare) || (!awaits_answer(spare) && reusable_at(spare) <= now);
        if (ready && (!oldest_ready || spare.last_used < oldest_ready->last_used)) oldest_ready = &spare;
    }
    const SpareKey* choice = oldest_ready ? oldest_ready : soonest;
    if (!choice) return std::nullopt;
    // Not ready yet: an answer still on its way would make it ready before its guard,
    // and past the guard it is still the program's to read.
    const std::uint32_t ping = awaits_answer(*choice) ? choice->read_once_answered : 0;
    return Choice{choice->keycode, true, reusable_at(*choice), oldest_ready ? 0 : ping};
}

void SpareKeyStore::bind(std::uint8_t keycode, std::uint32_t keysym, Clock::time_point now) {
    for (SpareKey& spare : spares_) {
        if (spare.keycode != keycode) continue;
        spare.bound = keysym;
        spare.last_used = now;
        spare.read_once_answered = 0;
    }
}

void SpareKeyStore::mark_used(std::span<const std::uint8_t> keycodes, Clock::time_point now, std::uint32_t ping) {
    for (SpareKey& spare : spares_)
        if (std::find(keycodes.begin(), keycodes.end(), spare.keycode) != keycodes.end()) {
            spare.last_used = now;
            spare.read_once_answered = ping;
        }
}

std::vector<SpareBinding> SpareKeyStore::bindings() const {
    std::vector<SpareBinding> bindings;
    for (const SpareKey& spare : spares_) bindings.push_back({spare.keycode, spare.bound});
    return bindings;
}

void SpareKeyStore::mark_all_announced() {
    for (SpareKey& spare : spares_) spare.announced = spare.bound;
}

std::vector<SpareBinding> SpareKeyStore::take_unannounced() {
    std::vector<SpareBinding> changes;
    for (SpareKey& spare : spares_) {
        if (spare.announced == spare.bound) continue;
        changes.push_back({spare.keycode, spare.bound});
        spare.announced = spare.bound;
    }
    return changes;
}

void SpareKeyStore::forget_announced() {
    for (SpareKey& spare : spares_) spare.announced = 0;
}

std::vector<std::uint32_t> SpareKeyStore::record() const {
    std::vector<std::uint32_t> values;
    for (const SpareKey& spare : spares_)
        if (spare.bound != 0) values.push_back(spare.keycode);
    return values;
}

std::vector<SpareBinding> SpareKeyStore::give_back() {
    std::vector<SpareBinding> unbound;
    for (SpareKey& spare : spares_) {
        if (spare.bound == 0) continue;
        unbound.push_back({spare.keycode, spare.bound});
        spare.bound = 0;
        spare.announced = 0;
    }
    return unbound;
}

std::vector<std::uint8_t> reclaimable_bindings(std::span<const std::uint8_t> record, const KeymapSummary& keymap) {
    std::vector<std::uint8_t> keycodes;
    for (std::size_t offset = 0; offset + 4 <= record.size(); offset += 4) {
        std::uint32_t code = 0;
        std::memcpy(&code, record.data() + offset, 4);
        if (code < 8 || code > 255) continue;
        if (code < keymap.min_keycode || code > keymap.max_keycode) continue;
        if (!keymap.keys[code].one_character) continue;
        if (std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end()) continue;
        keycodes.push_back(static_cast<std::uint8_t>(code));
    }
    return keycodes;
}

bool holds_only(std::span<const std::uint32_t> keysyms, std::uint32_t keysym) {
    bool found = false;
    for (std::uint32_t held : keysyms) {
        if (held == keysym) found = true;
        else if (held != 0) return false;
    }
    return found && keysym != 0;
}

}  // namespace tomerin::x11
