// The Windows keyboard hook: WH_KEYBOARD_LL on a thread of its own that pumps
// messages, and SendInput for the output.
//
// Windows calls the hook procedure on the thread that installed it, from inside
// that thread's GetMessage, and silently removes a hook that is slow to return. So
// the procedure only translates the key, runs the handlers and queues their output;
// the output is sent by the same thread's message loop right after the procedure
// has returned, when the user's key has already gone on to the application.
#include "platform/keyboard.hpp"

#include <windows.h>

#include "platform/win32/program_bindings.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tomerin::platform {
namespace {

constexpr UINT send_queued_output_message = WM_APP + 1;
constexpr UINT stop_message = WM_APP + 2;
// Keep the dead-key state of the kernel's keyboard buffer as it is (Windows 10
// 1607 and later), so translating a key here never changes what the application
// composes.
constexpr UINT keep_keyboard_state = 0x4;

KeyHandlers active_handlers{};
std::thread hook_thread;
DWORD hook_thread_id = 0;
HHOOK installed_hook = nullptr;
// Set once on_press has answered stop: no further event reaches the handlers,
// even one that Windows delivers before the hook is removed. Read by a later start.
std::atomic<bool> handlers_stopped{false};
// on_press is running: the engine counts the hook as stopped from inside it, so a
// start it asks for meanwhile waits for the answer.
std::atomic<bool> in_press_handler{false};
// A key no application has a use for, pressed while left Alt is held after the Y of
// Alt+Y was withheld: without a key between Alt's press and its release, the
// application would open its menu bar on the release.
constexpr WORD menu_mask_key = 0xE8;
// The key of left Alt + Y whose press was withheld, or 0; its release is withheld too.
DWORD toggle_key_withheld = 0;
// Output of the handlers not yet given to SendInput, in order.
std::vector<INPUT> queued_output;
bool sending = false;

constexpr int modifier_keys[] = {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL,
                                 VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU, VK_LWIN, VK_RWIN};
// The modifiers as the keys seen by the hook left them. While keys are held back
// (below) the desktop's key state lags behind them, so the translation uses this.
bool modifier_down[256] = {};

bool holding_keys() { return sending || !queued_output.empty(); }

void track_modifier(const KBDLLHOOKSTRUCT& key, bool press) {
    if (!holding_keys()) {
        // Resynchronised from the desktop whenever nothing is held back, so that a
        // release the hook never saw (the secure desktop) does not stick.
        for (int modifier : modifier_keys) {
            modifier_down[modifier] = (GetAsyncKeyState(modifier) & 0x8000) != 0;
        }
    }
    const auto update = [&](int generic, int left, int right) {
        const int vk = static_cast<int>(key.vkCode);
        if (vk != generic && vk != left && vk != right) return;
        modifier_down[vk] = press;
        modifier_down[generic] = modifier_down[left] || modifier_down[right] ||
                                 (vk == generic && press);
    };
    update(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    update(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    update(VK_MENU, VK_LMENU, VK_RMENU);
    if (key.vkCode == VK_LWIN || key.vkCode == VK_RWIN) modifier_down[key.vkCode] = press;
}

bool is_down(int virtual_key) { return modifier_down[virtual_key]; }

bool control_down() { return is_down(VK_CONTROL) || is_down(VK_LCONTROL) || is_down(VK_RCONTROL); }
bool alt_down() { return is_down(VK_MENU) || is_down(VK_LMENU) || is_down(VK_RMENU); }
bool shift_down() { return is_down(VK_SHIFT) || is_down(VK_LSHIFT) || is_down(VK_RSHIFT); }
bool windows_key_down() { return is_down(VK_LWIN) || is_down(VK_RWIN); }

// Left Alt + Y, withheld from the application (where it would open a menu whose
// access key is the y): a key that gives y (or, with Caps Lock, Y) with left Alt
// and nothing else held. With Shift, Control, AltGr or right Alt it is the
// application's.
bool is_toggle_chord(const KeyEvent& event) {
    // An Alt pressed as the generic VK_MENU is the left one (see is_left_alt).
    const bool left_alt_only = is_down(VK_MENU) && !is_down(VK_RMENU);
    return left_alt_only && !control_down() && !shift_down() && !windows_key_down() &&
           (event.character == U'y' || event.character == U'Y');
}

HKL layout_of_foreground_window() {
    HWND foreground = GetForegroundWindow();
    DWORD thread = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    return GetKeyboardLayout(thread);
}

bool is_left_alt(const KBDLLHOOKSTRUCT& key) {
    return key.vkCode == VK_LMENU || (key.vkCode == VK_MENU && (key.flags & LLKHF_EXTENDED) == 0);
}

std::optional<char32_t> single_character(const wchar_t* units, int count) {
    if (count == 1 && !(units[0] >= 0xD800 && units[0] <= 0xDFFF)) {
        return static_cast<char32_t>(units[0]);
    }
    if (count == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 &&
        units[1] <= 0xDFFF) {
        return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) +
               (static_cast<char32_t>(units[1]) - 0xDC00);
    }
    return std::nullopt;
}

bool is_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Set by a dead key until the next key that gives characters.
bool after_dead_key = false;

// The layout may still hold the dead key when the next key is translated here, and
// then gives what the application will show: the composed letter (´ a gives á),
// whose base letter is the key's own character, or the dead key's character
// followed by the key's (´ b gives ´b).
std::optional<char32_t> own_character_after_dead_key(const wchar_t* units, int count) {
    if (count == 2 && !is_surrogate(units[0]) && !is_surrogate(units[1])) {
        return static_cast<char32_t>(units[1]);
    }
    if (count == 1 && !is_surrogate(units[0])) {
        wchar_t decomposed[8] = {};
        if (FoldStringW(MAP_COMPOSITE, units, 1, decomposed,
                        static_cast<int>(std::size(decomposed))) > 0 &&
            !is_surrogate(decomposed[0])) {
            return static_cast<char32_t>(decomposed[0]);
        }
    }
    return single_character(units, count);
}

// Whether the layout has a key, dead or not, for the acute accent ´, with or
// without Shift (one behind AltGr is one few users know of), found by translating
// every key once per layout.
bool has_acute_key(HKL layout) {
    static std::unordered_map<HKL, bool> known;
    if (auto found = known.find(layout); found != known.end()) return found->second;
    bool found_acute = false;
    for (int level = 0; level < 2 && !found_acute; ++level) {
        BYTE state[256] = {};
        if (level == 1) state[VK_SHIFT] = 0x80;
        for (UINT virtual_key = 1; virtual_key < 256 && !found_acute; ++virtual_key) {
            wchar_t units[8] = {};
            const int count = ToUnicodeEx(virtual_key, MapVirtualKeyExW(virtual_key, MAPVK_VK_TO_VSC, layout),
                                          state, units, static_cast<int>(std::size(units)) - 1,
                                          keep_keyboard_state, layout);
            found_acute = count != 0 && units[0] == L'\u00B4';
        }
    }
    known.emplace(layout, found_acute);
    return found_acute;
}

// The keyboard state that the key is translated with: Shift and Caps Lock as they
// are, Control if `control`, AltGr if `alt_gr`.
void make_key_state(BYTE (&state)[256], const KBDLLHOOKSTRUCT& key, bool control, bool alt_gr) {
    for (int shift_key : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}) {
        if (is_down(shift_key)) state[shift_key] = 0x80;
    }
    if (control) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
    if (alt_gr) state[VK_MENU] = state[VK_RMENU] = 0x80;
    state[VK_CAPITAL] = static_cast<BYTE>(GetKeyState(VK_CAPITAL) & 0x01);
    state[key.vkCode & 0xFF] |= 0x80;
}

// What the key types without Control (x for Control+x, whose character is U+0018),
// for the key as bindings name it; translated again only when Control was held.
std::optional<char32_t> character_without_control(const KBDLLHOOKSTRUCT& key, HKL layout) {
    BYTE state[256] = {};
    make_key_state(state, key, false, false);
    wchar_t units[8] = {};
    const int count = ToUnicodeEx(key.vkCode, key.scanCode, state, units,
                                  static_cast<int>(std::size(units)) - 1, keep_keyboard_state, layout);
    return count > 0 ? single_character(units, count) : std::nullopt;
}

// The key as the engine sees it. This thread's own key state never sees the
// user's keys, so the state is made up from the modifiers the hook has seen.
KeyEvent translate_press(const KBDLLHOOKSTRUCT& key) {
    const bool control = control_down();
    const bool alt = alt_down();
    // Control and Alt together is AltGr, which types characters; Alt alone types
    // nothing, and the character without it is what Alt+Y is recognised by.
    const bool alt_gr = control && alt;
    const bool shortcut = ((control || alt) && !alt_gr) || windows_key_down();
    const HKL layout = layout_of_foreground_window();
    auto with_modifiers = [&](KeyEvent event, std::optional<char32_t> unmodified) {
        event.shortcut = shortcut;
        event.shift_held = shift_down();
        event.layout_has_acute_key = has_acute_key(layout);
        event.command = win32::command_key_of(key.vkCode, unmodified, control, alt, alt_gr, windows_key_down());
        return event;
    };
    if (is_left_alt(key)) return with_modifiers(KeyEvent::special_key(SpecialKey::left_alt), std::nullopt);
    if (key.vkCode == VK_ESCAPE) return with_modifiers(KeyEvent::special_key(SpecialKey::escape), U'\x1B');
    if (key.vkCode == VK_BACK) return with_modifiers(KeyEvent::special_key(SpecialKey::backspace), U'\b');

    BYTE state[256] = {};
    make_key_state(state, key, control, alt_gr);
    wchar_t units[8] = {};
    const int count = ToUnicodeEx(key.vkCode, key.scanCode, state, units,
                                  static_cast<int>(std::size(units)) - 1, keep_keyboard_state,
                                  layout);
    if (count < 0) {
        // A dead key: the application holds it back to compose with the next key.
        after_dead_key = true;
        return with_modifiers(KeyEvent::character_key(static_cast<char32_t>(units[0]), false), std::nullopt);
    }
    const bool control_changed_it = control && !alt_gr;
    if (count == 0) {
        return with_modifiers(KeyEvent::special_key(SpecialKey::other),
                              control_changed_it ? character_without_control(key, layout) : std::nullopt);
    }
    const std::optional<char32_t> character = std::exchange(after_dead_key, false)
                                                  ? own_character_after_dead_key(units, count)
                                                  : single_character(units, count);
    return with_modifiers(KeyEvent::character_key(character, !shortcut),
                          control_changed_it ? character_without_control(key, layout) : character);
}

KeyEvent translate_release(const KBDLLHOOKSTRUCT& key) {
    if (is_left_alt(key)) return KeyEvent::special_key(SpecialKey::left_alt);
    if (key.vkCode == VK_ESCAPE) return KeyEvent::special_key(SpecialKey::escape);
    if (key.vkCode == VK_BACK) return KeyEvent::special_key(SpecialKey::backspace);
    return KeyEvent::special_key(SpecialKey::other);
}

// The mandatory integrity level of a process's token (medium for a program the user
// started, high for one run as administrator), or 0 if it cannot be read.
DWORD integrity_level(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return 0;
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    DWORD level = 0;
    if (size > 0 && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
        level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
    }
    CloseHandle(token);
    return level;
}

DWORD own_integrity_level = 0;

// Windows drops, without saying so, input sent to a window of a higher integrity
// level than ours, so a key held back for such a window would be lost.
bool foreground_takes_our_input() {
    HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) return true;
    DWORD process_id = 0;
    GetWindowThreadProcessId(foreground, &process_id);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) return false;
    const DWORD level = integrity_level(process);
    CloseHandle(process);
    return level != 0 && own_integrity_level != 0 && level <= own_integrity_level;
}

INPUT key_input(WORD virtual_key, WORD scan_code, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = scan_code;
    input.ki.dwFlags = flags;
    return input;
}

INPUT replay_of(const KBDLLHOOKSTRUCT& key, bool press) {
    DWORD flags = press ? 0 : KEYEVENTF_KEYUP;
    if ((key.flags & LLKHF_EXTENDED) != 0) flags |= KEYEVENTF_EXTENDEDKEY;
    return key_input(static_cast<WORD>(key.vkCode), static_cast<WORD>(key.scanCode), flags);
}

// A lock key is never held back: the keys after it are translated with the desktop's
// toggle, which a held-back Caps Lock would not have changed yet (and Wine, seeing X's
// lock state differ from its own, makes up a Caps Lock of its own). The cost: a key
// held back before it, and not replaced, is replayed with the new toggle.
bool is_lock_key(DWORD virtual_key) {
    return virtual_key == VK_CAPITAL || virtual_key == VK_NUMLOCK || virtual_key == VK_SCROLL;
}

void post_send_request() { PostThreadMessageW(hook_thread_id, send_queued_output_message, 0, 0); }

LRESULT CALLBACK low_level_keyboard_procedure(int code, WPARAM message, LPARAM data) {
    if (code != HC_ACTION) return CallNextHookEx(nullptr, code, message, data);
    const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    // Our own output comes back through the hook; it must never be acted on.
    if ((key.flags & LLKHF_INJECTED) != 0 || key.vkCode == VK_PACKET) {
        return CallNextHookEx(nullptr, code, message, data);
    }
    // The message, not LLKHF_UP, tells a press from a release: Wine leaves LLKHF_UP
    // unset on some releases.
    const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (handlers_stopped) {
        // The output of the keys before Escape may still wait to be sent: a key typed
        // after Escape is no one's to change, but it must not overtake that output.
        if (!holding_keys() || is_lock_key(key.vkCode) || !foreground_takes_our_input()) {
            return CallNextHookEx(nullptr, code, message, data);
        }
        queued_output.push_back(replay_of(key, press));
        if (!sending) post_send_request();
        return 1;
    }
    track_modifier(key, press);
    // Left Alt + Y is ours alone: the application gets neither the Y's press nor
    // its release, and sees a key no one uses in between, so that letting Alt go
    // does not open its menu bar.
    const std::optional<KeyEvent> pressed =
        press ? std::optional<KeyEvent>(translate_press(key)) : std::nullopt;
    const bool withhold = press ? is_toggle_chord(*pressed)
                                : key.vkCode == toggle_key_withheld && std::exchange(toggle_key_withheld, 0);
    if (withhold && press) {
        toggle_key_withheld = key.vkCode;
        queued_output.push_back(key_input(menu_mask_key, 0, 0));
        queued_output.push_back(key_input(menu_mask_key, 0, KEYEVENTF_KEYUP));
    }
    // A key that comes while earlier output still waits to be sent would reach the
    // application before that output, and the output's Backspace would erase it.
    // Such a key is taken out of the stream and replayed right behind the output,
    // so the application still gets every key, in the order it was typed.
    const bool hold = !withhold && holding_keys() && !is_lock_key(key.vkCode) && foreground_takes_our_input();
    if (hold) queued_output.push_back(replay_of(key, press));
    if (press) {
        in_press_handler = true;
        if (active_handlers.on_press(*pressed) == HookAnswer::stop) {
            handlers_stopped = true;
            PostThreadMessageW(hook_thread_id, stop_message, 0, 0);
        }
        in_press_handler = false;
    } else {
        active_handlers.on_release(translate_release(key));
    }
    if (withhold || hold) {
        if (!sending && !queued_output.empty()) post_send_request();
        return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
}

void append_unicode_unit(std::vector<INPUT>& inputs, wchar_t unit) {
    inputs.push_back(key_input(0, unit, KEYEVENTF_UNICODE));
    inputs.push_back(key_input(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
}

void send_queued_output() {
    // SendInput lets this thread's hook procedure run for keys that arrive
    // meanwhile; they and their output queue up behind this batch, not into it.
    while (!queued_output.empty()) {
        std::vector<INPUT> batch;
        batch.swap(queued_output);
        const UINT count = static_cast<UINT>(batch.size());
        sending = true;
        const UINT sent = SendInput(count, batch.data(), sizeof(INPUT));
        sending = false;
        if (sent != count) {
            // Windows refuses input into a window of higher integrity (a program
            // run as administrator) and while the secure desktop is shown.
            std::fprintf(stderr,
                         "tomerin: Windows accepted %u of %u synthetic key events (error %lu); "
                         "the focused window may belong to a program run as administrator\n",
                         sent, count, GetLastError());
        }
    }
}

void run_hook_thread(std::promise<std::string> started) {
    hook_thread_id = GetCurrentThreadId();
    own_integrity_level = integrity_level(GetCurrentProcess());
    MSG message;
    // Gives this thread its message queue before anyone posts to it.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    installed_hook = SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_procedure,
                                       GetModuleHandleW(nullptr), 0);
    if (installed_hook == nullptr) {
        started.set_value("cannot watch the keyboard: SetWindowsHookEx failed with error " +
                          std::to_string(GetLastError()));
        return;
    }
    started.set_value({});
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == send_queued_output_message) {
            send_queued_output();
        } else if (message.hwnd == nullptr && message.message == stop_message) {
            break;
        } else {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    send_queued_output();
    UnhookWindowsHookEx(installed_hook);
    installed_hook = nullptr;
}

}  // namespace

std::string start_keyboard_hook(KeyHandlers handlers) {
    if (hook_thread.joinable()) {
        while (in_press_handler.load()) std::this_thread::yield();
        if (!handlers_stopped.load()) return {};
        // Escape ended the hook; its thread is done or about to be.
        hook_thread.join();
    }
    active_handlers = handlers;
    handlers_stopped = false;
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    hook_thread = std::thread(run_hook_thread, std::move(started));
    std::string error = result.get();
    if (!error.empty()) hook_thread.join();
    return error;
}

void stop_keyboard_hook() {
    if (!hook_thread.joinable()) return;
    if (hook_thread.get_id() == std::this_thread::get_id()) {
        handlers_stopped = true;
        PostThreadMessageW(hook_thread_id, stop_message, 0, 0);
        return;
    }
    PostThreadMessageW(hook_thread_id, stop_message, 0, 0);
    hook_thread.join();
}

KeyBindings focused_program_bindings() {
    // On the hook thread only.
    static win32::ForegroundBindings foreground;
    return foreground.of(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()), [](std::uintptr_t window) {
        wchar_t name[256] = {};
        const int length = GetClassNameW(reinterpret_cast<HWND>(window), name, static_cast<int>(std::size(name)));
        return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
    });
}

void erase_and_type(bool erase, std::u32string_view text, std::size_t copies) {
    const bool nothing_queued = queued_output.empty();
    // The key reached the application, which may have put it in several times (a
    // count in Emacs): each copy is erased, and the text typed as many times.
    if (erase) {
        const WORD scan = static_cast<WORD>(MapVirtualKeyW(VK_BACK, MAPVK_VK_TO_VSC));
        for (std::size_t i = 0; i < copies; ++i) {
            queued_output.push_back(key_input(VK_BACK, scan, 0));
            queued_output.push_back(key_input(VK_BACK, scan, KEYEVENTF_KEYUP));
        }
    }
    for (std::size_t i = 0; i < copies; ++i) {
        for (char32_t c : text) {
            if (c >= 0x10000) {
                append_unicode_unit(queued_output, static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
                append_unicode_unit(queued_output, static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                append_unicode_unit(queued_output, static_cast<wchar_t>(c));
            }
        }
    }
    if (nothing_queued && !sending && !queued_output.empty()) post_send_request();
}

}  // namespace tomerin::platform
