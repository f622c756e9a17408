#include "toggle_grab.hpp"

#include <algorithm>

namespace tomerin::x11 {
namespace {

bool key_has_keysym(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_keysym_t wanted, bool any_group) {
    const xkb_layout_index_t groups = any_group ? xkb_keymap_num_layouts_for_key(keymap, keycode)
                                                : std::min<xkb_layout_index_t>(1, xkb_keymap_num_layouts_for_key(keymap, keycode));
    for (xkb_layout_index_t group = 0; group < groups; ++group) {
        const xkb_level_index_t levels = std::min<xkb_level_index_t>(xkb_keymap_num_levels_for_key(keymap, keycode, group), 2);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, group, level, &syms);
            if (std::find(syms, syms + std::max(count, 0), wanted) != syms + std::max(count, 0)) return true;
        }
    }
    return false;
}

bool is_down(const std::array<std::uint8_t, 32>& keys_down, xkb_keycode_t keycode) {
    return keycode < 256 && (keys_down[keycode / 8] & (1u << (keycode % 8))) != 0;
}

}  // namespace

ToggleGrab toggle_grab_for(xkb_keymap* keymap, const std::array<std::uint8_t, 256>& modifier_map) {
    ToggleGrab grab;
    if (!keymap) return grab;
    std::uint16_t alt_mask = 0;
    std::uint16_t num_lock_mask = 0;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
        if (key_has_keysym(keymap, keycode, XKB_KEY_y, true) || key_has_keysym(keymap, keycode, XKB_KEY_Y, true))
            grab.y_keys.push_back(keycode);
        if (key_has_keysym(keymap, keycode, XKB_KEY_Alt_L, false)) {
            grab.left_alt_keys.push_back(keycode);
            alt_mask |= modifier_map[keycode];
        }
        if (key_has_keysym(keymap, keycode, XKB_KEY_Alt_R, false)) grab.right_alt_keys.push_back(keycode);
        if (key_has_keysym(keymap, keycode, XKB_KEY_Num_Lock, false)) num_lock_mask |= modifier_map[keycode];
    }
    // Left Alt must set one modifier of its own, else a grab would take plain keys.
    alt_mask &= static_cast<std::uint16_t>(~(shift_mask | lock_mask | control_mask | num_lock_mask));
    if (alt_mask == 0 || (alt_mask & (alt_mask - 1)) != 0) {
        grab.y_keys.clear();
        return grab;
    }
    for (std::uint16_t locks : {std::uint16_t{0}, lock_mask, num_lock_mask,
                                static_cast<std::uint16_t>(lock_mask | num_lock_mask)}) {
        const auto set = static_cast<std::uint16_t>(alt_mask | locks);
        if (std::find(grab.modifier_sets.begin(), grab.modifier_sets.end(), set) == grab.modifier_sets.end())
            grab.modifier_sets.push_back(set);
    }
    return grab;
}

bool withholds(const ToggleGrab& grab, const KeyTranslator& translator, xkb_keycode_t keycode,
               std::uint16_t state, const std::array<std::uint8_t, 32>& keys_down) {
    if ((state & shift_mask) != 0) return false;
    const auto character = translator.character_of(keycode, state);
    if (character != U'y' && character != U'Y') return false;
    const auto down = [&](const std::vector<xkb_keycode_t>& keys) {
        return std::any_of(keys.begin(), keys.end(), [&](xkb_keycode_t key) { return is_down(keys_down, key); });
    };
    return down(grab.left_alt_keys) && !down(grab.right_alt_keys);
}

}  // namespace tomerin::x11
