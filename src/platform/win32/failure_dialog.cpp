// Windows shows its own message box, whether or not Tk has started: MessageBoxW
// needs no window of ours and works before any toolkit is up.
#include <windows.h>

#include <iostream>
#include <string>

#include "gui/failure_dialog.hpp"

namespace tomerin::gui {

namespace {

std::wstring utf16_of(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        size);
    return text;
}

}  // namespace

void report_fatal_error(const std::string& log_line, const std::string& message) {
    std::cerr << "tomerin: " << log_line << '\n';
    MessageBoxW(nullptr, utf16_of(message).c_str(), L"Tomerin",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

std::string_view reinstall_advice() {
    return "tomerin.exe necesita a su lado los archivos icono.ico e icono.png y la carpeta "
           "lib. Si ha copiado tomerin.exe solo (al Escritorio, por ejemplo), devuélvalo a su "
           "carpeta y cree en su lugar un acceso directo. Si no, vuelva a instalar Tomerin o a "
           "descomprimir el zip entero.";
}

}  // namespace tomerin::gui
