// Turns an X key event (keycode and the state mask it carries) into the engine's
// KeyEvent, and says what the focused application shows for it. Stateless with
// respect to the keyboard: the modifiers and group come from each event, so a key
// that overtakes another is still read right. The only memory is the compose state
// that mirrors the applications' dead-key handling.
#pragma once

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "keys.hpp"

namespace tomerin::x11 {

// What a key press does to the text before the cursor of the focused application.
enum class Shown : std::uint8_t {
    nothing,    // a modifier, a dead key still composing
    text,       // the characters in Translation::text were inserted
    backspace,  // one character was removed
    unknown,    // the cursor may have moved or the text changed otherwise (Return,
                // arrows, shortcuts): nothing before the cursor is known any more
};

struct Translation {
    KeyEvent event;
    Shown shown = Shown::nothing;
    std::u32string text;
    // A dead key the application now holds, showing nothing. It is reported as
    // reached: to take it back, the layer completes it with a space (every
    // application then shows one character, the accent or the space) and erases
    // that, which leaves the next key free of it.
    bool dead_key_held = false;
    // A key typing this character broke the sequence of the dead keys whose
    // accents these are: applications differ on what they show for it
    // (dead_key_backspace.hpp), and `shown` and `text` say nothing was.
    std::optional<char32_t> breaking_character;
    std::u32string broken_accents;
};

// The real modifier bits of an X state mask.
inline constexpr std::uint16_t shift_mask = 0x01;
inline constexpr std::uint16_t lock_mask = 0x02;
inline constexpr std::uint16_t control_mask = 0x04;
// Alt (or Meta) as the usual keymaps place it, which Emacs then reads as Meta.
inline constexpr std::uint16_t meta_mask = 0x08;
// Control, Mod1 (Alt) and Mod4 (Super) as most keymaps place them.
inline constexpr std::uint16_t usual_shortcut_mask = 0x04 | 0x08 | 0x40;

class KeyTranslator {
public:
    // `compose_locale` names the Compose table the applications use (e.g. "C.UTF-8");
    // a locale without one falls back to the table of "C". Without any (or with a null
    // `compose_locale`), dead keys are still reported but nothing is composed.
    explicit KeyTranslator(const char* compose_locale);
    ~KeyTranslator();
    KeyTranslator(const KeyTranslator&) = delete;
    KeyTranslator& operator=(const KeyTranslator&) = delete;

    xkb_context* context() const { return context_; }
    // The locale whose Compose table is in use; empty without one.
    const std::string& compose_locale() const { return compose_locale_; }

    // Takes ownership of `keymap`. `shortcut_mask`: the real modifiers with which a
    // key is a shortcut rather than text (Control, and wherever Alt and Super sit).
    void set_keymap(xkb_keymap* keymap, std::uint16_t shortcut_mask);
    xkb_keymap* keymap() const { return keymap_; }
    std::uint16_t shortcut_mask() const { return shortcut_mask_; }

    // The event carries, besides the key, whether it is a shortcut (a modifier of
    // `shortcut_mask` held), whether Shift is held, and whether the event's layout
    // group has a key for the acute accent.
    Translation translate_press(xkb_keycode_t keycode, std::uint16_t state);
    // One of our own keys reached the applications: it ended whatever dead key
    // they held, by composing with it or by cancelling it.
    void reset_composing();
    // Whether applications hold a dead key (or the start of a Compose sequence).
    bool composing() const;
    // Whether the layout has a dead key anywhere (any group, any level); looked up
    // once a keymap, when first asked.
    bool has_dead_keys() const;
    // The keysyms of the sequence they hold, oldest first; empty when none.
    const std::vector<xkb_keysym_t>& held_keysyms() const { return held_keysyms_; }
    // Our own presses of these keysyms reached the applications, which hold them now.
    void hold_again(const std::vector<xkb_keysym_t>& keysyms);
    KeyEvent translate_release(xkb_keycode_t keycode, std::uint16_t state) const;
    // The character the key gives with this state mask, if any; changes nothing.
    std::optional<char32_t> character_of(xkb_keycode_t keycode, std::uint16_t state) const;

    // The keycode that types `c` with exactly the modifiers `mods` and group `group`
    // in effect, if the keymap has one. `skip` tells keycodes not to offer.
    template <typename Skip>
    std::optional<xkb_keycode_t> keycode_typing(char32_t c, std::uint16_t mods, unsigned group,
                                                Skip skip);
    // The same for a keysym that types no character (BackSpace).
    std::optional<xkb_keycode_t> keycode_for_keysym(xkb_keysym_t keysym, std::uint16_t mods,
                                                    unsigned group) const;

private:
    Translation translate_key(xkb_keycode_t keycode, std::uint16_t state);
    KeyEvent translate_release_key(xkb_keycode_t keycode, std::uint16_t state) const;
    KeyEvent with_modifiers(KeyEvent event, std::uint16_t state) const;
    // The key as key bindings name it.
    CommandKey command_key(xkb_keycode_t keycode, std::uint16_t state) const;
    void set_state_from_mask(std::uint16_t state) const;
    // Whether `keycode` is the left Alt key, whatever modifiers are held; needs the
    // state set from the event first.
    bool is_left_alt_key(xkb_keycode_t keycode) const;
    const std::unordered_map<char32_t, xkb_keycode_t>& characters_for(std::uint16_t mods,
                                                                      unsigned group);

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    mutable std::optional<bool> has_dead_keys_;
    xkb_state* state_ = nullptr;
    xkb_compose_table* compose_table_ = nullptr;
    xkb_compose_state* compose_state_ = nullptr;
    std::string compose_locale_;
    std::vector<xkb_keysym_t> held_keysyms_;
    std::uint16_t shortcut_mask_ = usual_shortcut_mask;
    // Per layout group of the keymap: whether a key types ´ or is the dead acute,
    // without AltGr.
    std::vector<bool> group_has_acute_key_;
    // Per (modifiers, group): which keycode types which character, built on demand
    // and dropped with the keymap.
    std::unordered_map<std::uint32_t, std::unordered_map<char32_t, xkb_keycode_t>> typing_tables_;
};

template <typename Skip>
std::optional<xkb_keycode_t> KeyTranslator::keycode_typing(char32_t c, std::uint16_t mods,
                                                           unsigned group, Skip skip) {
    const auto& table = characters_for(mods, group);
    auto found = table.find(c);
    if (found == table.end() || skip(found->second)) return std::nullopt;
    return found->second;
}

// The locale whose Compose table X applications use: LC_ALL, LC_CTYPE, LANG, in the
// order Xlib reads them; "C" when none is set or the system does not have the locale
// named, which is where setlocale leaves the applications then.
std::string compose_locale_from_environment();

}  // namespace tomerin::x11
