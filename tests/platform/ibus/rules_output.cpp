// The keyboard rules' output goes where the engine collects it, as in the program.
#include "key_handling.hpp"
#include "platform/keyboard.hpp"

namespace tomerin::platform {

std::string start_keyboard_hook(KeyHandlers) { return {}; }
void stop_keyboard_hook() {}
// The key is consumed: the application repeats the commit itself.
void erase_and_type(bool erase, std::u32string_view text, std::size_t) { ibus::collect_output(erase, text); }
KeyBindings focused_program_bindings() { return KeyBindings::none; }

}  // namespace tomerin::platform
