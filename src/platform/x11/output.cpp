// Our keys: the engine's output planned against what has already reached the
// application, with the modifiers that would turn it into shortcuts lifted, and a
// dead key the application holds taken back.
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {
namespace {

constexpr auto binding_settle_time = std::chrono::milliseconds(1);
// After a layout change clients fetch the whole keymap, and a binding announced
// while they do was seen lost by Tk: the first bindings wait longer then.
constexpr auto after_layout_change = std::chrono::milliseconds(200);
constexpr auto binding_settle_time_after_layout_change = std::chrono::milliseconds(20);
// How long our keys wait for the program to answer a ping behind a change of
// bindings: Tk answered within 2 ms at 200 keys/s. Waiting until a lagging Tk had
// answered, however long (or 10 ms), made the hook lag with it at 200 keys/s: the
// user's keys overtook ours, and the corrections grew until they were given up.
constexpr auto notice_answer_wait = std::chrono::milliseconds(3);
// How much longer than SlowKeys' delay our keys are held down: the server's timer
// that accepts the press must have run before the release is carried out.
constexpr auto slow_keys_margin = std::chrono::milliseconds(5);
// How many of our keys go under the server grab before RECORD's data on them is
// read in (intake.cpp, take_in_recorded_data): a key is four writes of the server's
// to us, its two requests and their events, and the socket holds a few hundred.
constexpr std::size_t keys_between_reads = 16;

xcb_keysym_t keysym_for(char32_t c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000u | c;
}

bool is_down(const xcb_query_keymap_reply_t& map, unsigned code) { return (map.keys[code / 8] >> (code % 8)) & 1; }

}  // namespace

void X11Keyboard::fake(std::uint8_t type, xcb_keycode_t keycode, TextEffect effect, bool presses_again) {
    const bool types = effect == TextEffect::character || effect == TextEffect::dead_key_completion;
    const Pace pace = pacer_.pace(type == XCB_KEY_PRESS, keycode, effect == TextEffect::backspace, types);
    std::uint32_t delay_ms = pace.delay_ms;
    if (pace.after_program_read)
        if (const auto answered_in = wait_until_focused_program_read())
            delay_ms = std::max(delay_ms, settle_after_answer(*answered_in));
    // The server carries our requests out one after the other, a delayed one (and
    // all after it) that much later.
    const Clock::time_point now = Clock::now();
    Clock::time_point carried_out = std::max(now, debounced_until_) + std::chrono::milliseconds(delay_ms);
    // With BounceKeys on, the server drops a press of a key let go less than the
    // delay before: a second Backspace or letter on the same keycode went missing.
    if (type == XCB_KEY_PRESS && debounce_delay_.count() > 0 && our_release_at_[keycode] + debounce_delay_ > carried_out) {
        carried_out = our_release_at_[keycode] + debounce_delay_ + std::chrono::milliseconds(1);
        delay_ms = static_cast<std::uint32_t>(
            std::chrono::ceil<std::chrono::milliseconds>(carried_out - std::max(now, debounced_until_)).count());
        debounced_until_ = carried_out;
    }
    // With SlowKeys on, the server takes a press only once the key has been held for
    // the delay, and drops one let go sooner: each of ours stays down that long.
    // Counted by the server from the press it has just carried out, since this
    // client's requests wait one for the other.
    if (type == XCB_KEY_RELEASE && pressed_by_us_[keycode] && slow_keys_delay_.count() > 0) {
        const auto held = slow_keys_delay_ + slow_keys_margin;
        if (std::chrono::milliseconds(delay_ms) < held) {
            carried_out += held - std::chrono::milliseconds(delay_ms);
            delay_ms = static_cast<std::uint32_t>(held.count());
        }
        debounced_until_ = std::max(debounced_until_, carried_out);
    }
    pressed_by_us_[keycode] = type == XCB_KEY_PRESS;
    if (type == XCB_KEY_RELEASE) our_release_at_[keycode] = carried_out;
    // Its event comes only once the server has held it for the delay.
    Clock::time_point event_due = std::max(carried_out, now);
    if (type == XCB_KEY_PRESS && slow_keys_delay_.count() > 0) {
        slow_keys_.our_press_sent(keycode, carried_out);
        event_due += slow_keys_delay_;
    }
    const xcb_void_cookie_t request = xcb_test_fake_input(control_, type, keycode, delay_ms, XCB_NONE, 0, 0, 0);
    if (delay_ms > 0) held_back_until_ = std::max(held_back_until_, now + std::chrono::milliseconds(delay_ms));
    if (type == XCB_KEY_PRESS) repeat_.our_keys_pressed();
    own_keys_.sent(OwnKey{type, keycode, effect, presses_again, spares_.is_spare(keycode),
                          static_cast<std::uint16_t>(request.sequence), event_due, std::nullopt});
    own_keys_.keys().back().in_hold = user_keys_held_;
}

void X11Keyboard::read_access_x_controls() {
    access_x_read_at_ = Clock::now();
    auto controls = owned(xcb_xkb_get_controls_reply(control_, xcb_xkb_get_controls(control_, device_), nullptr));
    if (!controls) return;
    debounce_delay_ = controls->enabledControls & XCB_XKB_BOOL_CTRL_BOUNCE_KEYS
                          ? std::chrono::milliseconds(controls->debounceDelay)
                          : std::chrono::milliseconds(0);
    slow_keys_delay_ = controls->enabledControls & XCB_XKB_BOOL_CTRL_SLOW_KEYS
                           ? std::chrono::milliseconds(controls->slowKeysDelay)
                           : std::chrono::milliseconds(0);
    if (slow_keys_delay_.count() == 0) slow_keys_.clear();
}

void X11Keyboard::type(bool erase, std::u32string_view text, std::size_t copies) {
    if (stopping_) return;
    if (erase && handling_held_dead_key_) {
        handling_held_dead_key_ = false;
        take_back_held_dead_key();
        erase = false;
        if (text.empty()) return;
    }
    // The program repeated the key (Emacs's count): every copy goes, and the text is
    // typed as many times.
    if (copies > 1) tail_.user_key_repeated(copies - 1);
    std::u32string repeated;
    for (std::size_t i = 0; i < copies; ++i) repeated += text;
    tail_.mean(erase ? copies : 0, repeated);
    // While our earlier keys are on their way, each user key that reaches the
    // application before them changes what they do. One plan once they have all
    // landed puts everything right at once; a plan per key would retype more and
    // more of the same text and fall further behind.
    if (!may_plan_output()) {
        output_pending_ = true;
        return;
    }
    send_planned();
}

bool X11Keyboard::may_plan_output() const {
    // After a hold the user's keys typed during it reach the application right after
    // ours, at the thaw, and are read here only later: planned before that, our next
    // keys came after them and put right less than was there. In Writer on saturated
    // cores each such plan erased and retyped more than the last, and the holds grew
    // with the Backspaces until the text was lost.
    return tail_.in_flight() == 0 && !own_keys_.hold_end_on_its_way() && !plan_once_record_read_ &&
           output_awaits_answer_ == 0;
}

void X11Keyboard::send_pending_output() {
    if (output_pending_ && may_plan_output() && !stopping_) send_planned();
}

void X11Keyboard::send_planned() {
    output_pending_ = false;
    // Another client's keymap change not read yet may have taken a spare keycode.
    drain_control_events();
    // A press of ours would cancel the user's key that waits for SlowKeys' delay:
    // ours go once it is taken or let go, planned with it (run_loop.cpp).
    if (slow_keys_delay_.count() > 0 && slow_keys_.user_key_waiting(Clock::now())) {
        output_pending_ = true;
        return;
    }
    const PlannedOutput plan = tail_.plan_pending();
    // The user may turn BounceKeys or SlowKeys on or off at any time; a second is
    // soon enough.
    if (Clock::now() - access_x_read_at_ > std::chrono::seconds(1)) read_access_x_controls();
    if (plan.empty()) {
        press_dead_keys_again();
        return;
    }
    pacer_.set_program(focused_program_needs());

    // Caps Lock would change what clients make of a keysym, and the layout's own
    // keys type what the held modifiers and group give. The key's own state tells
    // whether any is in play; only then is the server asked, which costs a round trip.
    const std::uint16_t shortcut_mask = translator_.shortcut_mask();
    std::uint16_t output_mods = key_state_ & 0xff;
    unsigned group = (key_state_ >> 13) & 3;
    bool caps_locked = false;
    if (key_state_ & (shortcut_mask | lock_mask)) {
        auto state = owned(xcb_xkb_get_state_reply(control_, xcb_xkb_get_state(control_, device_), nullptr));
        if (!state) return;
        caps_locked = state->lockedMods & lock_mask;
        output_mods = state->mods;
        group = state->group;
    }
    output_mods &= static_cast<std::uint16_t>(~(shortcut_mask | lock_mask));

    // A character that cannot be typed leaves the user's key as it is: erasing it
    // first would lose it. Without a spare keycode no replacement can follow, so
    // neither is the mark that starts one (a breathing, a macron) taken away.
    auto can_type = [&](char32_t c) {
        const auto own = layout_keycode_typing(c, output_mods, group);
        return (own && !spares_.is_spare(static_cast<std::uint8_t>(*own))) || !spares_.empty();
    };
    const bool backspace_found =
        plan.backspaces == 0 || translator_.keycode_for_keysym(XKB_KEY_BackSpace, output_mods, group).has_value();
    const bool erases_only = plan.text.empty() && spares_.empty();
    if (!backspace_found || erases_only || !std::all_of(plan.text.begin(), plan.text.end(), can_type)) {
        tail_.give_up(plan);
        if (!told_cannot_type_) {
            told_cannot_type_ = true;
            std::fprintf(stderr,
                         "tomerin: the keymap has no spare keycode left to type with; keys that cannot be replaced "
                         "are left as typed.\n");
        }
        return;
    }

    if (caps_locked) xcb_xkb_latch_lock_state(control_, device_, lock_mask, 0, 0, 0, 0, 0, 0);
    // Caps Lock, let go of for our keys, is the user's again whichever way this ends.
    const auto lock_caps_again = [&] {
        if (caps_locked) xcb_xkb_latch_lock_state(control_, device_, lock_mask, lock_mask, 0, 0, 0, 0, 0);
    };
    const auto plan_again_once_read = [&] {
        tail_.take_back_plan();
        output_pending_ = true;
        plan_once_record_read_ = true;
        lock_caps_again();
        xcb_flush(control_);
    };
    // Programs whose keys are paced wait for their own answers between our keys:
    // the server cannot be held for them, only up to the wait.
    // Nor can it under SlowKeys: our keys are held down for its delay, and a grab
    // would hold every other client back that long (and the user's keys sent through
    // XTEST, whose presses then came late and their releases in time, too soon).
    const bool guarded = !pacer_.paces() && slow_keys_delay_.count() == 0;
    bool held_modifier = false;
    bool overtaken_by_keymap_change = false;

    // A text with more new characters than there are spare keycodes goes out in
    // chunks: the next chunk rebinds keycodes only after the last one is sent.
    // Where the program has yet to read the last press of a keycode to be rebound, or
    // to answer for a change of bindings, what is left waits for its answer in the
    // run loop, which reads the user's keys meanwhile, and is planned again then:
    // a Tk stopped for a second read its keys against bindings made while it was
    // stopped (130 to 160 wrong characters each time), and a plan that slept through
    // the waits between its chunks had the user's keys come in between, and the
    // next plan erase and retype every chunk after them.
    auto our_spare = [this](xkb_keycode_t code) { return spares_.is_spare(static_cast<std::uint8_t>(code)); };
    std::size_t backspaces_left = plan.backspaces;
    std::size_t next_character = 0;
    std::size_t pressed = 0;
    std::uint32_t answer_awaited = 0;
    while (backspaces_left > 0 || next_character < plan.text.size()) {
        std::vector<xcb_keycode_t> presses;
        std::size_t backspaces_in_chunk = 0;
        std::vector<xcb_keycode_t> in_batch;
        bool bound_any = false;
        auto keycode_for = [&](std::optional<xkb_keycode_t> own, xcb_keysym_t keysym,
                               bool may_wait_for_answer = false) -> std::optional<xcb_keycode_t> {
            // Not the key the user holds: our release would let it go.
            if (own && !our_spare(*own) && repeat_.held_keycode() != *own) return static_cast<xcb_keycode_t>(*own);
            const bool was_bound = spares_.holds(keysym);
            auto spare = bind_spare(keysym, in_batch, may_wait_for_answer ? &answer_awaited : nullptr);
            if (spare && !was_bound) bound_any = true;
            return spare;
        };
        if (backspaces_left > 0) {
            // Under SlowKeys through a spare keycode of its own: on the layout's key, a
            // Backspace of the user's that the server reported while ours waited for the
            // delay was taken for ours, and the text it erased was typed again.
            auto backspace = keycode_for(slow_keys_delay_.count() > 0
                                             ? std::nullopt
                                             : translator_.keycode_for_keysym(XKB_KEY_BackSpace, output_mods, group),
                                         XKB_KEY_BackSpace, true);
            if (!backspace) break;
            presses.insert(presses.end(), backspaces_left, *backspace);
            backspaces_in_chunk = backspaces_left;
            backspaces_left = 0;
        }
        for (; next_character < plan.text.size(); ++next_character) {
            const char32_t c = plan.text[next_character];
            auto code = keycode_for(layout_keycode_typing(c, output_mods, group), keysym_for(c), true);
            if (!code) break;
            presses.push_back(*code);
        }
        // Bound with the last of the text and sent right after it: the user's next
        // key, which is to compose with them, has the least time to come first.
        std::vector<xcb_keycode_t> dead_keys;
        if (next_character == plan.text.size() && !(key_state_ & shortcut_mask)) {
            for (xkb_keysym_t keysym : dead_keys_to_press_again_) {
                const auto code = keycode_for(std::nullopt, keysym);
                if (!code) break;
                dead_keys.push_back(*code);
            }
            if (dead_keys.size() != dead_keys_to_press_again_.size()) dead_keys.clear();
        }
        if (presses.empty()) {
            if (answer_awaited == 0) std::fprintf(stderr, "tomerin: the keymap has no spare keycode to type with.\n");
            break;
        }
        // The server lets one key at a time wait for SlowKeys' delay, and a press of
        // another cancels it: ours go one by one, the next once the last has landed,
        // so that a key the user presses meanwhile holds it back instead of being
        // cancelled by it. The dead keys go with the last.
        const bool one_by_one = slow_keys_delay_.count() > 0;
        if (one_by_one && (presses.size() > 1 || backspaces_left > 0 || next_character < plan.text.size())) {
            presses.resize(1);
            backspaces_in_chunk = std::min<std::size_t>(backspaces_in_chunk, 1);
            dead_keys.clear();
        }
        // Writer keeps a character back while further keys wait and inserts it with
        // the next one, but a dead key's text goes in first: our characters let go
        // at the end of a hold together with a dead key the user typed meanwhile
        // came after its accent ("ν", dead grave, space, Backspace left "`" and
        // erased the "ν"; Writer alone does the same, 2 times in 5). A key it takes
        // for no command and no character after ours has it insert them before the
        // user's keys (10 times in 10). It costs Writer a look through its
        // shortcuts, so only where the layout has dead keys.
        std::optional<xcb_keycode_t> inserts_kept_characters;
        if (pacer_.holds_user_keys_after_erasing() && translator_.has_dead_keys() && backspaces_in_chunk > 0 &&
            presses.size() > backspaces_in_chunk)
            inserts_kept_characters = keycode_for(std::nullopt, XKB_KEY_F35);
        bool waited_for_program = false;
        if (bound_any && keys_unread_since_hold_) {
            // Our keys let go at the end of a hold reach the program all at once, and
            // it reads them when it is done with its own work, which can be longer than
            // a keycode is kept from being rebound: the new bindings wait until it has.
            keys_unread_since_hold_ = false;
            wait_until_focused_program_read();
            waited_for_program = true;
        }
        std::uint32_t change_unanswered = 0;
        if (bound_any)
            change_unanswered = announce_new_bindings();
        else if (restored_bindings_ping_ != 0 && std::any_of(presses.begin(), presses.end(), our_spare))
            await_restored_bindings();
        // The same where new bindings waited for the program's answers (plan_again.hpp);
        // not where the layout has dead keys: what the application holds of them and
        // what we press again is not taken back with the plan (mousepad on the Spanish
        // layout kept the user's letters before the text made again, 3 runs in 19 of
        // `es Greek words`, none in 16 without).
        const bool bound_meanwhile =
            pressed == 0 && plan_again_.after_binding(bound_any && !translator_.has_dead_keys());
        if (change_unanswered != 0) {
            answer_awaited = change_unanswered;
            break;
        }
        if ((waited_for_program && pressed == 0) || bound_meanwhile) {
            // Writer on saturated cores took 10 to 18 ms to answer, long enough for a
            // key of the user's to reach it before our first Backspace; sent as planned,
            // each plan erased and retyped more than the last. Nothing is sent yet: the
            // keys reported meanwhile are read first, and the output planned with them
            // (the bindings are made, so the plan after it does not wait again).
            plan_again_once_read();
            return;
        }
        // A program that carries out our Backspaces late has the key events after
        // them held back in the server (ours first, taken under the server grab, then
        // the user's) until it has: one that reached it meanwhile would be erased in
        // their place.
        const bool holds_keys = pacer_.holds_user_keys_after_erasing() && backspaces_in_chunk > 0;
        bool server_grabbed = guarded || holds_keys;
        if (server_grabbed) xcb_grab_server(control_);
        const std::optional<std::vector<xcb_keycode_t>> lifted = lift_held_modifiers(shortcut_mask);
        if (!lifted) {
            held_modifier = true;
            if (server_grabbed) xcb_ungrab_server(control_);
            xcb_flush(control_);
            break;
        }
        // The answer to that question has come, and with it every notice the server
        // sent before it. Another client's keymap change handled before our grab
        // would have our keys looked up against its map, where it emptied the spare
        // keycodes: the program fetches it at the first key after its notice, before
        // our bindings are back, and Tk typed nothing for them while they counted as
        // typed. So the bindings go back first and the keys are planned again; under
        // the grab no change comes between this reading and our keys.
        const std::uint32_t changes_before = keymap_changes_seen_;
        drain_control_events();
        if (keymap_changes_seen_ != changes_before) {
            for (xcb_keycode_t code : *lifted) fake(XCB_KEY_PRESS, code, TextEffect::none, true);
            if (server_grabbed) xcb_ungrab_server(control_);
            overtaken_by_keymap_change = true;
            break;
        }
        auto hold_after_backspaces = [&] {
            if (hold_user_keys()) {
                pacer_.erasing_awaited();
            } else {
                // The wait for the program comes between our keys then.
                xcb_ungrab_server(control_);
                server_grabbed = false;
            }
        };
        if (server_grabbed) take_in_recorded_data();
        for (std::size_t i = 0; i < presses.size(); ++i) {
            if (holds_keys && i == backspaces_in_chunk) hold_after_backspaces();
            if (server_grabbed && i > 0 && i % keys_between_reads == 0) catch_up_with_recorded_data();
            fake(XCB_KEY_PRESS, presses[i], i < backspaces_in_chunk ? TextEffect::backspace : TextEffect::character);
            fake(XCB_KEY_RELEASE, presses[i]);
        }
        if (inserts_kept_characters) {
            fake(XCB_KEY_PRESS, *inserts_kept_characters);
            fake(XCB_KEY_RELEASE, *inserts_kept_characters);
        }
        if (holds_keys && backspaces_in_chunk == presses.size()) hold_after_backspaces();
        if (!dead_keys.empty()) fake_dead_keys_again(dead_keys);
        for (xcb_keycode_t code : *lifted) fake(XCB_KEY_PRESS, code, TextEffect::none, true);
        if (server_grabbed) xcb_ungrab_server(control_);
        release_user_keys_once_erased();
        pressed += presses.size();
        // A key the server holds back is pressed only then, and read later still: the
        // time before its keycode may be rebound counts from then. A ping behind the
        // keys asks the program to say when it has read them.
        const std::uint32_t ping = in_batch.empty() ? 0 : ping_behind_our_keys();
        spares_.mark_used(in_batch, std::max(Clock::now(), held_back_until_), ping);
        xcb_flush(control_);
        if (one_by_one || answer_awaited != 0) break;
    }
    if (overtaken_by_keymap_change && pressed == 0) {
        plan_again_once_read();
        return;
    }
    const std::size_t unsent = plan.backspaces + plan.text.size() - pressed;
    if (answer_awaited != 0 && !held_modifier) {
        if (pressed == 0) tail_.take_back_plan();
        else tail_.withdraw(unsent);
        output_pending_ = true;
        output_awaits_answer_ = answer_awaited;
        output_awaits_answer_until_ = Clock::now() + ping_answer_limit;
        lock_caps_again();
        xcb_flush(control_);
        return;
    }
    tail_.withdraw(unsent);
    if (overtaken_by_keymap_change) output_pending_ = true;
    // Under SlowKeys the rest is planned again once this key has landed.
    const bool rest_follows = slow_keys_delay_.count() > 0 && unsent > 0 && !held_modifier && pressed > 0;
    if (rest_follows) output_pending_ = true;
    // What could not be typed stays as the user typed it.
    if (held_modifier) tail_.give_up(PlannedOutput{});
    lock_caps_again();
    // Not typed with the text: the application got it without them.
    if (!rest_follows) dead_keys_to_press_again_.clear();
    xcb_flush(control_);
}

std::uint32_t X11Keyboard::announce_new_bindings() {
    restored_bindings_ping_ = 0;
    const bool after_layout = Clock::now() - layout_changed_at_ < after_layout_change;
    // A program that may still be fetching the keys of the last change would forget
    // this one (see PingLedger::keymap_change_unanswered): it is given the time to
    // answer the ping behind that change first. Longer waits than a few milliseconds
    // cost more than they save once typing is under way (see notice_answer_wait), but
    // right after the start or a layout change Tk is slow to fetch.
    if (const std::uint32_t earlier = pings_.keymap_change_unanswered(focused_answers_pings_at_); earlier != 0)
        wait_for_ping(earlier, Clock::now() + (after_layout ? after_layout_change : notice_answer_wait));
    if (!publish_one_by_one_ && !publish_bindings()) publish_one_by_one_ = true;
    if (publish_one_by_one_) publish_bindings_one_by_one();
    write_bindings_property();
    // Measured with Tk: keys pressed soon after a rebinding were now and then looked
    // up against the keycode's previous keysym (7 in 20,000 at 200 keys/s with a
    // millisecond's wait): Tk looks a key up as it takes it from Xlib's queue, along
    // with every event read with it, and takes a change in only as it handles the
    // notice. Where the program answers pings, our keys wait for its answer to one
    // behind the notice (a while at most); elsewhere a round trip and a millisecond
    // for clients to take the new map in removed most of that when the machine is
    // idle. Right after a layout change (and at the start) Xlib may still be fetching
    // the whole map: the wait is longer then.
    // There, rare as it is, the answer is worth a longer wait: a Tk sharing its core
    // with a busy loop still lost the second character typed after the start.
    std::uint32_t unanswered = 0;
    if (const std::uint32_t ping = ping_behind_keymap_change(); ping != 0) {
        wait_for_ping(ping, Clock::now() + (after_layout ? after_layout_change : notice_answer_wait));
        if (!pings_.settled(ping)) unanswered = ping;
    } else {
        std::free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
        if (!after_layout) std::this_thread::sleep_for(binding_settle_time);
    }
    if (after_layout) std::this_thread::sleep_for(binding_settle_time_after_layout_change);
    return unanswered;
}

void X11Keyboard::await_restored_bindings() {
    // The program may have fetched the new layout's map before they were back, and
    // then forgotten their notice read during that fetch (see announce_new_bindings):
    // keys sent 2 ms after it typed nothing, 7 in a row in Tk on two loaded cores.
    const std::uint32_t ping = std::exchange(restored_bindings_ping_, 0);
    wait_for_ping(ping, Clock::now() + after_layout_change);
    if (Clock::now() - layout_changed_at_ < after_layout_change)
        std::this_thread::sleep_for(binding_settle_time_after_layout_change);
}

void X11Keyboard::press_dead_keys_again() {
    // With a shortcut modifier held the application would take them as a command.
    if (dead_keys_to_press_again_.empty() || stopping_ || (key_state_ & translator_.shortcut_mask())) {
        dead_keys_to_press_again_.clear();
        return;
    }
    // On spare keycodes, which carry their keysym on both levels: Shift, held or not
    // by now, changes nothing.
    std::vector<xcb_keycode_t> in_batch;
    std::vector<xcb_keycode_t> codes;
    bool bound_any = false;
    for (xkb_keysym_t keysym : dead_keys_to_press_again_) {
        const bool was_bound = spares_.holds(keysym);
        const auto spare = bind_spare(keysym, in_batch);
        if (!spare) {
            dead_keys_to_press_again_.clear();
            return;
        }
        bound_any = bound_any || !was_bound;
        codes.push_back(*spare);
    }
    if (bound_any) announce_new_bindings();
    fake_dead_keys_again(codes);
    spares_.mark_used(in_batch, std::max(Clock::now(), held_back_until_), ping_behind_our_keys());
    xcb_flush(control_);
}

void X11Keyboard::fake_dead_keys_again(const std::vector<xcb_keycode_t>& codes) {
    for (xcb_keycode_t code : codes) {
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
    }
    // Its press is the one before the last release.
    own_keys_.keys()[own_keys_.keys().size() - 2].holds_dead_keys_again = true;
    dead_keys_pressed_again_.swap(dead_keys_to_press_again_);
    dead_keys_to_press_again_.clear();
    dead_keys_pressed_again_overtaken_ = false;
}

void X11Keyboard::dead_keys_pressed_again_landed() {
    std::vector<xkb_keysym_t> keysyms;
    keysyms.swap(dead_keys_pressed_again_);
    if (!dead_keys_pressed_again_overtaken_) {
        translator_.hold_again(keysyms);
        return;
    }
    // A key of the user's reached the application first, without them: they would
    // go onto the next one.
    dead_keys_pressed_again_overtaken_ = false;
    take_back_held_dead_key();
}

std::optional<std::vector<xcb_keycode_t>> X11Keyboard::lift_held_modifiers(std::uint16_t shortcut_mask) {
    // Asked at the last moment, under the server grab where there is one: a key the
    // user pressed after the one we replace, or any time before our keys, would
    // otherwise reach the server first and ride on them (Control+Backspace erases a
    // word, Control+β is a command).
    auto keys = owned(xcb_query_keymap_reply(control_, xcb_query_keymap(control_), nullptr));
    if (!keys) return std::nullopt;
    std::vector<xcb_keycode_t> lifted;
    for (unsigned code = 8; code < 256; ++code)
        if (is_down(*keys, code) && (modifier_map_[code] & shortcut_mask)) {
            const auto keycode = static_cast<xcb_keycode_t>(code);
            fake(XCB_KEY_RELEASE, keycode);
            lifted.push_back(keycode);
            lifted_[keycode] = true;
            released_while_lifted_[keycode] = false;
        }
    if (lifted.empty()) return lifted;
    // A key held on another keyboard than the one XTEST sends on stays down: our
    // keys would still come with its modifier, so none is sent.
    auto after = owned(xcb_query_keymap_reply(control_, xcb_query_keymap(control_), nullptr));
    const bool all_up = after && std::none_of(lifted.begin(), lifted.end(),
                                              [&](xcb_keycode_t code) { return is_down(*after, code); });
    std::vector<xcb_keycode_t> went_up;
    for (xcb_keycode_t code : lifted) {
        if (after && !is_down(*after, code)) {
            went_up.push_back(code);
        } else {
            lifted_[code] = false;
        }
    }
    if (all_up) return went_up;
    for (xcb_keycode_t code : went_up) fake(XCB_KEY_PRESS, code, TextEffect::none, true);
    return std::nullopt;
}

void X11Keyboard::land(const OwnKey& input) {
    if (input.presses_a_lifted_key_again) put_back_lifted_key(input.keycode);
    if (input.holds_dead_keys_again) dead_keys_pressed_again_landed();
    if (input.effect == TextEffect::none) return;
    // A dead key of the user's that reached the application before this key of
    // ours ends with it: most applications swallow the Backspace that cancels it,
    // Qt's erases the character before too (dead_key_backspace.hpp), and each drops
    // or keeps a character it does not compose with as it sees fit.
    const bool dead_key_held = translator_.composing();
    if (dead_key_held && input.effect == TextEffect::backspace) {
        // Unless the engine itself is ending that dead key (it keeps the accent for
        // the next letter): our space that ends it is still on its way then.
        const bool taken_back = std::any_of(own_keys_.keys().begin(), own_keys_.keys().end(), [](const OwnKey& key) {
            return key.effect == TextEffect::dead_key_completion;
        });
        if (!taken_back) dead_keys_to_press_again_ = translator_.held_keysyms();
        translator_.reset_composing();
        tail_.backspace_landed_on_dead_key(focused_dead_key_handling().backspace);
        // What that Backspace was to erase is still there, or a character of the
        // user's is gone instead: put right once our keys have landed.
        output_pending_ = true;
        return;
    }
    translator_.reset_composing();
    if (dead_key_held && input.effect == TextEffect::character) tail_.forget();
    tail_.landed();
}

std::optional<xkb_keycode_t> X11Keyboard::layout_keycode_typing(char32_t c, std::uint16_t mods, unsigned group) {
    // Only where Shift makes no difference: the user may press or let go of Shift
    // before our key lands. A spare keycode carries its character on both levels.
    auto our_spare = [this](xkb_keycode_t code) { return spares_.is_spare(static_cast<std::uint8_t>(code)); };
    const auto unshifted = static_cast<std::uint16_t>(mods & ~shift_mask);
    const auto shifted = static_cast<std::uint16_t>(mods | shift_mask);
    auto plain = translator_.keycode_typing(c, unshifted, group, our_spare);
    if (plain && translator_.keycode_typing(c, shifted, group, our_spare) == plain) return plain;
    return std::nullopt;
}

void X11Keyboard::take_back_held_dead_key() {
    // Applications differ on what a dead key followed by a key it does not compose
    // with leaves (nothing, the key, or the accent and the key), but all of them
    // show one character for a dead key and a space: our Backspace then takes that
    // back, and the user's next key starts afresh. Where the application composes
    // nothing at all, the space itself is what the Backspace erases.
    pacer_.set_program(focused_program_needs());
    if (focused_dead_key_handling().composed_text == ComposedText::ahead_of_waiting_keys &&
        end_held_dead_key_typing_nothing())
        return;
    const std::uint16_t mods = key_state_ & 0xff;
    const unsigned group = (key_state_ >> 13) & 3;
    const auto space = layout_keycode_typing(U' ', mods, group);
    const auto backspace = translator_.keycode_for_keysym(XKB_KEY_BackSpace, mods, group);
    // Without them the dead key stays held, and the next key is read as the
    // application composes it.
    if (!space || !backspace) return;
    dead_keys_to_press_again_.clear();
    tail_.type_and_take_back(U' ');
    const bool holds_keys = pacer_.holds_user_keys_after_erasing();
    if (holds_keys) xcb_grab_server(control_);
    fake(XCB_KEY_PRESS, static_cast<xcb_keycode_t>(*space), TextEffect::dead_key_completion);
    fake(XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(*space));
    fake(XCB_KEY_PRESS, static_cast<xcb_keycode_t>(*backspace), TextEffect::backspace);
    fake(XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(*backspace));
    if (holds_keys) {
        if (hold_user_keys()) pacer_.erasing_awaited();
        xcb_ungrab_server(control_);
        release_user_keys_once_erased();
    }
    xcb_flush(control_);
}

bool X11Keyboard::end_held_dead_key_typing_nothing() {
    // F35: a key no keyboard has, and for which Qt's compose input context ends the
    // sequence and lets the key through; a text field takes it for nothing.
    const std::uint16_t mods = key_state_ & 0xff;
    const unsigned group = (key_state_ >> 13) & 3;
    std::optional<xcb_keycode_t> code;
    const auto own = translator_.keycode_for_keysym(XKB_KEY_F35, mods, group);
    if (own && !spares_.is_spare(static_cast<std::uint8_t>(*own))) code = static_cast<xcb_keycode_t>(*own);
    std::vector<xcb_keycode_t> in_batch;
    if (!code) {
        const bool was_bound = spares_.holds(XKB_KEY_F35);
        code = bind_spare(XKB_KEY_F35, in_batch);
        if (!code) return false;
        if (!was_bound) announce_new_bindings();
    }
    dead_keys_to_press_again_.clear();
    tail_.end_dead_key_typing_nothing();
    fake(XCB_KEY_PRESS, *code, TextEffect::dead_key_completion);
    fake(XCB_KEY_RELEASE, *code);
    if (!in_batch.empty()) spares_.mark_used(in_batch, std::max(Clock::now(), held_back_until_), ping_behind_our_keys());
    xcb_flush(control_);
    return true;
}

bool X11Keyboard::hold_user_keys() {
    // A frozen grab: the server queues the key events, ours and the user's, and hands
    // them on in their order once it ends: ended by us, or by the server when this
    // connection closes, so that no key is lost even if we die meanwhile. The grab is
    // on a window of ours inside the focused one (mapped, out of sight): the focus
    // then only passes to an inferior and back, which toolkits take for no change of
    // focus; on the focused window itself they saw it lost and regained, and an input
    // method dropped a dead key on it. Refused (another client has the keyboard
    // grabbed), nothing is held.
    if (focused_window_ == XCB_NONE || spares_.empty()) return false;
    if (hold_window_ == XCB_NONE || hold_window_parent_ != focused_window_) {
        if (hold_window_ != XCB_NONE) xcb_destroy_window(control_, hold_window_);
        hold_window_ = xcb_generate_id(control_);
        hold_window_parent_ = focused_window_;
        xcb_create_window(control_, 0, hold_window_, focused_window_, -16, -16, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(control_, hold_window_);
    }
    auto grab = owned(xcb_grab_keyboard_reply(
        control_,
        xcb_grab_keyboard(control_, 0, hold_window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC),
        nullptr));
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
        // The focused window may have gone, and ours with it.
        hold_window_ = XCB_NONE;
        return false;
    }
    // The keys down too: the release of one, a Shift held for the key we replace,
    // takes its modifier off the keys after it.
    const auto state_asked = xcb_xkb_get_state(control_, device_);
    const auto keys_asked = xcb_query_keymap(control_);
    auto state = owned(xcb_xkb_get_state_reply(control_, state_asked, nullptr));
    auto keys = owned(xcb_query_keymap_reply(control_, keys_asked, nullptr));
    std::unique_ptr<FrozenKeyboard> at_freeze;
    if (state && keys) {
        FrozenKeyboard::KeysDown keys_down{};
        std::copy(std::begin(keys->keys), std::end(keys->keys), keys_down.begin());
        at_freeze = FrozenKeyboard::at_freeze(translator_.keymap(),
                                              {state->baseMods, state->latchedMods, state->lockedMods,
                                               state->baseGroup, state->latchedGroup, state->lockedGroup},
                                              keys_down);
    }
    if (!at_freeze) {
        xcb_ungrab_keyboard(control_, XCB_CURRENT_TIME);
        return false;
    }
    // A release of a spare keycode, which is up: RECORD reports the request, and with
    // it where the freeze began in the stream (while the keyboard is frozen the server
    // queues it, and makes a release of it that clients ignore).
    states_at_freeze_.push_back(std::move(at_freeze));
    fake(XCB_KEY_RELEASE, spares_.keys().front().keycode);
    own_keys_.keys().back().starts_hold = true;
    own_keys_.keys().back().in_hold = true;
    user_keys_held_ = true;
    return true;
}

void X11Keyboard::release_user_keys_once_erased() {
    if (!user_keys_held_) return;
    if (patience_pid_ != focused_pid_) {
        patience_pid_ = focused_pid_;
        hold_patience_.reset();
    }
    const auto bound = hold_patience_.bound();
    const auto deadline = Clock::now() + bound;
    const auto answered_in = wait_until_focused_program_read(deadline);
    const Idleness idleness = answered_in ? wait_until_focused_program_idle(deadline) : Idleness::unwatched;
    if (idleness == Idleness::unwatched)
        std::this_thread::sleep_for(std::chrono::milliseconds(
            answered_in ? settle_after_answer(*answered_in) : static_cast<std::uint32_t>(erase_settle_time.count())));
    else if (hold_patience_.ended(idleness == Idleness::idle))
        std::fprintf(stderr,
                     "tomerin: LibreOffice had not carried out our Backspace after %lld ms; the keys typed since go on "
                     "now and one of them may be erased in its place. Until it catches up, keys are held for it at "
                     "most %lld ms.\n",
                     static_cast<long long>(bound.count()), static_cast<long long>(hold_while_stuck.count()));
    // And where it ends, right before the thaw, so that this release is queued too
    // and comes back as an event as the first one does.
    fake(XCB_KEY_RELEASE, spares_.keys().front().keycode);
    own_keys_.keys().back().ends_hold = true;
    xcb_ungrab_keyboard(control_, XCB_CURRENT_TIME);
    user_keys_held_ = false;
    keys_unread_since_hold_ = true;
    xcb_flush(control_);
}

void X11Keyboard::put_back_lifted_key(xcb_keycode_t keycode) {
    // A real keyboard's release reaches the server while XTEST holds the key
    // released for us; our press after it would keep the key down until the user
    // pressed it again.
    if (released_while_lifted_[keycode]) {
        fake(XCB_KEY_RELEASE, keycode);
        xcb_flush(control_);
    }
    lifted_[keycode] = false;
    released_while_lifted_[keycode] = false;
}

}  // namespace tomerin::x11
