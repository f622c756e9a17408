// A keyboard platform for tests: no hook and no display. It applies the engine's
// output to a model of the focused application's text, as a user would see it.
#pragma once

#include <string>
#include <vector>

#include "keys.hpp"
#include "platform/keyboard.hpp"

namespace tomerin::testing {

struct Output {
    bool erase;
    std::u32string text;
    std::size_t copies = 1;
    bool operator==(const Output&) const = default;
};

struct RecordingKeyboard {
    // What the application shows. Text the user had typed before the test starts
    // lives here too, so that a Backspace too many shows up as a damaged prefix.
    std::u32string screen;
    std::vector<Output> outputs;
    bool hook_running = false;
    int hook_starts = 0;
    // When not empty, the next start of the hook fails with this message.
    std::string start_error;
    platform::KeyHandlers handlers{};
    // The key bindings of the program with the focus, and how often the engine asked.
    KeyBindings focused_bindings = KeyBindings::none;
    int bindings_asked = 0;
};

// The one instance the linked platform functions act on.
RecordingKeyboard& recording_keyboard();

}  // namespace tomerin::testing
