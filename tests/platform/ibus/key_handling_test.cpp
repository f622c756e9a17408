// The engine's answer to each key, run through the real keyboard rules, against a
// model of an application that shows what is committed and types the keys passed.
#include <gtest/gtest.h>
#include <ibus.h>

#include <string>
#include <vector>

#include "griego.hpp"
#include "key_handling.hpp"
#include "latin.hpp"

namespace tomerin::platform::ibus {
namespace {

constexpr std::uint32_t shortcut_bits = IBUS_CONTROL_MASK | IBUS_MOD1_MASK | IBUS_MOD4_MASK;

struct Press {
    std::uint32_t keyval;
    std::uint32_t state = 0;
};

// Each character typed as its own key, the way a US keyboard sends it.
std::vector<Press> keys(std::u32string_view text) {
    std::vector<Press> presses;
    for (char32_t c : text) {
        const std::uint32_t keyval = ibus_unicode_to_keyval(c);
        const bool shifted = (c >= U'A' && c <= U'Z') ||
                             std::u32string_view(U"<>^*_:\"").find(c) != std::u32string_view::npos;
        presses.push_back({keyval, shifted ? std::uint32_t{IBUS_SHIFT_MASK} : 0u});
    }
    return presses;
}

std::string utf8(std::u32string_view text) { return utf8_from(text); }

class KeyHandlingTest : public ::testing::Test {
protected:
    void SetUp() override {
        selected_mode.store(KeyboardMode::normal);
        is_custom_mapping_enabled.store(false);
        alt_pressed = false;
        griego::pending_modifiers.clear();
        latin::last_key_dash = false;
        latin::last_key_asterisk = false;
    }

    static void choose(KeyboardMode mode) {
        selected_mode.store(mode);
        set_keyboard_mode(mode);
    }

    // Press and release, as the application would see them through IBus.
    Reply press(Press key) {
        const std::uint32_t keycode = 100 + (key.keyval & 0xff);
        const Reply reply = handling.handle(offered_key(key.keyval, keycode, key.state));
        ++keys_pressed;
        commits += reply.commit.empty() ? 0 : 1;
        screen += reply.commit;
        if (!reply.consume && (key.state & shortcut_bits) == 0) {
            const char32_t c = ibus_keyval_to_unicode(key.keyval);
            if (c >= 0x20 && c != 0x7f) screen += c;
        }
        if (!reply.consume) ++passed;
        const Reply released =
            handling.handle(offered_key(key.keyval, keycode, key.state | IBUS_RELEASE_MASK));
        EXPECT_EQ(released.consume, reply.consume) << "a key's release goes where its press went";
        EXPECT_TRUE(released.commit.empty());
        return reply;
    }
    void type(const std::vector<Press>& presses) {
        for (Press key : presses) press(key);
    }

    KeyHandling handling{{&on_press, &on_release}};
    std::u32string screen;
    int keys_pressed = 0;
    int passed = 0;
    int commits = 0;
};

struct TypingCase {
    const char* name;
    KeyboardMode mode;
    std::u32string typed;
    std::u32string shown;
};

TEST_F(KeyHandlingTest, EveryPrintableKeyIsCommittedWhileAKeyboardReplacesKeys) {
    const TypingCase cases[] = {
        {"greek word with marks", KeyboardMode::griego, U"<´anqrwpoj", U"\u1F05\u03BD\u03B8\u03C1\u03C9\u03C0\u03BF\u03C2"  /* ἅνθρωπος */},
        {"marks in any order before the vowel", KeyboardMode::griego, U"'^<w", U"\u1FA7"  /* ᾧ */},
        {"capitals", KeyboardMode::griego, U"<Omhroj", U"\u1F49\u03BC\u03B7\u03C1\u03BF\u03C2"  /* Ὁμηρος */},
        {"digits, spaces and punctuation", KeyboardMode::griego, U"a 1, b.", U"α 1, β."},
        {"latin long and short vowels", KeyboardMode::latin, U"ros-a *e", U"rosā ĕ"},
        {"latin plain text", KeyboardMode::latin, U"Gallia est 3", U"Gallia est 3"},
    };
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        screen.clear();
        passed = keys_pressed = commits = 0;
        choose(c.mode);
        type(keys(c.typed));
        EXPECT_EQ(utf8(screen), utf8(c.shown));
        EXPECT_EQ(passed, 0) << "a passed key can overtake committed text";
        EXPECT_LE(commits, keys_pressed) << "one commit per key at most";
    }
}

TEST_F(KeyHandlingTest, SlashIsTheAcuteOnlyOnALayoutWithoutOne) {
    choose(KeyboardMode::griego);
    handling.set_layout_has_acute_key(false);
    type(keys(U"/a"));
    EXPECT_EQ(utf8(screen), utf8(U"\u1F71"));  // ά with oxia
    handling.set_layout_has_acute_key(true);
    screen.clear();
    type(keys(U"/a"));
    EXPECT_EQ(utf8(screen), "/α");
}

TEST_F(KeyHandlingTest, NormalPassesEveryKeyUntouched) {
    choose(KeyboardMode::normal);
    type(keys(U"<´anqrwpoj -a"));
    EXPECT_EQ(utf8(screen), "<´anqrwpoj -a");
    EXPECT_EQ(passed, keys_pressed);
    EXPECT_EQ(commits, 0);
}

TEST_F(KeyHandlingTest, PendingMarksAreShownAsPreeditUntilTheirVowel) {
    choose(KeyboardMode::griego);
    press({IBUS_KEY_less, IBUS_SHIFT_MASK});
    EXPECT_EQ(utf8(handling.preedit()), "<");
    press({IBUS_KEY_acute});
    EXPECT_EQ(utf8(handling.preedit()), "<´");
    EXPECT_EQ(utf8(screen), "");
    press({IBUS_KEY_o});
    EXPECT_EQ(utf8(handling.preedit()), "");
    EXPECT_EQ(utf8(screen), "ὅ");

    choose(KeyboardMode::latin);
    press({IBUS_KEY_minus});
    EXPECT_EQ(utf8(handling.preedit()), "-");
    press({IBUS_KEY_u});
    EXPECT_EQ(utf8(handling.preedit()), "");
    EXPECT_EQ(utf8(screen), "ὅū");
}

TEST_F(KeyHandlingTest, ShortcutsPassAndLeftAltYTogglesUnseen) {
    choose(KeyboardMode::griego);
    const Reply control_a = press({IBUS_KEY_a, IBUS_CONTROL_MASK});
    EXPECT_FALSE(control_a.consume);
    const Reply super_b = press({IBUS_KEY_b, IBUS_MOD4_MASK});
    EXPECT_FALSE(super_b.consume);
    EXPECT_EQ(utf8(screen), "");

    const std::uint32_t alt_keycode = 64;
    EXPECT_FALSE(handling.handle(offered_key(IBUS_KEY_Alt_L, alt_keycode, 0)).consume);
    const Reply toggle = press({IBUS_KEY_y, IBUS_MOD1_MASK});
    EXPECT_TRUE(toggle.consume) << "Alt+Y is the toggle, not a shortcut of the application";
    EXPECT_EQ(selected_mode.load(), KeyboardMode::normal);
    handling.handle(offered_key(IBUS_KEY_Alt_L, alt_keycode, IBUS_MOD1_MASK | IBUS_RELEASE_MASK));
    type(keys(U"a"));
    EXPECT_EQ(utf8(screen), "a");

    handling.handle(offered_key(IBUS_KEY_Alt_L, alt_keycode, 0));
    press({IBUS_KEY_y, IBUS_MOD1_MASK});
    handling.handle(offered_key(IBUS_KEY_Alt_L, alt_keycode, IBUS_MOD1_MASK | IBUS_RELEASE_MASK));
    EXPECT_EQ(selected_mode.load(), KeyboardMode::griego);
    type(keys(U"a"));
    EXPECT_EQ(utf8(screen), "aα");

    // With left Alt still held after the toggle, a y typed again is withheld and does
    // nothing, as the X11 layer's grab of left Alt + Y does; other Alt keys pass.
    for (KeyboardMode mode : {KeyboardMode::griego, KeyboardMode::latin, KeyboardMode::normal}) {
        choose(mode);
        // The Latin keyboard takes Alt+Y and stays.
        const KeyboardMode toggled_to = mode == KeyboardMode::normal   ? KeyboardMode::griego
                                        : mode == KeyboardMode::griego ? KeyboardMode::normal
                                                                       : KeyboardMode::latin;
        const std::u32string before = screen;
        handling.handle(offered_key(IBUS_KEY_Alt_L, alt_keycode, 0));
        EXPECT_TRUE(press({IBUS_KEY_y, IBUS_MOD1_MASK}).consume);
        EXPECT_EQ(selected_mode.load(), toggled_to);
        EXPECT_TRUE(press({IBUS_KEY_y, IBUS_MOD1_MASK | IBUS_META_MASK}).consume);
        EXPECT_FALSE(press({IBUS_KEY_f, IBUS_MOD1_MASK}).consume) << "Alt+F is the application's";
        EXPECT_EQ(selected_mode.load(), toggled_to);
        EXPECT_TRUE(handling
                        .handle(offered_key(IBUS_KEY_Alt_L, alt_keycode,
                                            IBUS_MOD1_MASK | IBUS_RELEASE_MASK))
                        .consume)
            << "after a toggle the lone Alt release would open a menu bar";
        EXPECT_EQ(utf8(screen), utf8(before));
    }
    choose(KeyboardMode::griego);

    // Caps Lock on: left Alt + Y (Y) still toggles; left Alt + Shift + Y does not and,
    // like any Alt key without a toggle, leaves the Alt release to the application.
    handling.handle(offered_key(IBUS_KEY_Alt_L, alt_keycode, IBUS_LOCK_MASK));
    EXPECT_TRUE(press({IBUS_KEY_Y, IBUS_MOD1_MASK | IBUS_LOCK_MASK}).consume);
    EXPECT_EQ(selected_mode.load(), KeyboardMode::normal);
    EXPECT_TRUE(handling
                    .handle(offered_key(IBUS_KEY_Alt_L, alt_keycode,
                                        IBUS_MOD1_MASK | IBUS_LOCK_MASK | IBUS_RELEASE_MASK))
                    .consume);
    handling.handle(offered_key(IBUS_KEY_Alt_L, alt_keycode, 0));
    EXPECT_FALSE(press({IBUS_KEY_Y, IBUS_MOD1_MASK | IBUS_SHIFT_MASK}).consume);
    EXPECT_EQ(selected_mode.load(), KeyboardMode::normal);
    EXPECT_FALSE(handling
                     .handle(offered_key(IBUS_KEY_Alt_L, alt_keycode,
                                         IBUS_MOD1_MASK | IBUS_SHIFT_MASK | IBUS_RELEASE_MASK))
                     .consume);
    choose(KeyboardMode::griego);
    EXPECT_EQ(utf8(screen), "a\u03B1");  // aα

    // Right Alt (or Alt+Y without left Alt seen) is an application's shortcut.
    EXPECT_FALSE(press({IBUS_KEY_y, IBUS_MOD1_MASK}).consume);
    EXPECT_EQ(selected_mode.load(), KeyboardMode::griego);
}

TEST_F(KeyHandlingTest, EscapeEndsTheWatchingAndReachesTheApplication) {
    for (KeyboardMode mode : {KeyboardMode::normal, KeyboardMode::latin, KeyboardMode::griego}) {
        choose(mode);
        const Reply escape = press({IBUS_KEY_Escape});
        EXPECT_TRUE(escape.stop);
        EXPECT_FALSE(escape.consume);
    }
}

TEST_F(KeyHandlingTest, NonTextKeysPass) {
    choose(KeyboardMode::griego);
    for (std::uint32_t keyval : {IBUS_KEY_Return, IBUS_KEY_Tab, IBUS_KEY_Left, IBUS_KEY_BackSpace,
                                 IBUS_KEY_Shift_L, IBUS_KEY_F5}) {
        EXPECT_FALSE(press({keyval}).consume) << keyval;
    }
}

struct DeadKeyCase {
    const char* name;
    KeyboardMode mode;
    std::vector<Press> presses;
    std::u32string shown;
};

TEST_F(KeyHandlingTest, DeadKeysOfTheLayout) {
    const DeadKeyCase cases[] = {
        {"greek accent from the spanish dead acute", KeyboardMode::griego,
         {{IBUS_KEY_dead_acute}, {IBUS_KEY_a}}, U"\u1F71"  /* ά with oxia */},
        {"greek circumflex from the dead circumflex", KeyboardMode::griego,
         {{IBUS_KEY_less, IBUS_SHIFT_MASK}, {IBUS_KEY_dead_circumflex, IBUS_SHIFT_MASK},
          {IBUS_KEY_w}}, U"\u1F67"  /* ὧ */},
        {"latin accented vowel", KeyboardMode::latin, {{IBUS_KEY_dead_acute}, {IBUS_KEY_a}},
         U"á"},
        {"latin accent alone before a space", KeyboardMode::latin,
         {{IBUS_KEY_dead_acute}, {IBUS_KEY_space}}, U"´"},
        {"latin accent that composes with nothing", KeyboardMode::latin,
         {{IBUS_KEY_dead_acute}, {IBUS_KEY_b}}, U"´b"},
        {"latin accent taken back by backspace", KeyboardMode::latin,
         {{IBUS_KEY_dead_acute}, {IBUS_KEY_BackSpace}, {IBUS_KEY_e}}, U"e"},
        {"latin two dead keys", KeyboardMode::latin,
         {{IBUS_KEY_dead_grave}, {IBUS_KEY_dead_diaeresis, IBUS_SHIFT_MASK}, {IBUS_KEY_u}},
         U"`ü"},
        {"latin macron rule on a composed vowel's neighbour", KeyboardMode::latin,
         {{IBUS_KEY_dead_acute}, {IBUS_KEY_e}, {IBUS_KEY_minus}, {IBUS_KEY_a}}, U"éā"},
    };
    for (const DeadKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        handling.forget_presses();
        screen.clear();
        passed = 0;
        choose(c.mode);
        type(c.presses);
        EXPECT_EQ(utf8(screen), utf8(c.shown));
        EXPECT_EQ(utf8(handling.preedit()), "");
    }
}

TEST_F(KeyHandlingTest, HeldDeadKeyIsShownAndNormalLeavesDeadKeysToTheApplication) {
    choose(KeyboardMode::latin);
    press({IBUS_KEY_dead_acute});
    EXPECT_EQ(utf8(handling.preedit()), "´");
    choose(KeyboardMode::normal);
    EXPECT_FALSE(press({IBUS_KEY_dead_acute}).consume);
    EXPECT_EQ(utf8(handling.preedit()), "");
}

}  // namespace
}  // namespace tomerin::platform::ibus
