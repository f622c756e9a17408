// The keyboard seam over IBus: Tomerin as an input-method engine. Keys reach the engine
// before the application; the keyboard rules run on the engine's thread (a GLib main
// loop), and their output becomes the key consumed and its replacement committed.
#pragma once

#include <string>
#include <string_view>

#include "platform/keyboard.hpp"

namespace tomerin::platform::ibus {

// The engine's name for IBus and for GNOME's input sources, ('ibus', "tomerin").
inline constexpr const char* ENGINE_NAME = "tomerin";
// The bus name of the component that provides the engine.
inline constexpr const char* COMPONENT_NAME = "org.tomerin.Tomerin";

// Connects to the IBus daemon, provides the engine and selects it: on GNOME through
// its input sources, elsewhere as IBus's global engine. Returns a message when there
// is no daemon or another Tomerin already provides the engine.
std::string start_keyboard_hook(KeyHandlers handlers);
// Gives the input sources (or IBus's engine) back as they were and leaves IBus.
void stop_keyboard_hook();
void erase_and_type(bool erase, std::u32string_view text, std::size_t copies);
// IBus does not say which program a key goes to.
KeyBindings focused_program_bindings();

}  // namespace tomerin::platform::ibus
