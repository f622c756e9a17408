// platform/keyboard.hpp on Linux: forwarded to the one backend chosen when the program
// starts (backend_choice.hpp).
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "backend_choice.hpp"
#include "display_claim.hpp"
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

// The X display's claim of the copy that types through IBus, held as long as the
// program runs: a second copy, with either backend, finds this one there.
xcb_connection_t* display_claim = nullptr;

std::string claim_display_for_ibus() {
    const char* display = std::getenv("DISPLAY");
    if (display_claim != nullptr || display == nullptr || *display == '\0') return {};
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    // Without an X display to share there is no X11 copy to keep out.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return {};
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    std::string error = x11::claim_display(connection, screens.data->root, display);
    if (!error.empty()) {
        xcb_disconnect(connection);
        return error;
    }
    display_claim = connection;
    return {};
}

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
    if (running == Backend::x11) return x11::start_keyboard_hook(handlers);
    if (std::string error = claim_display_for_ibus(); !error.empty()) return error;
    return ibus::start_keyboard_hook(handlers);
}

void stop_keyboard_hook() {
    if (running == Backend::ibus) {
        ibus::stop_keyboard_hook();
    } else {
        x11::stop_keyboard_hook();
    }
}

void erase_and_type(bool erase, std::u32string_view text, std::size_t copies) {
    if (running == Backend::ibus) {
        ibus::erase_and_type(erase, text, copies);
    } else {
        x11::erase_and_type(erase, text, copies);
    }
}

KeyBindings focused_program_bindings() {
    return running == Backend::ibus ? ibus::focused_program_bindings() : x11::focused_program_bindings();
}

}  // namespace tomerin::platform
