// Drives the engine as the hook would, one step of a user's typing at a time, and
// shows what the focused application ends up holding.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "griego.hpp"
#include "keys.hpp"
#include "latin.hpp"
#include "recording_keyboard.hpp"

namespace tomerin::testing {

struct Step {
    enum class Kind {
        type,         // each code point pressed and released; the application shows it
        repeated,     // the same, shown `copies` times: a program applies a count (Emacs's C-u 3)
        unreached,    // each code point as a key the application does not show (dead key, shortcut)
        no_character, // a character key that produces no character
        alt_down,     // the left Alt key
        alt_up,
        other_down,   // a key that is no modifier of a shortcut: Shift-less AltGr, an arrow...
        other_up,
        shift_down,
        shift_up,
        control_down,
        control_up,
        right_alt_down,  // right Alt on a layout where it is Alt, not AltGr (US)
        right_alt_up,
        super_down,
        super_up,
        caps_lock,    // Caps Lock pressed and released: letters change case until the next
        layout,       // the layout changes; `with_acute_key` says whether it has a ´ key
        escape,
        backspace,    // a Backspace key event, as our own output comes back through the hook
        choose,       // a radio button of the window
    };
    Kind kind;
    std::u32string text;
    KeyboardMode mode = KeyboardMode::absent;
    bool with_acute_key = true;
    std::size_t copies = 1;
};

inline Step type(std::u32string text) { return {Step::Kind::type, std::move(text)}; }
inline Step unreached(std::u32string text) { return {Step::Kind::unreached, std::move(text)}; }
inline Step repeated(std::u32string text, std::size_t copies) {
    return {Step::Kind::repeated, std::move(text), KeyboardMode::absent, true, copies};
}
inline Step choose(KeyboardMode mode) { return {Step::Kind::choose, {}, mode}; }
inline const Step no_character{Step::Kind::no_character, {}};
inline const Step alt_down{Step::Kind::alt_down, {}};
inline const Step alt_up{Step::Kind::alt_up, {}};
inline const Step other_down{Step::Kind::other_down, {}};
inline const Step other_up{Step::Kind::other_up, {}};
inline const Step shift_down{Step::Kind::shift_down, {}};
inline const Step shift_up{Step::Kind::shift_up, {}};
inline const Step control_down{Step::Kind::control_down, {}};
inline const Step control_up{Step::Kind::control_up, {}};
inline const Step right_alt_down{Step::Kind::right_alt_down, {}};
inline const Step right_alt_up{Step::Kind::right_alt_up, {}};
inline const Step super_down{Step::Kind::super_down, {}};
inline const Step super_up{Step::Kind::super_up, {}};
inline const Step caps_lock{Step::Kind::caps_lock, {}};
inline const Step us_layout{Step::Kind::layout, {}, KeyboardMode::absent, false};
inline const Step spanish_layout{Step::Kind::layout, {}, KeyboardMode::absent, true};
inline const Step escape{Step::Kind::escape, {}};
inline const Step backspace{Step::Kind::backspace, {}};

// The modifiers held and the layout, as the platform reports them with each key.
struct Keyboard {
    bool left_alt = false;
    bool right_alt = false;
    bool control = false;
    bool super = false;
    bool shift = false;
    bool caps_lock = false;
    bool layout_has_acute_key = true;

    bool shortcut() const { return left_alt || right_alt || control || super; }
    // What a key gives with Caps Lock: the other case of a letter.
    char32_t produced(char32_t c) const {
        if (!caps_lock) return c;
        if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
        if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
        return c;
    }
    KeyEvent with_modifiers(KeyEvent event) const {
        event.shortcut = shortcut();
        if (event.is_character && event.character) {
            event.command = {*event.character, control, left_alt || right_alt, super};
        }
        event.shift_held = shift;
        event.layout_has_acute_key = layout_has_acute_key;
        return event;
    }
};

inline constexpr std::u32string_view earlier_text = U"«earlier»";

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        selected_mode.store(KeyboardMode::absent);
        is_custom_mapping_enabled.store(false);
        alt_pressed = false;
        watching_stopped.store(false);
        set_mode_changed_callback(nullptr);
        set_watching_stopped_callback(nullptr);
        griego::pending_modifiers.clear();
        latin::last_key_dash = false;
        latin::last_key_asterisk = false;
        held = Keyboard{};
        auto& keyboard = recording_keyboard();
        keyboard = RecordingKeyboard{};
        keyboard.screen = earlier_text;
        ASSERT_EQ(setup_keyboard_listener(), "");
    }

    // What the radio buttons do: the variable first, then the action, and the
    // watching of keys started again if Escape had ended it.
    static std::string choose_mode(KeyboardMode mode) {
        selected_mode.store(mode);
        set_keyboard_mode(mode);
        return resume_keyboard_listener();
    }

    void press(const KeyEvent& event) {
        auto& keyboard = recording_keyboard();
        if (!keyboard.hook_running) return;
        if (keyboard.handlers.on_press(held.with_modifiers(event)) == HookAnswer::stop) {
            keyboard.hook_running = false;
        }
    }
    void release(const KeyEvent& event) {
        auto& keyboard = recording_keyboard();
        if (keyboard.hook_running) keyboard.handlers.on_release(held.with_modifiers(event));
    }
    void modifier(bool& flag, bool down) {
        if (down) {
            press(KeyEvent::special_key(SpecialKey::other));
            flag = true;
        } else {
            flag = false;
            release(KeyEvent::special_key(SpecialKey::other));
        }
    }

    void run(const Step& step) {
        auto& keyboard = recording_keyboard();
        switch (step.kind) {
            case Step::Kind::type:
            case Step::Kind::repeated:
            case Step::Kind::unreached:
                for (char32_t typed : step.text) {
                    const char32_t c = held.produced(typed);
                    const bool shown = step.kind != Step::Kind::unreached;
                    if (shown) keyboard.screen.append(step.kind == Step::Kind::repeated ? step.copies : 1, c);
                    press(KeyEvent::character_key(c, shown));
                    release(KeyEvent::character_key(c, shown));
                }
                break;
            case Step::Kind::no_character:
                press(KeyEvent::character_key(std::nullopt, false));
                release(KeyEvent::character_key(std::nullopt, false));
                break;
            case Step::Kind::alt_down:
                press(KeyEvent::special_key(SpecialKey::left_alt));
                held.left_alt = true;
                break;
            case Step::Kind::alt_up:
                held.left_alt = false;
                release(KeyEvent::special_key(SpecialKey::left_alt));
                break;
            case Step::Kind::other_down: press(KeyEvent::special_key(SpecialKey::other)); break;
            case Step::Kind::other_up: release(KeyEvent::special_key(SpecialKey::other)); break;
            case Step::Kind::shift_down: modifier(held.shift, true); break;
            case Step::Kind::shift_up: modifier(held.shift, false); break;
            case Step::Kind::control_down: modifier(held.control, true); break;
            case Step::Kind::control_up: modifier(held.control, false); break;
            case Step::Kind::right_alt_down: modifier(held.right_alt, true); break;
            case Step::Kind::right_alt_up: modifier(held.right_alt, false); break;
            case Step::Kind::super_down: modifier(held.super, true); break;
            case Step::Kind::super_up: modifier(held.super, false); break;
            case Step::Kind::caps_lock:
                press(KeyEvent::special_key(SpecialKey::other));
                release(KeyEvent::special_key(SpecialKey::other));
                held.caps_lock = !held.caps_lock;
                break;
            case Step::Kind::layout: held.layout_has_acute_key = step.with_acute_key; break;
            case Step::Kind::escape:
                press(KeyEvent::special_key(SpecialKey::escape));
                release(KeyEvent::special_key(SpecialKey::escape));
                break;
            case Step::Kind::backspace:
                press(KeyEvent::special_key(SpecialKey::backspace));
                release(KeyEvent::special_key(SpecialKey::backspace));
                break;
            case Step::Kind::choose: EXPECT_EQ(choose_mode(step.mode), ""); break;
        }
    }

    // The text the application shows after the steps, less what was there before.
    // Fails the test if anything typed earlier was erased.
    std::u32string typed(const std::vector<Step>& steps) {
        for (const auto& step : steps) run(step);
        const auto& screen = recording_keyboard().screen;
        EXPECT_TRUE(screen.starts_with(earlier_text)) << "text typed earlier was erased";
        if (!screen.starts_with(earlier_text)) return screen;
        return screen.substr(earlier_text.size());
    }

    static const std::vector<Output>& outputs() { return recording_keyboard().outputs; }

    Keyboard held;
};

// Readable failure messages for Greek text.
inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace tomerin::testing
