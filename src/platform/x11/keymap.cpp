// The keyboard layout of the X display: loading it into the translator, telling a
// real change from a notice that changes nothing, and hearing of changes.
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cstdio>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {
namespace {

bool is_shortcut_keysym(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: case XKB_KEY_Meta_L: case XKB_KEY_Meta_R:
        case XKB_KEY_Super_L: case XKB_KEY_Super_R: case XKB_KEY_Hyper_L: case XKB_KEY_Hyper_R:
            return true;
        default:
            return false;
    }
}

// Every key's modifiers and symbols. The server announces a new keyboard also when
// events switch between two devices of the same layout (a real keyboard and XTEST):
// an unchanged fingerprint says there is nothing to do.
std::u32string fingerprint_of(xkb_keymap* keymap, const std::array<std::uint8_t, 256>& modifier_map,
                              const SpareKeyStore& spares) {
    std::u32string fingerprint;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap) && code < 256;
         ++code) {
        // Keys without symbols and the spare keycodes (as they stand after this
        // keymap: one another client took is part of the layout) are not.
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
        if (layouts == 0 || spares.is_spare(static_cast<std::uint8_t>(code))) continue;
        fingerprint.push_back(0x110000 + modifier_map[code]);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            fingerprint.push_back(0x120000 + layout);
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, layout); ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
                for (int i = 0; i < count; ++i) fingerprint.push_back(syms[i]);
                fingerprint.push_back(0x130000);
            }
        }
    }
    return fingerprint;
}

// Control, and whichever real modifiers carry Alt, Meta, Super or Hyper.
std::uint16_t shortcut_mask_of(xkb_keymap* keymap, const std::array<std::uint8_t, 256>& modifier_map) {
    std::uint16_t shortcut_mask = control_mask;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last && code < 256; ++code) {
        if (!modifier_map[code]) continue;
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, 0); ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
            for (int i = 0; i < count; ++i)
                if (is_shortcut_keysym(syms[i])) shortcut_mask |= modifier_map[code];
        }
    }
    return shortcut_mask & static_cast<std::uint16_t>(~(shift_mask | lock_mask));
}

}  // namespace

KeymapSummary summarize_keymap(xkb_keymap* keymap, const std::array<std::uint8_t, 256>& modifier_map) {
    KeymapSummary summary;
    summary.min_keycode = xkb_keymap_min_keycode(keymap);
    summary.max_keycode = std::min<unsigned>(xkb_keymap_max_keycode(keymap), 255);
    for (unsigned code = summary.min_keycode; code <= summary.max_keycode; ++code) {
        KeycodeHolds& holds = summary.keys[code];
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
        holds.any_symbol = layouts > 0;
        const xkb_keysym_t* syms = nullptr;
        if (layouts == 1 && xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1)
            holds.sole_keysym = syms[0];
        holds.one_character = holds.sole_keysym && !modifier_map[code] && xkb_keysym_to_utf32(*holds.sole_keysym) != 0;
        for (xkb_level_index_t level = 1; holds.one_character && level < xkb_keymap_num_levels_for_key(keymap, code, 0);
             ++level)
            holds.one_character = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) == 1 &&
                                  syms[0] == *holds.sole_keysym;
    }
    return summary;
}

std::string X11Keyboard::load_keymap() {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(translator_.context(), control_, device_,
                                                         XKB_KEYMAP_COMPILE_NO_FLAGS);
    auto modifiers = owned(xcb_get_modifier_mapping_reply(control_, xcb_get_modifier_mapping(control_), nullptr));
    if (!keymap || !modifiers) {
        xkb_keymap_unref(keymap);
        return "Cannot watch the keyboard: the keyboard layout of the X display cannot be read.";
    }
    std::array<std::uint8_t, 256> modifier_map{};
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < modifiers->keycodes_per_modifier; ++i)
            if (xcb_keycode_t code = codes[modifier * modifiers->keycodes_per_modifier + i])
                modifier_map[code] |= static_cast<std::uint8_t>(1u << modifier);

    // The spare keycodes first: another client's change on them alone leaves the
    // layout as it was, but takes them from us.
    const std::size_t spares_before = spares_.keys().size();
    if (spares_.adopt(summarize_keymap(keymap, modifier_map))) write_bindings_property();
    const bool spares_changed = spares_.keys().size() != spares_before;

    std::u32string fingerprint = fingerprint_of(keymap, modifier_map, spares_);
    if (fingerprint == layout_fingerprint_ && !spares_changed) {
        xkb_keymap_unref(keymap);
        return {};
    }
    if (fingerprint != layout_fingerprint_) layout_changed_at_ = Clock::now();
    layout_fingerprint_ = std::move(fingerprint);
    modifier_map_ = modifier_map;

    const std::uint16_t shortcut_mask = shortcut_mask_of(keymap, modifier_map_);
    translator_.set_keymap(keymap, shortcut_mask);
    grab_toggle_keys();
    return {};
}

bool X11Keyboard::answers_our_request(const xcb_xkb_map_notify_event_t& event) {
    // An event carries the sequence number of the last request of ours the server
    // had handled: only our own keymap request leaves its number on a change notice,
    // as the server is grabbed until the request after it. One request brings a
    // notice for the core keyboard and more for the devices behind it, so the
    // number is kept until a later one comes.
    auto ours = std::find(our_map_requests_.begin(), our_map_requests_.end(), event.sequence);
    if (ours == our_map_requests_.end()) return false;
    our_map_requests_.erase(our_map_requests_.begin(), ours);
    return true;
}

bool X11Keyboard::drain_control_events() {
    bool any = false;
    bool layout_changed = false;
    std::uint16_t changed_after = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(control_)) {
        any = true;
        if (event->response_type == 0) refused_keymap_request(*reinterpret_cast<const xcb_generic_error_t*>(event));
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
            answer_grabbed_key(*reinterpret_cast<const xcb_key_press_event_t*>(event));
        if ((event->response_type & 0x7f) == xkb_event_base_) {
            const auto* map = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
            if (map->xkbType == XCB_XKB_ACCESS_X_NOTIFY && map->deviceID == device_)
                note_slow_keys(*reinterpret_cast<const xcb_xkb_access_x_notify_event_t*>(event));
            else if (map->deviceID == device_) {
                const bool before = layout_changed;
                if (map->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY) layout_changed = true;
                // Any change but our own request, even one on our spare keycodes
                // alone, is another client's: the keys it bound are spare no longer.
                if (map->xkbType == XCB_XKB_MAP_NOTIFY && !answers_our_request(*map)) layout_changed = true;
                // Each event names the last request of ours handled before it.
                if (layout_changed && !before) changed_after = map->sequence;
            }
        }
        std::free(event);
    }
    if (layout_changed) {
        ++keymap_changes_seen_;
        const bool restored = restore_bindings_emptied_by_layout_change();
        if (std::string error = load_keymap(); !error.empty())
            std::fprintf(stderr, "tomerin: %s Keeping the previous layout.\n", error.c_str());
        lose_keys_after(changed_after);
        // Our next bindings wait until the program has taken this change in, and so
        // do our next keys on the bindings put back.
        const std::uint32_t ping = ping_behind_keymap_change();
        if (restored) restored_bindings_ping_ = ping;
    }
    return any;
}

bool X11Keyboard::restore_bindings_emptied_by_layout_change() {
    // Our keys the server handled before the change that the program had not read
    // yet are looked up against the new map, which Xlib notes as it reads its notice
    // and fetches at the next look-up: on spare keycodes left empty they typed
    // nothing, though what they erased was gone (Tk, a few keys behind on a loaded
    // machine, lost 4 to 30 Greek letters a switch). Bound again at once, before the
    // program has read that far, they type what they were sent for.
    std::vector<SpareBinding> bound = spares_.bindings();
    std::erase_if(bound, [](const SpareBinding& binding) { return binding.keysym == 0; });
    if (bound.empty() || publish_one_by_one_) return false;
    // Grabbed, so that no other change comes between the reading and the writing.
    xcb_grab_server(control_);
    std::optional<KeySymMaps> rewritten;
    if (const std::optional<SpareRange> range = read_spare_range()) {
        const auto restored = bindings_to_restore(range->maps, range->first, range->count, bound);
        if (restored && !restored->empty())
            rewritten = bind_spare_keys(range->maps, range->first, range->count, *restored);
        if (rewritten) write_spare_range(*range, *rewritten);
    }
    xcb_ungrab_server(control_);
    xcb_flush(control_);
    return rewritten.has_value();
}

void X11Keyboard::lose_keys_after(std::uint16_t sequence) {
    // setxkbmap empties every spare keycode: our keys on them that the server
    // handled after it typed nothing, and are typed again once the rest has landed.
    // Where the new layout put a symbol of its own on one, what it typed is unknown.
    std::vector<std::size_t> lost;
    std::size_t effectful = 0;
    for (OwnKey& sent : own_keys_.keys()) {
        if (sent.effect == TextEffect::none) continue;
        const std::size_t index = effectful++;
        const bool after = static_cast<std::int16_t>(sent.sequence - sequence) > 0;
        if (!after || !sent.through_spare || spares_.bound_on(sent.keycode)) continue;
        if (!spares_.is_spare(sent.keycode)) {
            tail_.forget();
            return;
        }
        sent.effect = TextEffect::none;
        lost.push_back(index);
    }
    for (auto index = lost.rbegin(); index != lost.rend(); ++index) tail_.drop_unlanded(*index);
    if (!lost.empty()) output_pending_ = true;
}

}  // namespace tomerin::x11
