#include "key_handling.hpp"

#include <ibus.h>

#include <optional>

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

bool printable(char32_t c) { return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0); }

}  // namespace

OfferedKey offered_key(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state) {
    OfferedKey key;
    key.keycode = keycode;
    key.release = (state & IBUS_RELEASE_MASK) != 0;
    key.shortcut = (state & shortcut_modifiers) != 0;
    switch (keyval) {
        case IBUS_KEY_Alt_L: key.special = SpecialKey::left_alt; return key;
        case IBUS_KEY_Escape: key.special = SpecialKey::escape; return key;
        case IBUS_KEY_BackSpace: key.special = SpecialKey::backspace; return key;
        default: break;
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

Reply KeyHandling::handle(const OfferedKey& key) {
    Reply reply;
    const bool is_text = key.character != 0;
    KeyEvent event;
    if (is_text) {
        // A shortcut's character is no text to replace, except that left Alt + Y
        // is the rules' own shortcut.
        const bool alt_toggle = key.shortcut && alt_pressed &&
                                (key.character == U'y' || key.character == U'Y');
        std::optional<char32_t> character;
        if (!key.shortcut) character = key.character;
        else if (alt_toggle) character = U'y';
        event = KeyEvent::character_key(character, !key.shortcut);
    } else {
        event = KeyEvent::special_key(key.special);
    }

    if (key.release) {
        handlers_.on_release(event);
        reply.consume = consumed_keycodes_.erase(key.keycode) > 0;
        return reply;
    }

    const bool replacing_before = replacing_keys();
    const bool alt_before = alt_pressed;
    collected = CollectedOutput{true, false, {}};
    reply.stop = handlers_.on_press(event) == HookAnswer::stop;
    CollectedOutput output = std::move(collected);
    collected = CollectedOutput{};

    if (is_text && key.shortcut) {
        // The toggle clears alt_pressed when it happens; Alt+Y then reaches no one.
        reply.consume = alt_before && !alt_pressed && event.character == U'y';
        reply.commit = std::move(output.text);
    } else if (is_text && (replacing_before || output.erase || !output.text.empty())) {
        reply.consume = true;
        reply.commit = output.erase ? std::move(output.text)
                                    : std::u32string(1, key.character) + output.text;
    } else {
        reply.commit = std::move(output.text);
    }
    if (reply.consume) consumed_keycodes_.insert(key.keycode);
    return reply;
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
        if (!show(griego::spirits) && !show(griego::accents)) show(griego::iota_subscript);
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
