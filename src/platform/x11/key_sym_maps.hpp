// The key symbol maps of an XKB GetMap reply, rewritten for a SetMap request that
// binds our spare keycodes and leaves every other key exactly as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tomerin::x11 {

struct SpareBinding {
    std::uint8_t keycode = 0;
    std::uint32_t keysym = 0;  // 0: the key is left as it came
};

struct KeySymMaps {
    std::vector<std::uint8_t> wire;
    std::uint16_t total_syms = 0;
};

// `maps` holds the KEYSYMMAP entries of `count` keys from keycode `first` on, in
// the byte order of this machine, as the X server sends them to it. Each binding
// becomes one group of the canonical ONE_LEVEL type: its character whatever Shift
// does. Nothing when `maps` is cut short or `bindings` is not in keycode order.
std::optional<KeySymMaps> bind_spare_keys(std::span<const std::uint8_t> maps, unsigned first, unsigned count,
                                          std::span<const SpareBinding> bindings);

// Another client replaced the keymap (setxkbmap leaves every key its layout has no
// symbol for empty): of our `bindings` (in keycode order), those that go back at
// once, on the keys of `maps` it left without symbols. A key it gave symbols of its
// own keeps them. Nothing when `maps` is cut short or out of order as above.
std::optional<std::vector<SpareBinding>> bindings_to_restore(std::span<const std::uint8_t> maps, unsigned first,
                                                            unsigned count, std::span<const SpareBinding> bindings);

}  // namespace tomerin::x11
