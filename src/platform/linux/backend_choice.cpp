#include "backend_choice.hpp"

namespace tomerin::platform::linux_choice {

OptionsChoice backend_from_options(std::span<const char* const> options) {
    OptionsChoice choice;
    for (const char* option : options) {
        const std::string_view name(option);
        std::optional<Backend> named;
        if (name == "--ibus") named = Backend::ibus;
        if (name == "--x11") named = Backend::x11;
        if (!named) {
            return {std::nullopt, "unknown option " + std::string(name) +
                                      " (options: --ibus to type through an IBus input "
                                      "method, --x11 to watch the keys of the X11 display)"};
        }
        if (choice.backend && choice.backend != named) {
            return {std::nullopt, "--ibus and --x11 exclude each other: keys are watched "
                                  "one way at a time"};
        }
        choice.backend = named;
    }
    return choice;
}

Backend backend_for_session(const char* session_type, const char* wayland_display) {
    const std::string_view type = session_type != nullptr ? session_type : "";
    if (type == "wayland") return Backend::ibus;
    if (type == "x11") return Backend::x11;
    const bool wayland = wayland_display != nullptr && *wayland_display != '\0';
    return wayland ? Backend::ibus : Backend::x11;
}

std::string_view backend_name(Backend backend) {
    return backend == Backend::ibus ? "ibus" : "x11";
}

}  // namespace tomerin::platform::linux_choice
