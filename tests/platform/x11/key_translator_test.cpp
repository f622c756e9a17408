// Key translation under real XKB layouts (compiled from the system's xkeyboard-config
// files, as the X server has them), with the Compose table applications use.
#include "key_translator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

namespace tomerin::x11 {
namespace {

// evdev keycodes
constexpr xkb_keycode_t key_a = 38, key_b = 56, key_e = 26, key_i = 31, key_slash = 61, key_y = 29, key_ac11 = 48, key_ad11 = 34,
                        key_lsgt = 94, key_left_alt = 64, key_right_alt = 108, key_escape = 9,
                        key_backspace = 22, key_return = 36, key_left_shift = 50, key_left_super = 133;
constexpr std::uint16_t shift = 0x01, lock = 0x02, control = 0x04, mod1 = 0x08, mod4 = 0x40, mod5 = 0x80;
constexpr std::uint16_t second_group = 1 << 13;

struct Translator {
    KeyTranslator translator;
    explicit Translator(const char* layout, const char* options = "", const char* compose_locale = "C.UTF-8")
        : translator(compose_locale) {
        const xkb_rule_names names{"evdev", "pc105", layout, "", options};
        xkb_keymap* keymap = xkb_keymap_new_from_names(translator.context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        EXPECT_NE(keymap, nullptr) << layout;
        translator.set_keymap(keymap, usual_shortcut_mask);
    }
};

struct Expected {
    std::optional<char32_t> character;  // for a character key
    bool reached = true;
    Shown shown = Shown::text;
    std::u32string text;
    bool dead_key_held = false;
};

void expect_character(const Translation& got, const Expected& want, const std::string& what) {
    EXPECT_TRUE(got.event.is_character) << what;
    EXPECT_EQ(got.event.character, want.character) << what;
    EXPECT_EQ(got.event.reached_application, want.reached) << what;
    EXPECT_EQ(got.shown, want.shown) << what;
    EXPECT_EQ(got.dead_key_held, want.dead_key_held) << what;
    if (want.shown == Shown::text) {
        EXPECT_EQ(got.text, want.text) << what;
    }
}

TEST(KeyTranslator, LettersFollowShiftCapsLockAndTheEventsGroup) {
    Translator us("us,gr");
    struct Case {
        std::uint16_t state;
        char32_t character;
    } cases[] = {{0, U'a'}, {shift, U'A'}, {lock, U'A'}, {shift | lock, U'a'}, {second_group, U'α'},
                 {second_group | shift, U'Α'}};
    for (const Case& c : cases)
        expect_character(us.translator.translate_press(key_a, c.state), {c.character, true, Shown::text, {c.character}},
                         "state " + std::to_string(c.state));
}

TEST(KeyTranslator, ShortcutsAreNotTextAndControlGivesAControlCharacter) {
    Translator us("us");
    expect_character(us.translator.translate_press(key_a, control), {U'\x01', false, Shown::unknown, {}}, "Ctrl+A");
    expect_character(us.translator.translate_press(key_y, mod1), {U'y', false, Shown::unknown, {}}, "Alt+Y");
    expect_character(us.translator.translate_press(key_a, mod4), {U'a', false, Shown::unknown, {}}, "Super+A");
}

TEST(KeyTranslator, EachKeySaysWhetherItIsAShortcutAndWhetherShiftIsHeld) {
    Translator es("es");
    struct Case {
        xkb_keycode_t keycode;
        std::uint16_t state;
        bool shortcut;
        bool shift_held;
    } cases[] = {
        {key_a, 0, false, false},         {key_a, shift, false, true},     {key_a, lock, false, false},
        {key_y, lock | mod1, true, false}, {key_y, shift | mod1, true, true}, {key_a, control, true, false},
        {key_a, mod4, true, false},       {key_ad11, mod5, false, false},  {key_escape, control, true, false},
        {key_ac11, shift, false, true},
    };
    for (const Case& c : cases) {
        const KeyEvent event = es.translator.translate_press(c.keycode, c.state).event;
        EXPECT_EQ(event.shortcut, c.shortcut) << "keycode " << c.keycode << " state " << c.state;
        EXPECT_EQ(event.shift_held, c.shift_held) << "keycode " << c.keycode << " state " << c.state;
    }
    // Caps Lock turns the y of left Alt + Y into "Y"; the engine tells it by Shift.
    EXPECT_EQ(es.translator.translate_press(key_y, lock | mod1).event.character, U'Y');
}

TEST(KeyTranslator, EachKeySaysWhetherItsLayoutHasAnAcuteKey) {
    struct Case {
        const char* layout;
        std::uint16_t group;
        bool has_acute;
    } cases[] = {{"us", 0, false}, {"gb", 0, false}, {"es", 0, true}, {"de", 0, true},
                 {"pt", 0, true},  {"latam", 0, true}, {"us,es", 0, false}, {"us,es", second_group, true},
                 {"es,us", second_group, false}};
    for (const Case& c : cases) {
        Translator translator(c.layout);
        EXPECT_EQ(translator.translator.translate_press(key_slash, c.group).event.layout_has_acute_key, c.has_acute)
            << c.layout << " group " << (c.group >> 13);
    }
}

TEST(KeyTranslator, KnowsWhetherTheLayoutHasADeadKeyAnywhere) {
    struct Case {
        const char* layout;
        const char* options;
        bool has_dead_keys;
    } cases[] = {{"us", "", false},         {"es", "", true}, {"us(intl)", "", true}, {"gb", "", true},
                 {"us,es", "", true},       {"ru", "", false}, {"us", "compose:ralt", false}};
    for (const Case& c : cases)
        EXPECT_EQ(Translator(c.layout, c.options).translator.has_dead_keys(), c.has_dead_keys) << c.layout;
}

TEST(KeyTranslator, NamedKeys) {
    Translator us("us");
    struct Case {
        xkb_keycode_t keycode;
        SpecialKey special;
        Shown shown;
    } cases[] = {{key_left_alt, SpecialKey::left_alt, Shown::nothing},
                 {key_right_alt, SpecialKey::other, Shown::nothing},
                 {key_escape, SpecialKey::escape, Shown::unknown},
                 {key_backspace, SpecialKey::backspace, Shown::backspace},
                 {key_return, SpecialKey::other, Shown::unknown},
                 {key_left_shift, SpecialKey::other, Shown::nothing}};
    for (const Case& c : cases) {
        const Translation got = us.translator.translate_press(c.keycode, 0);
        EXPECT_TRUE(got.event.is(c.special)) << "keycode " << c.keycode;
        EXPECT_FALSE(got.event.reached_application) << "keycode " << c.keycode;
        EXPECT_EQ(got.shown, c.shown) << "keycode " << c.keycode;
    }
    EXPECT_TRUE(us.translator.translate_release(key_left_alt, mod1).is(SpecialKey::left_alt));
    EXPECT_TRUE(us.translator.translate_release(key_right_alt, mod1).is(SpecialKey::other));
}

// Emacs names C-x by the x, whatever control character Control makes of it, and Alt
// is its Meta.
TEST(KeyTranslator, EachPressSaysItsKeyAsKeyBindingsNameIt) {
    constexpr xkb_keycode_t key_x = 53, key_4 = 13, key_f1 = 67, key_f2 = 68, key_kp_enter = 104;
    Translator es("es");
    struct Case {
        xkb_keycode_t keycode;
        std::uint16_t state;
        CommandKey expected;
    } cases[] = {
        {key_x, control, {U'x', true, false, false}},
        {key_x, control | shift, {U'X', true, false, false}},
        {key_4, 0, {U'4', false, false, false}},
        {key_a, mod1, {U'a', false, true, false}},
        {key_a, control | mod1, {U'a', true, true, false}},
        {key_a, mod4, {U'a', false, false, true}},
        {key_return, control, {U'\r', true, false, false}},
        {key_kp_enter, 0, {U'\r', false, false, false}},
        {key_escape, 0, {U'\x1B', false, false, false}},
        {key_f1, 0, {tomerin::key_f1, false, false, false}},
        {key_f2, 0, {tomerin::key_f2, false, false, false}},
        // AltGr types characters: no modifier of a binding.
        {key_4, mod5, {U'~', false, false, false}},
        // Keys no binding names.
        {key_left_shift, 0, {}},
        {key_ac11, 0, {}},  // the dead acute
    };
    for (const Case& c : cases) {
        const CommandKey got = es.translator.translate_press(c.keycode, c.state).event.command;
        EXPECT_EQ(got, c.expected) << "keycode " << c.keycode << " state " << c.state << ": key " << std::hex
                                   << std::uint32_t(got.key) << " control " << got.control << " meta " << got.meta
                                   << " other " << got.other_modifier;
    }
}

// Shift makes the left Alt key's symbol Meta_L; Alt+Shift switches layouts on many
// desktops, so the key must end Alt whatever is held when it is let go.
TEST(KeyTranslator, TheLeftAltKeyIsKnownWhateverModifiersAreHeld) {
    struct Case {
        const char* layout;
        const char* options;
        xkb_keycode_t left_alt;
        xkb_keycode_t not_left_alt;
    } layouts[] = {{"us", "", key_left_alt, key_right_alt},
                   {"us,gr", "", key_left_alt, key_right_alt},
                   {"es", "", key_left_alt, key_right_alt},
                   // The Alt and Super keys swapped: the key that gives Alt_L is the one.
                   {"us", "altwin:swap_lalt_lwin", key_left_super, key_left_alt}};
    const std::uint16_t states[] = {0, shift, mod1, shift | mod1, control | shift | mod1, lock | shift | mod1,
                                    shift | mod1 | second_group, mod4 | shift};
    for (const Case& c : layouts) {
        Translator keyboard(c.layout, c.options);
        for (const std::uint16_t state : states) {
            const std::string what = std::string(c.layout) + " " + c.options + " state " + std::to_string(state);
            EXPECT_TRUE(keyboard.translator.translate_press(c.left_alt, state).event.is(SpecialKey::left_alt)) << what;
            EXPECT_TRUE(keyboard.translator.translate_release(c.left_alt, state).is(SpecialKey::left_alt)) << what;
            EXPECT_FALSE(keyboard.translator.translate_press(c.not_left_alt, state).event.is(SpecialKey::left_alt))
                << what;
            EXPECT_FALSE(keyboard.translator.translate_release(c.not_left_alt, state).is(SpecialKey::left_alt))
                << what;
        }
    }
}

TEST(KeyTranslator, SpanishDeadKeysAreReportedAsTheirAccentsAndComposedAsApplicationsDo) {
    Translator es("es");
    struct Step {
        xkb_keycode_t keycode;
        std::uint16_t state;
        Expected expected;
    };
    // A dead key the application holds counts as reached: the layer takes it back.
    const Expected acute{U'\u00B4', true, Shown::nothing, {}, true};
    const std::vector<std::vector<Step>> sequences = {
        // ´ then a: nothing shown for the accent, then á, which one Backspace removes.
        {{key_ac11, 0, acute}, {key_a, 0, {U'a', true, Shown::text, U"á"}}},
        // ^ (Shift on the grave key) then e
        {{key_ad11, shift, {U'^', true, Shown::nothing, {}, true}}, {key_e, 0, {U'e', true, Shown::text, U"ê"}}},
        // ` then a
        {{key_ad11, 0, {U'`', true, Shown::nothing, {}, true}}, {key_a, 0, {U'a', true, Shown::text, U"à"}}},
        // ´ twice gives the accent itself
        {{key_ac11, 0, acute}, {key_ac11, 0, {U'\u00B4', true, Shown::text, U"´"}}},
        // ´ then b composes nothing: no Backspace may be sent for the b
        {{key_ac11, 0, acute}, {key_b, 0, {U'b', false, Shown::nothing, {}}}},
        // ¨ (Shift on the acute key), the diaeresis, then i
        {{key_ac11, shift, {U'\u00A8', true, Shown::nothing, {}, true}},
         {key_i, 0, {U'i', true, Shown::text, U"ï"}}},
        // < and > are plain keys, AltGr gives a character and is no shortcut
        {{key_lsgt, 0, {U'<', true, Shown::text, U"<"}}, {key_lsgt, shift, {U'>', true, Shown::text, U">"}},
         {key_ad11, mod5, {U'[', true, Shown::text, U"["}}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s)
        for (std::size_t i = 0; i < sequences[s].size(); ++i) {
            const Step& step = sequences[s][i];
            expect_character(es.translator.translate_press(step.keycode, step.state), step.expected,
                             "sequence " + std::to_string(s) + " key " + std::to_string(i));
        }
}

TEST(KeyTranslator, AKeyThatBreaksADeadKeysSequenceIsReportedWithTheAccentsItBroke) {
    // What the application shows for it depends on its toolkit: the layer decides.
    constexpr xkb_keycode_t key_apostrophe = 20, key_return = 36;
    const struct {
        const char* keys;
        std::vector<std::pair<xkb_keycode_t, std::uint16_t>> presses;
        std::optional<char32_t> breaking;
        std::u32string accents;
    } cases[] = {
        {"^ '", {{key_ad11, shift}, {key_apostrophe, 0}}, U'\'', U"^"},
        {"´ b", {{key_ac11, 0}, {key_b, 0}}, U'b', U"\u00B4"},
        {"´ a composes", {{key_ac11, 0}, {key_a, 0}}, std::nullopt, U""},
        {"´ Return types no character", {{key_ac11, 0}, {key_return, 0}}, std::nullopt, U""},
        {"b with no dead key before", {{key_b, 0}}, std::nullopt, U""},
    };
    for (const auto& c : cases) {
        Translator es("es");
        Translation last;
        for (const auto& [keycode, state] : c.presses) last = es.translator.translate_press(keycode, state);
        EXPECT_EQ(last.breaking_character, c.breaking) << c.keys;
        EXPECT_EQ(last.broken_accents, c.accents) << c.keys;
        EXPECT_FALSE(es.translator.composing()) << c.keys;
    }
}

// xkbcommon has tables for UTF-8 locales only, "C" being read as "C.UTF-8"; without
// one the Spanish accents would not be composed and the Greek ones not predicted.
TEST(KeyTranslator, ALocaleWithoutAComposeTableFallsBackToTheTableOfC) {
    const Expected acute{U'\u00B4', true, Shown::nothing, {}, true};
    struct Case {
        const char* locale;
        const char* table;
    } cases[] = {{"xx_YY.bogus", "C"}, {"en_US.ISO8859-1", "C"}, {"C", "C"}, {"C.UTF-8", "C.UTF-8"}};
    for (const Case& c : cases) {
        Translator es("es", "", c.locale);
        EXPECT_EQ(es.translator.compose_locale(), c.table) << c.locale;
        expect_character(es.translator.translate_press(key_ac11, 0), acute, std::string(c.locale) + " ´");
        expect_character(es.translator.translate_press(key_a, 0), {U'a', true, Shown::text, U"á"},
                         std::string(c.locale) + " ´a");
    }
}

// Sets the locale variables for its lifetime, and puts back what they were.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* lc_all, const char* lc_ctype, const char* lang) {
        const char* values[] = {lc_all, lc_ctype, lang};
        for (std::size_t i = 0; i < std::size(names_); ++i) {
            const char* before = std::getenv(names_[i]);
            saved_[i] = before ? std::optional<std::string>(before) : std::nullopt;
            set(names_[i], values[i]);
        }
    }
    ~LocaleEnvironment() {
        for (std::size_t i = 0; i < std::size(names_); ++i) set(names_[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    const char* names_[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved_[3];
};

TEST(KeyTranslator, TheComposeLocaleIsTheOneApplicationsAreLeftIn) {
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        const char* locale;
    } cases[] = {{nullptr, nullptr, "C.UTF-8", "C.UTF-8"},
                 {nullptr, nullptr, "xx_YY.bogus", "C"},
                 {nullptr, "C.UTF-8", "xx_YY.bogus", "C.UTF-8"},
                 // LC_ALL overrides the others even when the system lacks it.
                 {"xx_YY.bogus", "C.UTF-8", "C.UTF-8", "C"},
                 {"", "", "C.UTF-8", "C.UTF-8"},
                 {nullptr, nullptr, nullptr, "C"}};
    for (const Case& c : cases) {
        LocaleEnvironment environment(c.lc_all, c.lc_ctype, c.lang);
        EXPECT_EQ(compose_locale_from_environment(), c.locale)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(KeyTranslator, OurOwnKeyOrABackspaceEndsTheDeadKeyTheApplicationHeld) {
    Translator es("es");
    const Expected acute{U'\u00B4', true, Shown::nothing, {}, true};
    expect_character(es.translator.translate_press(key_ac11, 0), acute, "´");
    es.translator.reset_composing();
    expect_character(es.translator.translate_press(key_a, 0), {U'a', true, Shown::text, U"a"}, "a after ours");

    // The Backspace only cancels the dead key: it erases nothing.
    expect_character(es.translator.translate_press(key_ac11, 0), acute, "´");
    const Translation backspace = es.translator.translate_press(key_backspace, 0);
    EXPECT_TRUE(backspace.event.is(SpecialKey::backspace));
    EXPECT_EQ(backspace.shown, Shown::nothing);
    expect_character(es.translator.translate_press(key_a, 0), {U'a', true, Shown::text, U"a"}, "a after Backspace");
    EXPECT_EQ(es.translator.translate_press(key_backspace, 0).shown, Shown::backspace);
}

TEST(KeyTranslator, TheDeadKeysHeldCanBeHeldAgainAfterOurBackspaceCancelledThem) {
    Translator es("es");
    expect_character(es.translator.translate_press(key_ad11, shift), {U'^', true, Shown::nothing, {}, true}, "^");
    const std::vector<xkb_keysym_t> held = es.translator.held_keysyms();
    EXPECT_EQ(held, std::vector<xkb_keysym_t>{XKB_KEY_dead_circumflex});
    es.translator.reset_composing();
    EXPECT_TRUE(es.translator.held_keysyms().empty());
    // Pressed again by us: the user's next key composes with it.
    es.translator.hold_again(held);
    EXPECT_TRUE(es.translator.composing());
    expect_character(es.translator.translate_press(key_e, 0), {U'e', true, Shown::text, U"ê"}, "e");
    EXPECT_TRUE(es.translator.held_keysyms().empty());
    // A keysym that starts no sequence leaves nothing held.
    es.translator.hold_again({XKB_KEY_b});
    EXPECT_FALSE(es.translator.composing());
    EXPECT_TRUE(es.translator.held_keysyms().empty());
}

TEST(KeyTranslator, FindsTheKeycodeThatTypesACharacterUnderGivenModifiers) {
    Translator us("us");
    auto none = [](xkb_keycode_t) { return false; };
    EXPECT_EQ(us.translator.keycode_typing(U'a', 0, 0, none), key_a);
    EXPECT_EQ(us.translator.keycode_typing(U'A', shift, 0, none), key_a);
    EXPECT_EQ(us.translator.keycode_typing(U'A', 0, 0, none), std::nullopt);
    EXPECT_EQ(us.translator.keycode_typing(U'α', 0, 0, none), std::nullopt);
    EXPECT_EQ(us.translator.keycode_typing(U'a', 0, 0, [](xkb_keycode_t code) { return code == key_a; }),
              std::nullopt);
    EXPECT_EQ(us.translator.keycode_for_keysym(XKB_KEY_BackSpace, 0, 0), key_backspace);
}

}  // namespace
}  // namespace tomerin::x11
