#include "menu.hpp"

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

void open_page(const char* kind, const PageTexts& texts) {
    Tcl_Interp* interp = gui::main_interp;
    gui::Commands tk(interp);
    const std::string window = new_window_path(kind);
    tk({"toplevel", window});
    tk({"wm", "title", window, texts.title});
    tk({"wm", "resizable", window, 0, 0});
    if (tk.failed()) {
        std::cerr << "tomerin: cannot open the window \"" << texts.title << "\": " << tk.error()
                  << '\n';
        return;
    }
    const std::string icon_error = gui::set_window_icon(
        interp, window, platform::resource_file("icono.ico"));
    if (!icon_error.empty()) {
        std::cerr << "tomerin: " << icon_error << '\n';
        return;
    }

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

}  // namespace

void ayuda() { open_page("ayuda", AYUDA); }

void version() { open_page("version", VERSION); }

}  // namespace tomerin
