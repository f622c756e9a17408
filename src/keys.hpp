// Key events as the keyboard hook reports them, the keyboard mode shared with the
// window, and the key handler that routes every key to the Greek or Latin keyboard.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tomerin {

enum class SpecialKey : std::uint8_t {
    left_alt,
    escape,
    backspace,
    other,  // Shift, Control, right Alt, arrows, function keys: nothing matches them
};

// A key as a program's key bindings name it: what it types without Control and
// Meta (RET, TAB and ESC as their control characters), or one of the named keys
// below, and the modifiers held with it.
struct CommandKey {
    char32_t key = 0;  // 0: a key no binding names (a modifier alone, a dead key)
    bool control = false;
    bool meta = false;  // Alt, as Emacs takes it
    bool other_modifier = false;  // Super or Hyper: in no standard prefix
    bool operator==(const CommandKey&) const = default;
};
// Keys that type nothing but that bindings name, numbered past Unicode's last code point.
inline constexpr char32_t key_f1 = 0x110001;
inline constexpr char32_t key_f2 = 0x110002;
inline constexpr char32_t key_help = 0x110100;

// Which key bindings the program with the focus reads its commands by, as far as
// they make some of its plain keys parts of a command rather than text.
enum class KeyBindings : std::uint8_t { none, emacs };

struct KeyEvent {
    bool is_character = false;
    // The one character the key produces under the current layout and modifiers;
    // empty for a character key that produces none.
    std::optional<char32_t> character;
    SpecialKey special = SpecialKey::other;
    // False when one Backspace would not take the key back, because the focused
    // application has not shown its character: a key it swallowed, a shortcut
    // pressed with Control or Alt, a dead key the platform cannot take back. No
    // Backspace is ever sent for such a key, since it would erase a character the
    // user typed earlier.
    bool reached_application = true;
    // Control, Alt or Super was held: the key is a shortcut for the application
    // (AltGr, which types characters, is not one of them).
    bool shortcut = false;
    // Shift was held. Left Alt + Y is told from left Alt + Shift + Y by it, since
    // with Caps Lock on the Y alone gives "Y" too.
    bool shift_held = false;
    // Whether the layout in effect has a key for the acute accent ´ (Spanish,
    // German, Portuguese do; US and UK do not). Without one, "/" stands for it.
    bool layout_has_acute_key = true;
    // The key as the focused program's key bindings see it; left empty by a platform
    // that does not tell, where no key is ever taken for part of a command.
    CommandKey command;

    static KeyEvent character_key(std::optional<char32_t> c, bool reached_application = true) {
        KeyEvent event;
        event.is_character = true;
        event.character = c;
        event.reached_application = reached_application;
        return event;
    }
    static KeyEvent special_key(SpecialKey key) {
        KeyEvent event;
        event.special = key;
        event.reached_application = false;
        return event;
    }
    bool is(SpecialKey key) const { return !is_character && special == key; }
};

enum class HookAnswer : std::uint8_t { keep_going, stop };

// `absent` until the main window creates the mode.
enum class KeyboardMode : std::uint8_t { absent, normal, latin, griego };

// The mode's text as the window's radio buttons hold it: "normal", "latin", "griego".
std::string_view mode_name(KeyboardMode mode);
// Exact comparison; anything else is `absent`.
KeyboardMode mode_from_name(std::string_view name);

// Shared between the GUI thread and the hook thread.
extern std::atomic<KeyboardMode> selected_mode;
extern std::atomic<bool> is_custom_mapping_enabled;

// Hook-thread state.
extern bool alt_pressed;

// True from the Escape that ended the watching of keys until a radio button starts
// it again. Written on the hook thread (Escape) and on the GUI thread (resume).
extern std::atomic<bool> watching_stopped;

HookAnswer on_press(const KeyEvent& event);
void on_release(const KeyEvent& event);

// Called by the radio buttons after they set `selected_mode`, and by the toggle.
void set_keyboard_mode(KeyboardMode mode);
// Left Alt + Y: between "griego" and "normal"; "latin" stays.
void toggle_keyboard_mode();

// The GUI registers this to learn of a mode changed by Alt+Y. It is called on the
// hook thread, so it must only hand the new mode over to the GUI thread.
using ModeChangedCallback = void (*)(KeyboardMode new_mode);
void set_mode_changed_callback(ModeChangedCallback callback);

// The GUI registers this to learn that Escape ended the watching of keys. Called on
// the hook thread, like the mode callback.
using WatchingStoppedCallback = void (*)();
void set_watching_stopped_callback(WatchingStoppedCallback callback);

// The one output step: one Backspace for the character of the key being handled
// (skipped when that character never reached the application), then `text`.
void erase_and_type(std::u32string_view text = {});

// Starts the platform's keyboard hook with on_press / on_release on a thread of its
// own and returns at once. Returns an empty string on success, otherwise a message
// for the user saying why the keyboard cannot be watched.
[[nodiscard]] std::string setup_keyboard_listener();
// After Escape ended the watching, starts the hook again (a radio button does this
// when chosen); does nothing while it runs. Returns an empty string on success,
// otherwise the message for the user.
[[nodiscard]] std::string resume_keyboard_listener();
// Ends the hook (if still running) and gives the keyboard back as it was. Safe to
// call more than once; the program calls it on its way out.
void shutdown_keyboard_listener();
}  // namespace tomerin
