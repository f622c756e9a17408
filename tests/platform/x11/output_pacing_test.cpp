// Pacing our key presses: which programs carry a Backspace out late, and the
// delays asked of the server for the characters after it and for a repeated key.
#include "output_pacing.hpp"

#include <gtest/gtest.h>

namespace tomerin::x11 {
namespace {

using namespace std::chrono_literals;

TEST(ErasesAfterQueuedKeys, LibreOfficeWithAToolkitThatAnswersSyncRequests) {
    struct Case {
        FocusedProgram program;
        bool defers;
    };
    const Case cases[] = {
        {{"libreoffice", "libreoffice-writer", true}, true},  // GTK 3
        {{"soffice", "Soffice", true}, true},  // the start centre and older versions
        {{"LibreOffice", "LibreOffice 7.4", true}, true},
        {{"libreoffice", "libreoffice-writer", false}, false},  // its own X11 toolkit
        {{"mousepad", "Mousepad", true}, false},
        {{"chromium", "Chromium", true}, false},
        {{"xterm", "XTerm", false}, false},
        {{"", "", true}, false},
        {{"office", "liberoffice", true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(erases_after_queued_keys(c.program), c.defers) << c.program.instance << " " << c.program.class_name;
}

constexpr std::uint8_t backspace = 22;
constexpr std::uint8_t alpha = 200;
constexpr std::uint8_t beta = 201;
constexpr Pace at_once{};
constexpr Pace one_ms_later{false, 1};
constexpr Pace once_read{true, 12};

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

TEST(OutputPacer, NothingWaitsWhereErasingIsNotDeferred) {
    OutputPacer pacer;
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, alpha, at_once},
                         {false, alpha, at_once}, {true, beta, at_once}, {false, beta, at_once}});
}

TEST(OutputPacer, TheFirstCharacterAfterADeferredBackspaceWaitsForIt) {
    OutputPacer pacer;
    pacer.set_erasing_deferred(true);
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, alpha, once_read},
                         {false, alpha, at_once}, {true, beta, at_once}, {false, beta, at_once}});
    // A dead key ended with a space and a Backspace: the next output's character waits.
    expect_paces(pacer, {{true, 65, at_once}, {false, 65, at_once}, {true, backspace, at_once},
                         {false, backspace, at_once}});
    pacer.set_erasing_deferred(true);
    expect_paces(pacer, {{true, beta, once_read}, {false, beta, at_once}});
    // Backspaces alone wait for nothing.
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, backspace, one_ms_later},
                         {false, backspace, at_once}});
}

TEST(OutputPacer, APressOfTheKeyJustReleasedComesAMillisecondLater) {
    OutputPacer pacer;
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, backspace, one_ms_later},
                         {false, backspace, at_once}, {true, alpha, at_once}, {false, alpha, at_once},
                         {true, alpha, one_ms_later}, {false, alpha, at_once}, {true, beta, at_once}});
}

TEST(OutputPacer, BothRulesTogetherAskForTheLongerWait) {
    OutputPacer pacer;
    pacer.set_erasing_deferred(true);
    expect_paces(pacer, {{true, backspace, at_once}, {false, backspace, at_once}, {true, backspace, one_ms_later},
                         {false, backspace, at_once}, {true, alpha, once_read}, {false, alpha, at_once},
                         {true, alpha, one_ms_later}});
}

}  // namespace
}  // namespace tomerin::x11
