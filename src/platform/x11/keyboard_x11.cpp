// The keyboard hook and synthetic input on X11.
//
// Two XCB connections: the data connection only receives the RECORD stream (key
// presses and releases of every client, in server order, plus our own XTEST
// requests); the control connection creates and disables the RECORD context, sends
// XTEST input, binds spare keycodes and hears of keymap changes. The hook thread
// blocks in poll() on both and on a wake-up descriptor for SIGINT/SIGTERM.
//
// Nothing about a key is ever written anywhere: the events live only in memory, for
// the length of their handling.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "key_sym_maps.hpp"
#include "key_translator.hpp"
#include "platform/keyboard.hpp"
#include "typing_tail.hpp"
#include "xcb_xkb.hpp"

namespace tomerin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11::KeyTranslator;
using x11::Shown;
using x11::TypingTail;

// X clients look a keycode up against the map of the moment they read its event,
// not of the moment it was pressed, so a spare keycode is rebound only once every
// client has surely read its last press. 20 ms sufficed for single keys, not for
// a Tk text fed a burst of a thousand keys at 500 keys/s, nor 60 ms for 52
// different letters at 333 keys/s.
constexpr auto spare_reuse_guard = std::chrono::milliseconds(100);
constexpr auto binding_settle_time = std::chrono::milliseconds(1);
// After a layout change clients fetch the whole keymap, and a binding announced
// while they do was seen lost by Tk: the first bindings wait longer then.
constexpr auto after_layout_change = std::chrono::milliseconds(200);
constexpr auto binding_settle_time_after_layout_change = std::chrono::milliseconds(20);
constexpr char bindings_property[] = "_TOMERIN_SPARE_KEYCODES";
constexpr std::uint8_t fake_input_minor = 2;
// The categories of a RECORD reply.
constexpr std::uint8_t recorded_from_server = 0;
constexpr std::uint8_t recorded_from_client = 1;
constexpr std::uint8_t recording_started = 4;
constexpr std::uint8_t recording_ended = 5;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_keysym_t keysym_for(char32_t c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000u | c;
}

bool is_shortcut_keysym(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: case XKB_KEY_Meta_L: case XKB_KEY_Meta_R:
        case XKB_KEY_Super_L: case XKB_KEY_Super_R: case XKB_KEY_Hyper_L: case XKB_KEY_Hyper_R:
            return true;
        default:
            return false;
    }
}

std::atomic<int> pending_signal{0};
int signal_wake_fd = -1;

void note_signal(int number) {
    pending_signal.store(number);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(signal_wake_fd, &one, sizeof one);
}

class X11Keyboard {
public:
    X11Keyboard() : translator_(x11::compose_locale_from_environment().c_str()) {}
    ~X11Keyboard();

    std::string open(KeyHandlers handlers);
    void run();
    void request_stop();
    void type(bool erase, std::u32string_view text);

private:
    void send_planned();
    void send_pending_output();
    void take_back_held_dead_key();
    // The layout's own keycode that types `c` under these modifiers, if there is one.
    std::optional<xkb_keycode_t> layout_keycode_typing(char32_t c, std::uint16_t mods, unsigned group);
    void put_back_lifted_key(xcb_keycode_t keycode);
    struct SpareKey {
        xcb_keycode_t keycode = 0;
        xcb_keysym_t bound = 0;  // 0: nothing of ours is bound to it
        xcb_keysym_t announced = 0;  // what the X server has been told
        Clock::time_point last_used{};
    };
    // What one of our presses does to the text.
    enum class TextEffect : std::uint8_t { none, backspace, character, dead_key_completion };
    struct SentInput {
        std::uint8_t type;
        xcb_keycode_t keycode;
        TextEffect effect;
        bool presses_a_lifted_key_again = false;
    };

    std::string load_keymap();
    void reclaim_bindings_left_by_a_crash();
    void restore_keymap();
    void write_bindings_property();
    bool is_spare(xcb_keycode_t keycode) const;
    std::optional<xcb_keycode_t> bind_spare(xcb_keysym_t keysym, std::vector<xcb_keycode_t>& in_batch);
    // Tells the X server of the bindings chosen since the last call: false if it
    // could not be done in one request.
    bool publish_bindings();
    void publish_bindings_one_by_one();

    bool drain_control_events();
    bool caused_by_our_bindings(const xcb_xkb_map_notify_event_t& event) const;
    bool answers_our_request(const xcb_xkb_map_notify_event_t& event);
    bool drain_record();
    void handle_record(const xcb_record_enable_context_reply_t& reply);
    void handle_device_event(const std::uint8_t* event);
    void fake(std::uint8_t type, xcb_keycode_t keycode, TextEffect effect = TextEffect::none,
              bool presses_again = false);
    void land(const SentInput& input);
    void disable_context();
    [[noreturn]] void lost_display();

    KeyHandlers handlers_{};
    KeyTranslator translator_;
    TypingTail tail_;
    xcb_connection_t* control_ = nullptr;
    xcb_connection_t* data_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t bindings_atom_ = 0;
    std::uint32_t own_xid_base_ = 0;
    std::uint8_t xtest_opcode_ = 0;
    std::uint8_t xkb_event_base_ = 0;
    std::int32_t device_ = -1;
    xcb_record_context_t context_ = 0;
    unsigned int enable_sequence_ = 0;
    std::atomic<bool> context_disabled_{false};
    bool stopping_ = false;
    bool finished_ = false;

    std::array<std::uint8_t, 256> modifier_map_{};
    std::u32string layout_fingerprint_;
    Clock::time_point layout_changed_at_{};
    std::vector<SpareKey> spares_;
    bool publish_one_by_one_ = false;
    // Sequence numbers of our keymap requests, whose change notices are ours.
    std::deque<std::uint16_t> our_map_requests_;
    std::deque<SentInput> sent_;
    // Our FakeInput request was just seen: the key event it makes follows it.
    std::optional<std::pair<std::uint8_t, xcb_keycode_t>> echo_expected_;
    // The state mask of the key being handled.
    std::uint16_t key_state_ = 0;
    // The key being handled is a dead key the application holds.
    bool handling_held_dead_key_ = false;
    // The engine's latest output waits for our earlier keys to land.
    bool output_pending_ = false;
    // Modifier keys we released around our output, and whether the user let go of
    // one meanwhile: pressing it again then would leave it held for good.
    std::array<bool, 256> lifted_{};
    std::array<bool, 256> released_while_lifted_{};
};

X11Keyboard* active_keyboard = nullptr;

X11Keyboard::~X11Keyboard() {
    if (data_) xcb_disconnect(data_);
    if (control_) xcb_disconnect(control_);
}

std::string X11Keyboard::open(KeyHandlers handlers) {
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
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    if (auto error = owned(xcb_request_check(
            control_, xcb_xkb_select_events_aux_checked(control_, device_, events, 0, 0, map_parts, map_parts, &details))))
        return "Cannot watch the keyboard: the X display refused to report keyboard layout changes.";

    auto atom = owned(xcb_intern_atom_reply(
        control_, xcb_intern_atom(control_, 0, sizeof bindings_property - 1, bindings_property), nullptr));
    if (!atom) return "Cannot watch the keyboard: the X display did not answer.";
    bindings_atom_ = atom->atom;

    if (std::string error = load_keymap(); !error.empty()) return error;
    reclaim_bindings_left_by_a_crash();
    layout_changed_at_ = {};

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
    if (!started || started->category != recording_started)
        return "Cannot watch the keyboard: the X display did not start recording key events.";

    signal_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_wake_fd < 0) return "Cannot watch the keyboard: no descriptor left for signals.";
    struct sigaction action {};
    action.sa_handler = &note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return {};
}

std::string X11Keyboard::load_keymap() {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(translator_.context(), control_, device_,
                                                         XKB_KEYMAP_COMPILE_NO_FLAGS);
    auto modifiers = owned(xcb_get_modifier_mapping_reply(control_, xcb_get_modifier_mapping(control_), nullptr));
    if (!keymap || !modifiers) {
        xkb_keymap_unref(keymap);
        return "Cannot watch the keyboard: the keyboard layout of the X display cannot be read.";
    }
    std::array<std::uint8_t, 256> modifier_map{};
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < modifiers->keycodes_per_modifier; ++i)
            if (xcb_keycode_t code = codes[modifier * modifiers->keycodes_per_modifier + i])
                modifier_map[code] |= static_cast<std::uint8_t>(1u << modifier);

    // The server announces a new keyboard also when events switch between two
    // devices of the same layout (a real keyboard and XTEST): nothing to do then.
    std::u32string fingerprint;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap) && code < 256;
         ++code) {
        // Keys without symbols and the spare keycodes holding ours are no part of
        // the layout.
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
        if (layouts == 0 || (is_spare(static_cast<xcb_keycode_t>(code)) && layouts == 1)) continue;
        fingerprint.push_back(0x110000 + modifier_map[code]);
        for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap, code); ++layout) {
            fingerprint.push_back(0x120000 + layout);
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, layout); ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
                for (int i = 0; i < count; ++i) fingerprint.push_back(syms[i]);
                fingerprint.push_back(0x130000);
            }
        }
    }
    if (fingerprint == layout_fingerprint_) {
        xkb_keymap_unref(keymap);
        return {};
    }
    layout_fingerprint_ = std::move(fingerprint);
    layout_changed_at_ = Clock::now();
    modifier_map_ = modifier_map;

    // Control, and whichever real modifiers carry Alt, Meta, Super or Hyper.
    std::uint16_t shortcut_mask = x11::control_mask;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last && code < 256; ++code) {
        if (!modifier_map_[code]) continue;
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, 0); ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
            for (int i = 0; i < count; ++i)
                if (is_shortcut_keysym(syms[i])) shortcut_mask |= modifier_map_[code];
        }
    }
    shortcut_mask &= static_cast<std::uint16_t>(~(x11::shift_mask | x11::lock_mask));

    // Keep the spare keycodes that still hold what we bound (a layout change such
    // as setxkbmap wipes them), and take every keycode without symbols as spare.
    std::vector<SpareKey> spares;
    for (xkb_keycode_t code = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap)); code <= last && code < 256;
         ++code) {
        SpareKey spare;
        spare.keycode = static_cast<xcb_keycode_t>(code);
        if (xkb_keymap_num_layouts_for_key(keymap, code) == 0) {
            spares.push_back(spare);
            continue;
        }
        for (const SpareKey& old : spares_) {
            if (old.keycode != code || old.bound == 0) continue;
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_num_layouts_for_key(keymap, code) == 1 &&
                xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == old.bound)
                spares.push_back(old);
        }
    }
    const bool bindings_lost = [&] {
        std::size_t before = 0, after = 0;
        for (const SpareKey& s : spares_) before += s.bound != 0;
        for (const SpareKey& s : spares) after += s.bound != 0;
        return before != after;
    }();
    spares_ = std::move(spares);
    translator_.set_keymap(keymap, shortcut_mask);
    if (bindings_lost) write_bindings_property();
    return {};
}

bool X11Keyboard::is_spare(xcb_keycode_t keycode) const {
    for (const SpareKey& spare : spares_)
        if (spare.keycode == keycode) return true;
    return false;
}

void X11Keyboard::reclaim_bindings_left_by_a_crash() {
    auto property = owned(xcb_get_property_reply(
        control_, xcb_get_property(control_, 0, root_, bindings_atom_, XCB_ATOM_INTEGER, 0, 1024), nullptr));
    if (!property || property->format != 32) return;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    const int count = xcb_get_property_value_length(property.get()) / 4;
    xkb_keymap* keymap = translator_.keymap();
    bool reclaimed = false;
    for (int i = 0; i + 1 < count; i += 2) {
        const xkb_keycode_t code = values[i];
        const xcb_keysym_t keysym = values[i + 1];
        const xkb_keysym_t* syms = nullptr;
        // Only where the binding is still exactly ours: anything else is the user's.
        if (code < 8 || code > 255 || xkb_keymap_num_layouts_for_key(keymap, code) != 1 ||
            xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) != 1 || syms[0] != keysym)
            continue;
        const xcb_keysym_t nothing[2] = {0, 0};
        xcb_change_keyboard_mapping(control_, 1, static_cast<xcb_keycode_t>(code), 2, nothing);
        reclaimed = true;
    }
    xcb_delete_property(control_, root_, bindings_atom_);
    if (reclaimed) {
        free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
        load_keymap();
    }
}

void X11Keyboard::write_bindings_property() {
    std::vector<std::uint32_t> values;
    for (const SpareKey& spare : spares_)
        if (spare.bound != 0) values.insert(values.end(), {spare.keycode, spare.bound});
    if (values.empty())
        xcb_delete_property(control_, root_, bindings_atom_);
    else
        xcb_change_property(control_, XCB_PROP_MODE_REPLACE, root_, bindings_atom_, XCB_ATOM_INTEGER, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
}

void X11Keyboard::restore_keymap() {
    if (!control_ || xcb_connection_has_error(control_)) return;
    for (SpareKey& spare : spares_) {
        if (spare.bound == 0) continue;
        const xcb_keysym_t nothing[2] = {0, 0};
        xcb_change_keyboard_mapping(control_, 1, spare.keycode, 2, nothing);
        spare.bound = 0;
        spare.announced = 0;
    }
    xcb_delete_property(control_, root_, bindings_atom_);
    free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
}

std::optional<xcb_keycode_t> X11Keyboard::bind_spare(xcb_keysym_t keysym, std::vector<xcb_keycode_t>& in_batch) {
    auto used_in_batch = [&](xcb_keycode_t code) {
        return std::find(in_batch.begin(), in_batch.end(), code) != in_batch.end();
    };
    SpareKey* choice = nullptr;
    for (SpareKey& spare : spares_) {
        if (spare.bound == keysym) {
            choice = &spare;
            break;
        }
        if (used_in_batch(spare.keycode)) continue;
        if (!choice || spare.last_used < choice->last_used) choice = &spare;
    }
    if (!choice) return std::nullopt;
    if (choice->bound != keysym) {
        std::this_thread::sleep_until(choice->last_used + spare_reuse_guard);
        choice->bound = keysym;
    }
    choice->last_used = Clock::now();
    in_batch.push_back(choice->keycode);
    return choice->keycode;
}

bool X11Keyboard::publish_bindings() {
    // Xlib forgets the change notices it reads while it fetches an earlier change,
    // and Tk looks a key up as soon as it reads it: a client that lags behind (a
    // busy machine) then typed a spare keycode's previous character. One request
    // spanning every spare keycode makes each notice name all of them, so whichever
    // fetch a client makes brings every binding of the moment. The keys of the
    // layout in between are written back as they stand, under a server grab so that
    // no other client's change can come between reading and writing them.
    if (spares_.empty()) return true;
    const xcb_keycode_t first = spares_.front().keycode;
    const auto count = static_cast<std::uint8_t>(spares_.back().keycode - first + 1);
    xcb_grab_server(control_);
    auto current = owned(xcb_xkb_get_map_reply(
        control_,
        xcb_xkb_get_map(control_, static_cast<xcb_xkb_device_spec_t>(device_), 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0,
                        first, count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        nullptr));
    std::optional<x11::KeySymMaps> maps;
    if (current && current->firstKeySym == first && current->nKeySyms == count) {
        std::vector<x11::SpareBinding> bindings;
        for (const SpareKey& spare : spares_) bindings.push_back({spare.keycode, spare.bound});
        const auto* body = reinterpret_cast<const std::uint8_t*>(current.get()) + sizeof(xcb_xkb_get_map_reply_t);
        const std::size_t size = 32 + 4 * std::size_t{current->length} - sizeof(xcb_xkb_get_map_reply_t);
        maps = x11::bind_spare_keys({body, size}, first, count, bindings);
    }
    const bool readable = maps.has_value();
    if (readable) {
        // Unchecked, so that no further round trip is made with the server grabbed:
        // a refusal comes among the control connection's events.
        const xcb_void_cookie_t written = xcb_xkb_set_map(
            control_, static_cast<xcb_xkb_device_spec_t>(device_), XCB_XKB_MAP_PART_KEY_SYMS, 0, current->minKeyCode,
            current->maxKeyCode, 0, 0, first, count, maps->total_syms, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0, maps->wire.data());
        our_map_requests_.push_back(static_cast<std::uint16_t>(written.sequence));
        if (our_map_requests_.size() > 64) our_map_requests_.pop_front();
    }
    xcb_ungrab_server(control_);
    if (!readable) {
        std::fprintf(stderr,
                     "tomerin: the keyboard map of the X server could not be read; binding spare keycodes one by one "
                     "from now on.\n");
        return false;
    }
    for (SpareKey& spare : spares_) spare.announced = spare.bound;
    return true;
}

void X11Keyboard::publish_bindings_one_by_one() {
    for (SpareKey& spare : spares_) {
        if (spare.announced == spare.bound) continue;
        const xcb_keysym_t both_levels[2] = {spare.bound, spare.bound};
        xcb_change_keyboard_mapping(control_, 1, spare.keycode, 2, both_levels);
        spare.announced = spare.bound;
    }
}

void X11Keyboard::fake(std::uint8_t type, xcb_keycode_t keycode, TextEffect effect, bool presses_again) {
    xcb_test_fake_input(control_, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sent_.push_back(SentInput{type, keycode, effect, presses_again});
}

void X11Keyboard::type(bool erase, std::u32string_view text) {
    if (stopping_) return;
    if (erase && handling_held_dead_key_) {
        handling_held_dead_key_ = false;
        take_back_held_dead_key();
        erase = false;
        if (text.empty()) return;
    }
    tail_.mean(erase, text);
    // While our earlier keys are on their way, each user key that reaches the
    // application before them changes what they do. One plan once they have all
    // landed puts everything right at once; a plan per key would retype more and
    // more of the same text and fall further behind.
    if (tail_.in_flight() > 0) {
        output_pending_ = true;
        return;
    }
    send_planned();
}

void X11Keyboard::send_pending_output() {
    if (output_pending_ && tail_.in_flight() == 0 && !stopping_) send_planned();
}

void X11Keyboard::send_planned() {
    output_pending_ = false;
    const x11::PlannedOutput plan = tail_.plan_pending();
    if (plan.empty()) return;

    auto is_down = [](const xcb_query_keymap_reply_t& map, unsigned code) {
        return (map.keys[code / 8] >> (code % 8)) & 1;
    };
    // Held Control, Alt or Super would turn our keys into shortcuts (Alt+Backspace
    // deletes a word), and Caps Lock would change what clients make of a keysym.
    // The key's own state tells whether any is in play; only then is the server
    // asked which keys are down, which costs a round trip per key.
    const std::uint16_t shortcut_mask = translator_.shortcut_mask();
    std::uint16_t output_mods = key_state_ & 0xff;
    unsigned group = (key_state_ >> 13) & 3;
    bool caps_locked = false;
    std::vector<xcb_keycode_t> lifted;
    if (key_state_ & (shortcut_mask | x11::lock_mask)) {
        auto state_cookie = xcb_xkb_get_state(control_, device_);
        auto keys_cookie = xcb_query_keymap(control_);
        auto state = owned(xcb_xkb_get_state_reply(control_, state_cookie, nullptr));
        auto keys = owned(xcb_query_keymap_reply(control_, keys_cookie, nullptr));
        if (!state || !keys) return;
        for (unsigned code = 8; code < 256; ++code)
            if (is_down(*keys, code) && (modifier_map_[code] & shortcut_mask))
                lifted.push_back(static_cast<xcb_keycode_t>(code));
        caps_locked = state->lockedMods & x11::lock_mask;
        output_mods = state->mods;
        group = state->group;
    }
    output_mods &= static_cast<std::uint16_t>(~(shortcut_mask | x11::lock_mask));

    for (xcb_keycode_t code : lifted) {
        fake(XCB_KEY_RELEASE, code);
        lifted_[code] = true;
        released_while_lifted_[code] = false;
    }
    if (caps_locked) xcb_xkb_latch_lock_state(control_, device_, x11::lock_mask, 0, 0, 0, 0, 0, 0);
    std::vector<xcb_keycode_t> to_press_again;
    bool lifts_checked = lifted.empty();

    // A text with more new characters than there are spare keycodes goes out in
    // chunks: the next chunk rebinds keycodes only after the last one is sent.
    auto our_spare = [this](xkb_keycode_t code) { return is_spare(static_cast<xcb_keycode_t>(code)); };
    std::size_t backspaces_left = plan.backspaces;
    std::size_t next_character = 0;
    std::size_t pressed = 0;
    while (backspaces_left > 0 || next_character < plan.text.size()) {
        std::vector<xcb_keycode_t> presses;
        std::size_t backspaces_in_chunk = 0;
        std::vector<xcb_keycode_t> in_batch;
        bool bound_any = false;
        auto keycode_for = [&](std::optional<xkb_keycode_t> own, xcb_keysym_t keysym) -> std::optional<xcb_keycode_t> {
            if (own && !our_spare(*own)) return static_cast<xcb_keycode_t>(*own);
            const bool was_bound = std::any_of(spares_.begin(), spares_.end(),
                                               [&](const SpareKey& spare) { return spare.bound == keysym; });
            auto spare = bind_spare(keysym, in_batch);
            if (spare && !was_bound) bound_any = true;
            return spare;
        };
        if (backspaces_left > 0) {
            auto backspace = keycode_for(translator_.keycode_for_keysym(XKB_KEY_BackSpace, output_mods, group),
                                         XKB_KEY_BackSpace);
            if (!backspace) break;
            presses.insert(presses.end(), backspaces_left, *backspace);
            backspaces_in_chunk = backspaces_left;
            backspaces_left = 0;
        }
        for (; next_character < plan.text.size(); ++next_character) {
            const char32_t c = plan.text[next_character];
            auto code = keycode_for(layout_keycode_typing(c, output_mods, group), keysym_for(c));
            if (!code) break;
            presses.push_back(*code);
        }
        if (presses.empty()) {
            std::fprintf(stderr, "tomerin: the keymap has no spare keycode to type with.\n");
            break;
        }
        if (bound_any) {
            if (!publish_one_by_one_ && !publish_bindings()) publish_one_by_one_ = true;
            if (publish_one_by_one_) publish_bindings_one_by_one();
            write_bindings_property();
        }
        if (bound_any || !lifts_checked) {
            // The round trip lets clients see the new bindings before our keys, and
            // tells which lifted keys really went up (one held on another device
            // stays down, and must not be pressed again by us).
            auto after = owned(xcb_query_keymap_reply(control_, xcb_query_keymap(control_), nullptr));
            if (!after) return;
            if (!lifts_checked)
                for (xcb_keycode_t code : lifted)
                    if (!is_down(*after, code)) to_press_again.push_back(code);
            lifts_checked = true;
        }
        // Measured with Tk: keys pressed at once after a rebinding were still, now
        // and then, looked up against the keycode's previous keysym; a millisecond
        // for clients to take the new map in removed that when the machine is idle.
        if (bound_any) {
            xcb_flush(control_);
            std::this_thread::sleep_for(Clock::now() - layout_changed_at_ < after_layout_change
                                            ? binding_settle_time_after_layout_change
                                            : binding_settle_time);
        }
        for (std::size_t i = 0; i < presses.size(); ++i) {
            fake(XCB_KEY_PRESS, presses[i], i < backspaces_in_chunk ? TextEffect::backspace : TextEffect::character);
            fake(XCB_KEY_RELEASE, presses[i]);
        }
        pressed += presses.size();
        const auto now = Clock::now();
        for (SpareKey& spare : spares_)
            if (std::find(in_batch.begin(), in_batch.end(), spare.keycode) != in_batch.end()) spare.last_used = now;
        xcb_flush(control_);
    }
    tail_.withdraw(plan.backspaces + plan.text.size() - pressed);
    for (xcb_keycode_t code : lifted)
        if (std::find(to_press_again.begin(), to_press_again.end(), code) == to_press_again.end()) lifted_[code] = false;
    for (xcb_keycode_t code : to_press_again) fake(XCB_KEY_PRESS, code, TextEffect::none, true);
    if (caps_locked) xcb_xkb_latch_lock_state(control_, device_, x11::lock_mask, x11::lock_mask, 0, 0, 0, 0, 0);
    xcb_flush(control_);
}

void X11Keyboard::land(const SentInput& input) {
    if (input.presses_a_lifted_key_again) put_back_lifted_key(input.keycode);
    if (input.effect == TextEffect::none) return;
    // A dead key of the user's that reached the application before this key of
    // ours ends with it: applications swallow the Backspace that cancels it, and
    // drop or keep a character it does not compose with as each sees fit.
    const bool dead_key_held = translator_.composing();
    translator_.reset_composing();
    if (dead_key_held && input.effect == TextEffect::backspace) {
        tail_.landed_without_effect();
        // What that Backspace was to erase is still there: put right once our
        // keys have landed.
        output_pending_ = true;
        return;
    }
    if (dead_key_held && input.effect == TextEffect::character) tail_.forget();
    tail_.landed();
}

std::optional<xkb_keycode_t> X11Keyboard::layout_keycode_typing(char32_t c, std::uint16_t mods, unsigned group) {
    // Only where Shift makes no difference: the user may press or let go of Shift
    // before our key lands. A spare keycode carries its character on both levels.
    auto our_spare = [this](xkb_keycode_t code) { return is_spare(static_cast<xcb_keycode_t>(code)); };
    const auto unshifted = static_cast<std::uint16_t>(mods & ~x11::shift_mask);
    const auto shifted = static_cast<std::uint16_t>(mods | x11::shift_mask);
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
    const std::uint16_t mods = key_state_ & 0xff;
    const unsigned group = (key_state_ >> 13) & 3;
    const auto space = layout_keycode_typing(U' ', mods, group);
    const auto backspace = translator_.keycode_for_keysym(XKB_KEY_BackSpace, mods, group);
    // Without them the dead key stays held, and the next key is read as the
    // application composes it.
    if (!space || !backspace) return;
    tail_.type_and_take_back(U' ');
    fake(XCB_KEY_PRESS, static_cast<xcb_keycode_t>(*space), TextEffect::dead_key_completion);
    fake(XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(*space));
    fake(XCB_KEY_PRESS, static_cast<xcb_keycode_t>(*backspace), TextEffect::backspace);
    fake(XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(*backspace));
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

bool X11Keyboard::caused_by_our_bindings(const xcb_xkb_map_notify_event_t& event) const {
    auto within_spares = [this](unsigned first, unsigned count) {
        for (unsigned code = first; code < first + count; ++code)
            if (!is_spare(static_cast<xcb_keycode_t>(code))) return false;
        return true;
    };
    return event.nKeySyms > 0 && within_spares(event.firstKeySym, event.nKeySyms) &&
           within_spares(event.firstKeyAct, event.nKeyActs) &&
           within_spares(event.firstKeyBehavior, event.nKeyBehavior) &&
           within_spares(event.firstKeyExplicit, event.nKeyExplicit) &&
           within_spares(event.firstModMapKey, event.nModMapKeys) &&
           within_spares(event.firstVModMapKey, event.nVModMapKeys);
}

bool X11Keyboard::answers_our_request(const xcb_xkb_map_notify_event_t& event) {
    // An event carries the sequence number of the last request of ours the server
    // had handled: only our own keymap request leaves its number on a change notice,
    // as the server is grabbed until the request after it. One request brings a
    // notice for the core keyboard and more for the devices behind it, so the
    // number is kept until a later one comes.
    auto ours = std::find(our_map_requests_.begin(), our_map_requests_.end(), event.sequence);
    if (ours == our_map_requests_.end()) return false;
    our_map_requests_.erase(our_map_requests_.begin(), ours);
    return true;
}

bool X11Keyboard::drain_control_events() {
    bool any = false;
    bool layout_changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(control_)) {
        any = true;
        if (event->response_type == 0) {
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
            const bool ours = std::find(our_map_requests_.begin(), our_map_requests_.end(), error->sequence) !=
                              our_map_requests_.end();
            if (ours && !publish_one_by_one_) {
                std::fprintf(stderr,
                             "tomerin: the X server refused the keymap request (error %d); binding spare keycodes "
                             "one by one from now on.\n",
                             error->error_code);
                publish_one_by_one_ = true;
                for (SpareKey& spare : spares_) spare.announced = 0;
                publish_bindings_one_by_one();
                write_bindings_property();
                xcb_flush(control_);
            }
        }
        if ((event->response_type & 0x7f) == xkb_event_base_) {
            const auto* map = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
            if (map->deviceID == device_) {
                if (map->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY) layout_changed = true;
                if (map->xkbType == XCB_XKB_MAP_NOTIFY && !answers_our_request(*map) &&
                    !caused_by_our_bindings(*map))
                    layout_changed = true;
            }
        }
        std::free(event);
    }
    if (layout_changed) {
        if (std::string error = load_keymap(); !error.empty())
            std::fprintf(stderr, "tomerin: %s Keeping the previous layout.\n", error.c_str());
    }
    return any;
}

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
    return any;
}

void X11Keyboard::handle_record(const xcb_record_enable_context_reply_t& reply) {
    const std::uint8_t* data = xcb_record_enable_context_data(&reply);
    const int length = xcb_record_enable_context_data_length(&reply);
    switch (reply.category) {
        case recording_ended:
            finished_ = true;
            return;
        case recorded_from_server:
            for (int offset = 0; offset + 32 <= length; offset += 32) handle_device_event(data + offset);
            return;
        case recorded_from_client: {
            if (reply.xid_base != own_xid_base_) return;
            for (int offset = 0; offset + 4 <= length;) {
                const std::uint8_t* request = data + offset;
                std::uint32_t units = request[2] | (request[3] << 8);
                if (units == 0 && offset + 8 <= length)
                    std::memcpy(&units, request + 4, 4);  // a big request
                if (units == 0) break;
                if (request[0] == xtest_opcode_ && request[1] == fake_input_minor && offset + 8 <= length) {
                    echo_expected_.emplace(request[4], request[5]);
                    if (!sent_.empty()) {
                        const SentInput landed = sent_.front();
                        sent_.pop_front();
                        land(landed);
                    }
                    send_pending_output();
                }
                offset += static_cast<int>(units * 4);
            }
            return;
        }
        default:
            return;
    }
}

void X11Keyboard::handle_device_event(const std::uint8_t* raw) {
    xcb_key_press_event_t event;
    std::memcpy(&event, raw, sizeof event);
    const std::uint8_t type = event.response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    // XTEST makes the event while it handles our request, so our own key event
    // comes right after the request in the stream.
    const bool ours = echo_expected_ && echo_expected_->first == type && echo_expected_->second == event.detail;
    echo_expected_.reset();
    if (ours || stopping_) return;

    if (type == XCB_KEY_PRESS) {
        key_state_ = event.state;
        x11::Translation translation = translator_.translate_press(event.detail, event.state);
        switch (translation.shown) {
            case Shown::nothing: break;
            case Shown::text: tail_.user_typed(translation.text); break;
            case Shown::backspace: tail_.user_erased(); break;
            case Shown::unknown:
                tail_.forget();
                break;
        }
        handling_held_dead_key_ = translation.dead_key_held;
        const HookAnswer answer = handlers_.on_press(translation.event);
        handling_held_dead_key_ = false;
        if (answer == HookAnswer::stop) {
            stopping_ = true;
            disable_context();
        }
    } else {
        if (lifted_[event.detail]) released_while_lifted_[event.detail] = true;
        handlers_.on_release(translator_.translate_release(event.detail, event.state));
    }
}

void X11Keyboard::disable_context() {
    if (context_disabled_.exchange(true)) return;
    xcb_record_disable_context(control_, context_);
    xcb_flush(control_);
}

void X11Keyboard::request_stop() { disable_context(); }

void X11Keyboard::lost_display() {
    std::fprintf(stderr, "tomerin: the connection to the X display was lost; ending.\n");
    std::fflush(stderr);
    std::_Exit(1);
}

void X11Keyboard::run() {
    active_keyboard = this;
    pollfd watched[3] = {
        {xcb_get_file_descriptor(data_), POLLIN, 0},
        {xcb_get_file_descriptor(control_), POLLIN, 0},
        {signal_wake_fd, POLLIN, 0},
    };
    while (!finished_) {
        bool any = drain_control_events();
        any = drain_record() || any;
        if (xcb_connection_has_error(data_) || xcb_connection_has_error(control_)) lost_display();
        if (const int number = pending_signal.load()) {
            restore_keymap();
            disable_context();
            xcb_flush(control_);
            std::signal(number, SIG_DFL);
            std::raise(number);
        }
        if (finished_ || any) continue;
        if (::poll(watched, 3, -1) < 0 && errno != EINTR) break;
        if (watched[2].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(signal_wake_fd, &count, sizeof count);
        }
    }
    restore_keymap();
    xcb_record_free_context(control_, context_);
    xcb_flush(control_);
    active_keyboard = nullptr;
    // With the keymap given back, a signal may end the program the usual way.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (const int number = pending_signal.load()) std::raise(number);
}

std::mutex lifecycle;
std::unique_ptr<X11Keyboard> keyboard;
std::thread hook_thread;

}  // namespace

std::string start_keyboard_hook(KeyHandlers handlers) {
    std::lock_guard lock(lifecycle);
    if (keyboard) return {};
    auto opened = std::make_unique<X11Keyboard>();
    if (std::string error = opened->open(handlers); !error.empty()) return error;
    keyboard = std::move(opened);
    hook_thread = std::thread([instance = keyboard.get()] { instance->run(); });
    // Tk's Xlib calls exit() on the GUI thread when the display goes away, with the hook
    // thread still running; destroying a running std::thread would abort the program.
    // Registered after hook_thread was constructed, so it runs before its destructor.
    static const bool stopped_at_exit = std::atexit([] { stop_keyboard_hook(); }) == 0;
    if (!stopped_at_exit) {
        std::fprintf(stderr, "tomerin: cannot arrange to give the keyboard back at exit.\n");
    }
    return {};
}

void stop_keyboard_hook() {
    std::lock_guard lock(lifecycle);
    if (!keyboard) return;
    keyboard->request_stop();
    if (hook_thread.joinable()) {
        // exit() called from inside a handler: the thread cannot wait for itself.
        if (hook_thread.get_id() == std::this_thread::get_id()) {
            hook_thread.detach();
            return;
        }
        hook_thread.join();
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    keyboard.reset();
}

void erase_and_type(bool erase, std::u32string_view text) {
    if (active_keyboard) active_keyboard->type(erase, text);
}

}  // namespace tomerin::platform
