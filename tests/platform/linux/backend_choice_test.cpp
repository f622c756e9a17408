#include <gtest/gtest.h>

#include <vector>

#include "backend_choice.hpp"

namespace tomerin::platform::linux_choice {
namespace {

TEST(BackendChoice, TheSessionDecidesUnlessTheCommandLineDoes) {
    struct Case {
        const char* session_type;
        const char* wayland_display;
        Backend expected;
    };
    const Case cases[] = {
        {"wayland", "wayland-0", Backend::ibus},
        {"wayland", nullptr, Backend::ibus},
        {"x11", nullptr, Backend::x11},
        // An X11 session where a nested compositor left WAYLAND_DISPLAY behind.
        {"x11", "wayland-1", Backend::x11},
        {nullptr, "wayland-0", Backend::ibus},
        {"tty", "", Backend::x11},
        {nullptr, nullptr, Backend::x11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backend_for_session(c.session_type, c.wayland_display), c.expected)
            << (c.session_type ? c.session_type : "(unset)") << " / "
            << (c.wayland_display ? c.wayland_display : "(unset)");
    }
}

TEST(BackendChoice, Options) {
    using Options = std::vector<const char*>;
    EXPECT_FALSE(backend_from_options(Options{}).backend);
    EXPECT_EQ(backend_from_options(Options{"--ibus"}).backend, Backend::ibus);
    EXPECT_EQ(backend_from_options(Options{"--x11"}).backend, Backend::x11);
    EXPECT_EQ(backend_from_options(Options{"--ibus", "--ibus"}).backend, Backend::ibus);

    const OptionsChoice both = backend_from_options(Options{"--ibus", "--x11"});
    EXPECT_FALSE(both.backend);
    EXPECT_NE(both.error.find("exclude each other"), std::string::npos) << both.error;

    const OptionsChoice unknown = backend_from_options(Options{"--wayland"});
    EXPECT_FALSE(unknown.backend);
    EXPECT_NE(unknown.error.find("--wayland"), std::string::npos) << unknown.error;
    EXPECT_NE(unknown.error.find("--ibus"), std::string::npos) << unknown.error;
}

}  // namespace
}  // namespace tomerin::platform::linux_choice
