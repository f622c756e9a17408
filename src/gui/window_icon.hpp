// The icon of a window, taken from a Windows icon file, in whatever way the
// windowing system's Tk can use it.
#pragma once

#include <tcl.h>

#include <filesystem>
#include <string>

namespace tomerin::gui {

// Reads `ico` afresh and makes it the icon of the Tk window `window` (".", ".ayuda1").
// Returns an empty string on success, else a message naming the file and the reason.
[[nodiscard]] std::string set_window_icon(Tcl_Interp* interp, const std::string& window,
                            const std::filesystem::path& ico);

}  // namespace tomerin::gui
