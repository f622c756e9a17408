// The X11 keyboard: the one object behind platform/keyboard.hpp on X11, shared by
// the files of this folder and no one else.
//
// Two XCB connections: the data connection only receives the RECORD stream (key
// presses and releases of every client, in server order, plus our own XTEST
// requests); the control connection creates and disables the RECORD context, sends
// XTEST input, binds spare keycodes and hears of keymap changes. The hook thread
// blocks in poll() on both and on a wake-up descriptor for the signals that end it.
//
// Nothing about a key is ever written anywhere: the events live only in memory, for
// the length of their handling.
//
//   connection.cpp        connecting, the extensions, the RECORD context
//   display_claim.cpp     one copy per display
//   keymap.cpp            loading the keymap, its fingerprint, notices of its change
//   spare_keys_server.cpp the spare keycode store carried out on the server
//   toggle_grab_server.cpp left Alt + Y withheld from the applications
//   output.cpp            our keys: the planned output, modifiers lifted, dead keys
//   focused_program.cpp   whether the focused program needs our keys paced
//   read_pings.cpp        pings that tell when the focused program has read our keys
//   intake.cpp            the recorded keys and requests, handed to the engine, and
//                         a held key's repeat where our keys ended it
//   stop_and_continue.cpp the display let go of before a stop (Ctrl+Z), taken up after
//   run_loop.cpp          the hook thread's loop, signals, platform/keyboard.hpp
#pragma once

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dead_key_backspace.hpp"
#include "frozen_keyboard.hpp"
#include "key_repeat.hpp"
#include "key_sym_maps.hpp"
#include "key_translator.hpp"
#include "output_pacing.hpp"
#include "own_keys.hpp"
#include "plan_again.hpp"
#include "platform/keyboard.hpp"
#include "recorded_data.hpp"
#include "slow_keys.hpp"
#include "spare_keys.hpp"
#include "toggle_grab.hpp"
#include "typing_tail.hpp"
#include "xcb_xkb.hpp"

namespace tomerin::x11 {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

// Which keycodes hold what, as the spare keycode store needs to know.
KeymapSummary summarize_keymap(xkb_keymap* keymap, const std::array<std::uint8_t, 256>& modifier_map);

// Every signal that would end the program wakes the hook thread through this
// descriptor, so that the keymap is given back first (run_loop.cpp).
[[nodiscard]] std::string catch_signals();
int signal_wake_descriptor();
int pending_signal_number();
// A signal that stops the program was caught (its number, else 0); the hook thread
// stops the program with it once it has let go of the display, and the call returns
// once the program is continued.
int pending_stop_number();
void stop_as_signalled();
// Whether the program was continued (SIGCONT) since the last call.
bool take_pending_continue();
// The signals caught go back to their default action.
void release_signals();

class X11Keyboard {
public:
    X11Keyboard() : translator_(compose_locale_from_environment().c_str()) {}
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // Empty on success, else a message a person can act on.
    [[nodiscard]] std::string open(platform::KeyHandlers handlers);
    void run();
    void request_stop();
    // Whether the engine answered stop. The engine counts the hook as stopped from
    // inside on_press, so a start it asks for meanwhile waits for the answer.
    bool ended_by_handler() const {
        while (in_press_handler_.load()) std::this_thread::yield();
        return ended_by_handler_.load();
    }
    void type(bool erase, std::u32string_view text, std::size_t copies);
    // The key bindings of the program with the focus now (program_bindings.hpp),
    // leaving what the pacing was told of the focused program as it was.
    KeyBindings focused_program_bindings();

private:
    // stop_and_continue.cpp
    // Nothing of ours is on its way, nor waits to be sent.
    bool ready_to_stop() const;
    // Before the program stops: the grabs, our keys held down and the recording
    // given up, and what was on its way forgotten.
    void let_go_for_stop();
    // Once it is continued: recording again, the keymap and the controls read again.
    void take_up_after_stop();
    void read_again_after_stop();
    // Continued after a stop it could not catch (SIGSTOP): the keys recorded before a
    // marker request sent now were typed while it was stopped, and are left as typed.
    void mark_keys_typed_while_stopped();
    // Whether a recorded key of the user's came before that marker.
    bool typed_while_stopped() const { return stale_marker_.has_value(); }
    void stale_marker_handled(const OwnKey& key);

    // connection.cpp
    [[nodiscard]] std::string start_recording(const std::string& display_name);
    void disable_context();
    [[noreturn]] void lost_display();

    // keymap.cpp
    // Empty when the keymap was read (or had not changed), else why it could not be.
    [[nodiscard]] std::string load_keymap();
    bool drain_control_events();
    bool answers_our_request(const xcb_xkb_map_notify_event_t& event);
    // Binds our spare keycodes the layout change left empty to what they held: false
    // when none was.
    bool restore_bindings_emptied_by_layout_change();
    // The layout changed after the server had handled our request `sequence`: keys
    // of ours it handled later, on spare keycodes the change emptied, type nothing.
    void lose_keys_after(std::uint16_t sequence);

    // spare_keys_server.cpp
    void reclaim_bindings_left_by_a_crash();
    void restore_keymap();
    void write_bindings_property();
    // Keeps the sequence number of one of our keymap requests: its change notice is ours.
    void note_map_request(xcb_void_cookie_t request);
    // The key symbols of every keycode from the first spare one to the last, as the
    // server has them now; nothing when they could not be read. The caller holds the
    // server grabbed until it has written them back, so that no other client's change
    // comes between.
    struct SpareRange {
        Reply<xcb_xkb_get_map_reply_t> reply{nullptr, &std::free};
        std::span<const std::uint8_t> maps;
        xcb_keycode_t first = 0;
        std::uint8_t count = 0;
    };
    std::optional<SpareRange> read_spare_range();
    // Writes `rewritten` over that range, unchecked, so that no further round trip is
    // made with the server grabbed: a refusal comes among the control connection's
    // events.
    void write_spare_range(const SpareRange& range, const KeySymMaps& rewritten);
    // A keycode for `keysym`, bound to it if it was not. With `answer_to_wait_for`,
    // none where the program has yet to read the last press of every keycode it could
    // take: the ping to wait for goes there. Without, that wait is bounded by the
    // time guard (spare_keys.hpp).
    std::optional<xcb_keycode_t> bind_spare(xcb_keysym_t keysym, std::vector<xcb_keycode_t>& in_batch,
                                            std::uint32_t* answer_to_wait_for = nullptr);
    // Tells the X server of the bindings chosen since the last call: false if it
    // could not be done in one request.
    bool publish_bindings();
    void publish_bindings_one_by_one();
    void refused_keymap_request(const xcb_generic_error_t& error);

    // toggle_grab_server.cpp
    void grab_toggle_keys();
    void release_toggle_grab();
    void answer_grabbed_key(const xcb_key_press_event_t& press);

    // output.cpp
    void send_planned();
    void send_pending_output();
    // Nothing of ours is on its way that the next plan would have to wait for.
    bool may_plan_output() const;
    void take_back_held_dead_key();
    // The same with a key that types nothing (dead_key_backspace.hpp, ComposedText):
    // false when there is none to send.
    bool end_held_dead_key_typing_nothing();
    // The layout's own keycode that types `c` under these modifiers, if there is one.
    std::optional<xkb_keycode_t> layout_keycode_typing(char32_t c, std::uint16_t mods, unsigned group);
    void put_back_lifted_key(xcb_keycode_t keycode);
    // Releases the keys held down with a modifier of `shortcut_mask`; they are to be
    // pressed again after our keys. Nothing when one of them cannot be let go (it is
    // held on another keyboard): whatever we typed would come with its modifier.
    std::optional<std::vector<xcb_keycode_t>> lift_held_modifiers(std::uint16_t shortcut_mask);
    void fake(std::uint8_t type, xcb_keycode_t keycode, TextEffect effect = TextEffect::none,
              bool presses_again = false);
    // Whether the server's BounceKeys and SlowKeys are on, and their delays.
    void read_access_x_controls();
    // From now on the server holds every key event back, ours and the user's, in the
    // order they come (a frozen keyboard grab on a window of ours inside the focused
    // one). False when it cannot.
    bool hold_user_keys();
    // Once the focused program has carried out our Backspaces, the held keys go on.
    void release_user_keys_once_erased();
    void land(const OwnKey& input);
    // Tells clients of the spare keycodes bound since the last call, before our keys.
    // The ping behind the change that the program has not answered within the wait
    // (0: answered, or none to wait for).
    std::uint32_t announce_new_bindings();
    // Our next keys on bindings put back after a layout change wait as after a new
    // binding.
    void await_restored_bindings();
    // The user's dead keys our Backspace cancelled in the application, pressed again
    // after our keys; and what their landing means.
    void press_dead_keys_again();
    void fake_dead_keys_again(const std::vector<xcb_keycode_t>& codes);
    void dead_keys_pressed_again_landed();
    // Our keys the server made no event for: what they were to do is taken as not
    // done, but for a Backspace, taken as done, so that no later one of ours can
    // erase a character of the user's.
    void give_up_on(const std::vector<OwnKey>& lost);
    // Those given up on, and those landed unseen (own_keys.hpp).
    void settle(const OwnKeys::Settled& settled);
    void give_up_on_overdue_keys();

    // focused_program.cpp
    // What pacing of our keys the focused program needs (output_pacing.hpp).
    ProgramNeeds focused_program_needs();
    // Returns once that program has read every key we sent, with the time it took
    // to say so (nothing when it cannot be asked), or at `deadline` (by default a
    // short wait) with the time waited.
    std::optional<std::chrono::microseconds> wait_until_focused_program_read(
        std::optional<Clock::time_point> deadline = std::nullopt);
    enum class Idleness { idle, still_at_work, unwatched };
    // Returns once that program's main thread has gone back to waiting for input
    // (idle), or at `deadline` (still_at_work); at once when it cannot be watched.
    Idleness wait_until_focused_program_idle(Clock::time_point deadline);
    // Its pid, when it runs on this machine (else 0).
    int local_pid_of(xcb_window_t window);
    // What the focused program makes of a Backspace on a held dead key, of a key
    // that breaks its sequence, and where it inserts the text it composes, found
    // out the first time it is asked for that window.
    struct DeadKeyHandling {
        BackspaceOnDeadKey backspace = BackspaceOnDeadKey::swallowed;
        BrokenSequence broken_sequence = BrokenSequence::shows_nothing;
        ComposedText composed_text = ComposedText::in_order;
    };
    DeadKeyHandling focused_dead_key_handling();

    // read_pings.cpp
    // The connection that hears the answers, started if need be: false if refused.
    bool start_pinger();
    // A _NET_WM_PING of number `serial` to `window`, sent through `connection`.
    void send_ping(xcb_connection_t* connection, xcb_window_t window, std::uint32_t serial);
    // Pings the focused program behind every request of ours so far: the ping's
    // number where the program is known to answer, else 0 (a program not known to
    // answer yet is asked once in a while, to find out).
    std::uint32_t ping_behind_our_keys();
    // The same behind a change of the keymap (ours or another client's), asking a
    // program not known to answer yet too; the ledger keeps it as the one the next
    // change waits for.
    std::uint32_t ping_behind_keymap_change();
    // A ping to the focused program, its number (0: the connection for the answers
    // was refused).
    std::uint32_t ping_focused(Clock::time_point now);
    void note_ping_answer(const xcb_generic_event_t& event);
    void read_ping_answers();
    // Returns once ping `serial` is answered or given up on, or at `until`.
    void wait_for_ping(std::uint32_t serial, Clock::time_point until);

    // intake.cpp
    bool drain_record();
    // What the server has written to the data connection, moved into its queue
    // unhandled, for drain_record to handle in order. The server drops RECORD data
    // (the key events) while this connection's socket is full (intake.cpp).
    void take_in_recorded_data();
    // The same once the server has carried out every request sent so far.
    void catch_up_with_recorded_data();
    void handle_record(const xcb_record_enable_context_reply_t& reply);
    void handle_key_event(const RecordedKey& event);
    // A notice of the server's SlowKeys: which key waits for its delay, and which one
    // another press cancelled.
    void note_slow_keys(const xcb_xkb_access_x_notify_event_t& notice);
    // The user's keys our presses cancelled, typed by us (called from the run loop,
    // outside the handling of any key).
    void type_cancelled_user_keys();
    // Under SlowKeys the event of our front press comes only once the server has
    // held it for the delay: the keys and requests that come meanwhile are not its.
    bool our_press_awaits_slow_keys();
    void handle_our_request(const RecordedFakeInput& request);
    // Whether the key event is the echo of one of our requests; lands it if so.
    bool claim_own_event(const RecordedKey& event);
    void read_repeat_timing();
    // A press of the user's that the application never got, typed by us: a held
    // key's repeat where our keys ended the server's, or a key SlowKeys cancelled.
    void type_unseen_press(const KeyRepeat::Key& key);

    platform::KeyHandlers handlers_{};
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
    // The hook was asked to end (from another thread).
    std::atomic<bool> stop_requested_{false};
    bool stopping_ = false;
    // When a signal that stops the program was noticed, while our keys still land.
    std::optional<Clock::time_point> stop_noticed_at_;
    // The sequence number of the marker behind the keys typed while stopped.
    std::optional<std::uint16_t> stale_marker_;
    // The engine answered stop (Escape): the hook ends and may be started anew.
    std::atomic<bool> ended_by_handler_{false};
    // on_press is running; the engine may already count the hook as stopped.
    std::atomic<bool> in_press_handler_{false};
    bool finished_ = false;

    std::array<std::uint8_t, 256> modifier_map_{};
    std::u32string layout_fingerprint_;
    Clock::time_point layout_changed_at_{};
    SpareKeyStore spares_;
    // The ping behind the bindings put back after a layout change, which our next
    // keys on spare keycodes wait for (0: none to wait for).
    std::uint32_t restored_bindings_ping_ = 0;
    // How many changes of another client's the control connection has reported.
    std::uint32_t keymap_changes_seen_ = 0;
    ToggleGrab toggle_grab_;
    bool toggle_grab_refused_reported_ = false;
    bool publish_one_by_one_ = false;
    // Sequence numbers of our keymap requests, whose change notices are ours.
    std::deque<std::uint16_t> our_map_requests_;
    OwnKeys own_keys_;
    KeyRepeat repeat_;
    Clock::time_point repeat_timing_read_at_{};
    // The state mask of the key being handled.
    std::uint16_t key_state_ = 0;
    // The key being handled is a dead key the application holds.
    bool handling_held_dead_key_ = false;
    // The engine's latest output waits for our earlier keys to land.
    bool output_pending_ = false;
    // The application held the user's dead keys when a Backspace of ours reached it,
    // and cancelled them instead of erasing: they are pressed again once our keys
    // have put the text right, unless a key of the user's comes first (it reached the
    // application without them).
    std::vector<xkb_keysym_t> dead_keys_to_press_again_;
    // Pressed again, not landed yet; and whether a user's key came before them.
    std::vector<xkb_keysym_t> dead_keys_pressed_again_;
    bool dead_keys_pressed_again_overtaken_ = false;
    bool told_cannot_type_ = false;
    // Modifier keys we released around our output, and whether the user let go of
    // one meanwhile: pressing it again then would leave it held for good.
    std::array<bool, 256> lifted_{};
    std::array<bool, 256> released_while_lifted_{};
    OutputPacer pacer_;
    // Until when the server holds back the keys we asked it to delay.
    Clock::time_point held_back_until_{};
    // BounceKeys' delay (zero while it is off), when it was read, when the server is
    // to carry out our last release of each keycode, and until when it holds our
    // requests back for it.
    std::chrono::milliseconds debounce_delay_{0};
    Clock::time_point access_x_read_at_{};
    std::array<Clock::time_point, 256> our_release_at_{};
    Clock::time_point debounced_until_{};
    // SlowKeys' delay (zero while it is off), and the keycodes we pressed and have
    // not let go yet.
    std::chrono::milliseconds slow_keys_delay_{0};
    std::array<bool, 256> pressed_by_us_{};
    SlowKeysWatch slow_keys_;
    std::vector<xcb_keycode_t> cancelled_user_keys_;
    struct ProgramPacing {
        ProgramNeeds needs;
        xcb_window_t ping_window = XCB_NONE;  // where it answers pings, if it does
        // Where it answers pings, whether its pacing needs them or not: a window
        // that names the protocol, or a Tk one (Tk answers without naming it).
        // Others are never sent one: xterm takes any WM_PROTOCOLS message for
        // WM_DELETE_WINDOW and ends.
        xcb_window_t answers_pings_at = XCB_NONE;
        int local_pid = 0;  // of a program on this machine that carries Backspaces out late
        // The window that names its program, where its pid is read.
        xcb_window_t program_window = XCB_NONE;
        // Not known until a Backspace of ours meets a dead key of the user's there.
        std::optional<DeadKeyHandling> dead_key_handling;
        KeyBindings bindings = KeyBindings::none;
    };
    std::unordered_map<xcb_window_t, ProgramPacing> programs_by_window_;
    xcb_window_t focused_ping_window_ = XCB_NONE;
    xcb_window_t focused_answers_pings_at_ = XCB_NONE;
    PingLedger pings_;
    xcb_window_t focused_window_ = XCB_NONE;
    int focused_pid_ = 0;
    xcb_window_t focused_program_window_ = XCB_NONE;
    std::optional<DeadKeyHandling> focused_dead_key_handling_;
    bool user_keys_held_ = false;
    HoldPatience hold_patience_;
    int patience_pid_ = 0;
    // Since the last hold ended, the program has not been seen to read our keys.
    bool keys_unread_since_hold_ = false;
    // A plan was taken back after that wait: planned again once every key RECORD has
    // reported by then is read (run_loop.cpp).
    bool plan_once_record_read_ = false;
    // The output waits for the focused program to answer this ping (or for it to be
    // given up on, by `output_awaits_answer_until_`): it has yet to read a press of
    // ours or a change of bindings before our next keys (see send_planned).
    std::uint32_t output_awaits_answer_ = 0;
    Clock::time_point output_awaits_answer_until_{};
    // RECORD's data taken in (take_in_recorded_data) and not handled yet: the socket
    // the run loop waits on may hold nothing more meanwhile.
    bool recorded_data_unhandled_ = false;
    PlanAgain plan_again_;
    // Ours, inside the focused window, that the frozen grab is on (see hold_user_keys).
    xcb_window_t hold_window_ = XCB_NONE;
    xcb_window_t hold_window_parent_ = XCB_NONE;
    // The keyboard as the server had it when the keyboard froze; from the moment the
    // stream reaches that point until it reaches the thaw, the state the key events
    // are recorded with (the state before the keys queued ahead of them) is replaced
    // by this one, carried along key by key.
    std::deque<std::unique_ptr<FrozenKeyboard>> states_at_freeze_;
    std::unique_ptr<FrozenKeyboard> state_while_frozen_;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> pinger_{nullptr, &xcb_disconnect};
    xcb_atom_t wm_protocols_atom_ = XCB_ATOM_NONE;
    xcb_atom_t sync_request_atom_ = XCB_ATOM_NONE;
    xcb_atom_t ping_atom_ = XCB_ATOM_NONE;
    xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
    xcb_atom_t interp_registry_atom_ = XCB_ATOM_NONE;
};

}  // namespace tomerin::x11
