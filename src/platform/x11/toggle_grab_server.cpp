// The grab of left Alt + Y carried out on the server: taken for the layout in
// effect, answered for every grabbed press, given up when the hook ends.
//
// The grab freezes the keyboard until its press is answered, so the answer comes
// first thing in the hook thread's loop: withheld (the grab goes on until the key is
// released, so the application gets neither press nor release) or replayed to the
// focused window as if nothing had grabbed it. RECORD sees the key either way.
#include <cstdio>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {

void X11Keyboard::grab_toggle_keys() {
    ToggleGrab wanted = toggle_grab_for(translator_.keymap(), modifier_map_);
    if (wanted == toggle_grab_) return;
    release_toggle_grab();
    toggle_grab_ = std::move(wanted);
    bool refused = false;
    for (xkb_keycode_t keycode : toggle_grab_.y_keys) {
        for (std::uint16_t modifiers : toggle_grab_.modifier_sets) {
            auto error = owned(xcb_request_check(
                control_, xcb_grab_key_checked(control_, 0, root_, modifiers, static_cast<xcb_keycode_t>(keycode),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC)));
            refused = refused || error != nullptr;
        }
    }
    if (refused && !toggle_grab_refused_reported_) {
        toggle_grab_refused_reported_ = true;
        std::fprintf(stderr,
                     "tomerin: another program has taken left Alt + Y for itself; the shortcut still "
                     "switches the keyboard, but the application may see it too.\n");
    }
}

void X11Keyboard::release_toggle_grab() {
    for (xkb_keycode_t keycode : toggle_grab_.y_keys)
        for (std::uint16_t modifiers : toggle_grab_.modifier_sets)
            xcb_ungrab_key(control_, static_cast<xcb_keycode_t>(keycode), root_, modifiers);
    // A press being answered right now would leave the keyboard frozen.
    xcb_ungrab_keyboard(control_, XCB_CURRENT_TIME);
    xcb_flush(control_);
    toggle_grab_ = {};
}

void X11Keyboard::answer_grabbed_key(const xcb_key_press_event_t& press) {
    std::array<std::uint8_t, 32> keys_down{};
    if (auto keymap = owned(xcb_query_keymap_reply(control_, xcb_query_keymap(control_), nullptr)))
        std::copy(std::begin(keymap->keys), std::end(keymap->keys), keys_down.begin());
    const bool withhold = withholds(toggle_grab_, translator_, press.detail, press.state, keys_down);
    xcb_allow_events(control_, withhold ? XCB_ALLOW_ASYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD, press.time);
    xcb_flush(control_);
}

}  // namespace tomerin::x11
