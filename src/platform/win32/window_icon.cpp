// Tk on Windows reads .ico files itself: `wm iconbitmap` loads the file afresh for
// the window and gives it every size the file holds.
#include "gui/tk.hpp"
#include "gui/window_icon.hpp"
#include "platform/picture_file.hpp"

namespace tomerin::gui {

std::string set_window_icon(Tcl_Interp* interp, const std::string& window,
                            const std::filesystem::path& ico) {
    const std::u8string utf8 = ico.u8string();
    const std::string file(utf8.begin(), utf8.end());
    // Tk's own message for a missing file only says that the bitmap is not defined,
    // and Tk would read a file of any size.
    if (const std::string problem = platform::picture_file_problem(ico); !problem.empty()) {
        return "cannot read the icon " + file + ": " + problem;
    }
    Commands tk(interp);
    tk({"wm", "iconbitmap", window, file});
    if (tk.failed()) {
        return "cannot use " + file + " as an icon: " + tk.error();
    }
    return {};
}

}  // namespace tomerin::gui
