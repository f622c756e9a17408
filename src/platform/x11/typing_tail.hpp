// The few characters just before the cursor of the focused application, as typing
// since the last cursor move tells them, seen two ways:
//  - physically, in the order the X server processed the keys: the user's keys and
//    our synthetic ones, as RECORD reports them;
//  - logically, as the engine sees them: each user key followed at once by the
//    output the engine makes for it.
// RECORD does not hold the server back, so a fast user key can reach the
// application between a key and our Backspace for it. The two views then differ,
// and the output is planned so that, once it lands, the application shows the
// logical text again.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "dead_key_backspace.hpp"

namespace tomerin::x11 {

// One synthetic key press as it affects the text: a Backspace or one character.
struct TextOp {
    bool is_backspace = false;
    char32_t character = 0;
    // A key that changes nothing in the text (it only ends a dead key).
    bool types_nothing = false;
};

// What to send: `backspaces` Backspaces, then `text`.
struct PlannedOutput {
    std::size_t backspaces = 0;
    std::u32string text;
    bool empty() const { return backspaces == 0 && text.empty(); }
};

class TypingTail {
public:
    // A user key as the server processed it (called in server order). The first
    // `leftover` characters of `text` are not the engine's: the accents of dead keys
    // it had taken back, which the application showed when a key broke their
    // sequence before our completion reached it.
    void user_typed(std::u32string_view text, std::size_t leftover = 0);
    // The application put in the user key just reported `times` times more: a
    // program that applies a count to it (Emacs, after C-u 3).
    void user_key_repeated(std::size_t times);
    void user_erased();
    // A repeat of a held key that we make on the user's behalf: the engine sees
    // the key, the application has not received it.
    void user_typed_unseen(std::u32string_view text);
    // The same for a Backspace of the user's that the application never got (SlowKeys
    // cancelled it): one of ours is to erase what it was to.
    void user_erased_unseen();
    // The cursor moved or the text changed in a way the keys do not tell.
    void forget();

    // The engine's output for the key just reported: erase `erased` characters (its
    // character, or every copy of it the application made) and type `text`. Returns
    // what to send so that the application ends up showing what the engine means;
    // the ops are counted as in flight.
    PlannedOutput plan(std::size_t erased, std::u32string_view text);

    // The same in two steps, so that output can wait while our earlier keys are
    // still on their way: `mean` records what the engine wants, `plan_pending`
    // then returns what brings the application there (empty if it is there).
    void mean(std::size_t erased, std::u32string_view text);
    PlannedOutput plan_pending();

    // We send `c` and a Backspace for it at once, to end a dead key the application
    // holds: counted as in flight, they leave the text as it was.
    void type_and_take_back(char32_t c);
    // The same with a key that ends the dead key and types nothing.
    void end_dead_key_typing_nothing();

    // One of our synthetic presses reached the server (seen in the RECORD stream);
    // they land in the order `plan` returned them.
    void landed();

    // The same, but the application ignored it (a Backspace that cancelled a dead
    // key): the text is as before it.
    void landed_without_effect();

    // Our Backspace, the next to land, reached the application while it held a dead
    // key of the user's: the dead key is gone, and so is the character before it
    // where the program erases with it.
    void backspace_landed_on_dead_key(BackspaceOnDeadKey effect);

    // The last `count` planned ops could not be sent after all.
    void withdraw(std::size_t count);

    // The output just planned is not sent after all, nothing of it: the tail is as it
    // was before `plan_pending`, the engine's meaning still to be planned, with the
    // keys reported in the meantime. Only right after `plan_pending`.
    void take_back_plan();

    // The op `index` places from the next to land (counting those sent before a
    // `forget`) will not change the text after all: it will land with no effect.
    void drop_unlanded(std::size_t index);

    // The output just planned cannot be typed at all: nothing of it is sent, and the
    // engine's meaning is dropped for what the application shows.
    void give_up(const PlannedOutput& planned);

    std::size_t in_flight() const { return in_flight_.size(); }

private:
    struct Tail {
        // Characters erased before the start of `text`, which we never saw typed.
        std::size_t erased_before = 0;
        std::u32string text;
        void erase() {
            if (text.empty()) ++erased_before;
            else text.pop_back();
        }
        void apply(const TextOp& op) {
            if (op.types_nothing) return;
            if (op.is_backspace) erase();
            else text.push_back(op.character);
        }
    };
    Tail expected_physical() const;
    void trim();

    Tail physical_;
    Tail logical_;
    // What the user key last reported typed, for the copies a program made of it.
    std::u32string last_user_text_;
    std::deque<TextOp> in_flight_;
    // Ops sent before the last `forget`: they land somewhere nobody can tell.
    std::size_t blind_landings_ = 0;
    // How much of the logical text the engine has left untouched since the last
    // plan: no plan retypes less than what the engine asked for.
    std::size_t untouched_ = npos;
    // The engine's latest request, all that is done when a correction would reach
    // too far back.
    PlannedOutput last_request_;
    static constexpr std::size_t npos = std::u32string::npos;
    // All of the above as it was before the last plan, for `take_back_plan`.
    struct BeforePlan {
        Tail physical;
        Tail logical;
        std::deque<TextOp> in_flight;
        std::size_t blind_landings = 0;
        std::size_t untouched = npos;
        PlannedOutput last_request;
    };
    BeforePlan before_plan_;
};

}  // namespace tomerin::x11
