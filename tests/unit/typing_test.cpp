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
    {"no_row_gives_combining_marks", griego, {type(U"\u00B4'e")}, U"\u03B5\u0301\u0345"},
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

// Characters Unicode has precomposed that once came out as combining sequences.
const TypingCase every_precomposed_cases[] = {
    {"omega_smooth_iota", griego, {type(U">'w")}, U"\u1FA0"},
    {"omega_rough_iota", griego, {type(U"'<w")}, U"\u1FA1"},
    {"omega_smooth_grave_iota", griego, {type(U">`'w")}, U"\u1FA2"},
    {"omega_rough_acute_iota", griego, {type(U"'\u00B4<w")}, U"\u1FA5"},
    {"alpha_grave_iota", griego, {type(U"`'a")}, U"\u1FB2"},
    {"alpha_acute_iota", griego, {type(U"'\u00B4a")}, U"\u1FB4"},
    {"eta_acute_iota", griego, {type(U"\u00B4'h")}, U"\u1FC4"},
    {"omega_acute_iota", griego, {type(U"\u00B4'w")}, U"\u1FF4"},
    {"eta_rough_grave_iota", griego, {type(U"<`'h")}, U"\u1F93"},
    {"capital_upsilon_rough", griego, {type(U"<U")}, U"\u1F59"},
    {"capital_alpha_smooth_acute_iota", griego, {type(U">\u00B4'A")}, U"\u1F8C"},
    {"capital_eta_rough_grave_iota", griego, {type(U"<`'H")}, U"\u1F9B"},
    {"capital_omega_rough_acute_iota", griego, {type(U"'<\u00B4W")}, U"\u1FAD"},
    {"ode", griego, {type(U">'wd\u00B4h")}, U"\u1FA0δ\u1F75"},
};
INSTANTIATE_TEST_SUITE_P(EveryPrecomposed, Typing, ::testing::ValuesIn(every_precomposed_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The diaeresis: after the breathing, before the accent; with the acute, the oxia forms.
const TypingCase diaeresis_cases[] = {
    {"iota_and_upsilon", griego, {type(U"\"i\"u\"I\"U")}, U"\u03CA\u03CB\u03AA\u03AB"},
    {"with_grave", griego, {type(U"\"`i`\"u")}, U"\u1FD2\u1FE2"},
    {"with_circumflex", griego, {type(U"^\"i\"^u")}, U"\u1FD7\u1FE7"},
    {"with_acute_is_oxia", griego, {type(U"\"\u00B4i\u00B4\"u")}, U"\u1FD3\u1FE3"},
    {"dead_diaeresis", griego, {unreached(U"\u00A8"), type(U"i")}, U"\u03CA"},
    {"dead_diaeresis_and_dead_acute", griego, {unreached(U"\u00A8\u00B4"), type(U"u")}, U"\u1FE3"},
    {"after_the_breathing", griego, {type(U"\"<i")}, U"\u03B9\u0314\u0308"},
    {"no_row_on_alpha", griego, {type(U"\"a")}, U"\u03B1\u0308"},
    {"lone_diaeresis_is_erased_and_waits", griego, {type(U"\"k"), type(U"i")}, U"κ\u03CA"},
    {"word", griego, {type(U"pra\"\u00B4unw")}, U"πρα\u1FE3νω"},
    {"left_alone_elsewhere", normal, {type(U"\"i")}, U"\"i"},
};
INSTANTIATE_TEST_SUITE_P(Diaeresis, Typing, ::testing::ValuesIn(diaeresis_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A breathing pending when rho comes goes onto it; other marks wait for the vowel.
const TypingCase rho_cases[] = {
    {"rough", griego, {type(U"<r")}, U"\u1FE5"},
    {"smooth", griego, {type(U">r")}, U"\u1FE4"},
    {"capital_rough", griego, {type(U"<R")}, U"\u1FEC"},
    {"capital_smooth_has_no_row", griego, {type(U">R")}, U"\u03A1\u0313"},
    {"the_next_vowel_is_bare", griego, {type(U"<rh")}, U"\u1FE5η"},
    {"accent_waits_for_the_vowel", griego, {type(U"\u00B4<rhtwr")}, U"\u1FE5\u1F75τωρ"},
    {"iota_waits_for_the_vowel", griego, {type(U"'<rw")}, U"\u1FE5\u1FF3"},
    {"after_a_consonant", griego, {type(U"<br")}, U"β\u1FE5"},
    {"two_breathings_in_typing_order", griego, {type(U"><r")}, U"ρ\u0313\u0314"},
    {"double_rho", griego, {type(U"pa>r<ra")}, U"πα\u1FE4\u1FE5α"},
    {"without_breathing", griego, {type(U"r")}, U"ρ"},
    {"other_consonants_keep_it_waiting", griego, {type(U"<ka")}, U"κ\u1F01"},
};
INSTANTIATE_TEST_SUITE_P(Rho, Typing, ::testing::ValuesIn(rho_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// "/" is the acute on a layout without a ´ key, and only there.
const TypingCase slash_cases[] = {
    {"acute_on_us_layout", griego, {us_layout, type(U"/a")}, U"\u1F71"},
    {"on_capital_alpha_is_tonos", griego, {us_layout, type(U"/A")}, U"\u0386"},
    {"with_breathing_and_iota", griego, {us_layout, type(U"'/<w")}, U"\u1FA5"},
    {"with_diaeresis", griego, {us_layout, type(U"\"/i")}, U"\u1FD3"},
    {"lone_slash_is_erased_and_waits", griego, {us_layout, type(U"/"), type(U"lo")}, U"λ\u1F79"},
    {"slash_on_spanish_layout_stays", griego, {spanish_layout, type(U"/a")}, U"/α"},
    {"acute_key_still_works_on_us_layout", griego, {us_layout, type(U"\u00B4a")}, U"\u1F71"},
    {"layout_change_between_keys", griego, {us_layout, type(U"/a"), spanish_layout, type(U"/a")},
     U"\u1F71/α"},
    {"left_alone_in_latin", latin, {us_layout, type(U"/a")}, U"/a"},
    {"left_alone_in_normal", normal, {us_layout, type(U"/a")}, U"/a"},
};
INSTANTIATE_TEST_SUITE_P(Slash, Typing, ::testing::ValuesIn(slash_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

const TypingCase latin_cases[] = {
    {"dash_gives_long_vowels", latin, {type(U"-a-e-i-o-u")}, U"āēīōū"},
    {"asterisk_gives_short_vowels", latin, {type(U"*a*e*i*o*u")}, U"ăĕĭŏŭ"},
    {"two_dashes", latin, {type(U"--a")}, U"ā"},
    {"later_sign_wins", latin, {type(U"-*a")}, U"ă"},
    {"later_sign_wins_other_way", latin, {type(U"*-a")}, U"ā"},
    {"consonant_drops_the_dash", latin, {type(U"-ba")}, U"ba"},
    {"capitals_with_macron", latin, {type(U"-A-E-I-O-U")}, U"ĀĒĪŌŪ"},
    {"capitals_with_breve", latin, {type(U"*A*E*I*O*U")}, U"ĂĔĬŎŬ"},
    {"y_with_macron", latin, {type(U"-y-Y")}, U"\u0233\u0232"},
    {"y_with_breve_has_no_precomposed_form", latin, {type(U"*y*Y")}, U"y\u0306Y\u0306"},
    {"capital_with_caps_lock", latin, {caps_lock, type(U"-a"), caps_lock}, U"Ā"},
    {"other_capitals_drop_the_dash", latin, {type(U"-B*Z")}, U"BZ"},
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
    {"right_alt_y_does_not_toggle", normal, {right_alt_down, unreached(U"y"), right_alt_up, type(U"a")},
     U"a"},
    {"altgr_y_does_not_toggle", normal, {other_down, type(U"y"), other_up, type(U"a")}, U"ya"},
    {"alt_shift_y_does_not_toggle", normal,
     {alt_down, shift_down, unreached(U"Y"), shift_up, alt_up, type(U"a")}, U"a"},
};
INSTANTIATE_TEST_SUITE_P(Normal, Typing, ::testing::ValuesIn(normal_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Keys the application never showed: dead keys it is composing, shortcuts.
const TypingCase unreached_cases[] = {
    {"dead_acute_then_vowel", griego, {unreached(U"\u00B4"), type(U"a")}, U"\u1F71"},
    {"dead_keys_then_breathing", griego, {type(U"<"), unreached(U"\u00B4"), type(U"a")}, U"\u1F05"},
    {"lone_dead_key_erases_nothing", griego, {unreached(U"^")}, U""},
    {"control_character_is_ignored", griego, {unreached(U"\x01")}, U""},
    {"dead_dash_in_latin", latin, {unreached(U"-"), type(U"a")}, U"ā"},
};
INSTANTIATE_TEST_SUITE_P(Unreached, Typing, ::testing::ValuesIn(unreached_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A key pressed with Control, Alt or Super held is the application's: no Backspace, no
// replacement, and the pending marks and signs wait on. Some applications show such a
// key (Tk types Super+a as "a"), most do not.
const TypingCase shortcut_cases[] = {
    {"alt_f_in_greek", griego, {alt_down, unreached(U"f"), alt_up}, U""},
    {"alt_shift_y_in_greek", griego, {alt_down, shift_down, unreached(U"Y"), shift_up, alt_up}, U""},
    {"control_a_in_greek", griego, {control_down, unreached(U"a"), control_up, type(U"b")}, U"β"},
    {"super_a_shown_by_the_application", griego, {super_down, type(U"a"), super_up}, U"a"},
    {"right_alt_on_us_layout", griego, {right_alt_down, unreached(U"<a"), right_alt_up}, U""},
    {"pending_mark_waits", griego, {type(U"<"), control_down, unreached(U"c"), control_up, type(U"a")},
     U"\u1F01"},
    {"diacritic_in_a_shortcut_is_no_mark", griego,
     {control_down, unreached(U"'"), control_up, type(U"a")}, U"α"},
    {"control_dash_in_latin", latin, {control_down, unreached(U"-"), control_up, type(U"a")}, U"a"},
    {"pending_dash_waits", latin, {type(U"-"), control_down, unreached(U"s"), control_up, type(U"a")},
     U"ā"},
    {"super_a_in_latin", latin, {type(U"-"), super_down, type(U"a"), super_up}, U"a"},
    {"altgr_is_no_shortcut", griego, {other_down, type(U"a"), other_up}, U"α"},
};
INSTANTIATE_TEST_SUITE_P(Shortcut, Typing, ::testing::ValuesIn(shortcut_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EngineTest, ShortcutsSendNothingInAnyMode) {
    for (KeyboardMode mode : {normal, latin, griego}) {
        choose_mode(mode);
        typed({control_down, unreached(U"a-*<"), control_up, alt_down, unreached(U"fa-"), alt_up,
               super_down, type(U"a"), super_up, right_alt_down, unreached(U"a"), right_alt_up});
        EXPECT_TRUE(outputs().empty()) << mode_name(mode);
    }
}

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
