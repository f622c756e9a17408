// Long random typing sessions: whatever the user does, the engine never erases
// text typed earlier, outputs at most once per key, and its pending state changes
// only as the keyboards say.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "engine_fixture.hpp"

namespace tomerin::testing {
namespace {

using enum KeyboardMode;

bool is_diacritic(char32_t c) { return std::u32string_view(U"><\u00B4`^'\"\u00A8").find(c) != std::u32string_view::npos; }
bool is_rho_key(char32_t c) { return c == U'r' || c == U'R'; }
size_t pending_breathings() {
    return static_cast<size_t>(std::count_if(
        griego::pending_modifiers.begin(), griego::pending_modifiers.end(),
        [](const griego::Modifier& m) { return m.type == griego::ModifierType::spirit; }));
}
bool is_greek_vowel_key(char32_t c) { return std::u32string_view(U"aeiouhwAEIOUHW").find(c) != std::u32string_view::npos; }

class RandomTyping : public EngineTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomTyping, InvariantsHold) {
    std::mt19937 random(GetParam());
    const std::u32string keys = U"abcdefghijklmnopqrstuvwxyzAEHIOURWYS-*><\u00B4`^'\"\u00A8/ 0.,\u1F01ā";
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    choose_mode(normal);

    for (int i = 0; i < 20000; ++i) {
        const size_t outputs_before = outputs().size();
        const size_t pending_before = griego::pending_modifiers.size();
        const size_t breathings_before = pending_breathings();
        const KeyboardMode mode = selected_mode.load();
        const bool greek_handles = is_custom_mapping_enabled.load() && mode == griego;
        const bool hook_was_running = recording_keyboard().hook_running;
        const int what = pick(100);
        char32_t c = 0;
        bool plain_key = false;
        if (what < 3) {
            run(choose(std::array{normal, latin, griego}[pick(3)]));
        } else if (what < 6) {
            run(alt_down);
        } else if (what < 9) {
            run(alt_up);
        } else if (what < 11) {
            run(no_character);
        } else if (what < 13) {
            run(other_down);
        } else if (what < 15) {
            run(backspace);
        } else if (what < 17) {
            run(std::array{shift_down, shift_up, control_down, control_up, super_down, super_up,
                           caps_lock, us_layout, spanish_layout}[pick(9)]);
        } else {
            const char32_t key = keys[static_cast<size_t>(pick(static_cast<int>(keys.size())))];
            const bool reaches = pick(10) != 0;
            run(reaches ? type(std::u32string(1, key)) : unreached(std::u32string(1, key)));
            c = held.produced(key);
            plain_key = !held.shortcut();
            if (c == U'/' && !held.layout_has_acute_key) c = U'\u00B4';
        }

        const auto& screen = recording_keyboard().screen;
        ASSERT_TRUE(screen.starts_with(earlier_text)) << "erased earlier text at key " << i;
        ASSERT_LE(outputs().size(), outputs_before + 1) << "more than one output for a key";
        ASSERT_FALSE(latin::last_key_dash && latin::last_key_asterisk);

        const size_t pending_after = griego::pending_modifiers.size();
        const bool greek_key = hook_was_running && greek_handles && plain_key && c;
        if (greek_key && is_diacritic(c)) {
            ASSERT_EQ(pending_after, pending_before + 1);
        } else if (greek_key && is_greek_vowel_key(c)) {
            ASSERT_EQ(pending_after, 0u);
        } else if (greek_key && is_rho_key(c)) {
            ASSERT_EQ(pending_after, pending_before - breathings_before);
            ASSERT_EQ(pending_breathings(), 0u);
        } else {
            ASSERT_EQ(pending_after, pending_before) << "pending marks changed at key " << i;
        }
        if (mode == normal || !hook_was_running) {
            ASSERT_EQ(outputs().size(), outputs_before) << "output in normal mode at key " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomTyping, ::testing::Values(1u, 2u, 3u, 42u, 2026u));

}  // namespace
}  // namespace tomerin::testing
