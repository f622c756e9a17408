// Which programs read commands of several keys, known by the class their windows
// name in WM_CLASS.
#pragma once

#include <string_view>

#include "keys.hpp"

namespace tomerin::x11 {

// `class_name`: WM_CLASS's second string. Emacs names its class "Emacs" in every
// build (GTK, Lucid, Motif, none), whatever instance name it is given (-name).
KeyBindings key_bindings_of(std::string_view class_name);

}  // namespace tomerin::x11
