// A Spanish program's window with a menu bar whose "Ayuda" menu has the y as its
// access key, for the Windows end-to-end test under Wine. It reports on standard
// output, one line each, what a user would see happen:
//   "ready"              the window is shown
//   "menu bar"           a menu (the menu bar or a menu of it) was entered
//   "menu left"          that menu was left again
//   "menu Ayuda"         the Ayuda menu opened
//   "char U+XXXX"        a character reached the window (WM_CHAR or WM_SYSCHAR)
// A menu entered is left again after 200 ms, so that the next case finds none open.
//   menu_window [CLASS]  registers its window class as CLASS (Emacs's is "Emacs"),
//                        else as TomerinMenuWindow
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

namespace {

constexpr UINT_PTR leave_menu_timer = 1;
HMENU ayuda_menu = nullptr;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_ENTERMENULOOP:
            say("menu bar");
            SetTimer(window, leave_menu_timer, 200, nullptr);
            break;
        case WM_EXITMENULOOP:
            say("menu left");
            break;
        case WM_INITMENUPOPUP:
            if (reinterpret_cast<HMENU>(w) == ayuda_menu) say("menu Ayuda");
            break;
        case WM_TIMER:
            if (w == leave_menu_timer) {
                KillTimer(window, leave_menu_timer);
                EndMenu();
            }
            return 0;
        case WM_CHAR:
        case WM_SYSCHAR: {
            char line[32];
            std::snprintf(line, sizeof line, "char U+%04X", static_cast<unsigned>(w));
            say(line);
            break;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace

int main() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    int argument_count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argument_count);
    const wchar_t* class_name = arguments != nullptr && argument_count > 1 ? arguments[1] : L"TomerinMenuWindow";
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&window_class);

    HMENU bar = CreateMenu();
    HMENU archivo = CreatePopupMenu();
    AppendMenuW(archivo, MF_STRING, 1, L"&Salir");
    ayuda_menu = CreatePopupMenu();
    AppendMenuW(ayuda_menu, MF_STRING, 2, L"&Acerca de");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(archivo), L"&Archivo");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(ayuda_menu), L"A&yuda");

    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"tomerin-menu", WS_OVERLAPPEDWINDOW,
                                  100, 100, 400, 200, nullptr, bar, instance, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "menu_window: CreateWindowEx failed with error %lu\n", GetLastError());
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    say("ready");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
