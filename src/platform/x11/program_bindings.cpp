#include "program_bindings.hpp"

namespace tomerin::x11 {

KeyBindings key_bindings_of(std::string_view class_name) {
    return class_name == "Emacs" ? KeyBindings::emacs : KeyBindings::none;
}

}  // namespace tomerin::x11
