// Which program has the keyboard focus, as far as the pacing of our keys needs to
// know: read from the focused window, or the nearest window above it that names its
// program, once per window; and waiting until that program has read our keys.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "program_bindings.hpp"
#include "x11_keyboard.hpp"

namespace tomerin::x11 {
namespace {

constexpr std::size_t remembered_windows = 64;
// Toplevel windows sit a few levels below the root at most (a window manager's frame
// and a toolkit's wrapper); a focus deeper than this in a window without a name of
// its program is left unpaced.
constexpr int levels_searched = 8;
// A program that does not answer a ping within this long is busy beyond what our
// waiting could help: the keys go on. (A hold waits longer: see longest_hold.)
constexpr auto ping_timeout = std::chrono::milliseconds(250);

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Whether `window` belongs to a Tk program: Tk lists the window of each of its
// interpreters, by its hexadecimal id, on the root window. Tk answers pings without
// naming the protocol (measured with Tk 8.6).
bool is_tk_window(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t registry, xcb_window_t window) {
    if (registry == XCB_ATOM_NONE) return false;
    auto property = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, registry, XCB_ATOM_STRING, 0, 4096), nullptr));
    if (!property || property->format != 8) return false;
    const std::string entries(static_cast<const char*>(xcb_get_property_value(property.get())),
                              static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
    // Windows of one client share the bits above the server's resource mask.
    const std::uint32_t client_bits = ~xcb_get_setup(connection)->resource_id_mask;
    std::size_t at = 0;
    while (at < entries.size()) {
        const std::size_t end = std::min(entries.find('\0', at), entries.size());
        const std::string entry = entries.substr(at, end - at);
        at = end + 1;
        char* parsed_to = nullptr;
        const unsigned long id = std::strtoul(entry.c_str(), &parsed_to, 16);
        if (parsed_to == entry.c_str() || id == 0) continue;
        if ((id & client_bits) == (window & client_bits)) return true;
    }
    return false;
}

}  // namespace

ProgramNeeds X11Keyboard::focused_program_needs() {
    auto focus = owned(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
    focused_ping_window_ = XCB_NONE;
    focused_answers_pings_at_ = XCB_NONE;
    focused_window_ = XCB_NONE;
    focused_pid_ = 0;
    focused_program_window_ = XCB_NONE;
    focused_dead_key_handling_.reset();
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return {};
    focused_window_ = focus->focus;
    if (auto known = programs_by_window_.find(focus->focus); known != programs_by_window_.end()) {
        focused_ping_window_ = known->second.ping_window;
        focused_answers_pings_at_ = known->second.answers_pings_at;
        focused_pid_ = known->second.local_pid;
        focused_program_window_ = known->second.program_window;
        focused_dead_key_handling_ = known->second.dead_key_handling;
        return known->second.needs;
    }

    if (wm_protocols_atom_ == XCB_ATOM_NONE) {
        wm_protocols_atom_ = intern(control_, "WM_PROTOCOLS");
        sync_request_atom_ = intern(control_, "_NET_WM_SYNC_REQUEST");
        ping_atom_ = intern(control_, "_NET_WM_PING");
        pid_atom_ = intern(control_, "_NET_WM_PID");
        interp_registry_atom_ = intern(control_, "InterpRegistry");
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
            found.bindings = key_bindings_of(class_name);
            if (answers_pings || is_tk_window(control_, root_, interp_registry_atom_, window))
                found.answers_pings_at = window;
            if (found.needs.erasing_deferred && answers_pings) found.ping_window = window;
            if (found.needs.erasing_deferred) found.local_pid = local_pid_of(window);
            found.program_window = window;
            break;
        }
        if (!tree) break;
        window = tree->parent;
    }
    if (programs_by_window_.size() >= remembered_windows) programs_by_window_.clear();
    programs_by_window_.emplace(focus->focus, found);
    focused_ping_window_ = found.ping_window;
    focused_answers_pings_at_ = found.answers_pings_at;
    focused_pid_ = found.local_pid;
    focused_program_window_ = found.program_window;
    focused_dead_key_handling_ = found.dead_key_handling;
    return found.needs;
}

KeyBindings X11Keyboard::focused_program_bindings() {
    const xcb_window_t ping_window = focused_ping_window_;
    const xcb_window_t window = focused_window_;
    const int pid = focused_pid_;
    const xcb_window_t program_window = focused_program_window_;
    const std::optional<DeadKeyHandling> dead_key_handling = focused_dead_key_handling_;
    focused_program_needs();
    const auto known = programs_by_window_.find(focused_window_);
    const KeyBindings bindings = known != programs_by_window_.end() ? known->second.bindings : KeyBindings::none;
    focused_ping_window_ = ping_window;
    focused_window_ = window;
    focused_pid_ = pid;
    focused_program_window_ = program_window;
    focused_dead_key_handling_ = dead_key_handling;
    return bindings;
}

int X11Keyboard::local_pid_of(xcb_window_t window) {
    // Only a program of this machine's can be watched (its pid and its machine's name
    // as it gave them).
    const auto pid_cookie = xcb_get_property(control_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1);
    const auto machine_cookie =
        xcb_get_property(control_, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 64);
    auto pid = owned(xcb_get_property_reply(control_, pid_cookie, nullptr));
    auto machine = owned(xcb_get_property_reply(control_, machine_cookie, nullptr));
    if (!pid || pid->format != 32 || xcb_get_property_value_length(pid.get()) != 4) return 0;
    if (!machine || machine->format != 8) return 0;
    const std::string_view its_machine(static_cast<const char*>(xcb_get_property_value(machine.get())),
                                       static_cast<std::size_t>(xcb_get_property_value_length(machine.get())));
    char ours[256] = {};
    if (::gethostname(ours, sizeof ours - 1) != 0 || its_machine.substr(0, its_machine.find('\0')) != ours) return 0;
    return static_cast<int>(*static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get())));
}

X11Keyboard::DeadKeyHandling X11Keyboard::focused_dead_key_handling() {
    // Asked only where dead keys are in play (one held, a Backspace of ours that met
    // one, a key that broke a sequence): the pid's round trip and the program's
    // mapped files (a few hundred KB for Writer or Firefox) are not worth reading for
    // every window that takes the focus. Once per window: the input method a program
    // takes input through is loaded at its start.
    if (focused_dead_key_handling_) return *focused_dead_key_handling_;
    int pid = focused_pid_;
    if (pid <= 0 && focused_program_window_ != XCB_NONE) pid = local_pid_of(focused_program_window_);
    std::string maps;
    if (pid > 0) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
        std::ostringstream all;
        all << file.rdbuf();
        maps = all.str();
    }
    const auto known = programs_by_window_.find(focused_window_);
    const KeyBindings bindings = known != programs_by_window_.end() ? known->second.bindings : KeyBindings::none;
    focused_dead_key_handling_ =
        DeadKeyHandling{backspace_on_dead_key_given_maps(maps), broken_sequence_given_maps(maps, bindings),
                        composed_text_given_maps(maps)};
    if (known != programs_by_window_.end()) known->second.dead_key_handling = focused_dead_key_handling_;
    return *focused_dead_key_handling_;
}

X11Keyboard::Idleness X11Keyboard::wait_until_focused_program_idle(Clock::time_point deadline) {
    // Once it has read our Backspace, LibreOffice carries it out among the work it has
    // posted to itself, all of which its main loop runs before it sleeps in poll()
    // again: seen asleep there a few times in a row, it has. Nothing to watch (another
    // machine's program, or /proc/PID unreadable): unwatched, at once.
    if (focused_pid_ <= 0) return Idleness::unwatched;
    const std::string folder = "/proc/" + std::to_string(focused_pid_) + "/";
    auto read = [](const std::string& path, std::string& text) {
        std::ifstream file(path);
        if (!file) return false;
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
        return true;
    };
    std::string syscall;
    std::string stat;
    std::string wchan;
    // Its system call can be read only by those who may trace it.
    const bool by_call = read(folder + "syscall", syscall);
    int sightings = 0;
    while (true) {
        bool idle = false;
        if (by_call) {
            if (!read(folder + "syscall", syscall)) return Idleness::unwatched;
            idle = waits_in_main_loop(syscall);
        } else {
            if (!read(folder + "stat", stat) || !read(folder + "wchan", wchan)) return Idleness::unwatched;
            idle = sleeps_in_poll(stat, wchan);
        }
        sightings = idle ? sightings + 1 : 0;
        if (sightings >= (by_call ? 1 : idle_sightings_needed)) return Idleness::idle;
        if (Clock::now() >= deadline) return Idleness::still_at_work;
        // The user's keys held meanwhile are reported as the server queues them.
        take_in_recorded_data();
        std::this_thread::sleep_for(idle_sighting_interval);
    }
}

std::optional<std::chrono::microseconds> X11Keyboard::wait_until_focused_program_read(
    std::optional<Clock::time_point> deadline) {
    // Once the server has answered us it has handled our keys so far; a ping sent
    // after that reaches the program behind them, and its answer says the program
    // has read them all. The ping goes through a connection of its own, which alone
    // hears the answers (sent to the root window), so that nothing of the control
    // connection's events is taken here.
    xcb_flush(control_);
    std::free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
    if (focused_ping_window_ == XCB_NONE) return std::nullopt;
    if (!start_pinger()) {
        std::fprintf(stderr, "tomerin: a further connection to the X display was refused; typing into "
                             "LibreOffice without waiting for it.\n");
        focused_ping_window_ = XCB_NONE;
        programs_by_window_.clear();
        return std::nullopt;
    }
    const std::uint32_t serial = pings_.sent(focused_ping_window_, Clock::now());
    send_ping(pinger_.get(), focused_ping_window_, serial);
    xcb_flush(pinger_.get());

    const auto sent = Clock::now();
    if (!deadline) deadline = sent + ping_timeout;
    auto waited = [&] { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent); };
    // RECORD's data is taken in meanwhile: the server drops key events on a full socket.
    pollfd readable[2] = {{xcb_get_file_descriptor(pinger_.get()), POLLIN, 0},
                          {data_ ? xcb_get_file_descriptor(data_) : -1, POLLIN, 0}};
    while (true) {
        take_in_recorded_data();
        while (xcb_generic_event_t* event = xcb_poll_for_event(pinger_.get())) {
            bool answered = false;
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                answered = message->type == wm_protocols_atom_ && message->data.data32[0] == ping_atom_ &&
                           message->data.data32[1] == serial;
            }
            note_ping_answer(*event);
            std::free(event);
            if (answered) return waited();
        }
        if (xcb_connection_has_error(pinger_.get())) return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return waited();
        ::poll(readable, 2, static_cast<int>(left));
    }
}

}  // namespace tomerin::x11
