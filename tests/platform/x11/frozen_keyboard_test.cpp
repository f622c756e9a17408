// The state key events get while the keyboard is frozen, under real XKB layouts: the
// modifiers held, let go and pressed in a hold, the locks and the group it froze with.
#include "frozen_keyboard.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tomerin::x11 {
namespace {

// evdev keycodes
constexpr std::uint8_t key_left_shift = 50, key_right_shift = 62, key_caps_lock = 66, key_right_alt = 108, key_m = 58,
                       key_o = 32, key_z = 52, key_e = 26, key_period = 60, key_slash = 61;
constexpr std::uint16_t shift = 0x01, lock = 0x02, mod5 = 0x80, second_group = 1 << 13;

struct Keymap {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      &xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, &xkb_keymap_unref};
    explicit Keymap(const char* layout) {
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        keymap.reset(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
};

FrozenKeyboard::KeysDown down(std::initializer_list<std::uint8_t> keycodes) {
    FrozenKeyboard::KeysDown keys{};
    for (std::uint8_t code : keycodes) keys[code / 8] |= static_cast<std::uint8_t>(1 << (code % 8));
    return keys;
}

struct Event {
    std::uint8_t type;
    std::uint8_t keycode;
    std::uint16_t state;  // wanted
};

struct Case {
    const char* what;
    const char* layout;
    FrozenKeyboard::ServerState server;
    FrozenKeyboard::KeysDown keys_down;
    // As the server queued them, all with the state it froze in.
    std::vector<Event> events;
};

TEST(FrozenKeyboard, EachEventGetsTheStateTheKeysBeforeItInTheHoldLeave) {
    const Case cases[] = {
        // xdotool's capital: Shift and the letter still down when the keyboard froze,
        // let go in the hold before the next key.
        {"Shift held at the freeze, let go before the next letter",
         "us",
         {.base_mods = shift},
         down({key_left_shift, key_m}),
         {{key_release, key_m, shift}, {key_release, key_left_shift, shift}, {key_press, key_o, 0}, {key_release, key_o, 0}}},
        {"a shifted mark, then a plain one",
         "us",
         {.base_mods = shift},
         down({key_right_shift, key_period}),
         {{key_release, key_period, shift},
          {key_release, key_right_shift, shift},
          {key_press, key_slash, 0},
          {key_release, key_slash, 0},
          {key_press, key_e, 0}}},
        {"Shift pressed and let go in the hold",
         "us",
         {},
         down({}),
         {{key_press, key_left_shift, 0},
          {key_press, key_z, shift},
          {key_release, key_left_shift, shift},
          {key_release, key_z, 0},
          {key_press, key_e, 0}}},
        {"both Shifts held, one let go",
         "us",
         {.base_mods = shift},
         down({key_left_shift, key_right_shift}),
         {{key_release, key_left_shift, shift}, {key_press, key_o, shift}, {key_release, key_right_shift, shift},
          {key_press, key_e, 0}}},
        {"Caps Lock on stays on past a Shift let go",
         "us",
         {.base_mods = shift, .locked_mods = lock},
         down({key_left_shift}),
         {{key_release, key_left_shift, shift | lock}, {key_press, key_o, lock}}},
        {"Caps Lock held down that has just turned it on",
         "us",
         {.base_mods = lock, .locked_mods = lock},
         down({key_caps_lock}),
         {{key_release, key_caps_lock, lock}, {key_press, key_o, lock}}},
        {"AltGr held at the freeze, let go",
         "es",
         {.base_mods = mod5},
         down({key_right_alt}),
         {{key_press, key_e, mod5}, {key_release, key_right_alt, mod5}, {key_press, key_o, 0}}},
        {"the locked second group, Shift let go",
         "us,gr",
         {.base_mods = shift, .locked_group = 1},
         down({key_left_shift}),
         {{key_release, key_left_shift, shift | second_group}, {key_press, key_m, second_group}}},
    };
    for (const Case& c : cases) {
        const Keymap keymap(c.layout);
        ASSERT_NE(keymap.keymap, nullptr) << c.layout;
        auto frozen = FrozenKeyboard::at_freeze(keymap.keymap.get(), c.server, c.keys_down);
        ASSERT_NE(frozen, nullptr) << c.what;
        const auto frozen_state =
            static_cast<std::uint16_t>(c.server.base_mods | c.server.latched_mods | c.server.locked_mods |
                                       ((c.server.locked_group & 3) << 13));
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            RecordedKey key{e.type, e.keycode, frozen_state, 0};
            frozen->restate(key);
            EXPECT_EQ(key.state, e.state) << c.what << ", event " << i;
        }
    }
}

}  // namespace
}  // namespace tomerin::x11
