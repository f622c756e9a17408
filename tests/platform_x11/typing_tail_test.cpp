// The typing tail against a model application: user keys and our synthetic keys
// reach it in every possible interleaving, as they reach a real one through the X
// server, and the text must always end as the engine meant it.
#include "typing_tail.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace tomerin::x11 {
namespace {

// The application's text and the synthetic keys on their way to it.
struct Application {
    std::u32string text;
    std::deque<TextOp> on_the_way;

    void send(const PlannedOutput& output) {
        for (std::size_t i = 0; i < output.backspaces; ++i) on_the_way.push_back(TextOp{true, 0});
        for (char32_t c : output.text) on_the_way.push_back(TextOp{false, c});
    }
    void land_one(TypingTail& tail) {
        const TextOp op = on_the_way.front();
        on_the_way.pop_front();
        if (op.is_backspace) {
            if (!text.empty()) text.pop_back();
        } else {
            text.push_back(op.character);
        }
        tail.landed();
    }
};

// A stand-in engine: every lower-case letter is replaced by its capital, and "-"
// is erased and makes the next letter a digit. Returns whether it erased or typed.
struct Engine {
    bool dash_pending = false;
    bool handle(TypingTail& tail, char32_t c) {
        if (c == U'-') {
            dash_pending = true;
            tail.mean(true, U"");
            return true;
        }
        if (c >= U'a' && c <= U'z') {
            const char32_t replacement = dash_pending ? U'0' + (c - U'a') % 10 : c - 32;
            dash_pending = false;
            tail.mean(true, std::u32string(1, replacement));
            return true;
        }
        return false;
    }
    std::u32string meant(const std::u32string& typed) {
        std::u32string out;
        bool dash = false;
        for (char32_t c : typed) {
            if (c == U'-') dash = true;
            else if (c >= U'a' && c <= U'z') out.push_back(dash ? U'0' + (c - U'a') % 10 : c - 32), dash = false;
            else out.push_back(c);
        }
        return out;
    }
};

// `wait_for_landing`: plan only once our earlier keys have landed, as the layer
// does; otherwise plan for every key at once.
std::u32string run(const std::u32string& typed, std::mt19937& random, int overtaking_percent,
                   bool wait_for_landing, std::size_t* sent = nullptr) {
    TypingTail tail;
    Application app;
    Engine engine;
    std::size_t next = 0;
    bool pending = false;
    std::uniform_int_distribution<int> percent(0, 99);
    auto send_if_settled = [&] {
        if (pending && (!wait_for_landing || tail.in_flight() == 0)) {
            const PlannedOutput output = tail.plan_pending();
            if (sent) *sent += output.backspaces + output.text.size();
            app.send(output);
            pending = false;
        }
    };
    while (next < typed.size() || !app.on_the_way.empty()) {
        const bool user_key_first =
            next < typed.size() && (app.on_the_way.empty() || percent(random) < overtaking_percent);
        if (user_key_first) {
            const char32_t c = typed[next++];
            app.text.push_back(c);
            tail.user_typed(std::u32string(1, c));
            pending = engine.handle(tail, c) || pending;
        } else {
            app.land_one(tail);
        }
        send_if_settled();
    }
    return app.text;
}

TEST(TypingTail, WithoutOvertakingEachKeyIsOneBackspaceAndItsReplacement) {
    TypingTail tail;
    tail.user_typed(U"a");
    const PlannedOutput output = tail.plan(true, U"α");
    EXPECT_EQ(output.backspaces, 1u);
    EXPECT_EQ(output.text, U"α");
    tail.landed();
    tail.landed();
    tail.user_typed(U"b");
    EXPECT_EQ(tail.plan(true, U"β").backspaces, 1u);
}

TEST(TypingTail, AKeyThatOvertakesOurBackspaceIsRetypedAfterTheFix) {
    TypingTail tail;
    tail.user_typed(U"a");
    tail.plan(true, U"α");  // still on its way when "b" reaches the application
    tail.user_typed(U"b");
    const PlannedOutput output = tail.plan(true, U"β");
    // Our Backspace will remove "b" and leave "a": "aα" must become "αβ".
    EXPECT_EQ(output.backspaces, 2u);
    EXPECT_EQ(output.text, U"αβ");
}

TEST(TypingTail, AnyInterleavingEndsAsTheEngineMeant) {
    std::mt19937 random(7);
    const std::u32string typed = U"logos -esti kai -ta onta. a-b--c -";
    for (bool wait_for_landing : {false, true})
        for (int overtaking : {0, 10, 50, 90, 100})
            for (int round = 0; round < 200; ++round) {
                Engine engine;
                ASSERT_EQ(run(typed, random, overtaking, wait_for_landing), engine.meant(typed))
                    << "overtaking " << overtaking << "% round " << round << " waiting " << wait_for_landing;
            }
}

TEST(TypingTail, WaitingForOurKeysToLandKeepsABacklogFromSnowballing) {
    // Every user key overtakes: planning per key retypes ever longer text, one
    // plan per landing stays in proportion to the keys typed.
    std::mt19937 random(11);
    std::u32string typed;
    for (int i = 0; i < 40; ++i) typed += U"abcde ";
    std::size_t per_key = 0, waiting = 0;
    run(typed, random, 100, false, &per_key);
    run(typed, random, 100, true, &waiting);
    EXPECT_GT(per_key, 10 * typed.size());
    EXPECT_LT(waiting, 4 * typed.size());
}

TEST(TypingTail, AfterTheCursorMovesNothingBeforeItIsTouched) {
    TypingTail tail;
    tail.user_typed(U"a");
    tail.plan(true, U"α");
    tail.forget();  // an arrow key overtook our output: it lands blind
    tail.landed();
    tail.landed();
    tail.user_typed(U"b");
    const PlannedOutput output = tail.plan(true, U"β");
    EXPECT_EQ(output.backspaces, 1u);
    EXPECT_EQ(output.text, U"β");
}

}  // namespace
}  // namespace tomerin::x11
