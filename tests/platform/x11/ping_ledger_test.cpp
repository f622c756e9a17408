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

}  // namespace
}  // namespace tomerin::x11
