// Keys typed → text the application ends up showing, through on_press / on_release.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace tomerin::testing {
namespace {

using enum KeyboardMode;

struct TypingCase {
    const char* name;
    KeyboardMode mode;
    std::vector<Step> steps;
    std::u32string expected;
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class Typing : public EngineTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, ShowsExpectedText) {
    const TypingCase& c = GetParam();
    choose_mode(c.mode);
    EXPECT_EQ(utf8(typed(c.steps)), utf8(c.expected));
}

const TypingCase greek_cases[] = {
    {"lower_case_letters", griego, {type(U"bcdfgjklmnpqrstvyxzaeiouhw")},
     U"βχδφγςκλμνπθρστϝψξζαειουηω"},
    {"upper_case_letters", griego, {type(U"BCDFGJKLMNPQRSTVYXZAEIOUHW")},
     U"ΒΧΔΦΓΣΚΛΜΝΠΘΡΣΤϜΨΞΖΑΕΙΟΥΗΩ"},
    {"rough_breathing", griego, {type(U"<a")}, U"\u1F01"},
    {"smooth_breathing", griego, {type(U">a")}, U"\u1F00"},
    {"grave", griego, {type(U"`a")}, U"\u1F70"},
    {"circumflex", griego, {type(U"^w")}, U"\u1FF6"},
    {"iota_subscript", griego, {type(U"'h")}, U"\u1FC3"},
    {"acute_on_small_alpha_is_oxia", griego, {type(U"\u00B4a")}, U"\u1F71"},
    {"acute_on_capital_alpha_is_tonos", griego, {type(U"\u00B4A")}, U"\u0386"},
    {"accent_before_breathing_is_sorted", griego, {type(U"\u00B4<a")}, U"\u1F05"},
    {"three_marks_any_order", griego, {type(U"'^>w")}, U"\u1FA6"},
    {"rough_acute_iota", griego, {type(U"'\u00B4<a")}, U"\u1F85"},
    {"smooth_circumflex", griego, {type(U">^a")}, U"\u1F06"},
    {"rough_circumflex", griego, {type(U"<^a")}, U"\u1F07"},
    {"no_row_gives_combining_marks", griego, {type(U"\u00B4'a")}, U"\u03B1\u0301\u0345"},
    {"no_row_on_capital_upsilon", griego, {type(U">U")}, U"\u03A5\u0313"},
    {"two_spirits_kept_in_order", griego, {type(U"><a")}, U"\u03B1\u0313\u0314"},
    {"two_accents_kept_in_order", griego, {type(U"\u00B4`e")}, U"\u03B5\u0301\u0300"},
    {"consonant_keeps_pending_mark", griego, {type(U">ba")}, U"β\u1F00"},
    {"digits_and_dot_pass_and_keep_mark", griego, {type(U"<1.2a")}, U"1.2\u1F01"},
    {"lone_diacritic_is_erased", griego, {type(U"<")}, U""},
    {"marks_are_used_once", griego, {type(U"<aa")}, U"\u1F01α"},
    {"final_sigma_and_digamma", griego, {type(U"jJsSvV")}, U"ςΣσΣϝϜ"},
    {"space_and_punctuation_pass", griego, {type(U"lo, go")}, U"λο, γο"},
    {"word", griego, {type(U"<o l\u00B4ogos")}, U"\u1F41 λ\u1F79γοσ"},
    {"character_key_without_character", griego, {no_character, type(U"a")}, U"α"},
    {"mark_survives_toggles", griego,
     {type(U">"), alt_down, unreached(U"y"), alt_up, alt_down, unreached(U"y"), alt_up, type(U"a")},
     U"\u1F00"},
    {"mark_survives_radio_buttons", griego,
     {type(U">"), choose(normal), type(U"b"), choose(latin), type(U"c"), choose(griego), type(U"a")},
     U"bc\u1F00"},
    {"own_output_coming_back_does_nothing", griego,
     {backspace, type(U"\u1F01β\u03B1\u0313")}, U"\u1F01β\u03B1\u0313"},
};
INSTANTIATE_TEST_SUITE_P(Greek, Typing, ::testing::ValuesIn(greek_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

const TypingCase latin_cases[] = {
    {"dash_gives_long_vowels", latin, {type(U"-a-e-i-o-u")}, U"āēīōū"},
    {"asterisk_gives_short_vowels", latin, {type(U"*a*e*i*o*u")}, U"ăĕĭŏŭ"},
    {"two_dashes", latin, {type(U"--a")}, U"ā"},
    {"later_sign_wins", latin, {type(U"-*a")}, U"ă"},
    {"later_sign_wins_other_way", latin, {type(U"*-a")}, U"ā"},
    {"consonant_drops_the_dash", latin, {type(U"-ba")}, U"ba"},
    {"upper_case_vowel_has_no_mark", latin, {type(U"-A")}, U"A"},
    {"lone_signs_are_erased", latin, {type(U"-*")}, U""},
    {"plain_vowels_unchanged", latin, {type(U"amo")}, U"amo"},
    {"no_character_clears_pending", latin, {type(U"-"), no_character, type(U"a")}, U"a"},
    {"special_keys_keep_pending", latin, {type(U"-"), other_down, other_up, type(U"a")}, U"ā"},
    {"alt_y_keeps_pending_dash", latin,
     {type(U"-"), alt_down, unreached(U"y"), alt_up, type(U"a")}, U"ā"},
    {"dash_survives_mode_changes", latin,
     {type(U"-"), choose(normal), type(U"b"), choose(latin), type(U"a")}, U"bā"},
    {"own_output_coming_back_does_nothing", latin, {backspace, type(U"āă")}, U"āă"},
};
INSTANTIATE_TEST_SUITE_P(Latin, Typing, ::testing::ValuesIn(latin_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

const TypingCase normal_cases[] = {
    {"nothing_changes", normal, {type(U"<a-e*o'^`")}, U"<a-e*o'^`"},
    {"right_alt_y_does_not_toggle", normal, {other_down, type(U"ya"), other_up}, U"ya"},
    {"alt_shift_y_does_not_toggle", normal, {alt_down, unreached(U"Y"), alt_up, type(U"a")}, U"a"},
};
INSTANTIATE_TEST_SUITE_P(Normal, Typing, ::testing::ValuesIn(normal_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Keys the application never showed: dead keys it is composing, shortcuts.
const TypingCase unreached_cases[] = {
    {"dead_acute_then_vowel", griego, {unreached(U"\u00B4"), type(U"a")}, U"\u1F71"},
    {"dead_keys_then_breathing", griego, {type(U"<"), unreached(U"\u00B4"), type(U"a")}, U"\u1F05"},
    {"lone_dead_key_erases_nothing", griego, {unreached(U"^")}, U""},
    {"control_character_is_ignored", griego, {unreached(U"\x01")}, U""},
    {"shortcut_letter_typed_without_erase", griego, {alt_down, unreached(U"Y"), alt_up}, U"Ψ"},
    {"dead_dash_in_latin", latin, {unreached(U"-"), type(U"a")}, U"ā"},
};
INSTANTIATE_TEST_SUITE_P(Unreached, Typing, ::testing::ValuesIn(unreached_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EngineTest, KeyThatNeverReachedTheApplicationIsNeverErased) {
    choose_mode(griego);
    typed({unreached(U"<"), unreached(U"b"), unreached(U"a")});
    ASSERT_EQ(outputs().size(), 2u);
    EXPECT_EQ(outputs()[0], (Output{false, U"β"}));
    EXPECT_EQ(outputs()[1], (Output{false, U"\u1F01"}));
}

TEST_F(EngineTest, EachKeyIsErasedWithOneBackspaceAndRetyped) {
    choose_mode(griego);
    typed({type(U"<a")});
    ASSERT_EQ(outputs().size(), 2u);
    EXPECT_EQ(outputs()[0], (Output{true, U""}));
    EXPECT_EQ(outputs()[1], (Output{true, U"\u1F01"}));
}

TEST_F(EngineTest, NormalModeSendsNothing) {
    choose_mode(normal);
    typed({type(U"abc<>-*"), no_character, escape});
    EXPECT_TRUE(outputs().empty());
}

}  // namespace
}  // namespace tomerin::testing
