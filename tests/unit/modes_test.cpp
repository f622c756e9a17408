// The keyboard mode: radio buttons, Alt+Y, Escape, and the time before the window
// has created the mode.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace tomerin::testing {
namespace {

using enum KeyboardMode;

std::vector<KeyboardMode> reported_modes;
void remember_mode(KeyboardMode mode) { reported_modes.push_back(mode); }

class Modes : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        reported_modes.clear();
        set_mode_changed_callback(&remember_mode);
    }
    static void expect_mode(KeyboardMode mode) {
        EXPECT_EQ(selected_mode.load(), mode);
        EXPECT_EQ(is_custom_mapping_enabled.load(), mode == griego);
    }
    const std::vector<Step> alt_y{alt_down, unreached(U"y"), alt_up};
};

TEST_F(Modes, RadioButtonsKeepModeAndMappingInStep) {
    for (KeyboardMode from : {normal, latin, griego}) {
        for (KeyboardMode to : {normal, latin, griego}) {
            choose_mode(from);
            choose_mode(to);
            expect_mode(to);
        }
    }
    EXPECT_TRUE(reported_modes.empty()) << "only Alt+Y reports to the window";
}

TEST_F(Modes, AltYTogglesBetweenGreekAndNormal) {
    choose_mode(normal);
    typed(alt_y);
    expect_mode(griego);
    EXPECT_EQ(utf8(typed({type(U"a")})), "α");
    typed(alt_y);
    expect_mode(normal);
    EXPECT_EQ(utf8(typed({type(U"a")})), "αa");
    EXPECT_EQ(reported_modes, (std::vector{griego, normal}));
}

TEST_F(Modes, AltYLeavesLatinAlone) {
    choose_mode(latin);
    typed(alt_y);
    expect_mode(latin);
    EXPECT_TRUE(reported_modes.empty());
}

TEST_F(Modes, ToggleKeyIsNeitherErasedNorMapped) {
    choose_mode(griego);
    typed({alt_down, type(U"y"), alt_up});
    EXPECT_TRUE(outputs().empty());
    expect_mode(normal);
}

TEST_F(Modes, SecondYWithAltStillHeldIsLeftToTheApplication) {
    choose_mode(normal);
    EXPECT_EQ(utf8(typed({alt_down, unreached(U"y"), unreached(U"y"), alt_up})), "");
    expect_mode(griego);
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(reported_modes, (std::vector{griego}));
}

TEST_F(Modes, AltYTogglesWithCapsLockOn) {
    choose_mode(griego);
    typed({caps_lock});
    typed(alt_y);
    expect_mode(normal);
    typed(alt_y);
    expect_mode(griego);
    EXPECT_TRUE(outputs().empty()) << "the Y of Caps Lock is no Ψ";
    EXPECT_EQ(utf8(typed({type(U"a")})), "Α");
}

TEST_F(Modes, AltShiftYDoesNotToggleWithCapsLockOnEither) {
    // Shift with Caps Lock gives a small "y".
    choose_mode(normal);
    typed({caps_lock, alt_down, shift_down, unreached(U"Y"), shift_up, alt_up});
    expect_mode(normal);
    choose_mode(griego);
    typed({alt_down, shift_down, unreached(U"Y"), shift_up, alt_up});
    expect_mode(griego);
    EXPECT_TRUE(outputs().empty());
}

TEST_F(Modes, OnlyLeftAltReleaseEndsTheShortcut) {
    choose_mode(normal);
    typed({alt_down, other_down, other_up, unreached(U"y")});
    expect_mode(griego);
    typed({alt_down, alt_up, unreached(U"y")});
    expect_mode(griego);
}

TEST_F(Modes, UpperCaseYDoesNotToggle) {
    choose_mode(griego);
    EXPECT_EQ(utf8(typed({alt_down, shift_down, unreached(U"Y"), shift_up, alt_up})), "");
    expect_mode(griego);
}

int stops_reported = 0;
void count_stop() { ++stops_reported; }

TEST_F(Modes, EscapeEndsKeyHandlingUntilARadioButtonIsChosen) {
    for (KeyboardMode mode : {normal, latin, griego}) {
        SetUp();
        set_watching_stopped_callback(&count_stop);
        stops_reported = 0;
        choose_mode(mode);
        typed({escape});
        EXPECT_FALSE(recording_keyboard().hook_running) << mode_name(mode);
        EXPECT_TRUE(watching_stopped.load());
        EXPECT_EQ(stops_reported, 1);
        typed(alt_y);
        expect_mode(mode);
        EXPECT_EQ(utf8(typed({type(U"<a-a")})), "<a-a") << mode_name(mode);
        EXPECT_TRUE(outputs().empty());

        choose_mode(griego);
        EXPECT_TRUE(recording_keyboard().hook_running) << mode_name(mode);
        EXPECT_FALSE(watching_stopped.load());
        EXPECT_EQ(recording_keyboard().hook_starts, 2);
        EXPECT_EQ(utf8(typed({type(U"<a")})), "<a-a\u1F01");
        typed(alt_y);
        expect_mode(normal);
    }
}

TEST_F(Modes, ChoosingAButtonWhileWatchingStartsNothing) {
    choose_mode(normal);
    choose_mode(griego);
    EXPECT_EQ(recording_keyboard().hook_starts, 1);
}

TEST_F(Modes, AFailedRestartIsReportedAndCanBeTriedAgain) {
    choose_mode(griego);
    typed({escape});
    recording_keyboard().start_error = "cannot watch the keyboard";
    EXPECT_EQ(choose_mode(normal), "cannot watch the keyboard");
    EXPECT_TRUE(watching_stopped.load());
    EXPECT_FALSE(recording_keyboard().hook_running);
    EXPECT_EQ(choose_mode(griego), "");
    EXPECT_FALSE(watching_stopped.load());
    EXPECT_EQ(utf8(typed({type(U"a")})), "α");
}

TEST_F(Modes, EscapeInAShortcutDoesNotStop) {
    choose_mode(griego);
    typed({control_down, escape, control_up, alt_down, escape, alt_up});
    EXPECT_TRUE(recording_keyboard().hook_running);
    EXPECT_FALSE(watching_stopped.load());
}

TEST_F(Modes, BeforeTheWindowExistsKeysAreIgnoredAndEscapeDoesNotStop) {
    EXPECT_EQ(utf8(typed({type(U"<a-a"), escape, no_character})), "<a-a");
    EXPECT_TRUE(recording_keyboard().hook_running);
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(selected_mode.load(), absent);

    choose_mode(normal);
    typed({escape});
    EXPECT_FALSE(recording_keyboard().hook_running);
}

TEST_F(Modes, AltYBeforeTheWindowExistsKeepsAltPressed) {
    typed({alt_down, unreached(U"y")});
    EXPECT_EQ(selected_mode.load(), absent);
    EXPECT_TRUE(alt_pressed);
    EXPECT_TRUE(reported_modes.empty());

    choose_mode(normal);
    typed({unreached(U"y")});
    expect_mode(griego);
    EXPECT_FALSE(alt_pressed);
}

TEST_F(Modes, ModeNamesRoundTrip) {
    for (KeyboardMode mode : {normal, latin, griego}) {
        EXPECT_EQ(mode_from_name(mode_name(mode)), mode);
    }
    EXPECT_EQ(mode_name(normal), "normal");
    EXPECT_EQ(mode_name(latin), "latin");
    EXPECT_EQ(mode_name(griego), "griego");
    for (const char* other : {"", "Normal", "latín", "Griego", "griego "}) {
        EXPECT_EQ(mode_from_name(other), absent) << other;
    }
}

}  // namespace
}  // namespace tomerin::testing
