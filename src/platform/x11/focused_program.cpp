// Which program has the keyboard focus, as far as the pacing of our keys needs to
// know: read from the focused window, or the nearest window above it that names its
// program, once per window; and waiting until that program has read our keys.
#include <poll.h>

#include <cstring>
#include <string>

#include "x11_keyboard.hpp"

namespace tomerin::x11 {
namespace {

constexpr std::size_t remembered_windows = 64;
// Toplevel windows sit a few levels below the root at most (a window manager's frame
// and a toolkit's wrapper); a focus deeper than this in a window without a name of
// its program is left unpaced.
constexpr int levels_searched = 8;
// A program that does not answer a ping within this long is busy beyond what our
// waiting could help: the keys go on.
constexpr int ping_timeout_ms = 250;

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

ProgramNeeds X11Keyboard::focused_program_needs() {
    auto focus = owned(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
    focused_ping_window_ = XCB_NONE;
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return {};
    if (auto known = programs_by_window_.find(focus->focus); known != programs_by_window_.end()) {
        focused_ping_window_ = known->second.ping_window;
        return known->second.needs;
    }

    if (wm_protocols_atom_ == XCB_ATOM_NONE) {
        wm_protocols_atom_ = intern(control_, "WM_PROTOCOLS");
        sync_request_atom_ = intern(control_, "_NET_WM_SYNC_REQUEST");
        ping_atom_ = intern(control_, "_NET_WM_PING");
    }
    ProgramPacing found;
    xcb_window_t window = focus->focus;
    for (int level = 0; level < levels_searched && window != XCB_NONE && window != root_; ++level) {
        const auto class_cookie = xcb_get_property(control_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
        const auto protocols_cookie = xcb_get_property(control_, 0, window, wm_protocols_atom_, XCB_ATOM_ATOM, 0, 64);
        const auto tree_cookie = xcb_query_tree(control_, window);
        auto names = owned(xcb_get_property_reply(control_, class_cookie, nullptr));
        auto protocols = owned(xcb_get_property_reply(control_, protocols_cookie, nullptr));
        auto tree = owned(xcb_query_tree_reply(control_, tree_cookie, nullptr));
        if (names && names->format == 8 && xcb_get_property_value_length(names.get()) > 0) {
            const std::string both(static_cast<const char*>(xcb_get_property_value(names.get())),
                                   static_cast<std::size_t>(xcb_get_property_value_length(names.get())));
            const std::size_t end_of_instance = std::min(both.find('\0'), both.size());
            const std::string instance = both.substr(0, end_of_instance);
            std::string class_name = end_of_instance < both.size() ? both.substr(end_of_instance + 1) : "";
            class_name = class_name.substr(0, class_name.find('\0'));
            bool answers_sync_requests = false;
            bool answers_pings = false;
            if (protocols && protocols->format == 32) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
                for (int i = 0; i < xcb_get_property_value_length(protocols.get()) / 4; ++i) {
                    answers_sync_requests = answers_sync_requests || atoms[i] == sync_request_atom_;
                    answers_pings = answers_pings || atoms[i] == ping_atom_;
                }
            }
            found.needs = pacing_needed_by({instance, class_name, answers_sync_requests});
            if (found.needs.erasing_deferred && answers_pings) found.ping_window = window;
            break;
        }
        if (!tree) break;
        window = tree->parent;
    }
    if (programs_by_window_.size() >= remembered_windows) programs_by_window_.clear();
    programs_by_window_.emplace(focus->focus, found);
    focused_ping_window_ = found.ping_window;
    return found.needs;
}

std::optional<std::chrono::microseconds> X11Keyboard::wait_until_focused_program_read() {
    // Once the server has answered us it has handled our keys so far; a ping sent
    // after that reaches the program behind them, and its answer says the program
    // has read them all. The ping goes through a connection of its own, which alone
    // hears the answers (sent to the root window), so that nothing of the control
    // connection's events is taken here.
    xcb_flush(control_);
    std::free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
    if (focused_ping_window_ == XCB_NONE) return std::nullopt;
    if (!pinger_) {
        pinger_.reset(xcb_connect(nullptr, nullptr));
        if (xcb_connection_has_error(pinger_.get())) {
            std::fprintf(stderr, "tomerin: a further connection to the X display was refused; typing into "
                                 "LibreOffice without waiting for it.\n");
            focused_ping_window_ = XCB_NONE;
            programs_by_window_.clear();
            return std::nullopt;
        }
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(pinger_.get(), root_, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = focused_ping_window_;
    ping.type = wm_protocols_atom_;
    ping.data.data32[0] = ping_atom_;
    ping.data.data32[1] = ++ping_serial_;
    ping.data.data32[2] = focused_ping_window_;
    xcb_send_event(pinger_.get(), 0, focused_ping_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    xcb_flush(pinger_.get());

    const auto sent = Clock::now();
    const auto deadline = sent + std::chrono::milliseconds(ping_timeout_ms);
    auto waited = [&] { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent); };
    pollfd readable{xcb_get_file_descriptor(pinger_.get()), POLLIN, 0};
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(pinger_.get())) {
            bool answered = false;
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                answered = message->type == wm_protocols_atom_ && message->data.data32[0] == ping_atom_ &&
                           message->data.data32[1] == ping_serial_;
            }
            std::free(event);
            if (answered) return waited();
        }
        if (xcb_connection_has_error(pinger_.get())) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return waited();
        ::poll(&readable, 1, static_cast<int>(left));
    }
}

}  // namespace tomerin::x11
