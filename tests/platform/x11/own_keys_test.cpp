// The bookkeeping of our keys on their way: which recorded key events are ours,
// what each lands, and the presses the server made no event for, given up on
// instead of holding every later replacement back.
#include "own_keys.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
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
// Sent while the keyboard was frozen.
OwnKey in_hold(OwnKey key) {
    key.in_hold = true;
    return key;
}

// Each key as "p200" or "r65", in order.
std::string names(const std::vector<OwnKey>& keys) {
    std::string out;
    for (const OwnKey& key : keys)
        out += (out.empty() ? "" : " ") + std::string(key.type == key_press ? "p" : "r") + std::to_string(key.keycode);
    return out;
}

// "lost(p200)" for keys given up on, "unseen(p200)" for keys taken as landed.
std::string settled_names(const OwnKeys::Settled& settled) {
    std::string out;
    if (!settled.lost.empty()) out += "lost(" + names(settled.lost) + ")";
    if (!settled.landed_unseen.empty()) out += std::string(out.empty() ? "" : " ") + "unseen(" + names(settled.landed_unseen) + ")";
    return out;
}

// Reads "p65" or "r200" as a key event of that type and keycode.
std::pair<std::uint8_t, std::uint8_t> key_of(const std::string& word) {
    return {word[0] == 'p' ? key_press : key_release, static_cast<std::uint8_t>(std::stoi(word.substr(1)))};
}

// Sends `sent`, then plays what RECORD reports, in order: "ours" (one of our
// requests handled), "held" (one of ours the server holds back), "other" (another
// client's request), or a key event ("p65"). Tells what each key event was, and
// which of ours were given up on when, or taken as landed unseen.
std::string play(const std::vector<OwnKey>& sent, const std::string& reported) {
    OwnKeys own;
    for (const OwnKey& key : sent) own.sent(key);
    std::string out;
    auto add = [&](const std::string& what) { out += (out.empty() ? "" : " ") + what; };
    auto lost = [&](const OwnKeys::Settled& settled) {
        if (!settled.empty()) add(settled_names(settled));
    };
    std::istringstream words(reported);
    for (std::string word; words >> word;) {
        if (word == "ours") {
            lost(own.handled(start).settled);
        } else if (word == "held" || word == "other") {
            lost(own.other_request());
        } else {
            const auto [type, keycode] = key_of(word);
            const OwnKeys::Claim claim = own.claim(type, keycode);
            lost(claim.settled);
            add(word + (claim.landed ? ":ours" : ":user"));
        }
    }
    if (!own.empty()) add("waiting(" + names({own.keys().begin(), own.keys().end()}) + ")");
    return out;
}

TEST(OwnKeys, EachKeyEventIsTheEchoOfTheRequestJustReportedOrTheUsers) {
    struct Case {
        const char* what;
        std::vector<OwnKey> sent;
        const char* reported;
        const char* expected;
    };
    const Case cases[] = {
        {"every key of ours comes back",
         {press(backspace, TextEffect::backspace), release(backspace), press(spare_a), release(spare_a)},
         "ours p22 ours r22 ours p200 ours r200", "p22:ours r22:ours p200:ours r200:ours"},
        {"the user's space before the server handled ours",
         {press(space), release(space)}, "p65 ours p65 ours r65", "p65:user p65:ours r65:ours"},
        {"user keys between ours",
         {press(spare_a), release(spare_a)}, "ours p200 p38 r38 ours r200", "p200:ours p38:user r38:user r200:ours"},
        // The server makes no event for a press of a key already down: our release
        // then lets the user's key go, and the user's next space is theirs.
        {"a press of the space the user holds",
         {press(space), release(space), press(spare_a), release(spare_a)},
         "p65 ours ours r65 ours p200 ours r200 p65",
         "p65:user lost(p65) r65:ours p200:ours r200:ours p65:user"},
        {"a release of a key that is up", {release(space), press(spare_a)}, "ours ours p200",
         "lost(r65) p200:ours"},
        {"another client's request after one of ours that made no event", {press(space), release(space)},
         "ours other p38 ours r65", "lost(p65) p38:user r65:ours"},
        {"a user key right after one of ours that made no event", {press(space)}, "ours p38",
         "lost(p65) p38:user"},
        {"a request the server holds back, with user keys meanwhile", {press(spare_a), press(spare_b)},
         "ours p200 held p38 ours p201", "p200:ours p38:user p201:ours"},
        {"a press that has not come back yet", {press(spare_a), release(spare_a)}, "ours",
         "waiting(p200 r200)"},
        // Writer on saturated cores: in a hold of 470 ms RECORD reported every
        // request, ours and the user's, but no key event past the first fifty.
        {"ours in a hold, reported without their events",
         {in_hold(release(spare_b)), in_hold(press(spare_a)), in_hold(release(spare_a)), in_hold(release(spare_b))},
         "ours ours other ours ours p38",
         "unseen(r201) unseen(p200) unseen(r200) unseen(r201) p38:user"},
        {"ours in a hold, with their events", {in_hold(press(spare_a)), in_hold(release(spare_a))},
         "ours p200 ours r200", "p200:ours r200:ours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(play(c.sent, c.reported), c.expected);
    }
}

// What Writer on saturated cores got: our Backspace and the "ρ" for the user's "r",
// held together with the user's next keys until Writer had erased, then the
// thaw. The user's space came after our keys but was read only after the "ρ" had
// landed; a plan made then was typed after that space, and each plan after it
// erased and retyped more than the one before.
TEST(OwnKeys, AHoldsEndComesBackOnlyAfterTheUserKeysHeldWithOurs) {
    constexpr std::uint8_t marker = spare_b;
    OwnKey starts = release(marker);
    starts.starts_hold = true;
    OwnKey ends = release(marker);
    ends.ends_hold = true;
    const std::vector<OwnKey> hold = {press(backspace, TextEffect::backspace), release(backspace), starts,
                                      press(spare_a), release(spare_a), ends};
    struct Case {
        const char* what;
        const char* reported;
        bool on_its_way;
    };
    const Case cases[] = {
        {"nothing back yet", "", true},
        {"our character landed, the user's keys not read yet", "ours p22 ours r22 ours r201 ours p200", true},
        {"the user's keys read, the end not yet", "ours p22 ours r22 ours r201 ours p200 ours r200 p65 r65", true},
        {"the end came back", "ours p22 ours r22 ours r201 ours p200 ours r200 p65 r65 ours r201", false},
        {"the end made no event: the user's next key came first",
         "ours p22 ours r22 ours r201 ours p200 ours r200 ours p38", false},
        {"the end made no event: another client's request came first",
         "ours p22 ours r22 ours r201 ours p200 ours r200 ours other", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnKeys own;
        for (const OwnKey& key : hold) own.sent(key);
        std::istringstream words(c.reported);
        for (std::string word; words >> word;) {
            if (word == "ours") {
                own.handled(start);
            } else if (word == "other") {
                own.other_request();
            } else {
                const auto [type, keycode] = key_of(word);
                own.claim(type, keycode);
            }
        }
        EXPECT_EQ(own.hold_end_on_its_way(), c.on_its_way);
    }
    // Given up on once overdue, it holds nothing back.
    OwnKeys own;
    own.sent(ends);
    own.handled(start);
    own.take_overdue(start + own_key_overdue_after);
    EXPECT_FALSE(own.hold_end_on_its_way());
}

TEST(OwnKeys, APressThatNeverCameBackIsGivenUpOnOnceOverdue) {
    OwnKeys own;
    for (const OwnKey& key : {press(spare_a), release(spare_a), press(space), release(space)}) own.sent(key);
    // The server handled our press, and nothing came after it.
    EXPECT_TRUE(own.handled(start).settled.empty());
    ASSERT_TRUE(own.next_overdue());
    EXPECT_EQ(*own.next_overdue(), start + own_key_overdue_after);
    EXPECT_TRUE(own.take_overdue(start + own_key_overdue_after - std::chrono::milliseconds(1)).empty());
    EXPECT_EQ(names(own.take_overdue(start + own_key_overdue_after).lost), "p200");
    // What follows is claimed as usual.
    EXPECT_TRUE(own.handled(start).settled.empty());
    const OwnKeys::Claim next = own.claim(key_release, spare_a);
    ASSERT_TRUE(next.landed);
    EXPECT_TRUE(next.settled.empty());
}

TEST(OwnKeys, OverdueCountsFromWhenTheServerWasToCarryTheKeyOut) {
    struct Case {
        const char* what;
        std::chrono::milliseconds delayed_by;  // the server was asked to hold it back
        bool handled;
        bool in_hold;
        Clock::time_point overdue_at;
        const char* settled;
    };
    const Case cases[] = {
        {"handled at once", std::chrono::milliseconds(0), true, false, start + own_key_overdue_after, "lost(p200)"},
        {"held back by the server", std::chrono::milliseconds(40), true, false,
         start + std::chrono::milliseconds(40) + own_key_overdue_after, "lost(p200)"},
        {"never reported handled", std::chrono::milliseconds(0), false, false, start + own_request_overdue_after,
         "lost(p200)"},
        // Queued until the thaw, whatever RECORD says of it.
        {"handled in a hold", std::chrono::milliseconds(0), true, true, start + own_key_overdue_after, "unseen(p200)"},
        {"sent in a hold, never reported handled", std::chrono::milliseconds(0), false, true,
         start + own_request_overdue_after, "lost(p200)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnKeys own;
        OwnKey key = press(spare_a);
        key.due = start + c.delayed_by;
        key.in_hold = c.in_hold;
        own.sent(key);
        if (c.handled) {
            EXPECT_TRUE(own.handled(start).settled.empty());
        }
        ASSERT_TRUE(own.next_overdue());
        EXPECT_EQ(*own.next_overdue(), c.overdue_at);
        EXPECT_TRUE(own.take_overdue(c.overdue_at - std::chrono::milliseconds(1)).empty());
        EXPECT_EQ(settled_names(own.take_overdue(c.overdue_at)), c.settled);
        EXPECT_FALSE(own.next_overdue());
    }
}

}  // namespace
}  // namespace tomerin::x11
