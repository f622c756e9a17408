// Pings that tell when the focused program has read our keys and our keymap
// changes. A ping (_NET_WM_PING) goes out on the control connection, behind every
// request of ours so far, so the program finds it in its queue behind the events
// those made; toolkits answer it in the order of their events, once they have
// looked up the keys before it. Pings are numbered; the answers come to the root
// window, where a connection of our own listens.
#include <poll.h>

#include <cstdio>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {
namespace {

// A program that has not answered within this long is busy beyond what waiting for
// it could help: our keys go on as where it does not answer at all.
constexpr auto ping_answer_limit = std::chrono::milliseconds(250);
// Some windows name the protocol and do not answer (a Qt 5 line edit under Xvfb):
// until a window has answered once, it is waited for only this long, and after
// this many pings unanswered it is taken for one that does not answer.
constexpr auto first_answer_limit = std::chrono::milliseconds(20);
constexpr int unanswered_pings_before_giving_up = 3;

}  // namespace

bool X11Keyboard::start_pinger() {
    if (pinger_) return !xcb_connection_has_error(pinger_.get());
    // Never with the server grabbed by us: it would not answer a new connection.
    xcb_flush(control_);
    pinger_.reset(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(pinger_.get())) {
        std::fprintf(stderr, "tomerin: a further connection to the X display was refused; typing without waiting "
                             "for programs to read our keys.\n");
        return false;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(pinger_.get(), root_, XCB_CW_EVENT_MASK, &mask);
    // Answers to pings sent before the root window is watched would be missed.
    std::free(xcb_get_input_focus_reply(pinger_.get(), xcb_get_input_focus(pinger_.get()), nullptr));
    return true;
}

bool X11Keyboard::focused_program_answers_pings() const {
    if (focused_answers_pings_at_ == XCB_NONE || !pinger_ || xcb_connection_has_error(pinger_.get())) return false;
    const auto record = pings_by_window_.find(focused_answers_pings_at_);
    return record == pings_by_window_.end() || record->second.answered ||
           record->second.unanswered < unanswered_pings_before_giving_up;
}

std::uint32_t X11Keyboard::ping_focused_program() {
    if (!focused_program_answers_pings()) return 0;
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = focused_answers_pings_at_;
    ping.type = wm_protocols_atom_;
    ping.data.data32[0] = ping_atom_;
    ping.data.data32[1] = ++ping_serial_;
    ping.data.data32[2] = focused_answers_pings_at_;
    xcb_send_event(control_, 0, focused_answers_pings_at_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&ping));
    return ping_serial_;
}

void X11Keyboard::note_ping_answer(const xcb_client_message_event_t& message) {
    if (message.type != wm_protocols_atom_ || message.data.data32[0] != ping_atom_) return;
    const std::uint32_t serial = message.data.data32[1];
    if (serial <= ping_serial_ && serial > ping_answered_) ping_answered_ = serial;
    PingRecord& record = pings_by_window_[static_cast<xcb_window_t>(message.data.data32[2])];
    record.answered = true;
    record.unanswered = 0;
}

void X11Keyboard::read_ping_answers() {
    if (!pinger_) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(pinger_.get())) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
            note_ping_answer(*reinterpret_cast<const xcb_client_message_event_t*>(event));
        std::free(event);
    }
}

bool X11Keyboard::wait_for_ping_answer(std::uint32_t serial) {
    if (serial == 0 || !pinger_) return false;
    xcb_flush(control_);
    PingRecord& record = pings_by_window_[focused_answers_pings_at_];
    const auto deadline = Clock::now() + (record.answered ? ping_answer_limit : first_answer_limit);
    pollfd readable{xcb_get_file_descriptor(pinger_.get()), POLLIN, 0};
    while (true) {
        read_ping_answers();
        if (ping_answered_ >= serial) return true;
        if (xcb_connection_has_error(pinger_.get())) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        ::poll(&readable, 1, static_cast<int>(left));
    }
    ++record.unanswered;
    if (record.answered && record.unanswered == unanswered_pings_before_giving_up)
        std::fprintf(stderr,
                     "tomerin: the focused program has not answered %d pings in a row within %lld ms; until it "
                     "catches up, characters typed through spare keycodes may come out wrong in it.\n",
                     unanswered_pings_before_giving_up, static_cast<long long>(ping_answer_limit.count()));
    return false;
}

}  // namespace tomerin::x11
