#include "dead_key_backspace.hpp"

namespace tomerin::x11 {

BackspaceOnDeadKey backspace_on_dead_key_given_maps(std::string_view maps) {
    // The same file name in Qt 5 and Qt 6 (plugins/platforminputcontexts).
    constexpr std::string_view qt_compose_plugin = "/libcomposeplatforminputcontextplugin.so";
    return maps.find(qt_compose_plugin) != std::string_view::npos ? BackspaceOnDeadKey::erases
                                                                  : BackspaceOnDeadKey::swallowed;
}

}  // namespace tomerin::x11
