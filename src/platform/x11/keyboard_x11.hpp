// The keyboard seam over X11 (RECORD hook, XTEST output), as platform/linux chooses it:
// the same contract as platform/keyboard.hpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/keyboard.hpp"

namespace tomerin::x11 {

std::string start_keyboard_hook(platform::KeyHandlers handlers);
void stop_keyboard_hook();
void erase_and_type(bool erase, std::u32string_view text, std::size_t copies);
KeyBindings focused_program_bindings();

}  // namespace tomerin::x11
