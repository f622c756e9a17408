// The typing tail against a model application: user keys and our synthetic keys
// reach it in every possible interleaving, as they reach a real one through the X
// server, and the text must always end as the engine meant it.
#include "typing_tail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

TEST(TypingTail, EveryCopyAProgramMadeOfAKeyIsReplacedAndAKeyOvertakingThemPutRight) {
    TypingTail tail;
    tail.user_typed(U"a");
    tail.user_key_repeated(2);  // Emacs, after C-u 3
    const PlannedOutput output = tail.plan(3, U"ααα");
    EXPECT_EQ(output.backspaces, 3u);
    EXPECT_EQ(output.text, U"ααα");
    // "b" reaches the application before them: "aaab" becomes "aααα", not "αααβ".
    tail.user_typed(U"b");
    tail.mean(1, U"β");
    for (int i = 0; i < 6; ++i) tail.landed();
    const PlannedOutput correction = tail.plan_pending();
    EXPECT_EQ(correction.backspaces, 4u);
    EXPECT_EQ(correction.text, U"αααβ");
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

// A plan made, then a wait before anything of it is sent (the layer waits for
// Writer to have read our earlier keys), during which the user's keys are reported:
// taken back, the plan made after them is the one a tail that had never planned
// before them makes, and it leaves the text as the engine meant.
TEST(TypingTail, APlanTakenBackIsMadeAgainWithTheKeysReportedMeanwhile) {
    struct Event {
        enum Kind { typed, erased, cursor_moved } kind;
        char32_t character = 0;
        bool engine_erases = false;
        std::u32string engine_types;
    };
    struct Case {
        const char* what;
        std::u32string before;  // the text, as the application and the engine have it
        char32_t key;           // the user's key the plan is for
        bool erase;             // the engine's answer to it
        std::u32string types;
        std::vector<Event> meanwhile;
        PlannedOutput expected;
        std::u32string shown;  // once the plan made again has landed
    };
    const Case cases[] = {
        {"nothing came", U"", U'a', true, U"α", {}, {1, U"α"}, U"α"},
        {"the user's space came", U"", U'r', true, U"ρ", {{Event::typed, U' ', false, U""}}, {2, U"ρ "}, U"ρ "},
        {"two letters came", U"λ", U'o', true, U"ο",
         {{Event::typed, U'g', true, U"γ"}, {Event::typed, U'o', true, U"ο"}}, {3, U"ογο"}, U"λογο"},
        {"the user erased the key", U"λ", U'o', true, U"ο", {{Event::erased, 0, false, U""}}, {0, U""}, U"λ"},
        {"the user erased the key and typed another", U"λ", U'o', true, U"ο",
         {{Event::erased, 0, false, U""}, {Event::typed, U'e', true, U"ε"}}, {1, U"ε"}, U"λε"},
        // A replacement that begins with the character it erases is retyped whole,
        // as the engine asked: not only what differs.
        {"a replacement beginning with what it erases", U"α", U'b', true, U"bb", {}, {1, U"bb"}, U"αbb"},
        {"the cursor moved", U"λ", U'o', true, U"ο", {{Event::cursor_moved, 0, false, U""}}, {0, U""}, U"λo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TypingTail tail;
        TypingTail never_planned;
        std::u32string app = c.before + c.key;
        for (TypingTail* t : {&tail, &never_planned}) {
            if (!c.before.empty()) t->user_typed(c.before);
            t->user_typed(std::u32string(1, c.key));
            t->mean(c.erase, c.types);
        }
        const PlannedOutput first = tail.plan_pending();
        ASSERT_FALSE(first.empty());
        tail.take_back_plan();
        EXPECT_EQ(tail.in_flight(), 0u);
        for (const Event& e : c.meanwhile) {
            for (TypingTail* t : {&tail, &never_planned}) {
                switch (e.kind) {
                    case Event::typed:
                        t->user_typed(std::u32string(1, e.character));
                        if (e.engine_erases || !e.engine_types.empty()) t->mean(e.engine_erases, e.engine_types);
                        break;
                    case Event::erased: t->user_erased(); break;
                    case Event::cursor_moved: t->forget(); break;
                }
            }
            if (e.kind == Event::typed) app.push_back(e.character);
            if (e.kind == Event::erased) app.pop_back();
        }
        const PlannedOutput again = tail.plan_pending();
        const PlannedOutput reference = never_planned.plan_pending();
        EXPECT_EQ(again.backspaces, reference.backspaces);
        EXPECT_EQ(again.text, reference.text);
        EXPECT_EQ(again.backspaces, c.expected.backspaces);
        EXPECT_EQ(again.text, c.expected.text);
        app.resize(app.size() - std::min(again.backspaces, app.size()));
        app += again.text;
        EXPECT_EQ(app, c.shown);
        for (std::size_t i = 0; i < again.backspaces + again.text.size(); ++i) tail.landed();
        EXPECT_EQ(tail.in_flight(), 0u);
    }
}

// Writer on saturated cores: before the first Backspace of every plan, a wait in
// which the user's next key reaches it. Sent as planned, each plan is overtaken by
// that key and erases and retypes more than the last; taken back and made again
// with the key, each stays the size of what the keys ask.
TEST(TypingTail, PlanningAgainAfterTheWaitKeepsPlansFromGrowing) {
    const std::u32string typed = U"logos esti kai ta onta. logos esti kai ta onta.";
    for (const bool planned_again : {false, true}) {
        TypingTail tail;
        Application app;
        Engine engine;
        std::size_t next = 0;
        std::size_t longest_plan = 0;
        bool pending = false;
        auto user_key = [&] {
            const char32_t c = typed[next++];
            app.text.push_back(c);
            tail.user_typed(std::u32string(1, c));
            // One that overtakes ours is put right after them, as the layer does.
            const bool overtakes = tail.in_flight() > 0;
            pending = engine.handle(tail, c) || overtakes || pending;
        };
        while (next < typed.size() || pending) {
            if (!pending) {
                user_key();
                continue;
            }
            PlannedOutput plan = tail.plan_pending();
            pending = false;
            if (plan.empty()) continue;
            // The wait: the user's next key comes.
            if (next < typed.size()) {
                if (planned_again) {
                    tail.take_back_plan();
                    user_key();
                    plan = tail.plan_pending();
                    pending = false;
                } else {
                    user_key();
                }
            }
            longest_plan = std::max(longest_plan, plan.backspaces + plan.text.size());
            app.send(plan);
            while (!app.on_the_way.empty()) app.land_one(tail);
        }
        EXPECT_EQ(app.text, engine.meant(typed)) << "planned again " << planned_again;
        if (planned_again) EXPECT_LE(longest_plan, 4u);
        else EXPECT_GT(longest_plan, 20u);
    }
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

// An application holding a dead key: the next key composes with it (a space gives
// the accent itself), a Backspace cancels it and is swallowed (Tk, GTK, xterm) or,
// with Qt, erases the character before as well.
struct DeadKeyApplication {
    std::u32string text;
    bool dead_key_held = false;
    BackspaceOnDeadKey backspace = BackspaceOnDeadKey::swallowed;
    void user_key(char32_t c) {
        text.push_back(dead_key_held ? U'ƀ' : c);  // whatever it composes, one character
        dead_key_held = false;
    }
    void our_key(const TextOp& op) {
        const bool erases = !dead_key_held || backspace == BackspaceOnDeadKey::erases;
        if (op.is_backspace && erases && !text.empty()) text.pop_back();
        if (!op.is_backspace) text.push_back(dead_key_held ? U'´' : op.character);
        dead_key_held = false;
    }
};

TEST(TypingTail, ADeadKeyTakenBackLeavesTheTextAsTheEngineMeantWhereverTheNextKeyLands) {
    // "a" was replaced by α; then ´ (held by the application) is taken back with a
    // space and a Backspace, and "b", to be replaced by β, lands before, between or
    // after them.
    for (int user_key_at = 0; user_key_at <= 2; ++user_key_at) {
        TypingTail tail;
        DeadKeyApplication app{U"α"};
        tail.user_typed(U"α");
        app.dead_key_held = true;
        tail.type_and_take_back(U' ');
        std::deque<TextOp> on_the_way{TextOp{false, U' '}, TextOp{true, 0}};
        bool b_pending = false;
        for (int step = 0; step <= 2; ++step) {
            if (step == user_key_at) {
                // The layer predicts what the key shows from its own compose state,
                // which follows the same order.
                const bool composes = app.dead_key_held;
                app.user_key(U'b');
                tail.user_typed(composes ? U"ƀ" : U"b");
                tail.mean(true, U"β");
                b_pending = true;
            }
            if (step < 2) {
                app.our_key(on_the_way.front());
                on_the_way.pop_front();
                tail.landed();
            }
        }
        ASSERT_TRUE(b_pending);
        const PlannedOutput output = tail.plan_pending();
        for (std::size_t i = 0; i < output.backspaces; ++i) app.our_key(TextOp{true, 0});
        for (char32_t c : output.text) app.our_key(TextOp{false, c});
        EXPECT_EQ(app.text, U"αβ") << "user key at " << user_key_at;
    }
}

TEST(TypingTail, ABackspaceSwallowedByTheUsersDeadKeyIsMadeUpFor) {
    // "x" is to become X; the user's dead key reaches the application before our
    // Backspace, which only cancels it.
    TypingTail tail;
    DeadKeyApplication app{U"x"};
    tail.user_typed(U"x");
    const PlannedOutput first = tail.plan(true, U"X");
    ASSERT_EQ(first.backspaces, 1u);
    app.dead_key_held = true;
    app.our_key(TextOp{true, 0});
    tail.landed_without_effect();
    app.our_key(TextOp{false, U'X'});
    tail.landed();
    const PlannedOutput fix = tail.plan_pending();
    for (std::size_t i = 0; i < fix.backspaces; ++i) app.our_key(TextOp{true, 0});
    for (char32_t c : fix.text) app.our_key(TextOp{false, c});
    EXPECT_EQ(app.text, U"X");
}

TEST(TypingTail, AUsersDeadKeyThatOvertakesOurBackspaceLosesNoCharacterWhateverTheBackspaceDoes) {
    // As traced in FeatherPad on the Spanish layout, our keys late behind the user's:
    // "h" is to become ἡ, but " ", "z" and a dead acute reach the application before
    // our Backspace for it. Qt's Backspace then erased the "z" too; taken for
    // swallowed, the correction that followed erased the μ before it as well.
    for (const BackspaceOnDeadKey backspace : {BackspaceOnDeadKey::swallowed, BackspaceOnDeadKey::erases}) {
        TypingTail tail;
        DeadKeyApplication app{U"μh", false, backspace};
        tail.user_typed(U"μ");
        tail.user_typed(U"h");
        const PlannedOutput first = tail.plan(true, U"ἡ");
        ASSERT_EQ(first.backspaces, 1u);
        app.user_key(U' ');
        tail.user_typed(U" ");
        app.user_key(U'z');
        tail.user_typed(U"z");
        tail.mean(true, U"ζ");
        // The engine takes the dead acute for its own mark and the held one back.
        app.dead_key_held = true;
        tail.type_and_take_back(U' ');
        app.our_key(TextOp{true, 0});
        tail.backspace_landed_on_dead_key(backspace);
        for (const TextOp op : {TextOp{false, U'ἡ'}, TextOp{false, U' '}, TextOp{true, 0}}) {
            app.our_key(op);
            tail.landed();
        }
        const PlannedOutput fix = tail.plan_pending();
        for (std::size_t i = 0; i < fix.backspaces; ++i) app.our_key(TextOp{true, 0});
        for (char32_t c : fix.text) app.our_key(TextOp{false, c});
        EXPECT_EQ(app.text, U"μἡ ζ") << (backspace == BackspaceOnDeadKey::erases ? "erases" : "swallowed");
    }
}

TEST(DeadKeyBackspace, QtsComposeInputContextErasesAndEveryOtherProgramSwallows) {
    const struct {
        const char* maps;
        BackspaceOnDeadKey expected;
    } cases[] = {
        {"7f2c1000-7f2c5000 r-xp 00000000 08:01 1234 "
         "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so\n",
         BackspaceOnDeadKey::erases},
        {"7f2c1000-7f2c5000 r-xp 00000000 08:01 1234 "
         "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so\n",
         BackspaceOnDeadKey::erases},
        // Qt with another input method chosen does not load the compose plugin.
        {"7f2c1000-7f2c5000 r-xp 00000000 08:01 1234 /usr/lib/x86_64-linux-gnu/libQt5Gui.so.5.15.8\n"
         "7f2c6000-7f2c9000 r-xp 00000000 08:01 1235 "
         "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforminputcontexts/libibusplatforminputcontextplugin.so\n",
         BackspaceOnDeadKey::swallowed},
        {"7f2c1000-7f2c5000 r-xp 00000000 08:01 1234 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32\n",
         BackspaceOnDeadKey::swallowed},
        // Unreadable, or another machine's program.
        {"", BackspaceOnDeadKey::swallowed},
    };
    for (const auto& c : cases) EXPECT_EQ(backspace_on_dead_key_given_maps(c.maps), c.expected) << c.maps;
}

// A program that reads a batch of keys at once (back from a busy moment) through
// its input method, as measured: Qt's compose input context inserts the text it
// composes as it meets the key that completes it, while the keys it lets through
// wait until the batch is done; GTK's and Xlib's keep every key in its place. A
// Backspace on a held dead key cancels it, and Qt's erases as well.
struct BatchReadingApplication {
    ComposedText composed = ComposedText::in_order;
    BackspaceOnDeadKey backspace = BackspaceOnDeadKey::swallowed;
    std::u32string text;
    bool dead_key_held = false;
    std::vector<TextOp> let_through;

    void carry_out(const TextOp& op) {
        if (op.types_nothing) return;
        if (!op.is_backspace) text.push_back(op.character);
        else if (!text.empty()) text.pop_back();
    }
    void pass(const TextOp& op) {
        if (composed == ComposedText::ahead_of_waiting_keys) let_through.push_back(op);
        else carry_out(op);
    }
    void dead_acute() { dead_key_held = true; }
    void key(const TextOp& op) {
        if (!std::exchange(dead_key_held, false)) return pass(op);
        if (op.is_backspace) {
            if (backspace == BackspaceOnDeadKey::erases) pass(op);
        } else if (op.types_nothing) {
            pass(op);
        } else {
            // The accent and the space, or whatever it composes: one character.
            const char32_t composed_character = op.character == U' ' ? U'\u00B4' : U'ƀ';
            if (composed == ComposedText::ahead_of_waiting_keys) text.push_back(composed_character);
            else carry_out(TextOp{false, composed_character});
        }
    }
    void end_of_batch() {
        for (const TextOp& op : let_through) carry_out(op);
        let_through.clear();
    }
};

TEST(TypingTail, ADeadKeyTakenBackLeavesTheEnginesTextInAProgramThatReadsItsKeysAtOnce) {
    // Griego on the Spanish layout, "l", dead acute, "o" for λό: "l" is shown, then
    // our Backspace and "λ", the user's dead acute and the keys that take it back
    // are read at once (FeatherPad under load: "l" left, "^" for "ζ"), then "o"
    // and our keys for it. The dead key is taken back as the layer does for the
    // program its maps tell.
    const char* qt_maps =
        "7f2c1000-7f2c5000 r-xp 00000000 08:01 1234 "
        "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so\n";
    const char* gtk_maps = "7f2c1000-7f2c5000 r-xp 00000000 08:01 1234 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0\n";
    const struct {
        const char* program;
        const char* maps;
        ComposedText composed;
        BackspaceOnDeadKey backspace;
    } programs[] = {
        {"Qt's compose input context", qt_maps, ComposedText::ahead_of_waiting_keys, BackspaceOnDeadKey::erases},
        {"GTK", gtk_maps, ComposedText::in_order, BackspaceOnDeadKey::swallowed},
        {"unknown", "", ComposedText::in_order, BackspaceOnDeadKey::swallowed},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.program);
        BatchReadingApplication app;
        app.composed = program.composed;
        app.backspace = program.backspace;
        TypingTail tail;
        std::deque<TextOp> on_the_way;
        auto send = [&](const PlannedOutput& output) {
            for (std::size_t i = 0; i < output.backspaces; ++i) on_the_way.push_back(TextOp{true, 0});
            for (char32_t c : output.text) on_the_way.push_back(TextOp{false, c});
        };
        auto land_all = [&] {
            for (; !on_the_way.empty(); on_the_way.pop_front()) {
                app.key(on_the_way.front());
                tail.landed();
            }
        };
        app.key(TextOp{false, U'l'});
        app.end_of_batch();
        tail.user_typed(U"l");
        send(tail.plan(true, U"λ"));
        land_all();
        app.dead_acute();
        if (composed_text_given_maps(program.maps) == ComposedText::ahead_of_waiting_keys) {
            tail.end_dead_key_typing_nothing();
            on_the_way.push_back(TextOp{false, 0, true});
        } else {
            tail.type_and_take_back(U' ');
            on_the_way.push_back(TextOp{false, U' '});
            on_the_way.push_back(TextOp{true, 0});
        }
        land_all();
        app.end_of_batch();
        app.key(TextOp{false, U'o'});
        tail.user_typed(U"o");
        send(tail.plan(true, U"ό"));
        land_all();
        app.end_of_batch();
        EXPECT_EQ(app.text, U"λό");
        EXPECT_TRUE(tail.plan_pending().empty());
    }
}

TEST(TypingTail, OutputThatCannotBeTypedLeavesTheUsersKeys) {
    // No spare keycode: "a" cannot become "α", and nothing may be erased for it,
    // now or by a later plan.
    TypingTail tail;
    tail.user_typed(U"a");
    const PlannedOutput impossible = tail.plan(true, U"α");
    tail.give_up(impossible);
    EXPECT_EQ(tail.in_flight(), 0u);
    tail.user_typed(U"b");
    const PlannedOutput next = tail.plan(true, U"β");
    EXPECT_EQ(next.backspaces, 1u);
    EXPECT_EQ(next.text, U"β");
}

TEST(TypingTail, ARepeatWeMakeIsTypedWithoutErasingAnything) {
    // The application never received the repeated "a": the engine's erase-and-type
    // for it comes out as the Greek letter alone.
    TypingTail tail;
    tail.user_typed(U"a");
    tail.plan(true, U"α");
    tail.landed();
    tail.landed();
    tail.user_typed_unseen(U"a");
    const PlannedOutput repeat = tail.plan(true, U"α");
    EXPECT_EQ(repeat.backspaces, 0u);
    EXPECT_EQ(repeat.text, U"α");
    // Where the engine leaves the key alone, the key itself is typed.
    tail.landed();
    tail.user_typed_unseen(U"1");
    const PlannedOutput plain = tail.plan_pending();
    EXPECT_EQ(plain.backspaces, 0u);
    EXPECT_EQ(plain.text, U"1");
}

TEST(TypingTail, ABackspaceTheApplicationNeverGotIsSentOnce) {
    // SlowKeys cancelled the user's Backspace: one of ours erases the letter instead,
    // and a correction still on its way when it came is put right with it.
    TypingTail tail;
    tail.user_typed(U"a");
    tail.plan(true, U"α");
    tail.landed();
    tail.landed();
    tail.user_erased_unseen();
    const PlannedOutput erase = tail.plan_pending();
    EXPECT_EQ(erase.backspaces, 1u);
    EXPECT_EQ(erase.text, U"");
    tail.landed();
    EXPECT_EQ(tail.plan_pending().backspaces, 0u);
    // Before anything the application shows: the Backspace still reaches it.
    TypingTail fresh;
    fresh.user_erased_unseen();
    const PlannedOutput blind = fresh.plan_pending();
    EXPECT_EQ(blind.backspaces, 1u);
    EXPECT_EQ(blind.text, U"");
    // The user's "b", our Backspace and β on their way, then the user's Backspace
    // cancelled: "a" stays.
    TypingTail overtaken;
    overtaken.user_typed(U"a");
    overtaken.user_typed(U"b");
    overtaken.plan(true, U"β");
    overtaken.user_erased_unseen();
    overtaken.landed();
    overtaken.landed();
    const PlannedOutput after = overtaken.plan_pending();
    EXPECT_EQ(after.backspaces, 1u);
    EXPECT_EQ(after.text, U"");
}

TEST(TypingTail, ACorrectionNeverReachesFarBack) {
    // Our keys for the first "a" never land as planned (a layout switched under
    // them), while a long text follows: the correction would erase all of it. Only
    // the engine's last request is done instead.
    TypingTail tail;
    tail.user_typed(U"a");
    tail.plan(true, U"α");
    for (int i = 0; i < 300; ++i) {
        tail.user_typed(U"b");
        tail.mean(true, U"β");
    }
    const PlannedOutput output = tail.plan_pending();
    EXPECT_EQ(output.backspaces, 1u);
    EXPECT_EQ(output.text, U"β");
}

TEST(TypingTail, AKeyOfOursThatTypesNothingIsTypedAgain) {
    // The layout switched under our "α": its spare keycode typed nothing.
    TypingTail tail;
    tail.user_typed(U"a");
    tail.plan(true, U"α");
    tail.drop_unlanded(1);
    tail.landed();  // the Backspace
    EXPECT_EQ(tail.in_flight(), 0u);
    const PlannedOutput again = tail.plan_pending();
    EXPECT_EQ(again.backspaces, 0u);
    EXPECT_EQ(again.text, U"α");
    tail.landed();
    // Ops sent before the tail forgot count first, and land blind.
    tail.user_typed(U"b");
    tail.plan(true, U"β");
    tail.forget();
    tail.drop_unlanded(0);
    tail.user_typed(U"c");
    const PlannedOutput next = tail.plan(true, U"χ");
    EXPECT_EQ(next.backspaces, 1u);
    tail.landed();  // the blind Backspace; the β was dropped
    tail.landed();
    tail.landed();
    EXPECT_EQ(tail.in_flight(), 0u);
}

TEST(DeadKeyBackspace, WhatABrokenSequenceShowsIsReadFromTheProgramsToolkit) {
    const std::string gtk3 = "7f2c1000-7f2c5000 r-xp 00000000 08:01 1234 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32\n";
    const std::string ibus_module =
        "7f2c6000-7f2c9000 r-xp 00000000 08:01 1235 /usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so\n";
    const std::string xim_module =
        "7f2c6000-7f2c9000 r-xp 00000000 08:01 1236 /usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-xim.so\n";
    const std::string qt_compose =
        "7f2c1000-7f2c5000 r-xp 00000000 08:01 1237 "
        "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so\n";
    const std::string writer_gtk3 = "7f2c1000-7f2c5000 r-xp 00000000 08:01 1238 "
                                    "/usr/lib/libreoffice/program/libvclplug_gtk3lo.so\n" + gtk3;
    const std::string writer_x11 = "7f2c1000-7f2c5000 r-xp 00000000 08:01 1239 "
                                   "/usr/lib/libreoffice/program/libvclplug_genlo.so\n";
    const struct {
        const char* program;
        std::string maps;
        KeyBindings bindings;
        BrokenSequence expected;
    } cases[] = {
        {"a GTK 3 entry (IBus's module loaded, no daemon)", gtk3 + ibus_module, KeyBindings::none,
         BrokenSequence::shows_accents_and_key},
        {"Writer's GTK 3 toolkit", writer_gtk3, KeyBindings::none, BrokenSequence::shows_accents_and_key},
        {"GTK through XIM", gtk3 + xim_module, KeyBindings::none, BrokenSequence::shows_nothing},
        {"Emacs's GTK build", gtk3, KeyBindings::emacs, BrokenSequence::shows_nothing},
        {"Qt's compose input context", qt_compose, KeyBindings::none, BrokenSequence::shows_key},
        {"Writer's X11 toolkit", writer_x11, KeyBindings::none, BrokenSequence::shows_nothing},
        {"unreadable, or another machine's", "", KeyBindings::none, BrokenSequence::shows_nothing},
    };
    for (const auto& c : cases) EXPECT_EQ(broken_sequence_given_maps(c.maps, c.bindings), c.expected) << c.program;
}

// What each program shows for a key that breaks a dead key's sequence, as measured:
// the model the layer's decision is checked against.
std::u32string broken_by(BrokenSequence program, std::u32string_view accents, char32_t key) {
    switch (program) {
        case BrokenSequence::shows_nothing: return U"";
        case BrokenSequence::shows_key: return std::u32string(1, key);
        case BrokenSequence::shows_accents_and_key: return std::u32string(accents) + key;
    }
    return U"";
}

TEST(TypingTail, AKeyThatBreaksADeadKeysSequenceLeavesTheTextAsTheEngineMeantInEveryToolkit) {
    // Griego on the Spanish layout, "<" (already erased), dead circumflex, "'", "w"
    // for ᾧ: the engine takes the dead key back with a space and a Backspace, but
    // the "'" reaches the application before them and breaks the sequence. Traced in
    // Writer's GTK 3 toolkit on two busy cores, taken for nothing shown: "^'ᾧ".
    // Then Latín, where the engine leaves dead keys alone: the user's own "^x", and
    // an "a" the engine replaces (by "A" here).
    const BrokenSequence programs[] = {BrokenSequence::shows_nothing, BrokenSequence::shows_key,
                                       BrokenSequence::shows_accents_and_key};
    for (const BrokenSequence program : programs) {
        SCOPED_TRACE(static_cast<int>(program));
        {
            TypingTail tail;
            std::u32string app = U"α";
            tail.user_typed(U"α");
            tail.type_and_take_back(U' ');
            const BrokenSequenceShown shown = shown_for_broken_sequence(program, U"^", U'\'', true);
            app += broken_by(program, U"^", U'\'');
            EXPECT_EQ(shown.text, app.substr(1));
            tail.user_typed(shown.text, shown.leftover);
            // The engine erases a mark it is shown, and only then.
            if (shown.key_shown) tail.mean(true, U"");
            app += U' ';  // our completion, which completes nothing now
            tail.landed();
            app.pop_back();
            tail.landed();
            app += U'w';
            tail.user_typed(U"w");
            tail.mean(true, U"ᾧ");
            const PlannedOutput fix = tail.plan_pending();
            app.resize(app.size() - std::min(fix.backspaces, app.size()));
            app += fix.text;
            EXPECT_EQ(app, U"αᾧ");
        }
        {
            TypingTail tail;
            const BrokenSequenceShown shown = shown_for_broken_sequence(program, U"^", U'x', false);
            std::u32string app = broken_by(program, U"^", U'x');
            EXPECT_EQ(shown.text, app);
            EXPECT_EQ(shown.leftover, 0u);
            tail.user_typed(shown.text, shown.leftover);
            app += U'a';
            tail.user_typed(U"a");
            const PlannedOutput fix = tail.plan(true, U"A");
            app.resize(app.size() - std::min(fix.backspaces, app.size()));
            app += fix.text;
            EXPECT_EQ(app, broken_by(program, U"^", U'x') + U"A");
        }
    }
}

}  // namespace
}  // namespace tomerin::x11
