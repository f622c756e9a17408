// Commands of several keys: which keys a program reads as part of a command begun
// before them, and what the engine then does with them.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "engine_fixture.hpp"

namespace tomerin::testing {
namespace {

using commands::CommandSequence;
using commands::parse_keys;

struct SequenceCase {
    const char* keys;  // as Emacs writes them, one key after another
    // One letter a key: c, part of a command begun before it; "-", not.
    const char* expected;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.keys; }

class EmacsSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(EmacsSequences, TellTheKeysOfACommand) {
    const auto keys = parse_keys(GetParam().keys);
    ASSERT_TRUE(keys) << GetParam().keys;
    CommandSequence sequence;
    std::string got;
    for (const CommandKey& key : *keys) {
        got += sequence.concerns(key) && sequence.continues_command(key, KeyBindings::emacs) ? 'c' : '-';
    }
    EXPECT_EQ(got, GetParam().expected);
}

const SequenceCase emacs_cases[] = {
    {"a b C-e a", "----"},                 // no prefix: a letter after C-e is text
    {"C-s a", "--"},                       // isearch reads its string as text
    {"C-x o a", "-c-"},                    // other-window, then text again
    {"C-x b a", "-c-"},
    {"C-x k a", "-c-"},
    {"C-x C-f a", "-c-"},                  // a chord completes the command too
    {"C-x 4 f a", "-cc-"},
    {"C-x 5 b a", "-cc-"},
    {"C-x r t a", "-cc-"},
    {"C-x r M-w a", "-cc-"},               // C-x r ESC, with Meta as ESC
    {"C-x r ESC w a", "-ccc-"},
    {"C-x RET f a", "-cc-"},
    {"C-x C-m f a", "-cc-"},               // C-m is RET
    {"C-x C-k e a", "-cc-"},
    {"C-x 8 ' a e", "-ccc-"},              // á, then text
    {"C-x 8 1 / 2 a", "-cccc-"},           // ½
    {"C-x 8 RET a", "-cc-"},               // insert-char reads its name as text
    {"C-x a i g a", "-ccc-"},
    {"C-x v M D a", "-ccc-"},
    {"C-x @ c f a", "-ccc-"},              // C-f, made by C-x @ c
    {"C-c a b", "-c-"},
    {"C-c C-c a", "-c-"},
    {"C-h f a", "-c-"},
    {"C-h 4 i a", "-cc-"},
    {"<f1> 4 i a", "-cc-"},
    {"<help> k a", "-c-"},
    {"<f2> 2 a", "-c-"},
    {"M-g g a", "-c-"},
    {"M-g M-g a", "-c-"},
    {"M-s h r a", "-cc-"},
    {"M-s o a", "-c-"},
    {"ESC g g a", "-cc-"},                 // ESC g is M-g
    {"ESC ESC ESC a", "-cc-"},             // keyboard-escape-quit
    {"M-x a", "--"},                       // a command name is text in the minibuffer
    {"C-x N w a", "-cc-"},                 // an unbound upper case read as its lower case
    {"C-x C-X a", "-c-"},                  // exchange-point-and-mark with Shift
    {"C-x 4 C-g a", "-cc-"},               // C-g abandons the command
    {"C-x C-g a", "-c-"},
    {"C-x C-x C-x o a", "-c-c-"},          // one command after another
    {"M-f C-x o", "--c"},
    {"C-M-x o", "--"},                     // no prefix
    // A numeric argument and the command that takes it: a letter after it is
    // repeated, or, with a count below one, not inserted at all.
    {"C-u 3 a b", "-cc-"},
    {"C-u a b", "-c-"},
    {"C-u C-u a b", "-cc-"},
    {"C-u 1 2 a b", "-ccc-"},
    {"C-u - 2 a b", "-ccc-"},
    {"C-u 0 a b", "-cc-"},
    {"M-3 a b", "-c-"},
    {"C-3 a b", "-c-"},
    {"C-M-3 a b", "-c-"},
    {"M-3 4 a b", "-cc-"},                 // digits go on after M-3
    {"C-- a b", "-c-"},
    {"M-- a b", "-c-"},
    {"C-M-- a b", "-c-"},
    {"M-- 3 a b", "-cc-"},
    {"ESC 3 a b", "-cc-"},                 // ESC 3 is M-3
    {"ESC - a b", "-cc-"},
    {"C-u ESC 3 a b", "-ccc-"},
    {"C-u - - a b", "-ccc-"},              // the second minus takes the first back
    {"C-u 3 - b", "-cc-"},                 // after digits a minus is the command
    {"C-u 3 M-- a b", "-ccc-"},            // where M-- still negates them
    {"C-u 3 C-u a b", "-ccc-"},            // C-u ends the digits; the a takes them
    {"C-u 3 C-u 4 b", "-ccc-"},            // a digit after that is the command
    {"C-u 3 C-u C-u a b", "-cccc-"},       // C-u once more begins anew
    {"C-u M-2 a b", "-cc-"},
    {"C-u 3 C-f a", "-cc-"},               // a command key takes it
    {"C-u 3 C-g a", "-cc-"},               // C-g abandons it
    {"C-u C-x o a", "-cc-"},               // a prefix after it begins the command
    {"M-3 C-x 4 f a", "-ccc-"},
    {"C-u C-x 3 a", "-cc-"},               // split-window-right: the 3 is no digit there
    {"C-x C-u a", "-c-"},                  // upcase-region: no argument
    {"C-x o C-u", "-c-"},
};
INSTANTIATE_TEST_SUITE_P(Emacs, EmacsSequences, ::testing::ValuesIn(emacs_cases));

struct CountCase {
    const char* keys;
    // The count the last key takes, as Emacs repeats a letter by it (-1: C-- a, where
    // it inserts nothing); empty where that key takes none.
    std::optional<long long> count;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.keys; }

class EmacsCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(EmacsCounts, AreThoseEmacsRepeatsTheKeyAfterTheArgumentBy) {
    const auto keys = parse_keys(GetParam().keys);
    ASSERT_TRUE(keys) << GetParam().keys;
    CommandSequence sequence;
    std::optional<long long> count;
    for (const CommandKey& key : *keys) {
        count.reset();
        if (sequence.concerns(key) && sequence.continues_command(key, KeyBindings::emacs)) count = sequence.count_taken();
    }
    EXPECT_EQ(count, GetParam().count);
}

// The same keys are given to Emacs itself in tests/e2e/apps (emacs_prefixes_test).
const CountCase count_cases[] = {
    {"C-u a", 4},
    {"C-u C-u a", 16},
    {"C-u C-u C-u a", 64},
    {"C-u 3 a", 3},
    {"C-u 1 2 a", 12},
    {"M-3 a", 3},
    {"C-3 a", 3},
    {"C-M-3 a", 3},
    {"M-3 4 a", 34},
    {"C-u 0 a", 0},
    {"C-u - a", -1},
    {"C-u - 2 a", -2},
    {"C-u - 0 a", -1},                     // a zero after a lone minus leaves it alone
    {"C-u - - a", 1},                      // the second minus takes the first back
    {"C-- a", -1},
    {"M-- 3 a", -3},
    {"C-u 3 M-- a", -3},
    {"C-u 3 -", 3},                        // after digits the minus is the command
    {"C-u 3 C-u a", 3},
    {"C-u 3 C-u 4", 3},
    {"C-u 3 C-u C-u a", 4},
    {"C-u 3 C-u M-4 a", 34},               // M-4 goes on with the digits C-u ended
    {"C-u M-2 a", 2},
    {"C-u - C-u a", -4},
    {"C-u - - C-u a", std::nullopt},       // no argument is left: the a is a command alone
    {"C-u 3 C-f", 3},                      // a command key takes it too
    {"C-u 3 a b", std::nullopt},           // only the key right after it
    {"C-u 3 C-g a", std::nullopt},
    {"C-u C-x o", std::nullopt},           // a command of several keys takes it
    {"C-u 3 M-a", std::nullopt},
    {"C-u 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 a", 1'000'000'000'000},  // held far from overflowing
};
INSTANTIATE_TEST_SUITE_P(Emacs, EmacsCounts, ::testing::ValuesIn(count_cases));

TEST(CommandSequences, AProgramWithoutSuchBindingsReadsNoKeyAsPartOfOne) {
    CommandSequence sequence;
    const auto keys = *parse_keys("C-x o C-x 4 f");
    for (const CommandKey& key : keys) {
        EXPECT_FALSE(sequence.continues_command(key, KeyBindings::none));
    }
    EXPECT_FALSE(sequence.under_way());
}

TEST(CommandSequences, ACommandBegunInEmacsDoesNotGoOnInAnotherProgram) {
    CommandSequence sequence;
    const auto keys = *parse_keys("C-x o");
    EXPECT_FALSE(sequence.continues_command(keys[0], KeyBindings::emacs));
    EXPECT_FALSE(sequence.continues_command(keys[1], KeyBindings::none));
    EXPECT_FALSE(sequence.under_way());
}

TEST(CommandSequences, AModifierAloneNeitherEndsNorBeginsACommand) {
    CommandSequence sequence;
    const auto keys = *parse_keys("C-x o");
    EXPECT_FALSE(sequence.concerns(CommandKey{}));
    EXPECT_FALSE(sequence.continues_command(keys[0], KeyBindings::emacs));
    EXPECT_TRUE(sequence.continues_command(CommandKey{}, KeyBindings::emacs));
    EXPECT_TRUE(sequence.under_way());
    EXPECT_TRUE(sequence.continues_command(keys[1], KeyBindings::emacs));
    EXPECT_FALSE(sequence.under_way());
}

TEST(CommandSequences, KeysAreReadAsEmacsWritesThem) {
    const auto keys = parse_keys("C-x M-g RET <f1> C-M-% SPC");
    ASSERT_TRUE(keys);
    const std::vector<CommandKey> expected{{U'x', true}, {U'g', false, true}, {U'\r'}, {key_f1},
                                           {U'%', true, true}, {U' '}};
    EXPECT_EQ(*keys, expected);
    for (const char* wrong : {"", "C-", "C-x  o", "<f13>", "RETURN", "C-x é"}) {
        EXPECT_FALSE(parse_keys(wrong)) << wrong;
    }
    std::set<std::string_view> rows;
    for (std::string_view row : commands::emacs_prefixes) {
        EXPECT_TRUE(parse_keys(row)) << row;
        EXPECT_TRUE(rows.insert(row).second) << row << " twice";
    }
}

// Through the engine, as the hook hands the keys over.
class CommandKeys : public EngineTest {
protected:
    std::vector<Step> control(std::u32string keys) {
        return {control_down, unreached(std::move(keys)), control_up};
    }
    std::u32string typed_in(KeyBindings bindings, const std::vector<std::vector<Step>>& parts) {
        recording_keyboard().focused_bindings = bindings;
        std::vector<Step> steps;
        for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
        return typed(steps);
    }
};

TEST_F(CommandKeys, InEmacsTheKeyAfterAPrefixIsNeitherReplacedNorErases) {
    choose_mode(KeyboardMode::griego);
    // The model keeps the o of C-x o as text; what matters is that no output came
    // for it: no Backspace, no Greek letter.
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {{type(U"a")}, control(U"x"), {type(U"o")}, {type(U"b")}})),
              utf8(U"αoβ"));
    EXPECT_EQ(outputs().size(), 2u);
}

TEST_F(CommandKeys, InEmacsEveryCopyOfALetterACountRepeatedIsReplaced) {
    choose_mode(KeyboardMode::griego);
    const std::vector<Step> meta_three{alt_down, unreached(U"3"), alt_up};
    const std::vector<Step> control_three = control(U"3");
    const std::vector<Step> control_u = control(U"u");
    const std::vector<Step> control_minus = control(U"-");
    // The digits and minus of an argument go to Emacs's echo area, not the text.
    struct Case {
        const char* name;
        std::vector<std::vector<Step>> keys;
        std::u32string shown;
        std::vector<Output> outputs;
    };
    const Case cases[] = {
        // One Backspace and one α made Emacs's "aaa" "aaα".
        {"C-u 3 a b", {control_u, {unreached(U"3"), repeated(U"a", 3), type(U"b")}}, U"αααβ",
         {{true, U"α", 3}, {true, U"β"}}},
        {"C-u a b", {control_u, {repeated(U"a", 4), type(U"b")}}, U"ααααβ", {{true, U"α", 4}, {true, U"β"}}},
        {"C-u C-u a", {control_u, control_u, {repeated(U"a", 16)}}, std::u32string(16, U'α'), {{true, U"α", 16}}},
        {"M-3 S", {meta_three, {repeated(U"S", 3)}}, U"ΣΣΣ", {{true, U"Σ", 3}}},
        {"C-3 r", {control_three, {repeated(U"r", 3)}}, U"ρρρ", {{true, U"ρ", 3}}},
        // More copies than are replaced: left as typed, the letter after them Greek.
        {"C-u C-u C-u a b", {control_u, control_u, control_u, {repeated(U"a", 64), type(U"b")}},
         std::u32string(64, U'a') + U"β", {{true, U"β"}}},
        {"C-u 1 7 a", {control_u, {unreached(U"17"), repeated(U"a", 17)}}, std::u32string(17, U'a'), {}},
        // A count below one: Emacs inserted nothing, so nothing is erased.
        {"C-u 0 a b", {control_u, {unreached(U"0"), repeated(U"a", 0), type(U"b")}}, U"β", {{true, U"β"}}},
        {"C-- a b", {control_minus, {repeated(U"a", 0), type(U"b")}}, U"β", {{true, U"β"}}},
        // A mark waits for its vowel, which takes no count: the marks are left as typed.
        {"C-u 3 > a", {control_u, {unreached(U"3"), repeated(U">", 3), type(U"a")}}, U">>>α", {{true, U"α"}}},
        // A count of one is no count: the mark waits for its vowel as anywhere.
        {"C-u 1 > a", {control_u, {unreached(U"1"), repeated(U">", 1), type(U"a")}}, U"ἀ",
         {{true, U""}, {true, U"ἀ"}}},
        {"C-u - - > a", {control_u, {unreached(U"--"), repeated(U">", 1), type(U"a")}}, U"ἀ",
         {{true, U""}, {true, U"ἀ"}}},
    };
    for (const Case& c : cases) {
        recording_keyboard().screen = earlier_text;
        recording_keyboard().outputs.clear();
        EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, c.keys)), utf8(c.shown)) << c.name;
        EXPECT_EQ(outputs(), c.outputs) << c.name;
    }
}

TEST_F(CommandKeys, InLatinASignACountRepeatedIsLeftAsTyped) {
    choose_mode(KeyboardMode::latin);
    // Taken back, one Backspace would have left "--" and the a after them a macron.
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {control(U"u"), {unreached(U"3"), repeated(U"-", 3), type(U"a")}})),
              utf8(U"---a"));
    EXPECT_TRUE(outputs().empty());
}

TEST_F(CommandKeys, InLatinTheMinusOfAnArgumentIsNotTakenBack) {
    choose_mode(KeyboardMode::latin);
    // Taken back, its Backspace would have been C-u - DEL, which erases the
    // character after the cursor.
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {control(U"u"), {type(U"-a")}, {type(U"-a")}})), utf8(U"-aā"));
    EXPECT_EQ(outputs().size(), 2u);
}

TEST_F(CommandKeys, InEmacsBackspaceBeginsNoCommand) {
    choose_mode(KeyboardMode::griego);
    // The platforms give the Backspace key C-h's character, 0x08; Emacs reads it as
    // DEL. Taken for C-h, a prefix, it left the next letter as typed.
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {{type(U"a")}, {unreached(U"\b")}, {type(U"b")}})), utf8(U"αβ"));
    EXPECT_EQ(outputs().size(), 2u);
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {control(U"h"), {type(U"f")}, {type(U"g")}})), utf8(U"αβfγ"));
}

TEST_F(CommandKeys, ElsewhereTheKeyAfterControlXIsReplacedAsBefore) {
    choose_mode(KeyboardMode::griego);
    EXPECT_EQ(utf8(typed_in(KeyBindings::none, {control(U"x"), {type(U"o")}})), utf8(U"ο"));
}

TEST_F(CommandKeys, MarksWaitingForALetterAreDroppedByACommand) {
    choose_mode(KeyboardMode::griego);
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {{type(U">")}, control(U"x"), {type(U"4f")}, {type(U"a")}})),
              utf8(U"4fα"));
    EXPECT_TRUE(griego::pending_modifiers.empty());
}

TEST_F(CommandKeys, InLatinADashBeforeACommandErasesNothingAfterIt) {
    choose_mode(KeyboardMode::latin);
    // "-" is taken back at once and waits for a vowel; C-x - then a would have
    // erased the character before the a (shrink-window-if-larger-than-buffer).
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {{type(U"-")}, control(U"x"), {type(U"-")}, {type(U"a")}})),
              utf8(U"-a"));
}

TEST_F(CommandKeys, TheFocusedProgramIsAskedForOnlyAtAPrefixAndWithinACommand) {
    choose_mode(KeyboardMode::griego);
    typed_in(KeyBindings::emacs, {{type(U"abc")}, control(U"ae"), {type(U"d")}});
    EXPECT_EQ(recording_keyboard().bindings_asked, 0);
    typed_in(KeyBindings::emacs, {control(U"x"), {type(U"4f")}, {type(U"g")}});
    EXPECT_EQ(recording_keyboard().bindings_asked, 3);
}

TEST_F(CommandKeys, EscapeStillEndsTheWatchingOfKeysWithinACommand) {
    choose_mode(KeyboardMode::griego);
    typed_in(KeyBindings::emacs, {control(U"x"), {escape}});
    EXPECT_FALSE(recording_keyboard().hook_running);
    // What went by meanwhile is unknown: once watched again, keys are text until a
    // prefix comes.
    EXPECT_EQ(utf8(typed_in(KeyBindings::emacs, {{choose(KeyboardMode::griego)}, {type(U"o")}})), utf8(U"ο"));
}

}  // namespace
}  // namespace tomerin::testing
