// What an IBus engine cannot ask IBus: whether the user's keyboard layout has a key for
// the acute accent ´ (Spanish, German, Portuguese, UK with AltGr do; US does not; without one the
// Greek keyboard takes "/" for it). The layout is read from GNOME's input sources or the
// system's keyboard configuration and compiled with xkbcommon.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tomerin::platform::ibus {

// `source_id` as GNOME's xkb input sources name layouts: "es", "us+intl". True when the
// layout cannot be compiled, which leaves "/" as it is.
bool layout_has_acute_key(std::string_view source_id);

// The first layout of /etc/default/keyboard's XKBLAYOUT (with its XKBVARIANT), as a
// source id; empty when the file's text names none.
std::optional<std::string> system_layout(std::string_view keyboard_file_text);

}  // namespace tomerin::platform::ibus
