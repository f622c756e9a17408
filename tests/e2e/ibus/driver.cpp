// The keyboard engine over the IBus engine without the main window, for the
// end-to-end tests and benchmarks. The mode comes from the command line; standard input
// takes "mode NAME", "start" and "stop" (one a line) and the program ends when it
// closes (or on SIGINT/SIGTERM/SIGHUP, as the real program does). It prints "ready"
// once the engine is provided, "mode NAME" after Alt+Y, "error MESSAGE" when a start
// fails, and with TOMERIN_DRIVER_NOTICES=1 "notice LINE" when the window's line changes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "keys.hpp"
#include "platform/notice.hpp"

namespace {

void print_mode(tomerin::KeyboardMode mode) {
    const std::string_view name = tomerin::mode_name(mode);
    std::printf("mode %.*s\n", static_cast<int>(name.size()), name.data());
    std::fflush(stdout);
}

void print_notice() {
    std::printf("notice %s\n", tomerin::platform::current_notice().c_str());
    std::fflush(stdout);
}

bool start() {
    if (const std::string error = tomerin::setup_keyboard_listener(); !error.empty()) {
        std::printf("error %s\n", error.c_str());
        std::fflush(stdout);
        return false;
    }
    std::puts("ready");
    std::fflush(stdout);
    return true;
}

void choose(tomerin::KeyboardMode mode) {
    tomerin::selected_mode = mode;
    tomerin::set_keyboard_mode(mode);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view wanted = argc == 2 ? argv[1] : "";
    const tomerin::KeyboardMode mode = tomerin::mode_from_name(wanted);
    if (mode == tomerin::KeyboardMode::absent) {
        std::fprintf(stderr, "usage: %s normal|latin|griego\n", argv[0]);
        return 2;
    }
    tomerin::set_mode_changed_callback(&print_mode);
    if (const char* notices = std::getenv("TOMERIN_DRIVER_NOTICES");
        notices != nullptr && std::string_view(notices) == "1") {
        tomerin::platform::set_notice_changed_callback(&print_notice);
    }
    choose(mode);
    if (!start()) return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.starts_with("mode ")) {
            choose(tomerin::mode_from_name(std::string_view(line).substr(5)));
            print_mode(tomerin::selected_mode.load());
        } else if (line == "start") {
            start();
        } else if (line == "stop") {
            tomerin::shutdown_keyboard_listener();
            std::puts("stopped");
            std::fflush(stdout);
        }
    }
    tomerin::shutdown_keyboard_listener();
    return 0;
}
