// Pings (_NET_WM_PING) that tell when the focused program has read our keys. A ping
// goes out on the control connection, behind every request of ours so far (the
// server carries XTEST requests out in their order, a delayed one included), so the
// program finds it behind the key events those made; the answers come to the root
// window, where a connection of our own listens. What they tell is kept in the
// ping ledger (ping_ledger.hpp).
#include <poll.h>

#include <cstdio>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {

bool X11Keyboard::start_pinger() {
    if (pinger_) return !xcb_connection_has_error(pinger_.get());
    // A server we hold grabbed, our ungrab not sent yet, would not let it connect.
    xcb_flush(control_);
    pinger_.reset(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(pinger_.get())) return false;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(pinger_.get(), root_, XCB_CW_EVENT_MASK, &mask);
    // An answer to a ping sent before the root window is watched would be missed.
    std::free(xcb_get_input_focus_reply(pinger_.get(), xcb_get_input_focus(pinger_.get()), nullptr));
    return true;
}

std::uint32_t X11Keyboard::ping_focused(Clock::time_point now) {
    if (!start_pinger()) {
        std::fprintf(stderr, "tomerin: a further connection to the X display was refused; spare keycodes are "
                             "rebound without asking the program whether it has read their last key.\n");
        focused_answers_pings_at_ = XCB_NONE;
        for (auto& [focus, program] : programs_by_window_) program.answers_pings_at = XCB_NONE;
        return 0;
    }
    const std::uint32_t serial = pings_.sent(focused_answers_pings_at_, now);
    send_ping(control_, focused_answers_pings_at_, serial);
    return serial;
}

std::uint32_t X11Keyboard::ping_behind_our_keys() {
    const xcb_window_t window = focused_answers_pings_at_;
    if (window == XCB_NONE || wm_protocols_atom_ == XCB_ATOM_NONE) return 0;
    const Clock::time_point now = Clock::now();
    pings_.give_up_overdue(now);
    const bool answers = pings_.answers(window);
    if (!answers && pings_.awaits(window)) return 0;
    const std::uint32_t serial = ping_focused(now);
    return answers ? serial : 0;
}

std::uint32_t X11Keyboard::ping_behind_keymap_change() {
    const xcb_window_t window = focused_answers_pings_at_;
    if (window == XCB_NONE || wm_protocols_atom_ == XCB_ATOM_NONE) return 0;
    const Clock::time_point now = Clock::now();
    pings_.give_up_overdue(now);
    // A program not known to answer yet is asked all the same: right after the
    // start its answer is what the next change waits for.
    if (!pings_.may_answer(window)) return ping_behind_our_keys();
    const std::uint32_t serial = ping_focused(now);
    if (serial == 0) return 0;
    pings_.sent_behind_keymap_change(window, serial);
    return pings_.answers(window) ? serial : 0;
}

void X11Keyboard::send_ping(xcb_connection_t* connection, xcb_window_t window, std::uint32_t serial) {
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = wm_protocols_atom_;
    ping.data.data32[0] = ping_atom_;
    ping.data.data32[1] = serial;
    ping.data.data32[2] = window;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
}

void X11Keyboard::note_ping_answer(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7f) != XCB_CLIENT_MESSAGE) return;
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
    if (message.type != wm_protocols_atom_ || message.format != 32 || message.data.data32[0] != ping_atom_) return;
    pings_.answered(message.data.data32[2], message.data.data32[1]);
}

void X11Keyboard::read_ping_answers() {
    if (!pinger_) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(pinger_.get())) {
        note_ping_answer(*event);
        std::free(event);
    }
}

void X11Keyboard::wait_for_ping(std::uint32_t serial, Clock::time_point until) {
    xcb_flush(control_);
    // RECORD's data is taken in meanwhile: the server drops key events on a full socket.
    pollfd readable[2] = {{pinger_ ? xcb_get_file_descriptor(pinger_.get()) : -1, POLLIN, 0},
                          {data_ ? xcb_get_file_descriptor(data_) : -1, POLLIN, 0}};
    while (true) {
        read_ping_answers();
        take_in_recorded_data();
        const Clock::time_point now = Clock::now();
        pings_.give_up_overdue(now);
        if (pings_.settled(serial) || now >= until || !pinger_ || xcb_connection_has_error(pinger_.get())) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        ::poll(readable, 2, static_cast<int>(std::max<std::int64_t>(left, 1)));
    }
}

}  // namespace tomerin::x11
