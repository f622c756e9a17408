// The Windows end-to-end tests' hands on the desktop under Wine:
//   window_probe text            prints the text of notepad's edit control as UTF-8
//   window_probe clear           empties it
//   window_probe focus           brings notepad to the foreground
//   window_probe foreground      prints the title of the foreground window
//   window_probe menu            succeeds while a menu is open (a shown pop-up menu)
//   window_probe close TITLE     asks the top-level window TITLE to close, as its
//                                close button does
//   window_probe count TITLE     prints how many visible top-level windows are titled TITLE
//   window_probe program TITLE   prints the full path of the program that owns the
//                                window TITLE
//   window_probe dialog TITLE    prints the message of the message box TITLE (its
//                                static texts, one a line)
//   window_probe answer TITLE    presses the message box's OK button
// Exit status 2 when the window cannot be found.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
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

std::wstring utf16_of(const char* utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), size);
    text.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
    return text;
}

std::wstring text_of(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

bool write_stdout(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
           written == bytes.size();
}

struct TitleCount {
    std::wstring title;
    int count = 0;
};

BOOL CALLBACK count_titled(HWND window, LPARAM data) {
    auto* wanted = reinterpret_cast<TitleCount*>(data);
    if (IsWindowVisible(window) && text_of(window) == wanted->title) ++wanted->count;
    return TRUE;
}

BOOL CALLBACK collect_static_text(HWND child, LPARAM data) {
    wchar_t class_name[32] = {};
    GetClassNameW(child, class_name, 31);
    if (_wcsicmp(class_name, L"Static") == 0) {
        const std::wstring text = text_of(child);
        if (!text.empty()) *reinterpret_cast<std::wstring*>(data) += text + L"\n";
    }
    return TRUE;
}

// Every pop-up menu is a top-level window of the class "#32768".
BOOL CALLBACK note_shown_menu(HWND window, LPARAM data) {
    wchar_t class_name[32] = {};
    GetClassNameW(window, class_name, 31);
    if (IsWindowVisible(window) && std::wcscmp(class_name, L"#32768") == 0) {
        *reinterpret_cast<bool*>(data) = true;
        return FALSE;
    }
    return TRUE;
}

// A message box is a dialog of the class "#32770".
HWND find_message_box(const std::wstring& title) { return FindWindowW(L"#32770", title.c_str()); }

int not_found(const char* what, const char* title) {
    std::fprintf(stderr, "window_probe: no %s titled %s\n", what, title);
    return 2;
}

int with_title(const char* command, const char* title_utf8) {
    const std::wstring title = utf16_of(title_utf8);
    if (std::strcmp(command, "close") == 0) {
        HWND window = FindWindowW(nullptr, title.c_str());
        if (window == nullptr) return not_found("window", title_utf8);
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (std::strcmp(command, "count") == 0) {
        TitleCount wanted{title};
        EnumWindows(count_titled, reinterpret_cast<LPARAM>(&wanted));
        return write_stdout(std::to_string(wanted.count)) ? 0 : 1;
    }
    if (std::strcmp(command, "program") == 0) {
        HWND window = FindWindowW(nullptr, title.c_str());
        if (window == nullptr) return not_found("window", title_utf8);
        DWORD process_id = 0;
        GetWindowThreadProcessId(window, &process_id);
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
        if (process == nullptr) return 1;
        std::wstring path(32768, L'\0');
        DWORD size = static_cast<DWORD>(path.size());
        const BOOL known = QueryFullProcessImageNameW(process, 0, path.data(), &size);
        CloseHandle(process);
        if (!known) return 1;
        path.resize(size);
        return write_stdout(utf8_of(path)) ? 0 : 1;
    }
    if (std::strcmp(command, "dialog") == 0) {
        HWND box = find_message_box(title);
        if (box == nullptr) return not_found("message box", title_utf8);
        std::wstring message;
        EnumChildWindows(box, collect_static_text, reinterpret_cast<LPARAM>(&message));
        return write_stdout(utf8_of(message)) ? 0 : 1;
    }
    if (std::strcmp(command, "answer") == 0) {
        HWND box = find_message_box(title);
        if (box == nullptr) return not_found("message box", title_utf8);
        return PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0) ? 0 : 1;
    }
    std::fprintf(stderr, "window_probe: unknown command %s\n", command);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return with_title(argv[1], argv[2]);
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: window_probe text|clear|focus|foreground|menu, or "
                     "close|count|program|dialog|answer TITLE\n");
        return 1;
    }
    if (std::strcmp(argv[1], "foreground") == 0) {
        return write_stdout(utf8_of(text_of(GetForegroundWindow()))) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "menu") == 0) {
        bool shown = false;
        EnumWindows(note_shown_menu, reinterpret_cast<LPARAM>(&shown));
        return shown ? 0 : 2;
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
