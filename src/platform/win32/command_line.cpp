#include "platform/command_line.hpp"

namespace tomerin::platform {

std::string apply_command_line(std::span<const char* const> options) {
    if (options.empty()) return {};
    return std::string("unknown option ") + options.front() + " (the program takes none)";
}

}  // namespace tomerin::platform
