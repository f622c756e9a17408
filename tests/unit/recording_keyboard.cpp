#include "recording_keyboard.hpp"

#include <utility>

namespace tomerin {

namespace testing {
RecordingKeyboard& recording_keyboard() {
    static RecordingKeyboard keyboard;
    return keyboard;
}
}  // namespace testing

namespace platform {

std::string start_keyboard_hook(KeyHandlers handlers) {
    auto& keyboard = testing::recording_keyboard();
    if (!keyboard.start_error.empty()) return std::exchange(keyboard.start_error, {});
    keyboard.handlers = handlers;
    keyboard.hook_running = true;
    ++keyboard.hook_starts;
    return {};
}

void stop_keyboard_hook() { testing::recording_keyboard().hook_running = false; }

void erase_and_type(bool erase, std::u32string_view text, std::size_t copies) {
    auto& keyboard = testing::recording_keyboard();
    keyboard.outputs.push_back({erase, std::u32string(text), copies});
    // As a backend whose keys reach the application: every copy erased, and the text
    // typed as many times.
    for (std::size_t i = 0; i < copies; ++i) {
        if (erase && !keyboard.screen.empty()) keyboard.screen.pop_back();
    }
    for (std::size_t i = 0; i < copies; ++i) keyboard.screen += text;
}

KeyBindings focused_program_bindings() {
    auto& keyboard = testing::recording_keyboard();
    ++keyboard.bindings_asked;
    return keyboard.focused_bindings;
}

}  // namespace platform
}  // namespace tomerin
