// What RECORD reports, handed on: the user's keys to the engine, our own requests
// to the output as they land.
#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdio>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {

bool X11Keyboard::drain_record() {
    bool any = false;
    while (!finished_) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(data_, enable_sequence_, &reply, &error)) break;
        any = true;
        if (error || !reply) {
            std::free(error);
            finished_ = true;
            break;
        }
        handle_record(*static_cast<xcb_record_enable_context_reply_t*>(reply));
        std::free(reply);
    }
    // The server sends every client a MappingNotify for each keymap change, ours
    // included, whether it asked for them or not: left unread they would pile up in
    // this connection's queue, a few bytes per rebinding, for as long as we run.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(data_)) std::free(event);
    recorded_data_unhandled_ = false;
    return any;
}

void X11Keyboard::take_in_recorded_data() {
    // The X server writes every element of a RECORD reply to us as it makes it, one
    // small write each, and the socket holds a few hundred of them. Once it is full
    // the server keeps the rest of our output; each time it tries that again it first
    // has RECORD add its latest key event to that output, then writes what it had
    // before and forgets the rest: the key events, not the requests. RECORD went on
    // reporting every request but no key event for 17 to 212 requests in a row, ours
    // and the user's, until we caught up.
    if (!data_) return;  // not recording yet
    pollfd readable{xcb_get_file_descriptor(data_), POLLIN, 0};
    while (!xcb_connection_has_error(data_) && ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN)) {
        // Events on this connection are MappingNotify only: drain_record drops them too.
        std::free(xcb_poll_for_event(data_));
        recorded_data_unhandled_ = true;
    }
}

void X11Keyboard::catch_up_with_recorded_data() {
    std::free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
    take_in_recorded_data();
}

void X11Keyboard::handle_record(const xcb_record_enable_context_reply_t& reply) {
    const std::span<const std::uint8_t> data(xcb_record_enable_context_data(&reply),
                                             static_cast<std::size_t>(xcb_record_enable_context_data_length(&reply)));
    switch (static_cast<RecordCategory>(reply.category)) {
        case RecordCategory::end_of_data:
            finished_ = true;
            return;
        case RecordCategory::from_server:
            for (RecordedKey key : recorded_key_events(data)) {
                if (state_while_frozen_) state_while_frozen_->restate(key);
                handle_key_event(key);
            }
            return;
        case RecordCategory::from_client:
            for (const RecordedFakeInput& request : recorded_fake_inputs(data, xtest_opcode_)) {
                if (reply.xid_base == own_xid_base_) handle_our_request(request);
                else if (!our_press_awaits_slow_keys()) settle(own_keys_.other_request());
            }
            send_pending_output();
            return;
        default:
            return;
    }
}

void X11Keyboard::handle_our_request(const RecordedFakeInput& request) {
    // The server holds a delayed request back and reports it again when it carries
    // it out.
    if (request.delay_ms != 0) {
        if (!our_press_awaits_slow_keys()) settle(own_keys_.other_request());
        return;
    }
    const OwnKeys::Handled handled = own_keys_.handled(Clock::now());
    if (handled.key) stale_marker_handled(*handled.key);
    if (const OwnKey* key = handled.key) {
        if (key->starts_hold && !states_at_freeze_.empty()) {
            state_while_frozen_ = std::move(states_at_freeze_.front());
            states_at_freeze_.pop_front();
        }
        if (key->ends_hold) state_while_frozen_.reset();
    }
    settle(handled.settled);
}

bool X11Keyboard::our_press_awaits_slow_keys() {
    // Our press is settled by its own event, or, if the user's press cancelled it, by
    // our release behind it: the server reports that request when it carries it out.
    if (slow_keys_delay_.count() == 0 || own_keys_.empty()) return false;
    const OwnKey& front = own_keys_.keys().front();
    return front.handled_at && front.type == key_press;
}

void X11Keyboard::note_slow_keys(const xcb_xkb_access_x_notify_event_t& notice) {
    if (notice.detailt > static_cast<std::uint16_t>(SlowKeysWatch::Notice::release)) return;
    // The notice tells SlowKeys is on, sooner than the controls are read again.
    slow_keys_delay_ = std::chrono::milliseconds(notice.slowKeysDelay);
    const auto cancelled = slow_keys_.notified(static_cast<SlowKeysWatch::Notice>(notice.detailt), notice.keycode,
                                               slow_keys_delay_, Clock::now());
    // A press of ours the user's cancelled is given up on once our release behind it
    // is carried out; the user's that ours cancelled is typed by us.
    if (cancelled && !cancelled->ours) cancelled_user_keys_.push_back(cancelled->keycode);
}

void X11Keyboard::type_cancelled_user_keys() {
    if (cancelled_user_keys_.empty()) return;
    const std::vector<xcb_keycode_t> keys = std::move(cancelled_user_keys_);
    cancelled_user_keys_.clear();
    // The modifiers and group as they are now: those the user held with the key.
    auto state = owned(xcb_xkb_get_state_reply(control_, xcb_xkb_get_state(control_, device_), nullptr));
    if (!state) return;
    const auto mask = static_cast<std::uint16_t>(state->mods | ((state->group & 3) << 13));
    for (xcb_keycode_t keycode : keys) type_unseen_press({keycode, mask});
}

bool X11Keyboard::claim_own_event(const RecordedKey& event) {
    // The user's key that the server reports while our press waits for its delay.
    if (our_press_awaits_slow_keys()) {
        const OwnKey& front = own_keys_.keys().front();
        if (front.type != event.type || front.keycode != event.keycode) return false;
    }
    const OwnKeys::Claim claim = own_keys_.claim(event.type, event.keycode);
    settle(claim.settled);
    if (!claim.landed) return false;
    land(*claim.landed);
    return true;
}

void X11Keyboard::give_up_on_overdue_keys() {
    const OwnKeys::Settled overdue = own_keys_.take_overdue(Clock::now());
    if (overdue.empty()) return;
    if (!overdue.lost.empty())
        std::fprintf(stderr,
                     "tomerin: a key of ours did not come back from the X server within %lld ms; typing on without "
                     "it.\n",
                     static_cast<long long>(own_key_overdue_after.count()));
    settle(overdue);
    send_pending_output();
}

void X11Keyboard::settle(const OwnKeys::Settled& settled) {
    for (const OwnKey& key : settled.landed_unseen) land(key);
    give_up_on(settled.lost);
}

void X11Keyboard::give_up_on(const std::vector<OwnKey>& lost) {
    // A key of ours the server made no event for (one the user held down at that
    // moment) typed nothing: what it was to do is planned again once the rest has
    // landed.
    for (const OwnKey& key : lost) {
        if (key.presses_a_lifted_key_again) {
            lifted_[key.keycode] = false;
            released_while_lifted_[key.keycode] = false;
        }
        if (key.holds_dead_keys_again) {
            dead_keys_pressed_again_.clear();
            dead_keys_pressed_again_overtaken_ = false;
        }
        if (key.effect == TextEffect::none) continue;
        // A press of ours that SlowKeys never let through erased nothing.
        const bool held_for_slow_keys = slow_keys_delay_.count() > 0 && key.type == key_press;
        if (key.effect == TextEffect::backspace && !held_for_slow_keys) tail_.landed();
        else tail_.landed_without_effect();
        output_pending_ = true;
    }
}

void X11Keyboard::handle_key_event(const RecordedKey& event) {
    if (claim_own_event(event)) {
        send_pending_output();
        return;
    }
    if (stopping_ || typed_while_stopped()) return;

    if (event.type == key_press) {
        key_state_ = event.state;
        Translation translation = translator_.translate_press(event.keycode, event.state);
        std::size_t leftover = 0;
        if (translation.breaking_character) {
            // Our completion still on its way: the engine had taken the dead keys back.
            const bool taken_back = std::any_of(own_keys_.keys().begin(), own_keys_.keys().end(), [](const OwnKey& key) {
                return key.effect == TextEffect::dead_key_completion;
            });
            const BrokenSequenceShown shown =
                shown_for_broken_sequence(focused_dead_key_handling().broken_sequence, translation.broken_accents,
                                          *translation.breaking_character, taken_back);
            if (!shown.text.empty()) {
                translation.shown = Shown::text;
                translation.text = shown.text;
                translation.event.reached_application = shown.key_shown;
                leftover = shown.leftover;
            }
        }
        repeat_.pressed({event.keycode, event.state},
                        translation.shown == Shown::text && xkb_keymap_key_repeats(translator_.keymap(), event.keycode),
                        Clock::now(), event.time);
        switch (translation.shown) {
            case Shown::nothing: break;
            case Shown::text: tail_.user_typed(translation.text, leftover); break;
            case Shown::backspace: tail_.user_erased(); break;
            case Shown::unknown:
                tail_.forget();
                break;
        }
        // A key that overtook ours changes what they do to the text, whether the
        // engine answers it or not: it is put right once they have landed.
        if (tail_.in_flight() > 0) output_pending_ = true;
        // The application got this key without the dead keys our Backspace cancelled.
        if (translation.shown != Shown::nothing) {
            dead_keys_to_press_again_.clear();
            if (!dead_keys_pressed_again_.empty()) dead_keys_pressed_again_overtaken_ = true;
        }
        handling_held_dead_key_ = translation.dead_key_held;
        in_press_handler_ = true;
        const HookAnswer answer = handlers_.on_press(translation.event);
        handling_held_dead_key_ = false;
        if (answer == HookAnswer::stop) {
            stopping_ = true;
            ended_by_handler_ = true;
            disable_context();
        }
        in_press_handler_ = false;
    } else {
        if (lifted_[event.keycode]) released_while_lifted_[event.keycode] = true;
        repeat_.released(event.keycode, event.time);
        handlers_.on_release(translator_.translate_release(event.keycode, event.state));
    }
    // Output that waited for a key of ours this event showed to have made none.
    send_pending_output();
}

void X11Keyboard::read_repeat_timing() {
    repeat_timing_read_at_ = Clock::now();
    auto controls = owned(xcb_xkb_get_controls_reply(control_, xcb_xkb_get_controls(control_, device_), nullptr));
    if (!controls) return;
    KeyRepeat::Timing timing;
    timing.delay = std::chrono::milliseconds(controls->repeatDelay);
    timing.interval = std::chrono::milliseconds(std::max<std::uint16_t>(controls->repeatInterval, 1));
    timing.enabled = controls->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS;
    repeat_.set_timing(timing);
}

void X11Keyboard::type_unseen_press(const KeyRepeat::Key& key) {
    if (stopping_) return;
    Translation translation = translator_.translate_press(key.keycode, key.state);
    if (translation.shown != Shown::text && translation.shown != Shown::backspace) return;
    key_state_ = key.state;
    if (translation.shown == Shown::backspace) tail_.user_erased_unseen();
    else tail_.user_typed_unseen(translation.text);
    const HookAnswer answer = handlers_.on_press(translation.event);
    // What the engine made of it, or else the key's own character.
    output_pending_ = true;
    send_pending_output();
    if (answer == HookAnswer::stop) {
        stopping_ = true;
        ended_by_handler_ = true;
        disable_context();
    }
}

}  // namespace tomerin::x11
