// The keyboard's state while the server holds its key events (a hold, output.cpp),
// display-free. The server reports a key event as it queues it, with the state of
// the keyboard before the keys queued ahead of it: the state the keyboard froze in.
// A Shift let go in the hold would stay on every key after it; one pressed in it
// would be missing from them. From the freeze to the thaw each event is given the
// state the keys before it leave, as the server will work it out at the thaw.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <memory>

#include "recorded_data.hpp"

namespace tomerin::x11 {

class FrozenKeyboard {
public:
    // As the server's XKB GetState tells it.
    struct ServerState {
        std::uint8_t base_mods = 0;
        std::uint8_t latched_mods = 0;
        std::uint8_t locked_mods = 0;
        std::int16_t base_group = 0;
        std::int16_t latched_group = 0;
        std::uint8_t locked_group = 0;
    };
    // The server's keys down, one bit a keycode, as QueryKeymap tells them.
    using KeysDown = std::array<std::uint8_t, 32>;

    // Null where xkbcommon has no memory for the state.
    static std::unique_ptr<FrozenKeyboard> at_freeze(xkb_keymap* keymap, const ServerState& state,
                                                     const KeysDown& keys_down);

    // The event's state as the application will read it; the keyboard's after it.
    void restate(RecordedKey& event);

private:
    using OwnedState = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;
    explicit FrozenKeyboard(OwnedState state) : state_(std::move(state)) {}
    OwnedState state_;
};

}  // namespace tomerin::x11
