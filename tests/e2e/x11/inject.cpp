// Plays the user at the keyboard for the end-to-end tests and benchmarks: reads
// commands from standard input, one a line, and sends the keys through XTEST as a
// separate X client, just as a real keyboard's events reach the server.
//
//   key NAME [NAME...]   press and release each keysym (Shift or AltGr added as its
//                        level needs), e.g. "key a less dead_acute"
//   down NAME / up NAME  press or release one keysym's key alone (modifiers)
//   text STRING          "key" for every character of a UTF-8 string
//   gap MS               wait this long between the keys of following commands
//   focus TITLE          give the input focus to the window named TITLE
//   reload               read the keymap again (after setxkbmap)
//   sync                 wait until the server has handled everything, print "ok"
//   stamp                like sync, then print the wall-clock time in microseconds
//   timed NAME [NAME...] print the wall-clock time in microseconds, then "key NAME..."
//   hold MS              keep each key of "key" down this long (AccessX SlowKeys)
//   accessx SLOW BOUNCE  turn the server's SlowKeys and BounceKeys on with these
//                        delays in milliseconds (0: off), as a user who needs them does
//   grab / ungrab        grab the server, so that it handles no other client's
//                        requests until "ungrab" (this one's keys go on)
//   empty CODE [CODE...] take every symbol off these keycodes, as another client's
//                        change of the keymap does (setxkbmap empties spare keycodes)
//   record               from now on note, in the order the server handles them,
//                        the other clients' key presses sent through XTEST and their
//                        changes of the keymap (XKB SetMap, ChangeKeyboardMapping)
//   recorded             print "recorded" and what was noted since the last time,
//                        as "press:KEYCODE" and "keymap" words
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/record.h>
#include <xcb/xtest.h>
#define explicit explicit_components
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "utf8.hpp"

namespace {

struct Placement {
    xkb_keycode_t keycode;
    xkb_level_index_t level;
};

class Injector {
public:
    bool connect() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return false;
        if (!xkb_x11_setup_xkb_extension(connection_, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                         nullptr, nullptr, nullptr))
            return false;
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        return reload();
    }

    bool reload() {
        xkb_keymap_unref(keymap_);
        keymap_ = xkb_x11_keymap_new_from_device(context_, connection_,
                                                 xkb_x11_get_core_keyboard_device_id(connection_),
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
        read_program_bindings();
        return keymap_ != nullptr;
    }

    // A user presses the layout's own key, not a spare keycode the program has bound
    // to the same keysym (it binds one to BackSpace while SlowKeys is on).
    std::optional<Placement> find(xkb_keysym_t keysym) const {
        for (const bool skip_programs : {true, false})
            for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
                if (skip_programs && code < 256 && programs_[code]) continue;
                for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap_, code, 0) && level < 3;
                     ++level) {
                    const xkb_keysym_t* syms = nullptr;
                    if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms) == 1 && syms[0] == keysym)
                        return Placement{code, level};
                }
            }
        return std::nullopt;
    }

    void read_program_bindings() {
        programs_ = {};
        constexpr char name[] = "_TOMERIN_SPARE_KEYCODES";
        auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, sizeof name - 1, name), nullptr);
        if (!atom) return;
        auto* property = atom->atom == XCB_ATOM_NONE
                             ? nullptr
                             : xcb_get_property_reply(connection_,
                                                      xcb_get_property(connection_, 0, root_, atom->atom,
                                                                       XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                                      nullptr);
        std::free(atom);
        if (!property) return;
        if (property->format == 32) {
            const auto* codes = static_cast<const std::uint32_t*>(xcb_get_property_value(property));
            const int count = xcb_get_property_value_length(property) / 4;
            for (int i = 0; i < count; ++i)
                if (codes[i] < 256) programs_[codes[i]] = true;
        }
        std::free(property);
    }

    // With a device, the keys come from that keyboard (as XInput events) rather than
    // from XTEST's own one, as a real keyboard's do: the server then switches the
    // core keyboard between it and XTEST, which clients see as a new keyboard.
    bool use_device(int device) {
        auto* reply = xcb_query_extension_reply(
            connection_, xcb_query_extension(connection_, 15, "XInputExtension"), nullptr);
        if (!reply || !reply->present) {
            std::free(reply);
            return false;
        }
        device_key_press_ = static_cast<std::uint8_t>(reply->first_event + 1);
        device_ = static_cast<std::uint8_t>(device);
        std::free(reply);
        return true;
    }

    void raw(std::uint8_t type, xkb_keycode_t code) {
        if (device_) type = type == XCB_KEY_PRESS ? device_key_press_ : static_cast<std::uint8_t>(device_key_press_ + 1);
        xcb_test_fake_input(connection_, type, static_cast<std::uint8_t>(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            device_);
    }

    bool press_alone(const std::string& name, bool down) {
        const xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        const auto placement = find(keysym);
        if (!placement) return false;
        raw(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, placement->keycode);
        xcb_flush(connection_);
        return true;
    }

    bool key(xkb_keysym_t keysym) {
        const auto placement = find(keysym);
        if (!placement) return false;
        std::optional<Placement> modifier;
        if (placement->level == 1) modifier = find(XKB_KEY_Shift_L);
        if (placement->level == 2) modifier = find(XKB_KEY_ISO_Level3_Shift);
        if (placement->level > 0 && !modifier) return false;
        pause();
        if (modifier) raw(XCB_KEY_PRESS, modifier->keycode);
        raw(XCB_KEY_PRESS, placement->keycode);
        if (hold_.count() > 0) {
            xcb_flush(connection_);
            std::this_thread::sleep_for(hold_);
        }
        raw(XCB_KEY_RELEASE, placement->keycode);
        if (modifier) raw(XCB_KEY_RELEASE, modifier->keycode);
        xcb_flush(connection_);
        return true;
    }

    void pause() {
        if (gap_.count() > 0) {
            next_ = std::max(next_, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next_);
            next_ += gap_;
        }
    }

    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    bool focus(const std::string& title) {
        const auto window = find_window(root_, title);
        if (!window) return false;
        // Refused (BadMatch) while the window is not viewable yet: the caller retries.
        auto* error = xcb_request_check(
            connection_, xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME));
        std::free(error);
        return error == nullptr;
    }

    void grab(bool on) {
        if (on) xcb_grab_server(connection_);
        else xcb_ungrab_server(connection_);
        xcb_flush(connection_);
    }

    bool empty_keycode(int code) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        if (code < setup->min_keycode || code > setup->max_keycode) return false;
        const xcb_keysym_t none[2] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
        auto* error = xcb_request_check(connection_, xcb_change_keyboard_mapping_checked(
                                                         connection_, 1, static_cast<xcb_keycode_t>(code), 2, none));
        std::free(error);
        return error == nullptr;
    }

    xcb_connection_t* connection() const { return connection_; }

    void set_hold(int milliseconds) { hold_ = std::chrono::milliseconds(milliseconds); }

    bool set_access_x(int slow_ms, int bounce_ms) {
        const std::uint32_t controls = XCB_XKB_BOOL_CTRL_SLOW_KEYS | XCB_XKB_BOOL_CTRL_BOUNCE_KEYS;
        const std::uint32_t enabled = (slow_ms > 0 ? std::uint32_t{XCB_XKB_BOOL_CTRL_SLOW_KEYS} : 0u) |
                                      (bounce_ms > 0 ? std::uint32_t{XCB_XKB_BOOL_CTRL_BOUNCE_KEYS} : 0u);
        // A delay is only set for a control turned on: the server refuses a zero one.
        const std::uint8_t per_key_repeat[32] = {};
        auto* error = xcb_request_check(
            connection_,
            xcb_xkb_set_controls_checked(connection_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         controls, enabled, enabled, 0, 0, static_cast<std::uint16_t>(slow_ms),
                                         static_cast<std::uint16_t>(bounce_ms), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         per_key_repeat));
        std::free(error);
        return error == nullptr;
    }

    void set_gap(int milliseconds) {
        gap_ = std::chrono::microseconds(milliseconds * 1000);
        next_ = std::chrono::steady_clock::now();
    }
    void set_gap_microseconds(long microseconds) {
        gap_ = std::chrono::microseconds(microseconds);
        next_ = std::chrono::steady_clock::now();
    }

private:
    std::optional<xcb_window_t> find_window(xcb_window_t window, const std::string& title) {
        auto* name = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (name) {
            const std::string value(static_cast<const char*>(xcb_get_property_value(name)),
                                    xcb_get_property_value_length(name));
            std::free(name);
            if (value == title) return window;
        }
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) found = find_window(children[i], title);
        std::free(tree);
        return found;
    }

    xcb_connection_t* connection_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xcb_window_t root_ = 0;
    // The keycodes the program has bound (its root window property).
    std::array<bool, 256> programs_{};
    std::chrono::microseconds gap_{0};
    std::chrono::milliseconds hold_{0};
    std::uint8_t device_ = 0;
    std::uint8_t device_key_press_ = 0;
    std::chrono::steady_clock::time_point next_{};
};

// Another connection's RECORD context, read on a thread of its own.
class RequestRecorder {
public:
    bool start(xcb_connection_t* control) {
        const auto* xtest = xcb_get_extension_data(control, &xcb_test_id);
        const auto* xkb = xcb_get_extension_data(control, &xcb_xkb_id);
        const auto* record = xcb_get_extension_data(control, &xcb_record_id);
        if (!xtest || !xtest->present || !xkb || !xkb->present || !record || !record->present) return false;
        xtest_opcode_ = xtest->major_opcode;
        xkb_opcode_ = xkb->major_opcode;
        own_xid_base_ = xcb_get_setup(control)->resource_id_base;
        data_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(data_)) return false;
        xcb_record_range_t ranges[2] = {};
        ranges[0].ext_requests.major.first = ranges[0].ext_requests.major.last = xtest_opcode_;
        ranges[0].ext_requests.minor.first = ranges[0].ext_requests.minor.last = fake_input_minor;
        ranges[0].core_requests.first = ranges[0].core_requests.last = XCB_CHANGE_KEYBOARD_MAPPING;
        ranges[1].ext_requests.major.first = ranges[1].ext_requests.major.last = xkb_opcode_;
        ranges[1].ext_requests.minor.first = ranges[1].ext_requests.minor.last = XCB_XKB_SET_MAP;
        const xcb_record_client_spec_t every_client = XCB_RECORD_CS_ALL_CLIENTS;
        const xcb_record_context_t context = xcb_generate_id(control);
        auto* error = xcb_request_check(
            control, xcb_record_create_context_checked(control, context, 0, 1, 2, &every_client, ranges));
        std::free(error);
        if (error) return false;
        sequence_ = xcb_record_enable_context(data_, context).sequence;
        // The first reply says recording has begun.
        auto* started = static_cast<xcb_record_enable_context_reply_t*>(xcb_wait_for_reply(data_, sequence_, nullptr));
        const bool begun = started && started->category == start_of_data;
        std::free(started);
        if (!begun) return false;
        std::thread([this] { read(); }).detach();
        return true;
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(noted_, {});
    }

private:
    static constexpr std::uint8_t fake_input_minor = 2;
    static constexpr std::uint8_t from_client = 1;
    static constexpr std::uint8_t start_of_data = 4;

    void read() {
        while (auto* reply = static_cast<xcb_record_enable_context_reply_t*>(
                   xcb_wait_for_reply(data_, sequence_, nullptr))) {
            if (reply->category == from_client && reply->xid_base != own_xid_base_)
                note(xcb_record_enable_context_data(reply), xcb_record_enable_context_data_length(reply));
            std::free(reply);
        }
    }

    // Requests in this machine's byte order, each its length in 4-byte units.
    void note(const std::uint8_t* data, int length) {
        std::lock_guard lock(mutex_);
        for (int offset = 0; offset + 8 <= length;) {
            const std::uint8_t* request = data + offset;
            std::uint16_t units = 0;
            std::memcpy(&units, request + 2, 2);
            if (units == 0) break;
            if (request[0] == xtest_opcode_ && request[1] == fake_input_minor && request[4] == XCB_KEY_PRESS)
                noted_.push_back("press:" + std::to_string(request[5]));
            if ((request[0] == xkb_opcode_ && request[1] == XCB_XKB_SET_MAP) ||
                request[0] == XCB_CHANGE_KEYBOARD_MAPPING)
                noted_.push_back("keymap");
            offset += units * 4;
        }
    }

    xcb_connection_t* data_ = nullptr;
    unsigned sequence_ = 0;
    std::uint8_t xtest_opcode_ = 0;
    std::uint8_t xkb_opcode_ = 0;
    std::uint32_t own_xid_base_ = 0;
    std::mutex mutex_;
    std::vector<std::string> noted_;
};

}  // namespace

int main() {
    Injector injector;
    RequestRecorder recorder;
    if (!injector.connect()) {
        std::fprintf(stderr, "inject: cannot use the X display\n");
        return 1;
    }
    if (const char* device = std::getenv("TOMERIN_INJECT_DEVICE"); device && !injector.use_device(std::atoi(device))) {
        std::fprintf(stderr, "inject: no XInput extension for device %s\n", device);
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        bool ok = true;
        if (command == "key") {
            for (std::string name; words >> name;) {
                const xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
                ok = keysym != XKB_KEY_NoSymbol && injector.key(keysym) && ok;
            }
        } else if (command == "down" || command == "up") {
            std::string name;
            words >> name;
            ok = injector.press_alone(name, command == "down");
        } else if (command == "text") {
            std::string rest;
            std::getline(words, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            for (char32_t c : tomerin::decode_utf8(rest)) ok = injector.key(xkb_utf32_to_keysym(c)) && ok;
        } else if (command == "gap") {
            int milliseconds = 0;
            words >> milliseconds;
            injector.set_gap(milliseconds);
        } else if (command == "hold") {
            int milliseconds = 0;
            words >> milliseconds;
            injector.set_hold(milliseconds);
        } else if (command == "accessx") {
            int slow = 0;
            int bounce = 0;
            ok = static_cast<bool>(words >> slow >> bounce) && injector.set_access_x(slow, bounce);
        } else if (command == "grab" || command == "ungrab") {
            injector.grab(command == "grab");
        } else if (command == "empty") {
            int code = 0;
            while (words >> code) ok = injector.empty_keycode(code) && ok;
        } else if (command == "record") {
            ok = recorder.start(injector.connection());
        } else if (command == "recorded") {
            std::string noted = "recorded";
            for (const std::string& word : recorder.take()) noted += " " + word;
            std::puts(noted.c_str());
        } else if (command == "gapus") {
            long microseconds = 0;
            words >> microseconds;
            injector.set_gap_microseconds(microseconds);
        } else if (command == "focus") {
            std::string title;
            std::getline(words, title);
            if (!title.empty() && title[0] == ' ') title.erase(0, 1);
            ok = injector.focus(title);
        } else if (command == "reload") {
            ok = injector.reload();
        } else if (command == "sync") {
            injector.sync();
            std::puts("ok");
        } else if (command == "timed") {
            std::vector<xkb_keysym_t> keysyms;
            for (std::string name; words >> name;)
                keysyms.push_back(xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS));
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("%lld\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
            ok = !keysyms.empty();
            for (xkb_keysym_t keysym : keysyms) ok = ok && keysym != XKB_KEY_NoSymbol && injector.key(keysym);
        } else if (command == "stamp") {
            injector.sync();
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("%lld\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
        } else if (!command.empty()) {
            ok = false;
        }
        if (!ok) std::printf("error %s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
