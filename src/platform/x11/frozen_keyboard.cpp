#include "frozen_keyboard.hpp"

namespace tomerin::x11 {

std::unique_ptr<FrozenKeyboard> FrozenKeyboard::at_freeze(xkb_keymap* keymap, const ServerState& server,
                                                          const KeysDown& keys_down) {
    OwnedState state(xkb_state_new(keymap), &xkb_state_unref);
    if (!state) return nullptr;
    // The modifiers alone would leave xkbcommon with no key holding them: the
    // release of a Shift held at the freeze would not clear it. The keys down are
    // pressed first, and the server's modifiers and group then put over what
    // pressing them afresh locked or latched.
    for (unsigned code = 8; code < 256; ++code)
        if ((keys_down[code / 8] >> (code % 8)) & 1) xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
    xkb_state_update_mask(state.get(), server.base_mods, server.latched_mods, server.locked_mods,
                          static_cast<xkb_layout_index_t>(server.base_group),
                          static_cast<xkb_layout_index_t>(server.latched_group),
                          static_cast<xkb_layout_index_t>(server.locked_group));
    return std::unique_ptr<FrozenKeyboard>(new FrozenKeyboard(std::move(state)));
}

void FrozenKeyboard::restate(RecordedKey& event) {
    xkb_state* state = state_.get();
    const auto mods = static_cast<std::uint16_t>(xkb_state_serialize_mods(state, XKB_STATE_MODS_EFFECTIVE) & 0xff);
    const auto group = static_cast<std::uint16_t>((xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE) & 3)
                                                  << 13);
    // The pointer buttons' bits are the event's own.
    event.state = static_cast<std::uint16_t>((event.state & 0x1f00) | mods | group);
    xkb_state_update_key(state, event.keycode, event.type == key_press ? XKB_KEY_DOWN : XKB_KEY_UP);
}

}  // namespace tomerin::x11
