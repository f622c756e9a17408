#include "platform/win32/program_bindings.hpp"

namespace tomerin::platform::win32 {

KeyBindings key_bindings_of_window_class(std::wstring_view class_name) {
    return class_name == L"Emacs" ? KeyBindings::emacs : KeyBindings::none;
}

CommandKey command_key_of(unsigned virtual_key, std::optional<char32_t> unmodified, bool control, bool alt,
                          bool alt_gr, bool windows_key) {
    CommandKey key;
    switch (virtual_key) {
        case vk_f1: key.key = key_f1; break;
        case vk_f2: key.key = key_f2; break;
        case vk_help: key.key = key_help; break;
        default:
            if (!unmodified) return key;
            key.key = *unmodified;
            break;
    }
    key.control = control && !alt_gr;
    key.meta = alt && !alt_gr;
    key.other_modifier = windows_key;
    return key;
}

}  // namespace tomerin::platform::win32
