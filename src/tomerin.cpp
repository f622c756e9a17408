// The program's entry and its main window.
#include <tk.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "gui/failure_dialog.hpp"
#include "gui/photo.hpp"
#include "gui/tk.hpp"
#include "gui/window_icon.hpp"
#include "keys.hpp"
#include "menu.hpp"
#include "platform/command_line.hpp"
#include "platform/resample.hpp"
#include "platform/notice.hpp"
#include "platform/keyboard.hpp"
#include "platform/resources.hpp"
#include "version.hpp"

namespace tomerin {

namespace {

constexpr int PICTURE_SIZE = 75;
// Ours is 256 x 256; Tk holds 4 bytes a pixel and resampling more than that again.
constexpr std::uint32_t MAX_PICTURE_SIDE = 2048;
// The Tcl variable the radio buttons are bound to; it holds `selected_mode`'s text.
constexpr const char* MODE_VARIABLE = "selected_mode";
// Shown below the radio buttons while Escape has stopped the keyboard.
constexpr const char* STOPPED_LABEL = ".content.stopped";
constexpr const char* STOPPED_TEXT =
    "El teclado está detenido (tecla Escape).\nPara reanudarlo, elija un teclado.";

Tcl_ThreadId gui_thread;

Tcl_Obj* cambria(int size, bool bold = false) {
    return bold ? gui::list({"Cambria", size, "bold"}) : gui::list({"Cambria", size});
}

// Runs on the GUI thread. It shows the mode as it is now rather than the one the event
// was queued for, so a click made in between is never undone.
int show_selected_mode(Tcl_Event*, int) {
    if (gui::main_interp != nullptr) {
        const std::string name(mode_name(selected_mode.load()));
        Tcl_SetVar2Ex(gui::main_interp, MODE_VARIABLE, nullptr,
                      Tcl_NewStringObj(name.data(), static_cast<int>(name.size())),
                      TCL_GLOBAL_ONLY);
    }
    return 1;
}

// The line under the radio buttons: `text` shown, or, when empty, no line at all.
void show_stopped_line(const std::string& text) {
    gui::Commands tk(gui::main_interp);
    if (text.empty()) {
        tk({"pack", "forget", STOPPED_LABEL});
    } else {
        tk({STOPPED_LABEL, "configure", "-text", text});
        tk({"pack", STOPPED_LABEL, "-after", ".content.modes", "-pady", gui::list({0, 10})});
    }
    if (tk.failed()) std::cerr << "tomerin: cannot show the keyboard's state: " << tk.error() << '\n';
}

// Runs on the GUI thread, and shows the state as it is now: a radio button chosen
// since Escape has already started the keyboard again.
int show_watching_state(Tcl_Event*, int) {
    if (gui::main_interp != nullptr) show_stopped_line(watching_stopped.load() ? STOPPED_TEXT : "");
    return 1;
}

// Widgets belong to the GUI thread, so what the hook thread has to show is handed
// over as an event in its queue.
void queue_for_gui(Tcl_EventProc* proc) {
    auto* event = reinterpret_cast<Tcl_Event*>(Tcl_Alloc(sizeof(Tcl_Event)));
    event->proc = proc;
    event->nextPtr = nullptr;
    Tcl_ThreadQueueEvent(gui_thread, event, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(gui_thread);
}

// Called on the hook thread after Alt+Y.
void queue_mode_change(KeyboardMode) { queue_for_gui(show_selected_mode); }
// Called on the hook thread after Escape.
void queue_watching_stopped() { queue_for_gui(show_watching_state); }

// The keyboard layer's line for the user, shown under the keyboards while it has one.
constexpr const char* NOTICE_LABEL = ".content.notice";

int show_notice(Tcl_Event*, int) {
    if (gui::main_interp == nullptr) return 1;
    const std::string line = platform::current_notice();
    gui::Commands tk(gui::main_interp);
    tk({NOTICE_LABEL, "configure", "-text", line});
    if (line.empty()) {
        tk({"pack", "forget", NOTICE_LABEL});
    } else {
        tk({"pack", NOTICE_LABEL, "-after", ".content.modes", "-pady", 5});
    }
    return 1;
}

// Called on whichever thread the keyboard layer posts from.
void queue_notice() { queue_for_gui(show_notice); }

// The picture shown by the main window: "icono.png" as Tk decodes it, resampled to
// 75 x 75. Returns the name of the new photo image, or empty after a failure.
std::string load_picture(gui::Commands& tk) {
    const std::filesystem::path path = platform::resource_file("icono.png");
    const std::string file = path.string();
    if (tk.failed()) {
        return {};
    }
    gui::Commands reading(tk.interp());
    const std::string original = gui::read_png_photo(reading, path, MAX_PICTURE_SIDE);
    if (reading.failed()) {
        tk.fail("cannot read the picture " + file + ": " + reading.error());
        return {};
    }
    image::Rgba source = gui::photo_pixels(tk, original);
    tk({"image", "delete", original});
    if (tk.failed()) {
        return {};
    }
    if (source.width == 0 || source.height == 0) {
        tk.fail("cannot use the picture " + file + ": it is empty");
        return {};
    }
    return gui::new_photo(tk, image::resample_lanczos3(source, PICTURE_SIZE, PICTURE_SIZE));
}

// The data files the windows are built from, checked before anything starts so that
// a person is told every missing one at once, and where it was looked for.
constexpr const char* DATA_FILES[] = {"icono.ico", "icono.png"};

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return {utf8.begin(), utf8.end()};
}

bool data_files_present() {
    std::vector<std::string> missing;
    for (const char* name : DATA_FILES) {
        std::error_code ignored;
        // Only what is not there at all: a file of the wrong kind is told apart, with
        // its reason, by the code that reads it.
        if (!std::filesystem::exists(platform::resource_file(name), ignored)) {
            missing.emplace_back(name);
        }
    }
    if (missing.empty()) {
        return true;
    }
    const std::filesystem::path folder = platform::resource_folder();
    std::string log_line = "cannot start: no such file";
    std::string message = missing.size() == 1 ? "Falta el archivo " : "Faltan los archivos ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        log_line += ' ';
        log_line += utf8_of(folder / missing[i]);
        if (i > 0) message += i + 1 == missing.size() ? " y " : ", ";
        message += missing[i];
    }
    message += " en la carpeta\n";
    message += utf8_of(folder);
    message += "\n\nTomerin no puede abrir su ventana sin ";
    message += missing.size() == 1 ? "él. " : "ellos. ";
    message += gui::reinstall_advice();
    gui::report_fatal_error(log_line, message);
    return false;
}

void create_menu(gui::Commands& tk, const std::string& window) {
    const std::string menubar = (window == "." ? std::string() : window) + ".menubar";
    const std::string archivo = menubar + ".archivo";
    tk({"menu", menubar, "-bg", "gray"});
    tk({"menu", archivo, "-tearoff", 0, "-bg", "white", "-fg", "black"});
    tk({archivo, "add", "command", "-label", "Ayuda", "-command", gui::list({"tomerin::ayuda"})});
    tk({archivo, "add", "command", "-label", "Versión", "-command",
        gui::list({"tomerin::version"})});
    tk({archivo, "add", "separator"});
    tk({archivo, "add", "command", "-label", "Salir", "-command", gui::list({"destroy", window})});
    tk({menubar, "add", "cascade", "-label", "Archivo", "-menu", archivo});
    tk({window, "configure", "-menu", menubar});
}

bool create_gui() {
    Tcl_Interp* interp = Tcl_CreateInterp();
    gui::main_interp = interp;
    gui_thread = Tcl_GetCurrentThread();
    // Tk names the application and its window class after argv0: "tomerin", "Tomerin".
    Tcl_SetVar2Ex(interp, "argv0", nullptr, Tcl_NewStringObj("tomerin", -1), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argv", nullptr, Tcl_NewListObj(0, nullptr), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        const std::string reason = Tcl_GetString(Tcl_GetObjResult(interp));
        gui::report_fatal_error("cannot start Tk: " + reason,
                                "Tomerin no puede poner en marcha Tcl/Tk, con el que dibuja su "
                                "ventana:\n" + reason + "\n\n" +
                                std::string(gui::reinstall_advice()));
        return false;
    }
    // Tk's `send` runs a script from any client of the display in this program, which
    // sees every key typed; with the command gone Tk takes the program off its list
    // and refuses what others send. No event has been handled yet.
    Tcl_DeleteCommand(interp, "send");
    // Alt+Y's change of mode reaches the window as an event sent from the hook thread.
    const char* threaded = Tcl_GetVar2(interp, "tcl_platform", "threaded", TCL_GLOBAL_ONLY);
    if (threaded == nullptr || std::string(threaded) != "1") {
        gui::report_fatal_error("this Tcl is built without threads, which the program needs",
                                "La biblioteca Tcl instalada no admite hilos, que Tomerin "
                                "necesita. " + std::string(gui::reinstall_advice()));
        return false;
    }
    gui::define_command(interp, "tomerin::ayuda", [](const auto&) { ayuda(); });
    gui::define_command(interp, "tomerin::version", [](const auto&) { version(); });
    // Tk has set the radio buttons' variable before it runs their command. Choosing a
    // keyboard after Escape starts the watching of keys again.
    gui::define_command(interp, "tomerin::select_mode", [](const std::vector<std::string>& words) {
        const KeyboardMode mode = mode_from_name(words.empty() ? "" : words.front());
        selected_mode.store(mode);
        set_keyboard_mode(mode);
        if (!watching_stopped.load()) return;
        if (const std::string error = resume_keyboard_listener(); !error.empty()) {
            std::cerr << "tomerin: " << error << '\n';
            show_stopped_line("No se pudo reanudar el teclado:\n" + error);
        } else {
            show_stopped_line("");
        }
    });

    gui::Commands tk(interp);
    // Nothing is shown until every part of the window has been built.
    tk({"wm", "withdraw", "."});
    tk({"wm", "title", ".", "Tomerin"});
    tk({"wm", "resizable", ".", 0, 0});
    if (!tk.failed()) {
        if (std::string error =
                gui::set_window_icon(interp, ".", platform::resource_file("icono.ico"));
            !error.empty()) {
            tk.fail(error);
        }
    }
    create_menu(tk, ".");

    tk({"frame", ".image"});
    tk({"pack", ".image"});
    const std::string picture = load_picture(tk);
    tk({"label", ".image.picture", "-image", picture});
    tk({"pack", ".image.picture", "-pady", 10});

    tk({"frame", ".content", "-padx", 20});
    tk({"pack", ".content"});
    tk({"label", ".content.title", "-text", "TOMERIN", "-font", cambria(24, true)});
    tk({"pack", ".content.title"});
    tk({"label", ".content.welcome", "-text",
        "Bienvenido a Tomerin, un teclado para escribir con diferentes fuentes antiguas.\n"
        "Seleccione uno de entre los siguientes teclados:",
        "-font", cambria(12), "-justify", "center"});
    tk({"pack", ".content.welcome", "-pady", 10});
    tk({"frame", ".content.modes", "-bg", "white", "-highlightbackground", "black",
        "-highlightcolor", "black", "-highlightthickness", 2});
    tk({"pack", ".content.modes", "-pady", 10});

    tk({"label", STOPPED_LABEL, "-text", STOPPED_TEXT, "-font", cambria(10, true), "-justify",
        "center"});

    if (!tk.failed()) {
        set_mode_changed_callback(queue_mode_change);
        set_watching_stopped_callback(queue_watching_stopped);
        Tcl_SetVar2Ex(interp, MODE_VARIABLE, nullptr, Tcl_NewStringObj("normal", -1),
                      TCL_GLOBAL_ONLY);
        selected_mode.store(KeyboardMode::normal);
    }

    struct ModeButton {
        const char* window;
        const char* text;
        const char* value;
    };
    constexpr ModeButton MODE_BUTTONS[] = {
        {".content.modes.normal", "Normal", "normal"},
        {".content.modes.latin", "Latín", "latin"},
        {".content.modes.griego", "Griego", "griego"},
    };
    for (const ModeButton& button : MODE_BUTTONS) {
        tk({"radiobutton", button.window, "-text", button.text, "-font", cambria(12), "-value",
            button.value, "-variable", MODE_VARIABLE, "-command",
            gui::list({"tomerin::select_mode", button.value})});
    }
    for (const ModeButton& button : MODE_BUTTONS) {
        tk({"pack", button.window, "-side", "top", "-padx", 20, "-pady", 10});
    }

    tk({"label", NOTICE_LABEL, "-font", cambria(10, true), "-fg", "#8b0000", "-wraplength", 420,
        "-justify", "center"});
    if (!tk.failed()) platform::set_notice_changed_callback(queue_notice);

    tk({"frame", ".content.footer"});
    tk({"pack", ".content.footer", "-pady", 10, "-anchor", "center"});
    tk({"label", ".content.footer.help", "-text",
        "AYUDA: \nPara cambiar de teclado presione el botón correspondiente. \n"
        "Para alternar rápidamente entre Griego y Normal presione ALT+Y \n",
        "-font", cambria(10), "-justify", "center"});
    tk({"pack", ".content.footer.help", "-pady", 10});
    tk({"label", ".content.footer.credits", "-text",
        std::string("Un teclado para el griego politónico y el latín\nVersión: ") + program_version, "-font", cambria(12),
        "-justify", "center"});
    tk({"pack", ".content.footer.credits", "-pady", 10});

    if (tk.failed()) {
        gui::report_fatal_error(tk.error(), "Tomerin no puede abrir su ventana:\n" + tk.error() +
                                                "\n\n" + std::string(gui::reinstall_advice()));
        gui::Commands cleanup(interp);
        cleanup({"destroy", "."});
        return false;
    }
    tk({"wm", "deiconify", "."});
    Tk_MainLoop();
    return true;
}

}  // namespace

}  // namespace tomerin

int main(int argc, char** argv) {
    const std::span<const char* const> options(argv + 1, argc > 1 ? argc - 1 : 0);
    if (const std::string error = tomerin::platform::apply_command_line(options);
        !error.empty()) {
        std::cerr << "tomerin: " << error << '\n';
        return 2;
    }
    Tcl_FindExecutable(tomerin::platform::executable_path().string().c_str());
    if (!tomerin::data_files_present()) {
        return EXIT_FAILURE;
    }
    if (const std::string error = tomerin::setup_keyboard_listener(); !error.empty()) {
        // Handed over to the copy that runs, as on Windows: what was asked for is done.
        if (error.starts_with(tomerin::platform::ANOTHER_COPY_RUNS)) {
            std::cerr << "tomerin: " << error << '\n';
            return EXIT_SUCCESS;
        }
        tomerin::gui::report_fatal_error(
            error, "Tomerin no puede leer el teclado:\n" + error +
                       "\n\nCierre cualquier otro programa que vigile el teclado y vuelva a "
                       "abrir Tomerin; si sigue sin poder, cierre la sesión y vuelva a entrar.");
        return EXIT_FAILURE;
    }
    const bool shown = tomerin::create_gui();
    tomerin::shutdown_keyboard_listener();
    return shown ? EXIT_SUCCESS : EXIT_FAILURE;
}
