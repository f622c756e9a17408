// The keyboard seam served by the IBus engine alone, for a build that links no X11 hook.
#include "keyboard_ibus.hpp"

namespace tomerin::platform {

std::string start_keyboard_hook(KeyHandlers handlers) {
    return ibus::start_keyboard_hook(handlers);
}
void stop_keyboard_hook() { ibus::stop_keyboard_hook(); }
void erase_and_type(bool erase, std::u32string_view text, std::size_t copies) {
    ibus::erase_and_type(erase, text, copies);
}
KeyBindings focused_program_bindings() { return ibus::focused_program_bindings(); }

}  // namespace tomerin::platform
