// The Windows hook's knowledge of the focused program, without Windows: which window
// classes read commands of several keys, the cache that spares each key the question,
// and the keys as their bindings name them.
#include "platform/win32/program_bindings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tomerin::platform::win32 {
namespace {

TEST(WindowClasses, OnlyEmacsFramesReadCommandsOfSeveralKeys) {
    EXPECT_EQ(key_bindings_of_window_class(L"Emacs"), KeyBindings::emacs);
    for (const wchar_t* other : {L"", L"emacs", L"EMACS", L"Emacs ", L"EmacsX", L"Notepad", L"Edit",
                                 L"MozillaWindowClass", L"ConsoleWindowClass", L"VIM"}) {
        EXPECT_EQ(key_bindings_of_window_class(other), KeyBindings::none) << std::wstring(other).size();
    }
}

TEST(ForegroundBindings, AsksForTheClassOnlyWhenTheForegroundWindowChanges) {
    ForegroundBindings foreground;
    int asked = 0;
    auto classes = [&](std::uintptr_t window) {
        ++asked;
        return std::wstring(window == 0x10 ? L"Emacs" : L"Notepad");
    };
    EXPECT_EQ(foreground.of(0x10, classes), KeyBindings::emacs);
    EXPECT_EQ(foreground.of(0x10, classes), KeyBindings::emacs);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(foreground.of(0x20, classes), KeyBindings::none);
    EXPECT_EQ(foreground.of(0x10, classes), KeyBindings::emacs);
    EXPECT_EQ(asked, 3);
    // No foreground window (the desktop switching): no program, nothing to ask.
    EXPECT_EQ(foreground.of(0, classes), KeyBindings::none);
    EXPECT_EQ(asked, 3);
}

struct KeyCase {
    const char* name;
    unsigned virtual_key;
    std::optional<char32_t> unmodified;
    bool control, alt, alt_gr, windows_key;
    CommandKey expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class CommandKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CommandKeys, AreNamedAsBindingsNameThem) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(command_key_of(c.virtual_key, c.unmodified, c.control, c.alt, c.alt_gr, c.windows_key), c.expected);
}

// Virtual keys: 'X' 0x58, '3' 0x33, VK_RETURN 0x0D, VK_BACK 0x08, VK_SHIFT 0x10.
const KeyCase key_cases[] = {
    {"x", 0x58, U'x', false, false, false, false, {U'x'}},
    {"C-x: the letter, not U+0018", 0x58, U'x', true, false, false, false, {U'x', true}},
    {"M-x", 0x58, U'x', false, true, false, false, {U'x', false, true}},
    {"C-M-X with Shift", 0x58, U'X', true, true, false, false, {U'X', true, true}},
    {"AltGr types, it is no Control and Meta", 0x33, U'#', true, true, true, false, {U'#'}},
    {"Windows key", 0x58, U'x', false, false, false, true, {U'x', false, false, true}},
    {"RET", 0x0D, U'\r', false, false, false, false, {U'\r'}},
    {"Backspace", 0x08, U'\b', false, false, false, false, {U'\b'}},
    {"F1", vk_f1, std::nullopt, false, false, false, false, {key_f1}},
    {"C-F2", vk_f2, std::nullopt, true, false, false, false, {key_f2, true}},
    {"Help", vk_help, std::nullopt, false, false, false, false, {key_help}},
    {"a dead key", 0xDE, std::nullopt, false, false, false, false, {}},
    {"Shift alone", 0x10, std::nullopt, true, false, false, false, {}},
};
INSTANTIATE_TEST_SUITE_P(Win32, CommandKeys, ::testing::ValuesIn(key_cases));

}  // namespace
}  // namespace tomerin::platform::win32
