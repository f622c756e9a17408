// The Windows end-to-end test's hands on the desktop under Wine:
//   window_probe text          prints the text of notepad's edit control as UTF-8
//   window_probe clear         empties it
//   window_probe focus         brings notepad to the foreground
//   window_probe foreground    prints the title of the foreground window
//   window_probe close TITLE   asks the top-level window TITLE to close, as its
//                              close button does
// Exit status 2 when the window cannot be found.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HWND find_notepad_edit(HWND& notepad) {
    notepad = FindWindowW(L"Notepad", nullptr);
    if (notepad == nullptr) return nullptr;
    return FindWindowExW(notepad, nullptr, L"Edit", nullptr);
}

std::string utf8_of(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

bool write_stdout(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
           written == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        const int size = MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, nullptr, 0);
        std::wstring title(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, title.data(), size);
        HWND window = FindWindowW(nullptr, title.c_str());
        if (window == nullptr) {
            std::fprintf(stderr, "window_probe: no window titled %s\n", argv[2]);
            return 2;
        }
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_probe text|clear|focus|foreground|close TITLE\n");
        return 1;
    }
    if (std::strcmp(argv[1], "foreground") == 0) {
        wchar_t title[256] = {};
        GetWindowTextW(GetForegroundWindow(), title, 255);
        return write_stdout(utf8_of(title)) ? 0 : 1;
    }
    HWND notepad = nullptr;
    HWND edit = find_notepad_edit(notepad);
    if (edit == nullptr) {
        std::fprintf(stderr, "window_probe: no notepad window with an edit control\n");
        return 2;
    }
    if (std::strcmp(argv[1], "text") == 0) {
        const LRESULT length = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const LRESULT copied = SendMessageW(edit, WM_GETTEXT, text.size(),
                                            reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(copied));
        return write_stdout(utf8_of(text)) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "clear") == 0) {
        return SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"")) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "focus") == 0) {
        return SetForegroundWindow(notepad) ? 0 : 1;
    }
    std::fprintf(stderr, "window_probe: unknown command %s\n", argv[1]);
    return 1;
}
