// The program stopped by a signal it may catch (Ctrl+Z at the terminal) and
// continued: the display let go of before the stop, taken up again after it.
//
// Stopped as it was, the program would keep what it holds of the display for as long
// as it stays stopped: a server grab around our keys holds every other client back,
// and the grab of left Alt + Y freezes the keyboard at that key's first press, since
// nobody answers it. SIGSTOP cannot be caught: what it finds held stays held until
// SIGCONT (HACKING.md, "Stopped"); only the keys typed meanwhile are told apart then.
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {

bool X11Keyboard::ready_to_stop() const {
    // Our keys still on their way land first, and the output that waits for them
    // goes with them: the user's last keys come out as the engine makes them.
    return own_keys_.empty() && !output_pending_ && !plan_once_record_read_ && !user_keys_held_;
}

void X11Keyboard::let_go_for_stop() {
    // From here on nothing of ours is typed, and the user's keys are left as typed.
    stopping_ = true;
    release_toggle_grab();
    // Ours held down (a modifier of the user's pressed again after our keys) would
    // stay down while the user lets go of the real one.
    for (unsigned code = 0; code < pressed_by_us_.size(); ++code)
        if (pressed_by_us_[code])
            xcb_test_fake_input(control_, XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(code), 0, XCB_NONE, 0, 0, 0);
    pressed_by_us_ = {};
    // The keys typed while the program is stopped are not recorded: handled once it
    // goes on, they would be erased and retyped in whatever window has the focus then
    // (the terminal where "fg" was typed). The stream ends once every request of ours
    // sent so far is in it.
    disable_context();
    while (!finished_) {
        xcb_generic_error_t* error = nullptr;
        auto reply = owned(static_cast<xcb_record_enable_context_reply_t*>(
            xcb_wait_for_reply(data_, enable_sequence_, &error)));
        std::free(error);
        if (!reply) {
            if (xcb_connection_has_error(data_)) lost_display();
            break;
        }
        handle_record(*reply);
    }
    finished_ = false;
    // What was on its way and what the application shows are no longer known.
    own_keys_ = OwnKeys{};
    tail_ = TypingTail{};
    repeat_ = KeyRepeat{};
    slow_keys_.clear();
    cancelled_user_keys_.clear();
    dead_keys_to_press_again_.clear();
    dead_keys_pressed_again_.clear();
    dead_keys_pressed_again_overtaken_ = false;
    lifted_ = {};
    released_while_lifted_ = {};
    states_at_freeze_.clear();
    state_while_frozen_.reset();
    output_pending_ = false;
    plan_once_record_read_ = false;
    keys_unread_since_hold_ = false;
    translator_.reset_composing();
    xcb_flush(control_);
}

void X11Keyboard::take_up_after_stop() {
    context_disabled_ = false;
    enable_sequence_ = xcb_record_enable_context(data_, context_).sequence;
    xcb_generic_error_t* error = nullptr;
    auto started = owned(static_cast<xcb_record_enable_context_reply_t*>(
        xcb_wait_for_reply(data_, enable_sequence_, &error)));
    std::free(error);
    if (!started || started->category != static_cast<std::uint8_t>(RecordCategory::start_of_data)) {
        if (xcb_connection_has_error(data_)) lost_display();
        std::fprintf(stderr,
                     "tomerin: the X display did not record key events again after the program was continued; the "
                     "keyboard is no longer watched. Start Tomerin again.\n");
        finished_ = true;
        return;
    }
    // Ended while stopped (the window closed): the stream just begun ends too.
    if (stop_requested_) {
        disable_context();
        return;
    }
    read_again_after_stop();
    stopping_ = false;
    xcb_flush(control_);
}

void X11Keyboard::read_again_after_stop() {
    // Anything may have changed meanwhile: the layout, SlowKeys and BounceKeys, the
    // keys held down.
    if (std::string error_text = load_keymap(); !error_text.empty())
        std::fprintf(stderr, "tomerin: %s\n", error_text.c_str());
    grab_toggle_keys();
    read_access_x_controls();
    read_repeat_timing();
    // Left Alt let go while stopped: the engine would take the next "y" for the toggle.
    if (auto keys = owned(xcb_query_keymap_reply(control_, xcb_query_keymap(control_), nullptr)))
        for (unsigned code = 8; code < 256; ++code) {
            const bool down = (keys->keys[code / 8] >> (code % 8)) & 1;
            if (down) continue;
            const KeyEvent release = translator_.translate_release(code, 0);
            if (release.is(SpecialKey::left_alt)) handlers_.on_release(release);
        }
}

void X11Keyboard::mark_keys_typed_while_stopped() {
    // What the grabs held while stopped has gone on since. The keys typed meanwhile are
    // in the stream, ahead of everything from now on: handled, they would be erased and
    // retyped in whatever window has the focus now. A release of a spare keycode,
    // which is up, marks where they end (RECORD reports the request).
    if (spares_.empty()) {
        tail_.forget();
        return;
    }
    fake(XCB_KEY_RELEASE, spares_.keys().front().keycode);
    stale_marker_ = own_keys_.keys().back().sequence;
    xcb_flush(control_);
}

void X11Keyboard::stale_marker_handled(const OwnKey& key) {
    if (!stale_marker_ || key.sequence != *stale_marker_) return;
    stale_marker_.reset();
    tail_.forget();
    repeat_ = KeyRepeat{};
    read_again_after_stop();
}

}  // namespace tomerin::x11
