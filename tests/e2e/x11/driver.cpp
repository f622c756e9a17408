// The keyboard engine over the X11 layer without the main window, for the
// end-to-end tests and benchmarks: the mode comes from the command line, a change
// made by Alt+Y is printed as "mode NAME", and the program ends when its standard
// input closes (or on SIGINT/SIGTERM, as the real program does).
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "keys.hpp"
#include "platform/command_line.hpp"

namespace {

void print_mode(tomerin::KeyboardMode mode) {
    const std::string_view name = tomerin::mode_name(mode);
    std::printf("mode %.*s\n", static_cast<int>(name.size()), name.data());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view wanted = argc == 2 ? argv[1] : "";
    const tomerin::KeyboardMode mode = tomerin::mode_from_name(wanted);
    if (mode == tomerin::KeyboardMode::absent && wanted != "absent") {
        std::fprintf(stderr, "usage: %s normal|latin|griego|absent\n", argv[0]);
        return 2;
    }
    tomerin::set_mode_changed_callback(&print_mode);
    // The X11 layer even where the session would choose IBus (WAYLAND_DISPLAY set).
    const std::array<const char*, 1> x11_backend{"--x11"};
    if (const std::string error = tomerin::platform::apply_command_line(x11_backend);
        !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (const std::string error = tomerin::setup_keyboard_listener(); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (mode != tomerin::KeyboardMode::absent) {
        tomerin::selected_mode = mode;
        tomerin::set_keyboard_mode(mode);
    }
    std::puts("ready");
    std::fflush(stdout);
    char buffer[256];
    // A signal the hook catches (one that stops the program) may interrupt the read.
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    tomerin::shutdown_keyboard_listener();
    return 0;
}
