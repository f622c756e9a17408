// The program's options that belong to the platform layer. On Linux: --ibus and --x11
// choose how keys are watched (by default IBus in a Wayland session, the X11 hook in
// an X11 one); Windows has none.
#pragma once

#include <span>
#include <string>

namespace tomerin::platform {

// Takes the options after the program's name. Returns an empty string, or a message
// naming the option it does not take and the ones it does.
std::string apply_command_line(std::span<const char* const> options);

}  // namespace tomerin::platform
