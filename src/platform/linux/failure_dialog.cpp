// On Linux the box is Tk's own. When the failure came before the main window's
// interpreter had Tk, one is brought up for the box alone; with no display to show
// it on, the line on stderr is all there is.
#include <tcl.h>
#include <tk.h>

#include <iostream>
#include <string>

#include "gui/failure_dialog.hpp"
#include "gui/tk.hpp"

namespace tomerin::gui {

namespace {

bool has_tk(Tcl_Interp* interp) {
    return interp != nullptr && Tcl_PkgPresent(interp, "Tk", nullptr, 0) != nullptr;
}

void show_message_box(Tcl_Interp* interp, const std::string& message) {
    Commands tk(interp);
    tk({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Tomerin", "-message",
        message});
    if (tk.failed()) {
        std::cerr << "tomerin: cannot show the message box: " << tk.error() << '\n';
    }
}

}  // namespace

void report_fatal_error(const std::string& log_line, const std::string& message) {
    std::cerr << "tomerin: " << log_line << '\n';
    if (has_tk(main_interp)) {
        show_message_box(main_interp, message);
        return;
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) == TCL_OK && Tk_Init(interp) == TCL_OK) {
        Commands tk(interp);
        tk({"wm", "withdraw", "."});
        show_message_box(interp, message);
        Commands cleanup(interp);
        cleanup({"destroy", "."});
    }
    Tcl_DeleteInterp(interp);
}

std::string_view reinstall_advice() {
    return "Vuelva a instalar Tomerin (el paquete tomerin) para recuperar sus archivos.";
}

}  // namespace tomerin::gui
