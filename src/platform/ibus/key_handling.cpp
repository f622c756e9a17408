#include "key_handling.hpp"

#include <ibus.h>

#include <optional>
#include <utility>

#include "griego.hpp"
#include "latin.hpp"

namespace tomerin::platform::ibus {

namespace {

// What the keyboard rules asked for during the key now handled.
struct CollectedOutput {
    bool active = false;
    bool erase = false;
    std::u32string text;
};
CollectedOutput collected;

constexpr std::uint32_t shortcut_modifiers =
    IBUS_CONTROL_MASK | IBUS_MOD1_MASK | IBUS_MOD4_MASK | IBUS_SUPER_MASK | IBUS_HYPER_MASK |
    IBUS_META_MASK;
// The compositor adds the virtual Meta bit to Alt's Mod1 (and Super's to Mod4).
constexpr std::uint32_t alt_modifiers = IBUS_MOD1_MASK | IBUS_META_MASK;

bool printable(char32_t c) { return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0); }

struct DeadKeyRow {
    std::uint32_t keyval;
    char32_t mark;    // the combining character it puts on the next letter
    char32_t accent;  // the accent alone, as a dead key followed by a space gives it
};

constexpr DeadKeyRow dead_keys[] = {
    {IBUS_KEY_dead_grave, 0x0300, 0x0060},       // COMBINING GRAVE ACCENT, ` GRAVE ACCENT
    {IBUS_KEY_dead_acute, 0x0301, 0x00B4},       // COMBINING ACUTE ACCENT, ´ ACUTE ACCENT
    {IBUS_KEY_dead_circumflex, 0x0302, 0x005E},  // COMBINING CIRCUMFLEX ACCENT, ^ CIRCUMFLEX ACCENT
    {IBUS_KEY_dead_tilde, 0x0303, 0x007E},       // COMBINING TILDE, ~ TILDE
    {IBUS_KEY_dead_macron, 0x0304, 0x00AF},      // COMBINING MACRON, ¯ MACRON
    {IBUS_KEY_dead_breve, 0x0306, 0x02D8},       // COMBINING BREVE, ˘ BREVE
    {IBUS_KEY_dead_diaeresis, 0x0308, 0x00A8},   // COMBINING DIAERESIS, ¨ DIAERESIS
    {IBUS_KEY_dead_abovering, 0x030A, 0x02DA},   // COMBINING RING ABOVE, ˚ RING ABOVE
    {IBUS_KEY_dead_cedilla, 0x0327, 0x00B8},     // COMBINING CEDILLA, ¸ CEDILLA
};

}  // namespace

OfferedKey offered_key(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state) {
    OfferedKey key;
    key.keycode = keycode;
    key.release = (state & IBUS_RELEASE_MASK) != 0;
    key.shortcut = (state & shortcut_modifiers) != 0;
    key.alt_alone = (state & IBUS_MOD1_MASK) != 0 && (state & shortcut_modifiers & ~alt_modifiers) == 0;
    key.shift = (state & IBUS_SHIFT_MASK) != 0;
    switch (keyval) {
        case IBUS_KEY_Alt_L: key.special = SpecialKey::left_alt; return key;
        case IBUS_KEY_Escape: key.special = SpecialKey::escape; return key;
        case IBUS_KEY_BackSpace: key.special = SpecialKey::backspace; return key;
        default: break;
    }
    for (const DeadKeyRow& row : dead_keys) {
        if (row.keyval == keyval) {
            key.dead_mark = row.mark;
            key.dead_accent = row.accent;
            return key;
        }
    }
    const char32_t c = ibus_keyval_to_unicode(keyval);
    if (printable(c)) key.character = c;
    return key;
}

void collect_output(bool erase, std::u32string_view text) {
    if (!collected.active) return;
    collected.erase = collected.erase || erase;
    collected.text += text;
}

bool replacing_keys() {
    const KeyboardMode mode = selected_mode.load();
    return mode == KeyboardMode::latin ||
           (mode == KeyboardMode::griego && is_custom_mapping_enabled.load());
}

char32_t KeyHandling::compose_held_dead_key(char32_t c, std::u32string& prefix) {
    const DeadKey held = std::exchange(held_dead_key_, {});
    if (held.mark == 0) return c;
    if (c == U' ') return held.accent;
    gunichar composed = 0;
    if (g_unichar_compose(c, held.mark, &composed)) return composed;
    prefix += held.accent;
    return c;
}

Reply KeyHandling::handle(const OfferedKey& key) {
    Reply reply;
    if (key.special == SpecialKey::left_alt) {
        if (key.release) {
            left_alt_held_ = false;
            reply.consume = std::exchange(alt_release_withheld_, false);
        } else {
            left_alt_held_ = true;
            alt_release_withheld_ = false;
        }
        KeyEvent event = KeyEvent::special_key(SpecialKey::left_alt);
        if (key.release) {
            handlers_.on_release(event);
        } else {
            reply.stop = handlers_.on_press(event) == HookAnswer::stop;
        }
        return reply;
    }
    const bool shortcut = key.shortcut;
    const bool replacing_before = replacing_keys();
    const bool latin_on = selected_mode.load() == KeyboardMode::latin;
    if (!latin_on) held_dead_key_ = {};

    // The text the key stands for, and what must come before it.
    char32_t character = key.character;
    std::u32string prefix;
    if (key.dead_mark != 0 && replacing_before && !shortcut) {
        if (latin_on) {
            if (key.release) {
                reply.consume = consumed_keycodes_.erase(key.keycode) > 0;
                return reply;
            }
            // A second dead key: the first one's accent stands alone, as the
            // applications show it.
            if (held_dead_key_.mark != 0) reply.commit += held_dead_key_.accent;
            held_dead_key_ = {key.dead_mark, key.dead_accent};
            reply.consume = true;
            consumed_keycodes_.insert(key.keycode);
            return reply;
        }
        // The Greek keyboard's accent keys are these very accents.
        character = key.dead_accent;
    }
    if (character != 0 && !shortcut && !key.release && latin_on) {
        character = compose_held_dead_key(character, prefix);
    }

    const bool is_text = character != 0;
    // The rules leave a shortcut's character alone, left Alt + Y apart.
    KeyEvent event = is_text ? KeyEvent::character_key(character, !shortcut)
                             : KeyEvent::special_key(key.special);
    event.shortcut = shortcut;
    event.shift_held = key.shift;
    event.layout_has_acute_key = layout_has_acute_key_;

    if (key.release) {
        handlers_.on_release(event);
        reply.consume = consumed_keycodes_.erase(key.keycode) > 0;
        return reply;
    }

    // A Backspace takes back a dead key held here, as it does in the applications.
    if (!is_text && held_dead_key_.mark != 0) {
        held_dead_key_ = {};
        if (key.special == SpecialKey::backspace && !shortcut) {
            reply.consume = true;
            consumed_keycodes_.insert(key.keycode);
            return reply;
        }
    }

    const bool alt_before = alt_pressed;
    collected = CollectedOutput{true, false, {}};
    reply.stop = handlers_.on_press(event) == HookAnswer::stop;
    CollectedOutput output = std::move(collected);
    collected = CollectedOutput{};

    if (is_text && shortcut) {
        // The toggle clears alt_pressed when it happens; Alt+Y then reaches no one,
        // nor does a y typed again with left Alt still held.
        const bool toggled = alt_before && !alt_pressed;
        const bool left_alt_y = left_alt_held_ && key.alt_alone && !key.shift &&
                                (character == U'y' || character == U'Y');
        reply.consume = toggled || left_alt_y;
        if (toggled && left_alt_held_) alt_release_withheld_ = true;
        reply.commit = std::move(output.text);
    } else if (is_text && (replacing_before || output.erase || !output.text.empty())) {
        reply.consume = true;
        reply.commit = prefix + (output.erase ? std::move(output.text)
                                              : std::u32string(1, character) + output.text);
    } else {
        reply.commit = prefix + output.text;
    }
    if (reply.consume) consumed_keycodes_.insert(key.keycode);
    return reply;
}

std::u32string KeyHandling::preedit() const {
    std::u32string text = pending_marks_text();
    if (held_dead_key_.mark != 0) text += held_dead_key_.accent;
    return text;
}

std::u32string pending_marks_text() {
    std::u32string text;
    const KeyboardMode mode = selected_mode.load();
    if (mode == KeyboardMode::latin) {
        if (latin::last_key_dash) text += U'-';
        if (latin::last_key_asterisk) text += U'*';
        return text;
    }
    if (mode != KeyboardMode::griego || !is_custom_mapping_enabled.load()) return text;
    for (const griego::Modifier& modifier : griego::pending_modifiers) {
        auto show = [&](const auto& table) {
            for (const auto& row : table) {
                if (row.mark == modifier.value) {
                    text += row.key;
                    return true;
                }
            }
            return false;
        };
        if (!show(griego::spirits) && !show(griego::diaeresis) && !show(griego::accents)) {
            show(griego::iota_subscript);
        }
    }
    return text;
}

std::string utf8_from(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        char buffer[8];
        const int length = g_unichar_to_utf8(c, buffer);
        out.append(buffer, static_cast<std::size_t>(length));
    }
    return out;
}

}  // namespace tomerin::platform::ibus
