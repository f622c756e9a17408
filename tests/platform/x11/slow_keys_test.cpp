// The server's SlowKeys as its notices tell it: whose key waits for the delay, and
// which press another one cancelled.
#include "slow_keys.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tomerin::x11 {
namespace {

constexpr auto delay = std::chrono::milliseconds(50);

// Plays a script, one word a step, and tells what came of it:
//   "sent22"   a press of ours of keycode 22, due now ("sent22+60": due 60 ms on)
//   "P22" "A22" "J22" "R22"  the server's notice: press, accept, reject, release
//   "+60"      60 ms pass
//   "?"        whether a key of the user's waits now: "user-waits" or "free"
// A press notice that cancelled a waiting key adds "cancelled:38(user)" or
// "cancelled:22(ours)".
std::string play(const std::string& script) {
    SlowKeysWatch watch;
    Clock::time_point now = Clock::now();
    std::string out;
    auto add = [&](const std::string& what) { out += (out.empty() ? "" : " ") + what; };
    std::istringstream words(script);
    for (std::string word; words >> word;) {
        if (word == "?") {
            add(watch.user_key_waiting(now) ? "user-waits" : "free");
        } else if (word[0] == '+') {
            now += std::chrono::milliseconds(std::stoi(word.substr(1)));
        } else if (word.rfind("sent", 0) == 0) {
            const auto plus = word.find('+');
            const auto keycode = static_cast<std::uint8_t>(std::stoi(word.substr(4, plus)));
            const auto later = plus == std::string::npos ? 0 : std::stoi(word.substr(plus + 1));
            watch.our_press_sent(keycode, now + std::chrono::milliseconds(later));
        } else {
            const auto keycode = static_cast<std::uint8_t>(std::stoi(word.substr(1)));
            const SlowKeysWatch::Notice notice = word[0] == 'P'   ? SlowKeysWatch::Notice::press
                                                 : word[0] == 'A' ? SlowKeysWatch::Notice::accept
                                                 : word[0] == 'J' ? SlowKeysWatch::Notice::reject
                                                                  : SlowKeysWatch::Notice::release;
            if (const auto cancelled = watch.notified(notice, keycode, delay, now))
                add("cancelled:" + std::to_string(cancelled->keycode) + (cancelled->ours ? "(ours)" : "(user)"));
        }
    }
    return out;
}

TEST(SlowKeysWatch, TellsWhoseKeyWaitsAndWhichPressAnotherCancelled) {
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        // The user's key waits until the server accepts it, or it is let go.
        {"? P38 ? +50 A38 ?", "free user-waits free"},
        {"P38 +20 J38 ?", "free"},
        {"P38 +60 A38 R38 ?", "free"},
        // Ours waiting holds nothing back; the user's press then cancels it.
        {"sent22 P22 ? +20 P56 ?", "free cancelled:22(ours) user-waits"},
        // Our press that came while the user's key waited cancelled it.
        {"P56 +10 sent22 P22 ?", "cancelled:56(user) free"},
        // Accepted first, nothing cancelled.
        {"sent22 P22 +50 A22 P56 ?", "user-waits"},
        {"P56 +50 A56 sent22 P22 ?", "free"},
        // A notice of the user's on a keycode our later press will use is the user's.
        {"sent22 sent8+90 P22 +50 A22 +10 P8 ?", "user-waits"},
        // Once it is due, it is ours.
        {"sent22 sent8+90 P22 +50 A22 +40 P8 ? +50 A8 P8 ?", "free user-waits"},
        // Our press that made no notice is passed over: the next one of ours is still ours.
        {"sent22 sent8 P8 +10 P56 ?", "cancelled:8(ours) user-waits"},
        // The user's press of another key right after theirs: the server's own
        // doing, told all the same.
        {"P38 +10 P56 ?", "cancelled:38(user) user-waits"},
        // A missed notice holds our keys back no longer than the delay and a little.
        {"P38 +140 ? +20 ?", "user-waits free"},
        // A press of ours whose notice never came is forgotten after a while.
        {"sent22 +2000 P22 ?", "user-waits"},
    };
    for (const Case& c : cases) EXPECT_EQ(play(c.script), c.expected) << c.script;
}

TEST(SlowKeysWatch, NothingWaitsOnceSlowKeysIsOff) {
    SlowKeysWatch watch;
    const Clock::time_point now = Clock::now();
    watch.our_press_sent(22, now);
    watch.notified(SlowKeysWatch::Notice::press, 38, delay, now);
    ASSERT_TRUE(watch.user_key_waiting(now));
    EXPECT_EQ(watch.user_key_waiting_until(now), now + delay + slow_keys_notice_slack);
    watch.clear();
    EXPECT_FALSE(watch.user_key_waiting(now));
    // Our press sent before is forgotten too: the next notice of its keycode is the user's.
    watch.notified(SlowKeysWatch::Notice::press, 22, delay, now);
    EXPECT_TRUE(watch.user_key_waiting(now));
}

}  // namespace
}  // namespace tomerin::x11
