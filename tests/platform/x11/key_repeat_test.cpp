// The repeat of a held key: taken over only where our keys ended the server's, on
// the server's timing, and left to the server as soon as its repeats come.
#include "key_repeat.hpp"

#include <gtest/gtest.h>

namespace tomerin::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = KeyRepeat::Clock;

constexpr std::uint8_t a_key = 38;

KeyRepeat with_timing() {
    KeyRepeat repeat;
    repeat.set_timing({250ms, 33ms, true});
    return repeat;
}

TEST(KeyRepeat, OurKeysEndTheServersRepeatAndWeCarryItOn) {
    KeyRepeat repeat = with_timing();
    const auto start = Clock::now();
    repeat.pressed({a_key, 0x1}, true, start, 1000);
    EXPECT_FALSE(repeat.next_repeat());  // the server repeats it: nothing of ours yet
    repeat.our_keys_pressed();
    EXPECT_TRUE(repeat.needs_timing());
    // The server's first repeat would come after its delay; ours only once it is
    // clearly late.
    const auto first = repeat.next_repeat();
    ASSERT_TRUE(first);
    EXPECT_GT(*first, start + 250ms);
    EXPECT_LE(*first, start + 250ms + 33ms);
    EXPECT_FALSE(repeat.take_due(start + 250ms));
    const auto key = repeat.take_due(*first);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->keycode, a_key);
    EXPECT_EQ(key->state, 0x1);
    // Then one per interval, without a burst after a stall.
    EXPECT_EQ(repeat.next_repeat(), *first + 33ms);
    EXPECT_TRUE(repeat.take_due(*first + 500ms));
    EXPECT_EQ(repeat.next_repeat(), *first + 500ms);
    EXPECT_EQ(repeat.held_keycode(), a_key);
    repeat.released(a_key, 2000);
    EXPECT_FALSE(repeat.next_repeat());
    EXPECT_FALSE(repeat.held_keycode());
}

TEST(KeyRepeat, TheServersOwnRepeatsAreLeftToIt) {
    // Where the user's keyboard is another device than ours, the server goes on
    // repeating: its repeat (a release and a press of one time) comes first.
    KeyRepeat repeat = with_timing();
    const auto start = Clock::now();
    repeat.pressed({a_key, 0}, true, start, 1000);
    repeat.our_keys_pressed();
    repeat.released(a_key, 1250);
    repeat.pressed({a_key, 0}, true, start + 250ms, 1250);
    EXPECT_FALSE(repeat.next_repeat());
    repeat.our_keys_pressed();
    // After a repeat the next one is an interval away, not a delay.
    const auto next = repeat.next_repeat();
    ASSERT_TRUE(next);
    EXPECT_LT(*next, start + 250ms + 2 * 33ms);
}

TEST(KeyRepeat, NothingToRepeat) {
    struct Case {
        const char* what;
        bool repeats;
        bool enabled;
        bool ours;
        bool released;
    };
    const Case cases[] = {
        {"a key that does not repeat (a modifier)", false, true, true, false},
        {"auto-repeat switched off", true, false, true, false},
        {"no key of ours since the press", true, true, false, false},
        {"the key let go", true, true, true, true},
    };
    for (const Case& c : cases) {
        KeyRepeat repeat;
        repeat.set_timing({250ms, 33ms, c.enabled});
        const auto start = Clock::now();
        repeat.pressed({a_key, 0}, c.repeats, start, 1000);
        if (c.ours) repeat.our_keys_pressed();
        if (c.released) repeat.released(a_key, 1100);
        EXPECT_FALSE(repeat.next_repeat()) << c.what;
        EXPECT_FALSE(repeat.take_due(start + 10s)) << c.what;
    }
}

TEST(KeyRepeat, AnotherKeyTakesOver) {
    KeyRepeat repeat = with_timing();
    const auto start = Clock::now();
    repeat.pressed({a_key, 0}, true, start, 1000);
    repeat.pressed({a_key + 1, 0}, true, start + 100ms, 1100);
    repeat.our_keys_pressed();
    // The first key's release changes nothing: the second is held.
    repeat.released(a_key, 1150);
    EXPECT_EQ(repeat.held_keycode(), a_key + 1);
    const auto key = repeat.take_due(start + 10s);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->keycode, a_key + 1);
}

}  // namespace
}  // namespace tomerin::x11
