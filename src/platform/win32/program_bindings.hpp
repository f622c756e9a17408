// Which programs read commands of several keys, known by the class of their
// foreground window, and the keys as such programs' bindings name them. No Windows
// header: the unit is tested on any system.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keys.hpp"

namespace tomerin::platform::win32 {

// `class_name`: GetClassNameW's answer for the foreground window. GNU Emacs
// registers the window class of every frame as "Emacs" (EMACS_CLASS).
KeyBindings key_bindings_of_window_class(std::wstring_view class_name);

// The bindings of the foreground window, asked for once while it stays in the
// foreground: a key costs a comparison of the window's handle.
class ForegroundBindings {
public:
    // `window`: the foreground window's handle as a number (0 for none);
    // `class_name_of(window)` is called only for a window other than the last.
    template <typename ClassNameOf>
    KeyBindings of(std::uintptr_t window, ClassNameOf&& class_name_of) {
        if (window != window_) {
            window_ = window;
            bindings_ = window == 0 ? KeyBindings::none : key_bindings_of_window_class(class_name_of(window));
        }
        return bindings_;
    }

private:
    std::uintptr_t window_ = 0;
    KeyBindings bindings_ = KeyBindings::none;
};

// Virtual-key codes (winuser.h) of the keys that bindings name but that type no
// character of their own.
inline constexpr unsigned vk_f1 = 0x70;
inline constexpr unsigned vk_f2 = 0x71;
inline constexpr unsigned vk_help = 0x2F;

// The key as bindings name it: `unmodified` is what the key types with Shift and
// Caps Lock as they are but without Control and Alt (RET, TAB, ESC, Backspace as
// their control characters), empty for a dead key or a key that types nothing;
// `alt_gr` (Control and Alt together) types characters and is no modifier here.
CommandKey command_key_of(unsigned virtual_key, std::optional<char32_t> unmodified, bool control, bool alt,
                          bool alt_gr, bool windows_key);

}  // namespace tomerin::platform::win32
