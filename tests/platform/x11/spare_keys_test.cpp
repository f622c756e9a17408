// The spare keycode store: which keycodes are spare, which one a character gets,
// what survives a layout change, and what a record left by a crash gives back.
#include "spare_keys.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tomerin::x11 {
namespace {

using namespace std::chrono_literals;

// Where no ping was sent, long after every press: the least recently used goes.
const PingLedger no_pings;
const Clock::time_point much_later = Clock::now() + 1h;

// Keycodes 8 to 15: 8, 9 and 13 carry the layout ('a', 'b' and a two-level key),
// the rest hold nothing.
KeymapSummary small_keymap() {
    KeymapSummary keymap;
    keymap.min_keycode = 8;
    keymap.max_keycode = 15;
    keymap.keys[8] = {true, 'a'};
    keymap.keys[9] = {true, 'b'};
    keymap.keys[13] = {true, std::nullopt};
    return keymap;
}

std::vector<std::uint8_t> keycodes_of(const SpareKeyStore& store) {
    std::vector<std::uint8_t> codes;
    for (const SpareKey& key : store.keys()) codes.push_back(key.keycode);
    return codes;
}

// A record as the root window holds it: 32-bit values in this machine's order.
std::vector<std::uint8_t> record_bytes(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::size_t offset = 0;
    for (std::uint32_t value : values) {
        std::memcpy(bytes.data() + offset, &value, 4);
        offset += 4;
    }
    return bytes;
}

TEST(SpareKeyStore, KeycodesWithoutSymbolsAreSpare) {
    KeymapSummary keymap = small_keymap();
    keymap.min_keycode = 0;  // keycodes below 8 are never keys
    SpareKeyStore store;
    EXPECT_FALSE(store.adopt(keymap));
    EXPECT_EQ(keycodes_of(store), (std::vector<std::uint8_t>{10, 11, 12, 14, 15}));
    EXPECT_TRUE(store.is_spare(10));
    EXPECT_FALSE(store.is_spare(13));
    EXPECT_TRUE(store.covers(10, 3));
    EXPECT_FALSE(store.covers(12, 2));
    EXPECT_TRUE(store.covers(14, 0));
    EXPECT_FALSE(store.covers(250, 10));
}

TEST(SpareKeyStore, ReusesABindingThenTakesTheLeastRecentlyUsed) {
    SpareKeyStore store;
    store.adopt(small_keymap());
    const auto start = Clock::now();
    store.bind(10, 0x10003b1, start + 3ms);  // α
    store.bind(11, 0x10003b2, start + 1ms);  // β
    store.bind(12, 0x10003b3, start + 2ms);  // γ
    store.bind(14, 0x10003b4, start + 4ms);  // δ
    store.bind(15, 0x10003b5, start + 5ms);  // ε

    auto again = store.choose(0x10003b3, {}, much_later, no_pings);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keycode, 12);
    EXPECT_FALSE(again->rebinds);

    auto fresh = store.choose(0x10003c9, {}, much_later, no_pings);  // ω
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->keycode, 11);
    EXPECT_TRUE(fresh->rebinds);
    EXPECT_EQ(fresh->reusable_at, start + 1ms + spare_reuse_guard);

    // The keycodes of the text being sent are not taken from under it.
    const std::uint8_t in_batch[] = {11, 12};
    auto next = store.choose(0x10003c9, in_batch, much_later, no_pings);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->keycode, 10);

    const std::uint8_t all[] = {10, 11, 12, 14, 15};
    EXPECT_FALSE(store.choose(0x10003c9, all, much_later, no_pings));
    // Its own binding is found even when the batch uses it already.
    auto bound = store.choose(0x10003b1, all, much_later, no_pings);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->keycode, 10);

    store.mark_used(in_batch, start + 9ms);
    EXPECT_EQ(store.choose(0x10003c9, {}, much_later, no_pings)->keycode, 10);
}

// A keycode may be rebound once the program has answered the ping behind its last
// press, however soon after it; without an answer, only once the time guard has
// passed and the ping is given up on. Those ready go least recently used first; with none ready, the one ready
// soonest, and the ping whose answer would make it ready sooner still.
TEST(SpareKeyStore, AKeycodeIsReboundOnceItsPressIsAnsweredForOrItsGuardHasPassed) {
    constexpr std::uint32_t tk = 0x1400001;  // the window pings go to
    const auto start = Clock::now();
    struct Case {
        const char* what;
        std::uint32_t answered;  // the latest ping Tk answered (0: none)
        bool given_up;           // every ping unanswered was given up on
        std::vector<std::uint8_t> in_batch;
        Clock::time_point now;
        std::uint8_t keycode;
        Clock::time_point reusable_at;
        std::uint32_t awaited_ping;
    };
    const Case cases[] = {
        {"nothing answered: the oldest, once its guard has passed or its ping answered", 0, false, {},
         start + 10ms, 11, start + 1ms + spare_reuse_guard, 1},
        {"answered for the three oldest: the oldest, at once", 3, false, {}, start + 10ms, 11, start + 1ms, 0},
        {"the oldest answered for is in the text being sent: the next oldest", 3, false, {11}, start + 10ms, 10,
         start + 2ms, 0},
        {"every one answered for is in the text: the oldest other, once its guard has passed or its ping answered",
         3, false, {11, 10, 12}, start + 10ms, 14, start + 4ms + spare_reuse_guard, 4},
        {"long after every press, nothing answered (the program has stopped): the oldest, once its ping is "
         "answered",
         0, false, {}, start + 400ms, 11, start + 1ms + spare_reuse_guard, 1},
        {"every ping given up on: the oldest, once its guard has passed, no answer to wait for", 0, true, {},
         start + 10ms, 11, start + 1ms + spare_reuse_guard, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpareKeyStore store;
        store.adopt(small_keymap());
        PingLedger pings;
        // Pressed in this order, each followed by its own ping.
        const std::uint8_t presses[] = {11, 10, 12, 14, 15};
        for (std::size_t i = 0; i < 5; ++i) {
            const auto pressed_at = start + std::chrono::milliseconds(i + 1);
            store.bind(presses[i], 0x10003b1 + static_cast<std::uint32_t>(i), pressed_at);  // α, β, γ, δ, ε
            store.mark_used({&presses[i], 1}, pressed_at, pings.sent(tk, pressed_at));
        }
        if (c.answered != 0) pings.answered(tk, c.answered);
        if (c.given_up) pings.give_up_overdue(start + 1s);
        const auto choice = store.choose(0x10003c9, c.in_batch, c.now, pings);  // ω
        ASSERT_TRUE(choice);
        EXPECT_TRUE(choice->rebinds);
        EXPECT_EQ(choice->keycode, c.keycode);
        EXPECT_EQ(choice->reusable_at, c.reusable_at);
        EXPECT_EQ(choice->awaited_ping, c.awaited_ping);
    }
}

TEST(SpareKeyStore, AnAnsweredKeycodeGoesBeforeAnOlderOneStillGuarded) {
    // 10 was pressed in a program that does not answer pings (xterm), 11 later in Tk,
    // which answered for it.
    SpareKeyStore store;
    store.adopt(small_keymap());
    PingLedger pings;
    const auto start = Clock::now();
    const std::uint8_t xterm_key[] = {10};
    const std::uint8_t tk_key[] = {11};
    store.bind(10, 0x10003b1, start);
    store.bind(11, 0x10003b2, start);
    store.mark_used(xterm_key, start + 2ms);
    const std::uint32_t ping = pings.sent(0x1400001, start + 3ms);
    store.mark_used(tk_key, start + 3ms, ping);
    const std::uint8_t others[] = {12, 14, 15};
    EXPECT_EQ(store.choose(0x10003c9, others, start + 50ms, pings)->keycode, 10);
    pings.answered(0x1400001, ping);
    EXPECT_EQ(store.choose(0x10003c9, others, start + 50ms, pings)->keycode, 11);
    // Given up on, a ping says nothing: the guard again.
    const std::uint32_t unanswered = pings.sent(0x1400001, start + 60ms);
    store.mark_used(tk_key, start + 60ms, unanswered);
    pings.give_up_overdue(start + 60ms + ping_answer_limit);
    EXPECT_EQ(store.choose(0x10003c9, others, start + 70ms, pings)->keycode, 10);
    EXPECT_EQ(store.choose(0x10003c9, others, start + 70ms, pings)->reusable_at, start + 2ms + spare_reuse_guard);
    // A new binding forgets the ping of the keycode's last press.
    store.bind(11, 0x10003c9, start + 80ms);
    EXPECT_FALSE(store.choose(0x10003c9, {}, start + 80ms, pings)->rebinds);
}

TEST(SpareKeyStore, PastItsGuardAKeycodeWaitsForTheAnswerStillOnItsWay) {
    // Tk stopped for a second after reading nothing of 10's press; 11 was pressed in
    // xterm, which is not asked.
    SpareKeyStore store;
    store.adopt(small_keymap());
    PingLedger pings;
    const auto start = Clock::now();
    const std::uint8_t tk_key[] = {10};
    const std::uint8_t xterm_key[] = {11};
    store.bind(10, 0x10003b1, start);
    store.bind(11, 0x10003b2, start);
    const std::uint32_t ping = pings.sent(0x1400001, start + 1ms);
    store.mark_used(tk_key, start + 1ms, ping);
    store.mark_used(xterm_key, start + 2ms);
    const auto stopped = start + 300ms;
    const std::uint8_t others[] = {12, 14, 15};
    const auto ready = store.choose(0x10003c9, others, stopped, pings);
    EXPECT_EQ(ready->keycode, 11);
    EXPECT_EQ(ready->awaited_ping, 0u);
    const std::uint8_t all_but_10[] = {11, 12, 14, 15};
    const auto waiting = store.choose(0x10003c9, all_but_10, stopped, pings);
    EXPECT_EQ(waiting->keycode, 10);
    EXPECT_TRUE(waiting->rebinds);
    EXPECT_EQ(waiting->awaited_ping, ping);
    EXPECT_EQ(waiting->reusable_at, start + 1ms + spare_reuse_guard);
    // Once given up on, the answer says nothing: the guard alone, long past.
    pings.give_up_overdue(start + 1ms + ping_answer_limit);
    const auto given_up = store.choose(0x10003c9, all_but_10, start + 1ms + ping_answer_limit, pings);
    EXPECT_EQ(given_up->keycode, 10);
    EXPECT_EQ(given_up->awaited_ping, 0u);
}

TEST(SpareKeyStore, NoSpareKeycodeNoChoice) {
    KeymapSummary full;
    full.min_keycode = 8;
    full.max_keycode = 9;
    full.keys[8] = {true, 'a'};
    full.keys[9] = {true, 'b'};
    SpareKeyStore store;
    store.adopt(full);
    EXPECT_TRUE(store.empty());
    EXPECT_FALSE(store.choose('x', {}, much_later, no_pings));
    EXPECT_TRUE(store.record().empty());
}

TEST(SpareKeyStore, ALayoutChangeKeepsOnlyBindingsStillInPlace) {
    SpareKeyStore store;
    store.adopt(small_keymap());
    const auto now = Clock::now();
    store.bind(10, 0x10003b1, now);
    store.bind(11, 0x10003b2, now);

    // The server now shows our α on 10 and nothing of ours on 11 (setxkbmap wiped it).
    KeymapSummary after = small_keymap();
    after.keys[10] = {true, 0x10003b1};
    EXPECT_TRUE(store.adopt(after));
    EXPECT_TRUE(store.holds(0x10003b1));
    EXPECT_FALSE(store.holds(0x10003b2));
    EXPECT_EQ(store.record(), (std::vector<std::uint32_t>{10}));

    // The same again loses nothing more.
    EXPECT_FALSE(store.adopt(after));

    // A key of the new layout on 10 is the user's, not ours; so is one another
    // client bound on 12, where nothing of ours was.
    KeymapSummary taken = small_keymap();
    taken.keys[10] = {true, 'z'};
    taken.keys[12] = {true, 0xdf, true};  // ß
    EXPECT_TRUE(store.adopt(taken));
    EXPECT_FALSE(store.is_spare(10));
    EXPECT_FALSE(store.is_spare(12));
    EXPECT_TRUE(store.record().empty());
    EXPECT_NE(store.choose(0xdf, {}, much_later, no_pings)->keycode, 12);
}

TEST(SpareKeyStore, AnnouncesEachChangeOnce) {
    SpareKeyStore store;
    store.adopt(small_keymap());
    const auto now = Clock::now();
    store.bind(10, 0x10003b1, now);
    store.bind(12, 0x10003b3, now);
    auto first = store.take_unannounced();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].keycode, 10);
    EXPECT_EQ(first[0].keysym, 0x10003b1u);
    EXPECT_EQ(first[1].keycode, 12);
    EXPECT_TRUE(store.take_unannounced().empty());

    store.bind(12, 0x10003c9, now);
    auto second = store.take_unannounced();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].keysym, 0x10003c9u);

    store.forget_announced();
    EXPECT_EQ(store.take_unannounced().size(), 2u);

    store.bind(14, 'x', now);
    store.mark_all_announced();
    EXPECT_TRUE(store.take_unannounced().empty());

    // Every spare in keycode order, unbound ones as 0, as one keymap request needs.
    auto all = store.bindings();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().keycode, 10);
    EXPECT_EQ(all[1].keysym, 0u);
    EXPECT_EQ(all.back().keycode, 15);
}

TEST(SpareKeyStore, GivesEveryBindingBack) {
    SpareKeyStore store;
    store.adopt(small_keymap());
    const auto now = Clock::now();
    store.bind(11, 0x10003b2, now);
    store.bind(15, 0x10003b5, now);
    store.mark_all_announced();
    const auto given = store.give_back();
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0].keycode, 11);
    EXPECT_EQ(given[0].keysym, 0x10003b2u);
    EXPECT_EQ(given[1].keycode, 15);
    EXPECT_TRUE(store.record().empty());
    EXPECT_FALSE(store.holds(0x10003b2));
    EXPECT_TRUE(store.give_back().empty());
    // The server is to be told of the keycodes emptied.
    EXPECT_TRUE(store.take_unannounced().empty());
    EXPECT_EQ(keycodes_of(store).size(), 5u);
}

TEST(ReclaimableBindings, OnlyKeycodesStillShapedLikeOurs) {
    // After a crash the server still shows two of our bindings; the user has since
    // put a key of their own on 11, and the record holds rubbish beside them.
    KeymapSummary keymap = small_keymap();
    keymap.keys[10] = {true, 0x10003b1, true};
    keymap.keys[11] = {true, 'q'};            // two levels, q and Q: the user's
    keymap.keys[12] = {true, std::nullopt};   // two layouts or levels: not ours
    keymap.keys[15] = {true, 0x10003b5, true};
    const auto record = record_bytes({10, 11, 12, 14, 5, 300, 15, 10});
    EXPECT_EQ(reclaimable_bindings(record, keymap), (std::vector<std::uint8_t>{10, 15}));
}

TEST(ReclaimableBindings, ARecordCutShortOrEmpty) {
    KeymapSummary keymap = small_keymap();
    keymap.keys[10] = {true, 0x10003b1, true};
    keymap.keys[11] = {true, 0x10003b2, true};
    auto record = record_bytes({10, 11});
    record.resize(7);
    EXPECT_EQ(reclaimable_bindings(record, keymap), (std::vector<std::uint8_t>{10}));
    EXPECT_TRUE(reclaimable_bindings({}, keymap).empty());
}

TEST(ReclaimableBindings, WhatTheStoreRecordsItReclaimsAndNothingOfTheText) {
    SpareKeyStore store;
    store.adopt(small_keymap());
    const auto now = Clock::now();
    store.bind(12, 0x1001f00, now);  // ἀ
    store.bind(14, 0xe9, now);       // é, a Latin-1 keysym
    KeymapSummary after_crash = small_keymap();
    after_crash.keys[12] = {true, 0x1001f00, true};
    after_crash.keys[14] = {true, 0xe9, true};
    const std::vector<std::uint32_t> values = store.record();
    EXPECT_EQ(values, (std::vector<std::uint32_t>{12, 14}));
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    EXPECT_EQ(reclaimable_bindings(bytes, after_crash), (std::vector<std::uint8_t>{12, 14}));
}

TEST(HoldsOnly, OurBindingAloneOnAnyLevel) {
    struct Case {
        std::vector<std::uint32_t> keysyms;
        bool ours;
    };
    const Case cases[] = {
        {{0x10003b2, 0, 0x10003b2, 0}, true},  // both groups, as xmodmap shows ours
        {{0x10003b2}, true},
        {{0xdf, 0, 0xdf}, false},              // another client's ß
        {{0x10003b2, 0xdf}, false},
        {{0, 0, 0}, false},                    // emptied
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(holds_only(c.keysyms, 0x10003b2), c.ours) << c.keysyms.size();
}

}  // namespace
}  // namespace tomerin::x11
