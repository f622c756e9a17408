// Reads and clears the text of the running notepad for the Windows end-to-end test.
//   notepad_probe text    prints the edit control's text as UTF-8
//   notepad_probe clear   empties it
//   notepad_probe focus   brings notepad to the foreground
// Exit status 2 when notepad's window cannot be found.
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: notepad_probe text|clear|focus\n");
        return 1;
    }
    HWND notepad = nullptr;
    HWND edit = find_notepad_edit(notepad);
    if (edit == nullptr) {
        std::fprintf(stderr, "notepad_probe: no notepad window with an edit control\n");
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
    std::fprintf(stderr, "notepad_probe: unknown command %s\n", argv[1]);
    return 1;
}
