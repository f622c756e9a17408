#include "key_translator.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string_view>

#include "utf8.hpp"

namespace tomerin::x11 {
namespace {

bool is_modifier_keysym(xkb_keysym_t sym) {
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
           (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock) ||
           sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
}

bool is_dead_keysym(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= 0xfe9f; }

// The spacing character of the dead keys the Greek keyboard uses as its marks.
std::optional<char32_t> dead_key_character(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_dead_acute: return U'\u00B4';
        case XKB_KEY_dead_grave: return U'`';
        case XKB_KEY_dead_circumflex: return U'^';
        case XKB_KEY_dead_diaeresis: return U'\u00A8';
        default: return std::nullopt;
    }
}

bool is_printable(char32_t c) { return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0); }

}  // namespace

std::string compose_locale_from_environment() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        // A locale the system does not have leaves applications in "C", as
        // setlocale fails for them.
        const locale_t installed = newlocale(LC_CTYPE_MASK, value, locale_t(0));
        if (installed == locale_t(0)) return "C";
        freelocale(installed);
        return value;
    }
    return "C";
}

KeyTranslator::KeyTranslator(const char* compose_locale) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_ || !compose_locale) return;
    // A locale without a Compose table of its own is no error of the user's: the
    // table of "C", which every X installation has, still predicts the dead keys.
    // xkbcommon would report each failed look-up on stderr.
    const xkb_log_level usual_level = xkb_context_get_log_level(context_);
    xkb_context_set_log_level(context_, XKB_LOG_LEVEL_CRITICAL);
    for (const char* locale : {compose_locale, "C"}) {
        compose_table_ = xkb_compose_table_new_from_locale(context_, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (compose_table_) {
            compose_locale_ = locale;
            break;
        }
    }
    xkb_context_set_log_level(context_, usual_level);
    if (compose_table_) compose_state_ = xkb_compose_state_new(compose_table_, XKB_COMPOSE_STATE_NO_FLAGS);
}

KeyTranslator::~KeyTranslator() {
    xkb_compose_state_unref(compose_state_);
    xkb_compose_table_unref(compose_table_);
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

void KeyTranslator::set_keymap(xkb_keymap* keymap, std::uint16_t shortcut_mask) {
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = keymap ? xkb_state_new(keymap) : nullptr;
    shortcut_mask_ = shortcut_mask;
    typing_tables_.clear();
    reset_composing();
    group_has_acute_key_.assign(keymap ? xkb_keymap_num_layouts(keymap) : 0, false);
    has_dead_keys_.reset();
    if (!keymap) return;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
        for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts_for_key(keymap, keycode); ++group) {
            // A key of its own, with or without Shift: a ´ behind AltGr (as in the UK
            // layout) is one few users know of.
            const xkb_level_index_t levels = std::min<xkb_level_index_t>(
                xkb_keymap_num_levels_for_key(keymap, keycode, group), 2);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, group, level, &syms);
                for (int i = 0; i < count; ++i) {
                    if ((syms[i] == XKB_KEY_acute || syms[i] == XKB_KEY_dead_acute) &&
                        group < group_has_acute_key_.size())
                        group_has_acute_key_[group] = true;
                }
            }
        }
    }
}

KeyEvent KeyTranslator::with_modifiers(KeyEvent event, std::uint16_t state) const {
    event.shortcut = (state & shortcut_mask_) != 0;
    event.shift_held = (state & shift_mask) != 0;
    if (!group_has_acute_key_.empty()) {
        // Groups beyond the keymap's wrap around, as XKB does by default.
        event.layout_has_acute_key = group_has_acute_key_[((state >> 13) & 3) % group_has_acute_key_.size()];
    }
    return event;
}

bool KeyTranslator::is_left_alt_key(xkb_keycode_t keycode) const {
    // Shift turns the key's Alt_L into Meta_L on most layouts, and Alt+Shift is a usual
    // chord: the key is known by what it gives alone, in the group the event is in.
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state_, keycode);
    if (layout == XKB_LAYOUT_INVALID) return false;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, keycode, layout, 0, &syms);
    return count == 1 && syms[0] == XKB_KEY_Alt_L;
}

void KeyTranslator::set_state_from_mask(std::uint16_t state) const {
    // The core state mask holds the real modifiers in its low byte and the XKB
    // group in bits 13 and 14.
    xkb_state_update_mask(state_, state & 0xff, 0, 0, 0, 0, (state >> 13) & 3);
}

Translation KeyTranslator::translate_press(xkb_keycode_t keycode, std::uint16_t state) {
    Translation result = translate_key(keycode, state);
    result.event = with_modifiers(result.event, state);
    if (state_) result.event.command = command_key(keycode, state);
    return result;
}

CommandKey KeyTranslator::command_key(xkb_keycode_t keycode, std::uint16_t state) const {
    CommandKey key;
    set_state_from_mask(state);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
    if (is_modifier_keysym(sym) || is_dead_keysym(sym)) return key;
    switch (sym) {
        case XKB_KEY_F1: key.key = key_f1; break;
        case XKB_KEY_F2: key.key = key_f2; break;
        case XKB_KEY_Help: key.key = key_help; break;
        // The keysym's own character: x for Control+x, whose character is U+0018;
        // RET, TAB and ESC for their keys.
        default: key.key = xkb_keysym_to_utf32(sym); break;
    }
    key.control = (state & control_mask) != 0;
    key.meta = (state & meta_mask & shortcut_mask_) != 0;
    key.other_modifier = (state & shortcut_mask_ & ~(control_mask | meta_mask)) != 0;
    return key;
}

Translation KeyTranslator::translate_key(xkb_keycode_t keycode, std::uint16_t state) {
    Translation result;
    if (!state_) {
        result.event = KeyEvent::special_key(SpecialKey::other);
        result.shown = Shown::unknown;
        return result;
    }
    set_state_from_mask(state);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
    const char32_t produced = xkb_state_key_get_utf32(state_, keycode);
    const bool shortcut = (state & shortcut_mask_) != 0;
    auto forget_composing = [this] { reset_composing(); };

    if (is_left_alt_key(keycode)) {
        result.event = KeyEvent::special_key(SpecialKey::left_alt);
        return result;
    }
    if (is_modifier_keysym(sym) || sym == XKB_KEY_NoSymbol) {
        result.event = KeyEvent::special_key(SpecialKey::other);
        return result;
    }
    if (sym == XKB_KEY_Escape || sym == XKB_KEY_BackSpace) {
        // A Backspace while a dead key is held only cancels it (Tk, xterm and GTK alike).
        const bool cancels_dead_key = sym == XKB_KEY_BackSpace && !shortcut && composing();
        forget_composing();
        result.event = KeyEvent::special_key(sym == XKB_KEY_Escape ? SpecialKey::escape
                                                                    : SpecialKey::backspace);
        result.shown = cancels_dead_key                              ? Shown::nothing
                       : (sym == XKB_KEY_BackSpace && !shortcut) ? Shown::backspace
                                                                   : Shown::unknown;
        return result;
    }
    const std::optional<char32_t> character =
        is_dead_keysym(sym) ? dead_key_character(sym)
                            : (produced != 0 ? std::optional<char32_t>(produced) : std::nullopt);
    const bool is_character_key = is_dead_keysym(sym) || (produced != 0 && (is_printable(produced) || shortcut));

    if (shortcut) {
        // Applications take it as a command: nothing typed, and the text or the
        // cursor may have changed (Ctrl+A selects everything).
        forget_composing();
        result.event = is_character_key ? KeyEvent::character_key(character, false)
                                        : KeyEvent::special_key(SpecialKey::other);
        result.shown = Shown::unknown;
        return result;
    }

    xkb_compose_status status = XKB_COMPOSE_NOTHING;
    if (compose_state_ && xkb_compose_state_feed(compose_state_, sym) == XKB_COMPOSE_FEED_ACCEPTED)
        status = xkb_compose_state_get_status(compose_state_);

    switch (status) {
        case XKB_COMPOSE_COMPOSING:
            held_keysyms_.push_back(sym);
            result.dead_key_held = is_dead_keysym(sym) && character.has_value();
            result.event = is_character_key ? KeyEvent::character_key(character, result.dead_key_held)
                                            : KeyEvent::special_key(SpecialKey::other);
            result.shown = Shown::nothing;
            return result;
        case XKB_COMPOSE_COMPOSED: {
            char buffer[64];
            const int length = xkb_compose_state_get_utf8(compose_state_, buffer, sizeof buffer);
            result.text = decode_utf8(std::string_view(buffer, length > 0 ? std::size_t(length) : 0));
            reset_composing();
            // One Backspace removes what was composed only when it is one character.
            result.event = is_character_key ? KeyEvent::character_key(character, result.text.size() == 1)
                                            : KeyEvent::special_key(SpecialKey::other);
            result.shown = result.text.empty() ? Shown::nothing : Shown::text;
            return result;
        }
        case XKB_COMPOSE_CANCELLED:
            // Applications differ on what a broken sequence leaves: nothing in Tk and
            // xterm, the accent and the key in GTK. Better to erase nothing than what
            // the user typed before; the rest of the text is as it was, and our
            // replacements still on their way are still right for Tk and xterm. The
            // layer, which knows the program, may say otherwise.
            // Only where every key held is a dead key of ours (not the Compose key).
            if (!is_dead_keysym(sym) && produced != 0 && is_printable(produced) &&
                std::all_of(held_keysyms_.begin(), held_keysyms_.end(),
                            [](xkb_keysym_t held) { return dead_key_character(held).has_value(); })) {
                result.breaking_character = produced;
                for (xkb_keysym_t held : held_keysyms_) result.broken_accents.push_back(*dead_key_character(held));
            }
            reset_composing();
            result.event = is_character_key ? KeyEvent::character_key(character, false)
                                            : KeyEvent::special_key(SpecialKey::other);
            result.shown = Shown::nothing;
            return result;
        case XKB_COMPOSE_NOTHING:
            break;
    }

    if (is_dead_keysym(sym)) {
        result.event = KeyEvent::character_key(character, false);
        return result;
    }
    if (produced != 0 && is_printable(produced)) {
        result.event = KeyEvent::character_key(produced, true);
        result.shown = Shown::text;
        result.text = std::u32string(1, produced);
        return result;
    }
    // Return, Tab, arrows, Delete, function keys.
    result.event = KeyEvent::special_key(SpecialKey::other);
    result.shown = Shown::unknown;
    return result;
}

void KeyTranslator::reset_composing() {
    if (compose_state_) xkb_compose_state_reset(compose_state_);
    held_keysyms_.clear();
}

void KeyTranslator::hold_again(const std::vector<xkb_keysym_t>& keysyms) {
    reset_composing();
    if (!compose_state_) return;
    for (xkb_keysym_t sym : keysyms)
        if (xkb_compose_state_feed(compose_state_, sym) == XKB_COMPOSE_FEED_ACCEPTED) held_keysyms_.push_back(sym);
    if (!composing()) reset_composing();
}

bool KeyTranslator::has_dead_keys() const {
    if (has_dead_keys_) return *has_dead_keys_;
    has_dead_keys_ = false;
    if (!keymap_) return false;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap_); keycode <= last; ++keycode)
        for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts_for_key(keymap_, keycode); ++group)
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap_, keycode, group); ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap_, keycode, group, level, &syms);
                for (int i = 0; i < count; ++i)
                    if (is_dead_keysym(syms[i])) return *(has_dead_keys_ = true);
            }
    return false;
}

bool KeyTranslator::composing() const {
    return compose_state_ && xkb_compose_state_get_status(compose_state_) == XKB_COMPOSE_COMPOSING;
}

KeyEvent KeyTranslator::translate_release(xkb_keycode_t keycode, std::uint16_t state) const {
    if (!state_) return KeyEvent::special_key(SpecialKey::other);
    return with_modifiers(translate_release_key(keycode, state), state);
}

KeyEvent KeyTranslator::translate_release_key(xkb_keycode_t keycode, std::uint16_t state) const {
    set_state_from_mask(state);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
    if (is_left_alt_key(keycode)) return KeyEvent::special_key(SpecialKey::left_alt);
    if (sym == XKB_KEY_Escape) return KeyEvent::special_key(SpecialKey::escape);
    if (sym == XKB_KEY_BackSpace) return KeyEvent::special_key(SpecialKey::backspace);
    if (is_dead_keysym(sym)) return KeyEvent::character_key(dead_key_character(sym), false);
    const char32_t produced = xkb_state_key_get_utf32(state_, keycode);
    if (produced != 0 && is_printable(produced)) return KeyEvent::character_key(produced, false);
    return KeyEvent::special_key(SpecialKey::other);
}

std::optional<char32_t> KeyTranslator::character_of(xkb_keycode_t keycode, std::uint16_t state) const {
    if (!state_) return std::nullopt;
    set_state_from_mask(state);
    const char32_t produced = xkb_state_key_get_utf32(state_, keycode);
    if (produced == 0) return std::nullopt;
    return produced;
}

const std::unordered_map<char32_t, xkb_keycode_t>& KeyTranslator::characters_for(std::uint16_t mods,
                                                                               unsigned group) {
    const std::uint32_t key = (std::uint32_t(group) << 16) | mods;
    auto found = typing_tables_.find(key);
    if (found != typing_tables_.end()) return found->second;
    auto& table = typing_tables_[key];
    if (!keymap_) return table;
    set_state_from_mask(static_cast<std::uint16_t>(mods | (group << 13)));
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap_); keycode <= last; ++keycode) {
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
        if (sym == XKB_KEY_NoSymbol || is_modifier_keysym(sym) || is_dead_keysym(sym)) continue;
        const char32_t c = xkb_state_key_get_utf32(state_, keycode);
        // Keypad keys change meaning with Num Lock; the main block is enough.
        if (c == 0 || !is_printable(c) || (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_9)) continue;
        table.emplace(c, keycode);
    }
    return table;
}

std::optional<xkb_keycode_t> KeyTranslator::keycode_for_keysym(xkb_keysym_t keysym, std::uint16_t mods,
                                                               unsigned group) const {
    if (!keymap_) return std::nullopt;
    set_state_from_mask(static_cast<std::uint16_t>(mods | (group << 13)));
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap_); keycode <= last; ++keycode)
        if (xkb_state_key_get_one_sym(state_, keycode) == keysym) return keycode;
    return std::nullopt;
}

}  // namespace tomerin::x11
