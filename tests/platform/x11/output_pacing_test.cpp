// Pacing our key presses: which programs carry a Backspace out late, and the
// delays asked of the server for the characters after it and for a repeated key.
#include "output_pacing.hpp"

#include <gtest/gtest.h>

namespace tomerin::x11 {
namespace {

using namespace std::chrono_literals;

TEST(PacingNeededBy, LibreOfficeAloneAndByItsToolkit) {
    constexpr ProgramNeeds none{};
    constexpr ProgramNeeds deferred{true, false};
    constexpr ProgramNeeds merged{false, true};
    struct Case {
        FocusedProgram program;
        ProgramNeeds needs;
    };
    const Case cases[] = {
        {{"libreoffice", "libreoffice-writer", true}, deferred},  // GTK 3 (and Qt)
        {{"soffice", "Soffice", true}, deferred},  // the start centre and older versions
        {{"LibreOffice", "LibreOffice 7.4", true}, deferred},
        {{"libreoffice", "libreoffice-writer", false}, merged},  // its own X11 toolkit
        {{"mousepad", "Mousepad", true}, none},
        {{"chromium", "Chromium", true}, none},
        {{"xterm", "XTerm", false}, none},
        {{"", "", true}, none},
        {{"office", "liberoffice", true}, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pacing_needed_by(c.program), c.needs) << c.program.instance << " " << c.program.class_name;
}

constexpr std::uint8_t backspace = 22;
constexpr std::uint8_t alpha = 200;
constexpr std::uint8_t beta = 201;
constexpr Pace at_once{};
constexpr Pace one_ms_later{false, 1};
constexpr Pace once_read{true, 15};

struct Event {
    bool press;
    std::uint8_t keycode;
    Pace pace;
};

// Feeds the events in order; the Backspace presses erase, the others type.
void expect_paces(OutputPacer& pacer, std::initializer_list<Event> events) {
    for (const Event& e : events) {
        const bool erases = e.press && e.keycode == backspace;
        const Pace pace = pacer.pace(e.press, e.keycode, erases, e.press && !erases);
        EXPECT_EQ(pace.after_program_read, e.pace.after_program_read)
            << (e.press ? "press " : "release ") << int(e.keycode);
        EXPECT_EQ(pace.delay_ms, e.pace.delay_ms) << (e.press ? "press " : "release ") << int(e.keycode);
    }
}

constexpr ProgramNeeds erasing_deferred{true, false};
constexpr ProgramNeeds repeats_merged{false, true};

TEST(OutputPacer, NothingWaitsInOtherPrograms) {
    OutputPacer pacer;
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, backspace, at_once},
                         {false, backspace, at_once}, {true, alpha, at_once}, {false, alpha, at_once},
                         {true, alpha, at_once}, {false, alpha, at_once}, {true, beta, at_once}});
}

TEST(OutputPacer, TheFirstCharacterAfterADeferredBackspaceWaitsForIt) {
    OutputPacer pacer;
    pacer.set_program(erasing_deferred);
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, alpha, once_read},
                         {false, alpha, at_once}, {true, beta, at_once}, {false, beta, at_once}});
    // A dead key ended with a space and a Backspace: the next output's character waits.
    expect_paces(pacer, {{true, 65, at_once}, {false, 65, at_once}, {true, backspace, at_once},
                         {false, backspace, at_once}});
    pacer.set_program(erasing_deferred);
    expect_paces(pacer, {{true, beta, once_read}, {false, beta, at_once}});
    // Backspaces alone wait for nothing.
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, backspace, at_once},
                         {false, backspace, at_once}});
}

TEST(OutputPacer, APressOfTheKeyJustReleasedComesAMillisecondLater) {
    OutputPacer pacer;
    pacer.set_program(repeats_merged);
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, backspace, one_ms_later},
                         {false, backspace, at_once}, {true, alpha, at_once}, {false, alpha, at_once},
                         {true, alpha, one_ms_later}, {false, alpha, at_once}, {true, beta, at_once}});
}

TEST(OutputPacer, BothRulesTogetherAskForTheLongerWait) {
    OutputPacer pacer;
    pacer.set_program({true, true});
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, backspace, one_ms_later},
                         {false, backspace, at_once}, {true, alpha, once_read}, {false, alpha, at_once},
                         {true, alpha, one_ms_later}});
}

TEST(SettleAfterAnswer, ThriceTheAnswerTimeWithinBounds) {
    EXPECT_EQ(settle_after_answer(0us), 15u);
    EXPECT_EQ(settle_after_answer(2000us), 15u);
    EXPECT_EQ(settle_after_answer(5000us), 15u);
    EXPECT_EQ(settle_after_answer(5100us), 16u);
    EXPECT_EQ(settle_after_answer(14000us), 42u);
    EXPECT_EQ(settle_after_answer(250000us), 60u);
}

TEST(HoldPatience, LongWhileTheProgramCarriesItsBackspacesOutShortOnceItIsStuck) {
    HoldPatience patience;
    EXPECT_EQ(patience.bound(), longest_hold);
    EXPECT_FALSE(patience.ended(true));
    EXPECT_EQ(patience.bound(), longest_hold);
    // Said once, at the first hold given up on; the next ones are short and silent.
    EXPECT_TRUE(patience.ended(false));
    EXPECT_EQ(patience.bound(), hold_while_stuck);
    EXPECT_FALSE(patience.ended(false));
    EXPECT_EQ(patience.bound(), hold_while_stuck);
    // Caught up: long again, and a new stall is said again.
    EXPECT_FALSE(patience.ended(true));
    EXPECT_EQ(patience.bound(), longest_hold);
    EXPECT_TRUE(patience.ended(false));
    // Another program starts with the long bound.
    patience.reset();
    EXPECT_EQ(patience.bound(), longest_hold);
    EXPECT_GT(longest_hold, hold_while_stuck);
}

#if defined(__x86_64__)
// /proc/PID/syscall of LibreOffice's main thread, read while it typed (x86-64's
// system call numbers).
TEST(WaitsInMainLoop, APollOverItsDescriptorsThatWaits) {
    struct Case {
        const char* syscall;
        bool waits;
    };
    const Case cases[] = {
        {"7 0x55635834a5d0 0x2 0x13 0x0 0x0 0x0 0x7ffef663ee00 0x7f3b2831a26f", true},
        {"7 0x55635834a5d0 0x2 0xffffffffffffffff 0x0 0x0 0x0 0x7ffef663ee00 0x7f3b2831a26f", true},
        {"7 0x55635834a5d0 0x2 0x0 0x0 0x0 0x0 0x7ffef663ee00 0x7f3b2831a26f", false},  // sources ready
        {"7 0x7ffef663e1a0 0x1 0xffffffffffffffff 0x0 0x0 0x0 0x7ffef663e100 0x7f3b2831a26f", false},  // an X reply
        {"202 0x55635834a5d0 0x80 0x2 0x0 0x0 0x0 0x7ffef663ee00 0x7f3b2831a26f", false},  // futex
        {"271 0x55635834a5d0 0x3 0x7ffef663e000 0x0 0x8 0x0 0x7ffef663ee00 0x7f3b2831a26f", true},  // ppoll
        {"running", false},
        {"-1 0x7ffef663ee00 0x7f3b2831a26f", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(waits_in_main_loop(c.syscall), c.waits) << c.syscall;
}
#endif

TEST(SleepsInPoll, SleepingInPollWhateverTheNameOfTheProgram) {
    EXPECT_TRUE(sleeps_in_poll("3823 (soffice.bin) S 3801 3801 ...", "poll_schedule_timeout.constprop.0"));
    EXPECT_TRUE(sleeps_in_poll("3823 (a) b) S 3801 ...", "do_sys_poll"));
    EXPECT_FALSE(sleeps_in_poll("3823 (soffice.bin) R 3801 ...", "0"));
    EXPECT_FALSE(sleeps_in_poll("3823 (soffice.bin) S 3801 ...", "futex_wait_queue"));
    EXPECT_FALSE(sleeps_in_poll("3823 (soffice.bin", "poll_schedule_timeout"));
}

}  // namespace
}  // namespace tomerin::x11
