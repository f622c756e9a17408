// The spare keycode store carried out on the X server: binding, telling clients,
// recording the bindings on the root window, giving them back.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {

void X11Keyboard::note_map_request(xcb_void_cookie_t request) {
    our_map_requests_.push_back(static_cast<std::uint16_t>(request.sequence));
    if (our_map_requests_.size() > 64) our_map_requests_.pop_front();
}

void X11Keyboard::reclaim_bindings_left_by_a_crash() {
    // Called only once this copy owns the display: whoever left the record is gone.
    auto property = owned(xcb_get_property_reply(
        control_, xcb_get_property(control_, 0, root_, bindings_atom_, XCB_ATOM_INTEGER, 0, 1024), nullptr));
    if (!property || property->format != 32) return;
    const std::span<const std::uint8_t> record(static_cast<const std::uint8_t*>(xcb_get_property_value(property.get())),
                                               static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
    const std::vector<std::uint8_t> ours =
        reclaimable_bindings(record, summarize_keymap(translator_.keymap(), modifier_map_));
    for (std::uint8_t code : ours) {
        const xcb_keysym_t nothing[2] = {0, 0};
        note_map_request(xcb_change_keyboard_mapping(control_, 1, code, 2, nothing));
    }
    xcb_delete_property(control_, root_, bindings_atom_);
    if (!ours.empty()) {
        free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
        if (std::string error = load_keymap(); !error.empty())
            std::fprintf(stderr, "tomerin: %s Keeping the previous layout.\n", error.c_str());
    }
}

void X11Keyboard::write_bindings_property() {
    const std::vector<std::uint32_t> values = spares_.record();
    if (values.empty())
        xcb_delete_property(control_, root_, bindings_atom_);
    else
        xcb_change_property(control_, XCB_PROP_MODE_REPLACE, root_, bindings_atom_, XCB_ATOM_INTEGER, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
}

void X11Keyboard::restore_keymap() {
    if (!control_ || xcb_connection_has_error(control_)) return;
    const std::vector<SpareBinding> bound = spares_.give_back();
    if (!bound.empty()) {
        // Only keycodes still holding our binding are emptied: another client may
        // have bound one since, its notice not read yet. Grabbed, so that no change
        // comes between the reading and the writing.
        const std::uint8_t first = bound.front().keycode;
        const auto count = static_cast<std::uint8_t>(bound.back().keycode - first + 1);
        xcb_grab_server(control_);
        auto current =
            owned(xcb_get_keyboard_mapping_reply(control_, xcb_get_keyboard_mapping(control_, first, count), nullptr));
        for (const SpareBinding& binding : bound) {
            if (current) {
                const std::size_t per_key = current->keysyms_per_keycode;
                const std::span<const std::uint32_t> held(
                    xcb_get_keyboard_mapping_keysyms(current.get()) + (binding.keycode - first) * per_key, per_key);
                if (!holds_only(held, binding.keysym)) continue;
            }
            const xcb_keysym_t nothing[2] = {0, 0};
            note_map_request(xcb_change_keyboard_mapping(control_, 1, binding.keycode, 2, nothing));
        }
        xcb_ungrab_server(control_);
    }
    xcb_delete_property(control_, root_, bindings_atom_);
    free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
}

std::optional<xcb_keycode_t> X11Keyboard::bind_spare(xcb_keysym_t keysym, std::vector<xcb_keycode_t>& in_batch,
                                                     std::uint32_t* answer_to_wait_for) {
    read_ping_answers();
    pings_.give_up_overdue(Clock::now());
    auto choice = spares_.choose(keysym, in_batch, Clock::now(), pings_);
    if (!choice) return std::nullopt;
    if (answer_to_wait_for && choice->rebinds && choice->awaited_ping != 0) {
        *answer_to_wait_for = choice->awaited_ping;
        return std::nullopt;
    }
    // The answer comes within a few milliseconds as a rule, the guard only after
    // 100: a long correction that slept through the guard for each chunk of spare
    // keycodes let the user's keys overtake it again, and it grew until it was given
    // up (keys left as typed, hundreds at a time at 200 keys/s).
    if (choice->rebinds && choice->awaited_ping != 0) {
        wait_for_ping(choice->awaited_ping, choice->reusable_at);
        choice = spares_.choose(keysym, in_batch, Clock::now(), pings_);
        if (!choice) return std::nullopt;
    }
    if (choice->rebinds) std::this_thread::sleep_until(choice->reusable_at);
    spares_.bind(choice->keycode, keysym, Clock::now());
    in_batch.push_back(choice->keycode);
    return choice->keycode;
}

std::optional<X11Keyboard::SpareRange> X11Keyboard::read_spare_range() {
    if (spares_.empty()) return std::nullopt;
    SpareRange range;
    range.first = spares_.keys().front().keycode;
    range.count = static_cast<std::uint8_t>(spares_.keys().back().keycode - range.first + 1);
    range.reply = owned(xcb_xkb_get_map_reply(
        control_,
        xcb_xkb_get_map(control_, static_cast<xcb_xkb_device_spec_t>(device_), 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0,
                        range.first, range.count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        nullptr));
    const xcb_xkb_get_map_reply_t* reply = range.reply.get();
    if (!reply || reply->firstKeySym != range.first || reply->nKeySyms != range.count) return std::nullopt;
    const auto* body = reinterpret_cast<const std::uint8_t*>(reply) + sizeof(xcb_xkb_get_map_reply_t);
    range.maps = {body, 32 + 4 * std::size_t{reply->length} - sizeof(xcb_xkb_get_map_reply_t)};
    return range;
}

void X11Keyboard::write_spare_range(const SpareRange& range, const KeySymMaps& rewritten) {
    note_map_request(xcb_xkb_set_map(control_, static_cast<xcb_xkb_device_spec_t>(device_), XCB_XKB_MAP_PART_KEY_SYMS,
                                     0, range.reply->minKeyCode, range.reply->maxKeyCode, 0, 0, range.first,
                                     range.count, rewritten.total_syms, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     rewritten.wire.data()));
}

bool X11Keyboard::publish_bindings() {
    // Xlib forgets the change notices it reads while it fetches an earlier change,
    // and Tk looks a key up as soon as it reads it: a client that lags behind (a
    // busy machine) then typed a spare keycode's previous character. One request
    // spanning every spare keycode makes each notice name all of them, so whichever
    // fetch a client makes brings every binding of the moment. The keys of the
    // layout in between are written back as they stand.
    if (spares_.empty()) return true;
    xcb_grab_server(control_);
    const std::optional<SpareRange> range = read_spare_range();
    const std::optional<KeySymMaps> rewritten =
        range ? bind_spare_keys(range->maps, range->first, range->count, spares_.bindings()) : std::nullopt;
    if (rewritten) write_spare_range(*range, *rewritten);
    xcb_ungrab_server(control_);
    if (!rewritten) {
        std::fprintf(stderr,
                     "tomerin: the keyboard map of the X server could not be read; binding spare keycodes one by one "
                     "from now on.\n");
        return false;
    }
    spares_.mark_all_announced();
    return true;
}

void X11Keyboard::publish_bindings_one_by_one() {
    for (const SpareBinding& change : spares_.take_unannounced()) {
        const xcb_keysym_t both_levels[2] = {change.keysym, change.keysym};
        note_map_request(xcb_change_keyboard_mapping(control_, 1, change.keycode, 2, both_levels));
    }
}

void X11Keyboard::refused_keymap_request(const xcb_generic_error_t& error) {
    const bool ours = std::find(our_map_requests_.begin(), our_map_requests_.end(), error.sequence) !=
                      our_map_requests_.end();
    if (!ours || publish_one_by_one_) return;
    std::fprintf(stderr,
                 "tomerin: the X server refused the keymap request (error %d); binding spare keycodes "
                 "one by one from now on.\n",
                 error.error_code);
    publish_one_by_one_ = true;
    spares_.forget_announced();
    publish_bindings_one_by_one();
    write_bindings_property();
    xcb_flush(control_);
}

}  // namespace tomerin::x11
