// Which keys the grab of left Alt + Y takes, and which grabbed presses it withholds,
// under real XKB layouts.
#include "toggle_grab.hpp"

#include <gtest/gtest.h>

namespace tomerin::x11 {
namespace {

// evdev keycodes
constexpr xkb_keycode_t key_y = 29, key_z = 52, key_a = 38, key_left_alt = 64, key_right_alt = 108;
constexpr std::uint16_t shift = 0x01, lock = 0x02, mod1 = 0x08, mod2 = 0x10, mod5 = 0x80;
constexpr std::uint16_t second_group = 1 << 13;

struct Layout {
    KeyTranslator translator{"C.UTF-8"};
    std::array<std::uint8_t, 256> modifier_map{};
    ToggleGrab grab;

    // The modifier map an X server gives these layouts: right Alt is Mod1 where it is
    // Alt, Mod5 where it is AltGr.
    explicit Layout(const char* layout, bool right_alt_is_alt_gr = false) {
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        xkb_keymap* keymap = xkb_keymap_new_from_names(translator.context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        EXPECT_NE(keymap, nullptr) << layout;
        translator.set_keymap(keymap, usual_shortcut_mask);
        modifier_map[50] = modifier_map[62] = shift;
        modifier_map[66] = lock;
        modifier_map[37] = modifier_map[105] = 0x04;
        modifier_map[key_left_alt] = mod1;
        modifier_map[key_right_alt] = right_alt_is_alt_gr ? mod5 : mod1;
        modifier_map[77] = mod2;
        modifier_map[133] = modifier_map[134] = 0x40;
        grab = toggle_grab_for(translator.keymap(), modifier_map);
    }
    bool withholds(xkb_keycode_t keycode, std::uint16_t state, std::initializer_list<xkb_keycode_t> held) const {
        std::array<std::uint8_t, 32> down{};
        for (xkb_keycode_t key : held) down[key / 8] |= static_cast<std::uint8_t>(1u << (key % 8));
        return x11::withholds(grab, translator, keycode, state, down);
    }
};

TEST(ToggleGrab, TakesTheKeyOfYWithAltAndEveryLockCombination) {
    const Layout us("us");
    EXPECT_EQ(us.grab.y_keys, (std::vector<xkb_keycode_t>{key_y}));
    EXPECT_EQ(us.grab.modifier_sets, (std::vector<std::uint16_t>{mod1, mod1 | lock, mod1 | mod2, mod1 | lock | mod2}));
    // evdev also has a key of no keyboard (204) that holds Alt_L for the modifier map.
    EXPECT_EQ(us.grab.left_alt_keys, (std::vector<xkb_keycode_t>{key_left_alt, 204}));
    EXPECT_EQ(us.grab.right_alt_keys, (std::vector<xkb_keycode_t>{key_right_alt}));
    // German has the y where others have the z.
    EXPECT_EQ(Layout("de", true).grab.y_keys, (std::vector<xkb_keycode_t>{key_z}));
    EXPECT_TRUE(Layout("es", true).grab.right_alt_keys.empty());
}

TEST(ToggleGrab, WithholdsLeftAltYOnly) {
    const Layout us("us");
    struct Case {
        const char* what;
        xkb_keycode_t keycode;
        std::uint16_t state;
        std::initializer_list<xkb_keycode_t> held;
        bool withheld;
    } cases[] = {
        {"left Alt + y", key_y, mod1, {key_left_alt, key_y}, true},
        {"left Alt + y with Caps Lock", key_y, mod1 | lock, {key_left_alt, key_y}, true},
        {"left Alt + y with Num Lock", key_y, mod1 | mod2, {key_left_alt, key_y}, true},
        {"right Alt + y", key_y, mod1, {key_right_alt, key_y}, false},
        {"both Alts + y", key_y, mod1, {key_left_alt, key_right_alt, key_y}, false},
        {"left Alt + Shift + y", key_y, mod1 | shift, {key_left_alt, 50, key_y}, false},
        {"left Alt + a", key_a, mod1, {key_left_alt, key_a}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(us.withholds(c.keycode, c.state, c.held), c.withheld) << c.what;
}

TEST(ToggleGrab, AKeyThatIsNotYInTheEventsGroupIsHandedOn) {
    const Layout us_greek("us,gr");
    EXPECT_TRUE(us_greek.withholds(key_y, mod1, {key_left_alt}));
    EXPECT_FALSE(us_greek.withholds(key_y, mod1 | second_group, {key_left_alt})) << "ψ in the Greek group";
}

TEST(ToggleGrab, NothingIsGrabbedWithoutAnAltModifierOfItsOwn) {
    Layout us("us");
    us.modifier_map[key_left_alt] = 0;
    EXPECT_TRUE(toggle_grab_for(us.translator.keymap(), us.modifier_map).empty());
    us.modifier_map[key_left_alt] = shift;
    EXPECT_TRUE(toggle_grab_for(us.translator.keymap(), us.modifier_map).empty());
}

}  // namespace
}  // namespace tomerin::x11
