// The ping ledger: which pings an answer settles, which windows count as answering,
// and when one that does not answer is given up on.
#include "ping_ledger.hpp"

#include <gtest/gtest.h>

namespace tomerin::x11 {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t tk = 0x1400001;
constexpr std::uint32_t xterm = 0x1600001;

TEST(PingLedger, AnAnswerSettlesEveryEarlierPingToItsWindowAlone) {
    PingLedger pings;
    const auto start = Clock::now();
    const std::uint32_t first = pings.sent(tk, start);
    const std::uint32_t to_xterm = pings.sent(xterm, start);
    const std::uint32_t second = pings.sent(tk, start + 1ms);
    const std::uint32_t third = pings.sent(tk, start + 2ms);
    EXPECT_FALSE(pings.answers(tk));
    EXPECT_TRUE(pings.awaits(tk));

    pings.answered(tk, second);
    EXPECT_TRUE(pings.answered(first));
    EXPECT_TRUE(pings.answered(second));
    EXPECT_FALSE(pings.answered(third));
    EXPECT_TRUE(pings.settled(first));
    EXPECT_TRUE(pings.settled(second));
    EXPECT_FALSE(pings.settled(third));
    EXPECT_FALSE(pings.settled(to_xterm));
    EXPECT_TRUE(pings.answers(tk));
    EXPECT_FALSE(pings.answers(xterm));

    // An answer from another window, or naming a ping to another window, settles
    // nothing of Tk's.
    pings.answered(xterm, third);
    pings.answered(tk, to_xterm);
    EXPECT_FALSE(pings.settled(third));
    EXPECT_FALSE(pings.settled(to_xterm));
    EXPECT_FALSE(pings.answers(xterm));
}

TEST(PingLedger, AWindowThatMissesPingsIsNoLongerWaitedFor) {
    PingLedger pings;
    auto now = Clock::now();
    pings.answered(tk, pings.sent(tk, now));
    ASSERT_TRUE(pings.answers(tk));
    for (int missed = 1; missed <= pings_missed_before_giving_up; ++missed) {
        const std::uint32_t serial = pings.sent(tk, now);
        pings.give_up_overdue(now + ping_answer_limit - 1ms);
        EXPECT_FALSE(pings.settled(serial));
        now += ping_answer_limit;
        pings.give_up_overdue(now);
        EXPECT_TRUE(pings.settled(serial));
        EXPECT_FALSE(pings.answered(serial));
        // An answer once given up on says nothing.
        pings.answered(tk, serial);
        EXPECT_EQ(pings.answers(tk), missed < pings_missed_before_giving_up) << missed;
    }
    EXPECT_FALSE(pings.awaits(tk));
    // Answering in time again, it is waited for again.
    pings.answered(tk, pings.sent(tk, now));
    EXPECT_TRUE(pings.answers(tk));

    // A window that never answered does not become one that does by being given up on.
    pings.sent(xterm, now);
    pings.give_up_overdue(now + ping_answer_limit);
    EXPECT_FALSE(pings.answers(xterm));
}

TEST(PingLedger, AKeymapChangeWaitsForTheAnswerBehindTheLastOneWhereTheWindowMayAnswer) {
    PingLedger pings;
    auto now = Clock::now();
    EXPECT_EQ(pings.keymap_change_unanswered(tk), 0u);

    // Right after the start Tk has answered nothing yet: its first answer is waited for.
    const std::uint32_t first = pings.sent(tk, now);
    pings.sent_behind_keymap_change(tk, first);
    EXPECT_TRUE(pings.may_answer(tk));
    EXPECT_EQ(pings.keymap_change_unanswered(tk), first);
    // Nor does a ping behind our keys sent since settle it.
    const std::uint32_t behind_keys = pings.sent(tk, now + 1ms);
    pings.answered(tk, first);
    EXPECT_EQ(pings.keymap_change_unanswered(tk), 0u);
    EXPECT_FALSE(pings.settled(behind_keys));

    // A later change is waited for until answered, or given up on.
    const std::uint32_t second = pings.sent(tk, now + 2ms);
    pings.sent_behind_keymap_change(tk, second);
    EXPECT_EQ(pings.keymap_change_unanswered(tk), second);
    pings.answered(tk, behind_keys);
    EXPECT_EQ(pings.keymap_change_unanswered(tk), second);
    // Another window's answer, or a question about another window, says nothing of it.
    pings.answered(xterm, second);
    EXPECT_EQ(pings.keymap_change_unanswered(tk), second);
    EXPECT_EQ(pings.keymap_change_unanswered(xterm), 0u);
    pings.give_up_overdue(now + 2ms + ping_answer_limit);
    EXPECT_EQ(pings.keymap_change_unanswered(tk), 0u);

    // A window that has never answered and let a ping go is not waited for.
    now += 10 * ping_answer_limit;
    pings.give_up_overdue(now);
    const std::uint32_t probe = pings.sent(xterm, now);
    pings.sent_behind_keymap_change(xterm, probe);
    EXPECT_EQ(pings.keymap_change_unanswered(xterm), probe);
    now += ping_answer_limit;
    pings.give_up_overdue(now);
    EXPECT_FALSE(pings.may_answer(xterm));
    const std::uint32_t after_the_miss = pings.sent(xterm, now);
    pings.sent_behind_keymap_change(xterm, after_the_miss);
    EXPECT_EQ(pings.keymap_change_unanswered(xterm), 0u);
}

}  // namespace
}  // namespace tomerin::x11
