// Connecting to the X display: the two connections, the extensions the hook needs,
// and the RECORD context that reports every key.
#include <xcb/xcbext.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdio>
#include <cstdlib>

#include "display_claim.hpp"
#include "x11_keyboard.hpp"

namespace tomerin::x11 {
namespace {

constexpr char bindings_property[] = "_TOMERIN_SPARE_KEYCODES";

}  // namespace

X11Keyboard::~X11Keyboard() {
    if (data_) xcb_disconnect(data_);
    if (control_) xcb_disconnect(control_);
}

std::string X11Keyboard::open(platform::KeyHandlers handlers) {
    handlers_ = handlers;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        std::fprintf(stderr,
                     "tomerin: this is a Wayland session; only X applications (XWayland) are "
                     "reached, Wayland-native ones are not.\n");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "Cannot watch the keyboard: no X display is set (DISPLAY is empty).";
    const std::string display_name = display;

    int screen_number = 0;
    control_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(control_))
        return "Cannot watch the keyboard: the X display \"" + display_name +
               "\" cannot be reached or refused the connection.";
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(control_));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return "Cannot watch the keyboard: the X display has no screen " + std::to_string(screen_number) + ".";
    root_ = screens.data->root;
    own_xid_base_ = xcb_get_setup(control_)->resource_id_base;

    const std::string lacking = "Cannot watch the keyboard: the X display \"" + display_name + "\" lacks the ";
    if (!xkb_x11_setup_xkb_extension(control_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkb_event_base_,
                                     nullptr))
        return lacking + "XKEYBOARD extension.";
    const xcb_query_extension_reply_t* record = xcb_get_extension_data(control_, &xcb_record_id);
    if (!record || !record->present) return lacking + "RECORD extension.";
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(control_, &xcb_test_id);
    if (!xtest || !xtest->present) return lacking + "XTEST extension.";
    xtest_opcode_ = xtest->major_opcode;
    auto record_version = owned(xcb_record_query_version_reply(
        control_, xcb_record_query_version(control_, XCB_RECORD_MAJOR_VERSION, XCB_RECORD_MINOR_VERSION), nullptr));
    auto xtest_version = owned(xcb_test_get_version_reply(
        control_, xcb_test_get_version(control_, XCB_TEST_MAJOR_VERSION, XCB_TEST_MINOR_VERSION), nullptr));
    if (!record_version || !xtest_version) return lacking + "RECORD or XTEST extension in a usable version.";

    device_ = xkb_x11_get_core_keyboard_device_id(control_);
    if (device_ < 0) return "Cannot watch the keyboard: the X display reports no core keyboard.";
    constexpr std::uint16_t map_parts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
        XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    // Which key waits for SlowKeys' delay (slow_keys.hpp). The server sends these
    // only while SlowKeys is on.
    details.affectAccessX = details.accessXDetails = XCB_XKB_AXN_DETAIL_SK_PRESS | XCB_XKB_AXN_DETAIL_SK_ACCEPT |
                                                     XCB_XKB_AXN_DETAIL_SK_REJECT | XCB_XKB_AXN_DETAIL_SK_RELEASE;
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_ACCESS_X_NOTIFY;
    if (auto error = owned(xcb_request_check(
            control_, xcb_xkb_select_events_aux_checked(control_, device_, events, 0, 0, map_parts, map_parts, &details))))
        return "Cannot watch the keyboard: the X display refused to report keyboard layout changes.";

    auto atom = owned(xcb_intern_atom_reply(
        control_, xcb_intern_atom(control_, 0, sizeof bindings_property - 1, bindings_property), nullptr));
    if (!atom) return "Cannot watch the keyboard: the X display did not answer.";
    bindings_atom_ = atom->atom;

    // Before anything of the keymap is touched: another copy's bindings are its own.
    if (std::string error = claim_display(control_, root_, display_name); !error.empty()) return error;
    if (std::string error = load_keymap(); !error.empty()) return error;
    reclaim_bindings_left_by_a_crash();
    layout_changed_at_ = {};

    if (std::string error = start_recording(display_name); !error.empty()) return error;
    return catch_signals();
}

std::string X11Keyboard::start_recording(const std::string& display_name) {
    data_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(data_))
        return "Cannot watch the keyboard: the X display \"" + display_name + "\" refused a second connection.";

    context_ = xcb_generate_id(control_);
    xcb_record_range_t range{};
    range.device_events.first = XCB_KEY_PRESS;
    range.device_events.last = XCB_KEY_RELEASE;
    range.ext_requests.major.first = range.ext_requests.major.last = xtest_opcode_;
    range.ext_requests.minor.first = range.ext_requests.minor.last = fake_input_minor;
    const xcb_record_client_spec_t every_client = XCB_RECORD_CS_ALL_CLIENTS;
    if (auto error = owned(xcb_request_check(
            control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &every_client, &range))))
        return "Cannot watch the keyboard: the X display refused to record key events.";
    enable_sequence_ = xcb_record_enable_context(data_, context_).sequence;
    // The first reply says recording has begun: from then on no key is missed.
    xcb_generic_error_t* enable_error = nullptr;
    auto started = owned(static_cast<xcb_record_enable_context_reply_t*>(
        xcb_wait_for_reply(data_, enable_sequence_, &enable_error)));
    std::free(enable_error);
    if (!started || started->category != static_cast<std::uint8_t>(RecordCategory::start_of_data))
        return "Cannot watch the keyboard: the X display did not start recording key events.";
    return {};
}

void X11Keyboard::disable_context() {
    // From the control connection: the data connection is busy with the stream.
    if (context_disabled_.exchange(true)) return;
    xcb_record_disable_context(control_, context_);
    xcb_flush(control_);
}

void X11Keyboard::request_stop() {
    stop_requested_ = true;
    disable_context();
}

void X11Keyboard::lost_display() {
    std::fprintf(stderr, "tomerin: the connection to the X display was lost; ending.\n");
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace tomerin::x11
