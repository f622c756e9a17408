#include "layout_keys.hpp"

#include <xkbcommon/xkbcommon.h>

#include <sstream>

namespace tomerin::platform::ibus {

bool layout_has_acute_key(std::string_view source_id) {
    const std::string id(source_id);
    const std::size_t plus = id.find('+');
    const std::string layout = id.substr(0, plus);
    const std::string variant = plus == std::string::npos ? std::string() : id.substr(plus + 1);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return true;
    const xkb_rule_names names{nullptr, nullptr, layout.c_str(), variant.c_str(), nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    bool found = keymap == nullptr;
    if (keymap != nullptr) {
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap);
             !found && key <= xkb_keymap_max_keycode(keymap); ++key) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
            for (xkb_level_index_t level = 0; !found && level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
                for (int i = 0; i < count; ++i) {
                    if (syms[i] == XKB_KEY_acute || syms[i] == XKB_KEY_dead_acute) found = true;
                }
            }
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return found;
}

std::optional<std::string> system_layout(std::string_view keyboard_file_text) {
    std::istringstream lines{std::string(keyboard_file_text)};
    std::string line;
    std::string layout;
    std::string variant;
    auto first_value = [](std::string value) {
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value.substr(0, value.find(','));
    };
    while (std::getline(lines, line)) {
        if (line.starts_with("XKBLAYOUT=")) layout = first_value(line.substr(10));
        if (line.starts_with("XKBVARIANT=")) variant = first_value(line.substr(11));
    }
    if (layout.empty()) return std::nullopt;
    return variant.empty() ? layout : layout + "+" + variant;
}

}  // namespace tomerin::platform::ibus
