// The bookkeeping of our keys on their way: which recorded key events are ours,
// what each lands, and the presses the server made no event for, given up on
// instead of holding every later replacement back.
#include "own_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorded_data.hpp"

namespace tomerin::x11 {
namespace {

constexpr std::uint8_t backspace = 22;
constexpr std::uint8_t space = 65;
constexpr std::uint8_t spare_a = 200;
constexpr std::uint8_t spare_b = 201;

const Clock::time_point start = Clock::now();

OwnKey press(std::uint8_t keycode, TextEffect effect = TextEffect::character) {
    return OwnKey{key_press, keycode, effect, false, keycode >= spare_a, 0, start, std::nullopt};
}
OwnKey release(std::uint8_t keycode) {
    return OwnKey{key_release, keycode, TextEffect::none, false, keycode >= spare_a, 0, start, std::nullopt};
}

// Each key as "p200" or "r65", in order.
std::string names(const std::vector<OwnKey>& keys) {
    std::string out;
    for (const OwnKey& key : keys)
        out += (out.empty() ? "" : " ") + std::string(key.type == key_press ? "p" : "r") + std::to_string(key.keycode);
    return out;
}

// Sends `keys` and has the server handle all of them at `start`.
OwnKeys sent_and_handled(const std::vector<OwnKey>& keys) {
    OwnKeys own;
    for (const OwnKey& key : keys) own.sent(key);
    for (std::size_t i = 0; i < keys.size(); ++i) own.handled(start);
    return own;
}

TEST(OwnKeys, EventsAreClaimedInOrderPastReleasesThatMadeNone) {
    OwnKeys own = sent_and_handled({press(backspace, TextEffect::backspace), release(backspace), press(spare_a),
                                    release(spare_a), press(space), release(space)});
    auto first = own.claim(key_press, backspace);
    ASSERT_TRUE(first);
    EXPECT_EQ(names(first->landed), "p22");
    // The server dropped both releases (their keys were not down): the next press
    // lands the release before it.
    auto second = own.claim(key_press, spare_a);
    ASSERT_TRUE(second);
    EXPECT_EQ(names(second->landed), "r22 p200");
    auto third = own.claim(key_press, space);
    ASSERT_TRUE(third);
    EXPECT_EQ(names(third->landed), "r200 p65");
    EXPECT_TRUE(third->lost.empty());
    auto last = own.claim(key_release, space);
    ASSERT_TRUE(last);
    EXPECT_EQ(names(last->landed), "r65");
    EXPECT_TRUE(own.empty());
}

TEST(OwnKeys, UserKeysAndKeysNotYetHandledAreNotOurs) {
    OwnKeys own;
    own.sent(press(space));
    own.sent(release(space));
    // The user's space, before the server handled ours.
    EXPECT_FALSE(own.claim(key_press, space));
    own.handled(start);
    // A user key that overtook ours, and a release of ours never before its press.
    EXPECT_FALSE(own.claim(key_press, 38));
    EXPECT_FALSE(own.claim(key_release, space));
    auto ours = own.claim(key_press, space);
    ASSERT_TRUE(ours);
    EXPECT_EQ(names(ours->landed), "p65");
}

TEST(OwnKeys, APressThatNeverCameBackIsLostOnceALaterSpareKeyOfOursComesBack) {
    OwnKeys own = sent_and_handled(
        {press(spare_a), release(spare_a), press(space), release(space), press(spare_b), release(spare_b)});
    // Past a press that has not come back, a space may be the user's.
    EXPECT_FALSE(own.claim(key_press, space));
    // Only we press a spare keycode: what was before it made no event.
    auto claim = own.claim(key_press, spare_b);
    ASSERT_TRUE(claim);
    EXPECT_EQ(names(claim->lost), "p200 p65");
    EXPECT_EQ(names(claim->landed), "r200 r65 p201");
    ASSERT_TRUE(own.claim(key_release, spare_b));
    EXPECT_TRUE(own.empty());
}

TEST(OwnKeys, APressThatNeverCameBackIsGivenUpOnOnceOverdue) {
    OwnKeys own = sent_and_handled({press(spare_a), release(spare_a), press(space), release(space)});
    ASSERT_TRUE(own.next_overdue());
    EXPECT_EQ(*own.next_overdue(), start + own_key_overdue_after);
    EXPECT_TRUE(own.take_overdue(start + own_key_overdue_after - std::chrono::milliseconds(1)).empty());
    // The press and the release behind it, which found the key up.
    EXPECT_EQ(names(own.take_overdue(start + own_key_overdue_after)), "p200 r200");
    // What follows is claimed as usual.
    auto next = own.claim(key_press, space);
    ASSERT_TRUE(next);
    EXPECT_EQ(names(next->landed), "p65");
    EXPECT_TRUE(next->lost.empty());
}

TEST(OwnKeys, OverdueCountsFromWhenTheServerWasToCarryTheKeyOut) {
    struct Case {
        const char* what;
        std::chrono::milliseconds delayed_by;  // the server was asked to hold it back
        bool handled;
        Clock::time_point overdue_at;
    };
    const Case cases[] = {
        {"handled at once", std::chrono::milliseconds(0), true, start + own_key_overdue_after},
        {"held back by the server", std::chrono::milliseconds(40), true,
         start + std::chrono::milliseconds(40) + own_key_overdue_after},
        {"never reported handled", std::chrono::milliseconds(0), false, start + own_request_overdue_after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnKeys own;
        OwnKey key = press(spare_a);
        key.due = start + c.delayed_by;
        own.sent(key);
        if (c.handled) own.handled(start);
        ASSERT_TRUE(own.next_overdue());
        EXPECT_EQ(*own.next_overdue(), c.overdue_at);
        EXPECT_TRUE(own.take_overdue(c.overdue_at - std::chrono::milliseconds(1)).empty());
        EXPECT_EQ(names(own.take_overdue(c.overdue_at)), "p200");
        EXPECT_FALSE(own.next_overdue());
    }
}

}  // namespace
}  // namespace tomerin::x11
