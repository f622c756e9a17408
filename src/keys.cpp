#include "keys.hpp"

#include <utility>

#include "commands.hpp"
#include "griego.hpp"
#include "latin.hpp"
#include "platform/keyboard.hpp"

namespace tomerin {

std::atomic<KeyboardMode> selected_mode{KeyboardMode::absent};
std::atomic<bool> is_custom_mapping_enabled{false};
bool alt_pressed = false;
std::atomic<bool> watching_stopped{false};

namespace {

std::atomic<ModeChangedCallback> mode_changed_callback{nullptr};
std::atomic<WatchingStoppedCallback> watching_stopped_callback{nullptr};

// Whether the application shows the character of the key now being handled, so
// that erase_and_type knows if there is anything of it to erase.
bool handled_key_reached_application = false;

commands::CommandSequence command_sequence;

// How many copies of the handled key's character the application shows: more than
// one where the key took a numeric argument (Emacs's C-u 3 a).
std::size_t handled_key_copies = 1;

// Above this count a letter a numeric argument repeated is left as typed: erasing
// and typing every copy again would be a flood of keys (C-u C-u C-u is 64, C-u 1000
// a thousand).
constexpr long long most_copies_replaced = 16;

// Whether the key is one a program reads as part of a command begun before it: it
// is the program's, not text, and the marks waiting for a letter are dropped, since
// the text they were typed into is not where the command leaves the cursor.
bool continues_command(const KeyEvent& event) {
    if (!command_sequence.concerns(event.command)) return false;
    if (!command_sequence.continues_command(event.command, platform::focused_program_bindings())) return false;
    griego::pending_modifiers.clear();
    latin::last_key_dash = false;
    latin::last_key_asterisk = false;
    return true;
}

// The copies the application shows of a key that took a numeric argument, where the
// engine is to replace them all; empty where the key is left as typed. With a count
// of one the key is text like any other. With a larger one only a letter the Greek
// keyboard replaces at once is: a mark would wait for a vowel that takes no count.
// With a count below one Emacs inserted nothing, and there is nothing to erase.
std::optional<std::size_t> copies_to_replace(const KeyEvent& event) {
    const std::optional<long long> count = command_sequence.count_taken();
    if (!count || *count < 1 || *count > most_copies_replaced) return std::nullopt;
    if (!event.is_character || !event.character || event.shortcut || !event.reached_application) return std::nullopt;
    if (*count == 1) return 1;
    const bool griego_on = is_custom_mapping_enabled.load() && selected_mode.load() == KeyboardMode::griego;
    if (!griego_on || !griego::replaces_by_letter(*event.character, event.layout_has_acute_key)) return std::nullopt;
    return static_cast<std::size_t>(*count);
}

// The toggle gives up, changing nothing, while the window has not created the mode.
bool try_toggle_keyboard_mode() {
    const KeyboardMode mode = selected_mode.load();
    if (mode == KeyboardMode::absent) return false;
    if (mode == KeyboardMode::latin) return true;
    set_keyboard_mode(is_custom_mapping_enabled.load() ? KeyboardMode::normal
                                                       : KeyboardMode::griego);
    const KeyboardMode toggled =
        is_custom_mapping_enabled.load() ? KeyboardMode::griego : KeyboardMode::normal;
    selected_mode.store(toggled);
    if (auto callback = mode_changed_callback.load()) callback(toggled);
    return true;
}

// Left Alt + Y, told by the character: "y", or "Y" from Caps Lock, but never the
// "Y" (or, with Caps Lock, the "y") of Shift.
bool is_toggle_key(const KeyEvent& event) {
    return event.is_character && !event.shift_held &&
           (event.character == U'y' || event.character == U'Y');
}

}  // namespace

std::string_view mode_name(KeyboardMode mode) {
    switch (mode) {
        case KeyboardMode::normal: return "normal";
        case KeyboardMode::latin: return "latin";
        case KeyboardMode::griego: return "griego";
        case KeyboardMode::absent: break;
    }
    return {};
}

KeyboardMode mode_from_name(std::string_view name) {
    for (KeyboardMode mode : {KeyboardMode::normal, KeyboardMode::latin, KeyboardMode::griego}) {
        if (mode_name(mode) == name) return mode;
    }
    return KeyboardMode::absent;
}

HookAnswer on_press(const KeyEvent& event) {
    handled_key_reached_application = event.is_character && event.reached_application;
    handled_key_copies = 1;

    if (event.is(SpecialKey::left_alt)) alt_pressed = true;

    if (alt_pressed && is_toggle_key(event)) {
        if (try_toggle_keyboard_mode()) alt_pressed = false;
        return HookAnswer::keep_going;
    }
    // Escape still ends the watching of keys, in a command or not.
    if (continues_command(event) && !event.is(SpecialKey::escape)) {
        const std::optional<std::size_t> copies = copies_to_replace(event);
        if (!copies) return HookAnswer::keep_going;
        handled_key_copies = *copies;
    }
    // A shortcut is the application's: erasing or replacing its letter would undo
    // or spoil what the shortcut does (Escape with Control or Alt included).
    if (event.shortcut) return HookAnswer::keep_going;

    if (is_custom_mapping_enabled.load()) {
        const KeyboardMode mode = selected_mode.load();
        if (mode == KeyboardMode::absent) return HookAnswer::keep_going;
        if (mode == KeyboardMode::griego && event.is_character) {
            griego::handle_greek_key(event.character, event.layout_has_acute_key);
            return HookAnswer::keep_going;
        }
    }

    const KeyboardMode mode = selected_mode.load();
    if (mode == KeyboardMode::absent) return HookAnswer::keep_going;
    if (mode == KeyboardMode::latin && event.is_character) {
        latin::handle_latin_key(event.character);
        return HookAnswer::keep_going;
    }

    if (event.is(SpecialKey::escape)) {
        watching_stopped.store(true);
        if (auto callback = watching_stopped_callback.load()) callback();
        return HookAnswer::stop;
    }
    return HookAnswer::keep_going;
}

void on_release(const KeyEvent& event) {
    if (event.is(SpecialKey::left_alt)) alt_pressed = false;
}

void set_keyboard_mode(KeyboardMode mode) {
    is_custom_mapping_enabled.store(mode == KeyboardMode::griego);
}

void toggle_keyboard_mode() { try_toggle_keyboard_mode(); }

void set_mode_changed_callback(ModeChangedCallback callback) {
    mode_changed_callback.store(callback);
}

void erase_and_type(std::u32string_view text) {
    const bool erase = handled_key_reached_application;
    // Only one Backspace per key: a second erase in the same event would reach
    // whatever the user typed before it.
    handled_key_reached_application = false;
    const std::size_t copies = std::exchange(handled_key_copies, 1);
    if (!erase && text.empty()) return;
    platform::erase_and_type(erase, text, copies);
}

void set_watching_stopped_callback(WatchingStoppedCallback callback) {
    watching_stopped_callback.store(callback);
}

std::string setup_keyboard_listener() {
    // Keys went by unseen while the hook did not run.
    command_sequence.reset();
    return platform::start_keyboard_hook({&on_press, &on_release});
}

std::string resume_keyboard_listener() {
    if (!watching_stopped.load()) return {};
    command_sequence.reset();
    std::string error = platform::start_keyboard_hook({&on_press, &on_release});
    if (error.empty()) watching_stopped.store(false);
    return error;
}

void shutdown_keyboard_listener() { platform::stop_keyboard_hook(); }
}  // namespace tomerin
