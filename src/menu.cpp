#include "menu.hpp"

#include <algorithm>
#include <iostream>
#include <string>

#include "gui/tk.hpp"
#include "gui/window_icon.hpp"
#include "platform/resources.hpp"

namespace tomerin {

namespace {

struct PageTexts {
    const char* title;
    const char* heading;
    const char* first_section;
    const char* first_body;
    const char* second_section;
    const char* second_body;
};

constexpr PageTexts AYUDA{
    "Ayuda",
    "Caracteres Especiales",
    "Griego",
    "Espíritu suave: >  Espíritu áspero: <\n"
    "Acento agudo: ´  Acento grave: `  Acento circunflejo: ^\n"
    "Iota suscrita: '  Diéresis: \"  (o ¨)\n"
    "Sin tecla ´ (teclado de EE. UU., por ejemplo), el acento agudo es /\n"
    "Espíritu sobre la rho: <r  >r",
    "Latín",
    "Vocal larga: -a  Vocal breve: *a\n"
    "También en mayúsculas y en la y: -A  *O  -y  *y",
};

constexpr PageTexts VERSION{
    "Version",
    "ACTUALIZACIONES",
    "1.0.1",
    "-Nueva combinación de teclas para cambiar el teclado (Alt+Y)\n"
    "-Nuevo menú con páginas de ayuda y de versión\n"
    "-Sistema de 3 teclados: Normal, Latín, Griego\n"
    "-Griego: vocales con modificadores (espíritus, acentos...) en Unicode\n"
    "-Latín: teclado para la escritura de vocales largas (-a) y breves (*a)",
    "1.0.0",
    "-Primera versión estable de la Aplicación\n"
    "-Teclado para escribir en letras griegas cualquier caracter",
};

// Tk window paths must be unique; counting every window opened during the run gives
// each one a name of its own, whatever was closed in between.
std::string new_window_path(const char* kind) {
    static int opened = 0;
    return std::string(".") + kind + std::to_string(++opened);
}

// A Tk command's result as a whole number; 0 if the command failed.
int number_of(gui::Commands& tk, std::initializer_list<gui::Word> words) {
    const std::string result = tk(words);
    int number = 0;
    if (tk.failed() || Tcl_GetInt(nullptr, result.c_str(), &number) != TCL_OK) return 0;
    return number;
}

// The secondary windows shown now, other than `window`: how many, and the lowest
// bottom edge among them on the screen.
struct ShownPages {
    int count = 0;
    int lowest_bottom = 0;
};

ShownPages other_pages_shown(gui::Commands& tk, const std::string& window) {
    const std::string children = tk({"winfo", "children", "."});
    Tcl_Obj* list = Tcl_NewStringObj(children.c_str(), -1);
    Tcl_IncrRefCount(list);
    int count = 0;
    Tcl_Obj** paths = nullptr;
    ShownPages shown;
    if (Tcl_ListObjGetElements(nullptr, list, &count, &paths) == TCL_OK) {
        for (int i = 0; i < count; ++i) {
            const std::string path = Tcl_GetString(paths[i]);
            if (path != window && tk({"winfo", "class", path}) == "Toplevel" &&
                number_of(tk, {"winfo", "ismapped", path}) == 1) {
                ++shown.count;
                shown.lowest_bottom =
                    std::max(shown.lowest_bottom, number_of(tk, {"winfo", "rooty", path}) +
                                                      number_of(tk, {"winfo", "height", path}));
            }
        }
    }
    Tcl_DecrRefCount(list);
    return shown;
}

// Beside the main window: on its right where the screen has room, else on its left.
void place_beside_main_window(gui::Commands& tk, const std::string& window) {
    constexpr int gap = 16;
    constexpr int step = 32;
    tk({"update", "idletasks"});
    const int main_x = number_of(tk, {"winfo", "rootx", "."});
    const int main_y = number_of(tk, {"winfo", "rooty", "."});
    const int main_width = number_of(tk, {"winfo", "width", "."});
    const int width = number_of(tk, {"winfo", "reqwidth", window});
    const int height = number_of(tk, {"winfo", "reqheight", window});
    const int screen_width = number_of(tk, {"winfo", "screenwidth", window});
    const int screen_height = number_of(tk, {"winfo", "screenheight", window});
    const int right = main_x + main_width + gap;
    const int left = main_x - gap - width;
    int x = right;
    if (right + width > screen_width) {
        // Where neither side has room, the side with more, kept on the screen.
        if (left >= 0 || main_x > screen_width - (main_x + main_width)) {
            x = std::max(0, left);
        } else {
            x = std::max(0, screen_width - width);
        }
    }
    // Below the windows already shown, while the screen has room; then a step lower
    // than the last each, so that none hides another entirely.
    const ShownPages others = other_pages_shown(tk, window);
    int y = others.count == 0 ? main_y : others.lowest_bottom + gap;
    if (y + height > screen_height) y = main_y + step * others.count;
    y = std::clamp(y, 0, std::max(0, screen_height - height));
    std::string position = "+";
    position += std::to_string(x);
    position += '+';
    position += std::to_string(y);
    tk({"wm", "geometry", window, position});
}

// The window's icon, frame and texts. After a failure the message is on stderr and
// the window stays as far as it was built.
void fill_page(const std::string& window, const PageTexts& texts) {
    Tcl_Interp* interp = gui::main_interp;
    const std::string icon_error = gui::set_window_icon(
        interp, window, platform::resource_file("icono.ico"));
    if (!icon_error.empty()) {
        std::cerr << "tomerin: " << icon_error << '\n';
        return;
    }

    gui::Commands tk(interp);
    const std::string frame = window + ".frame";
    tk({"frame", frame, "-bg", "white", "-highlightbackground", "black", "-highlightthickness", 2,
        "-padx", 20, "-pady", 20});
    tk({"pack", frame, "-padx", 10, "-pady", 10, "-fill", "both", "-expand", 1});

    const std::string heading = frame + ".heading";
    tk({"label", heading, "-text", texts.heading, "-bg", "white", "-font",
        gui::list({"Cambria", 16, "bold"}), "-anchor", "center"});
    tk({"pack", heading, "-fill", "x", "-pady", gui::list({0, 10})});

    // Two sections, each a bold title over its text.
    auto section = [&](const std::string& name, const auto& title, const auto& body, int space_after) {
        const std::string title_label = frame + "." + name + "_section";
        tk({"label", title_label, "-text", title, "-bg", "white", "-font",
            gui::list({"Cambria", 13, "bold"}), "-anchor", "w"});
        tk({"pack", title_label, "-anchor", "w", "-pady", gui::list({0, 10})});
        const std::string body_label = frame + "." + name + "_body";
        tk({"label", body_label, "-text", body, "-bg", "white", "-font", gui::list({"Cambria", 10}),
            "-justify", "left", "-anchor", "w"});
        tk({"pack", body_label, "-anchor", "w", "-pady", gui::list({0, space_after})});
    };
    section("first", texts.first_section, texts.first_body, 20);
    section("second", texts.second_section, texts.second_body, 0);

    if (tk.failed()) {
        std::cerr << "tomerin: cannot build the window \"" << texts.title << "\": " << tk.error()
                  << '\n';
    }
}

void open_page(const char* kind, const PageTexts& texts) {
    gui::Commands tk(gui::main_interp);
    const std::string window = new_window_path(kind);
    tk({"toplevel", window});
    // Shown once it is built and placed, never first at the corner of the screen.
    tk({"wm", "withdraw", window});
    tk({"wm", "title", window, texts.title});
    tk({"wm", "resizable", window, 0, 0});
    if (tk.failed()) {
        std::cerr << "tomerin: cannot open the window \"" << texts.title << "\": " << tk.error()
                  << '\n';
        return;
    }
    fill_page(window, texts);
    place_beside_main_window(tk, window);
    tk({"wm", "deiconify", window});
}

}  // namespace

void ayuda() { open_page("ayuda", AYUDA); }

void version() { open_page("version", VERSION); }

}  // namespace tomerin
