// The keyboard engine on the Windows hook, without the window, for the Windows
// end-to-end test: it lets the test choose a mode as the radio buttons would and
// see the modes that Alt+Y chooses.
//   stdin:  one mode per line ("normal", "latin", "griego"), "resume" (what a radio
//           button does after Escape), or "quit"
//   stdout: "ready" once the hook runs, then "mode NAME" after every change,
//           "stopped" after Escape, "resumed" once the hook runs again
#include <cstdio>
#include <iostream>
#include <string>

#include "keys.hpp"

namespace {

void report(const char* what, tomerin::KeyboardMode mode) {
    const std::string_view name = tomerin::mode_name(mode);
    std::printf("%s %.*s\n", what, static_cast<int>(name.size()), name.data());
    std::fflush(stdout);
}

void report_toggle(tomerin::KeyboardMode mode) { report("mode", mode); }

void report_stop() {
    std::printf("stopped\n");
    std::fflush(stdout);
}

}  // namespace

int main() {
    tomerin::set_mode_changed_callback(report_toggle);
    tomerin::set_watching_stopped_callback(report_stop);
    const std::string error = tomerin::setup_keyboard_listener();
    if (!error.empty()) {
        std::fprintf(stderr, "hook_driver: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "quit") break;
        if (line == "resume") {
            const std::string resume_error = tomerin::resume_keyboard_listener();
            if (resume_error.empty()) {
                std::printf("resumed\n");
                std::fflush(stdout);
            } else {
                std::fprintf(stderr, "hook_driver: %s\n", resume_error.c_str());
            }
            continue;
        }
        const tomerin::KeyboardMode mode = tomerin::mode_from_name(line);
        if (mode == tomerin::KeyboardMode::absent) {
            std::fprintf(stderr, "hook_driver: unknown mode \"%s\"\n", line.c_str());
            continue;
        }
        tomerin::selected_mode.store(mode);
        tomerin::set_keyboard_mode(mode);
        report("mode", mode);
    }
    tomerin::shutdown_keyboard_listener();
    return 0;
}
