// Left Alt + Y is Tomerin's alone: a passive grab on Alt + the key of y takes it from
// the applications. This part says, without a display, which keys and modifiers to
// grab and whether a grabbed press is withheld or handed on to the application (a
// right Alt + y, or a key that is not y in the event's layout group).
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <vector>

#include "key_translator.hpp"

namespace tomerin::x11 {

struct ToggleGrab {
    // The keycodes that type y or Y in some group of the layout.
    std::vector<xkb_keycode_t> y_keys;
    // The Alt modifier, alone and with every combination of Caps Lock and Num Lock
    // (a grab matches its modifiers exactly).
    std::vector<std::uint16_t> modifier_sets;
    std::vector<xkb_keycode_t> left_alt_keys;
    std::vector<xkb_keycode_t> right_alt_keys;

    bool empty() const { return y_keys.empty() || modifier_sets.empty(); }
    bool operator==(const ToggleGrab&) const = default;
};

// `modifier_map`: the real modifiers each keycode sets, as the server maps them.
ToggleGrab toggle_grab_for(xkb_keymap* keymap, const std::array<std::uint8_t, 256>& modifier_map);

// Whether a grabbed press is left Alt + Y, to be withheld. `keys_down` is the server's
// bit vector of the keys held (QueryKeymap), which tells left Alt from right Alt.
bool withholds(const ToggleGrab& grab, const KeyTranslator& translator, xkb_keycode_t keycode,
               std::uint16_t state, const std::array<std::uint8_t, 32>& keys_down);

}  // namespace tomerin::x11
