// platform/keyboard.hpp on Linux: forwarded to the one backend chosen when the program
// starts (backend_choice.hpp).
#include <cstdlib>
#include <optional>

#include "backend_choice.hpp"
#include "keyboard_ibus.hpp"
#include "keyboard_x11.hpp"
#include "platform/command_line.hpp"
#include "platform/keyboard.hpp"

namespace tomerin::platform {

namespace {

using linux_choice::Backend;

std::optional<Backend> chosen_by_options;
// The backend started last; stop and output go to it alone.
Backend running = Backend::x11;

}  // namespace

std::string apply_command_line(std::span<const char* const> options) {
    linux_choice::OptionsChoice choice = linux_choice::backend_from_options(options);
    if (!choice.error.empty()) return choice.error;
    chosen_by_options = choice.backend;
    return {};
}

std::string start_keyboard_hook(KeyHandlers handlers) {
    running = chosen_by_options.value_or(linux_choice::backend_for_session(
        std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY")));
    return running == Backend::ibus ? ibus::start_keyboard_hook(handlers)
                                    : x11::start_keyboard_hook(handlers);
}

void stop_keyboard_hook() {
    if (running == Backend::ibus) {
        ibus::stop_keyboard_hook();
    } else {
        x11::stop_keyboard_hook();
    }
}

void erase_and_type(bool erase, std::u32string_view text) {
    if (running == Backend::ibus) {
        ibus::erase_and_type(erase, text);
    } else {
        x11::erase_and_type(erase, text);
    }
}

}  // namespace tomerin::platform
