// Which keyboard backend watches the keys on Linux. Only one ever runs: IBus in a
// Wayland session, where the X11 hook sees only XWayland programs; the X11 hook in an
// X11 session, where it reaches every program (xterm and Tk included, which IBus does
// not); either by the command line's choice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tomerin::platform::linux_choice {

enum class Backend : std::uint8_t { x11, ibus };

struct OptionsChoice {
    std::optional<Backend> backend;  // empty: the session's kind decides
    std::string error;               // for an option not known, or both given
};

OptionsChoice backend_from_options(std::span<const char* const> options);

// From XDG_SESSION_TYPE and WAYLAND_DISPLAY (either may be unset: null).
Backend backend_for_session(const char* session_type, const char* wayland_display);

std::string_view backend_name(Backend backend);

}  // namespace tomerin::platform::linux_choice
