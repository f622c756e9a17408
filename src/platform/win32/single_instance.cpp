// One Tomerin per user session: two copies would both hook every key and both
// rewrite it. The first copy holds a named mutex in the session's namespace for as
// long as it runs (Windows releases it when the process ends, however it ends). A
// second start brings the first copy's window to the front and ends.
//
// This runs before main, like the setting of TCL_LIBRARY beside it, so that a
// second copy never installs a hook nor starts Tk, not even for a moment.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const wchar_t* mutex_name = L"Local\\Tomerin.OneCopyPerSession";

// The first copy's main window (Tk names its class), or, while it shows a message
// box about a failure, that box.
HWND first_copy_window() {
    if (HWND main = FindWindowW(L"TkTopLevel", L"Tomerin")) return main;
    return FindWindowW(L"#32770", L"Tomerin");
}

void bring_to_front(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

// Returns in the first copy only.
bool claim_session_or_exit() {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name);
    if (mutex == nullptr) {
        // Without the mutex nothing can be told; running is better than refusing.
        std::fprintf(stderr, "tomerin: cannot create the one-copy mutex (error %lu)\n",
                     GetLastError());
        return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(mutex);
    // The first copy may have been started a moment ago and have no window yet.
    for (int tries = 0; tries < 100; ++tries) {
        if (HWND window = first_copy_window()) {
            bring_to_front(window);
            break;
        }
        Sleep(50);
    }
    std::fprintf(stderr, "tomerin: Tomerin already runs in this session; its window is in front\n");
    std::exit(EXIT_SUCCESS);
}

[[maybe_unused]] const bool is_first_copy = claim_session_or_exit();

}  // namespace
