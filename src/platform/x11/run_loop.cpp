// The hook thread: its loop over the two connections and the signal descriptor,
// and the functions of platform/keyboard.hpp that start and stop it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "keyboard_x11.hpp"
#include "x11_keyboard.hpp"

namespace tomerin::x11 {
namespace {

// Every signal whose default action ends the program and that a handler may catch
// (a desktop's logout sends SIGHUP): each gives the keymap back first. Faults such as
// SIGSEGV leave nothing safe to run.
constexpr int ending_signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGPIPE, SIGXCPU, SIGXFSZ, SIGPOLL};
// Those found ignored (nohup ignores SIGHUP) are left ignored.
std::array<bool, std::size(ending_signals)> caught_signals{};

std::atomic<int> pending_signal{0};
int signal_wake_fd = -1;

void wake_hook_thread() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(signal_wake_fd, &one, sizeof one);
}

void note_signal(int number) {
    pending_signal.store(number);
    wake_hook_thread();
}

// Those that stop the program and that a handler may catch: Ctrl+Z at the terminal,
// a background program's reading or writing of it. Stopped in a server grab, every
// other client would wait until it went on; stopped with its grab of left Alt + Y in
// place, that key would freeze the keyboard. The hook thread lets go of the display
// first and stops the program itself.
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
std::array<bool, std::size(stop_signals)> caught_stops{};
std::atomic<int> pending_stop{0};

void note_stop(int number) {
    pending_stop.store(number);
    wake_hook_thread();
}

// SIGCONT, after a stop the program could not catch (SIGSTOP, a debugger's).
std::atomic<bool> pending_continue{false};
bool caught_continue = false;

void note_continue(int) {
    pending_continue.store(true);
    wake_hook_thread();
}

bool catch_stop(int number) {
    struct sigaction action {};
    action.sa_handler = &note_stop;
    sigemptyset(&action.sa_mask);
    // Ctrl+Z comes at any moment: a system call it interrupts goes on (the test
    // driver's read of its input would end the program). The two others come from
    // the kernel, in the very call that touched the terminal, which would be
    // interrupted again at every restart: that call fails instead.
    action.sa_flags = number == SIGTSTP ? SA_RESTART : 0;
    return sigaction(number, &action, nullptr) == 0;
}

}  // namespace

std::string catch_signals() {
    // A hook started again after Escape keeps the descriptor of the first.
    if (signal_wake_fd < 0) signal_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal_wake_fd < 0) return "Cannot watch the keyboard: no descriptor left for signals.";
    struct sigaction action {};
    action.sa_handler = &note_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        struct sigaction before {};
        if (caught_signals[i] || sigaction(ending_signals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        caught_signals[i] = sigaction(ending_signals[i], &action, nullptr) == 0;
    }
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
        struct sigaction before {};
        if (caught_stops[i] || sigaction(stop_signals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        caught_stops[i] = catch_stop(stop_signals[i]);
    }
    if (!caught_continue) {
        struct sigaction continued {};
        continued.sa_handler = &note_continue;
        sigemptyset(&continued.sa_mask);
        continued.sa_flags = SA_RESTART;
        caught_continue = sigaction(SIGCONT, &continued, nullptr) == 0;
    }
    return {};
}

void release_signals() {
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        if (caught_signals[i]) std::signal(ending_signals[i], SIG_DFL);
    caught_signals = {};
    for (std::size_t i = 0; i < std::size(stop_signals); ++i)
        if (caught_stops[i]) std::signal(stop_signals[i], SIG_DFL);
    caught_stops = {};
    if (caught_continue) std::signal(SIGCONT, SIG_DFL);
    caught_continue = false;
    // One noted too late for the hook still stops the program.
    if (const int number = pending_stop.exchange(0)) std::raise(number);
}

int signal_wake_descriptor() { return signal_wake_fd; }
int pending_signal_number() { return pending_signal.load(); }
int pending_stop_number() { return pending_stop.load(); }
bool take_pending_continue() { return pending_continue.exchange(false); }

void stop_as_signalled() {
    const int number = pending_stop.exchange(0);
    if (number == 0) return;
    // Its default action stops every thread; the call returns once the program is
    // continued (SIGCONT), and the next such signal is caught again.
    std::signal(number, SIG_DFL);
    std::raise(number);
    catch_stop(number);
}

namespace {
X11Keyboard* active_keyboard = nullptr;
// How long a stop waits for our keys on their way to land: under SlowKeys each takes
// its delay.
constexpr auto stop_patience = std::chrono::milliseconds(250);
}  // namespace

void X11Keyboard::run() {
    active_keyboard = this;
    while (!finished_) {
        // The connection that hears ping answers is read too, so that they do not
        // pile up there; it may be started at any time.
        pollfd watched[4] = {
            {xcb_get_file_descriptor(data_), POLLIN, 0},
            {xcb_get_file_descriptor(control_), POLLIN, 0},
            {signal_wake_descriptor(), POLLIN, 0},
            {pinger_ ? xcb_get_file_descriptor(pinger_.get()) : -1, POLLIN, 0},
        };
        read_ping_answers();
        // Before the keys recorded meanwhile are read.
        if (take_pending_continue() && !stopping_) mark_keys_typed_while_stopped();
        bool any = drain_control_events();
        any = drain_record() || any;
        // Planned once the program has answered, with the keys reported by then.
        if (output_awaits_answer_ != 0) {
            pings_.give_up_overdue(Clock::now());
            if (pings_.settled(output_awaits_answer_) || Clock::now() >= output_awaits_answer_until_) {
                output_awaits_answer_ = 0;
                send_pending_output();
            }
        }
        if (plan_once_record_read_) {
            plan_once_record_read_ = false;
            send_pending_output();
        }
        if (slow_keys_delay_.count() > 0) {
            type_cancelled_user_keys();
            // Output held back while the user's key waited for SlowKeys' delay.
            send_pending_output();
        }
        if (xcb_connection_has_error(data_) || xcb_connection_has_error(control_)) lost_display();
        if (const int number = pending_signal_number()) {
            restore_keymap();
            disable_context();
            xcb_flush(control_);
            std::signal(number, SIG_DFL);
            std::raise(number);
        }
        // Not while the hook ends (Escape): it gives everything back anyway, and the
        // stop follows (release_signals).
        if (pending_stop_number() != 0 && !stopping_) {
            const Clock::time_point now = Clock::now();
            if (!stop_noticed_at_) stop_noticed_at_ = now;
            if (ready_to_stop() || now - *stop_noticed_at_ >= stop_patience) {
                stop_noticed_at_.reset();
                let_go_for_stop();
                stop_as_signalled();
                take_up_after_stop();
                // Its SIGCONT: nothing was recorded while stopped.
                take_pending_continue();
                continue;
            }
        }
        if (finished_ || any) continue;
        give_up_on_overdue_keys();
        if (repeat_.needs_timing() && Clock::now() - repeat_timing_read_at_ > std::chrono::seconds(1))
            read_repeat_timing();
        if (const auto key = repeat_.take_due(Clock::now())) {
            type_unseen_press(*key);
            continue;
        }
        std::optional<Clock::time_point> wake_at = repeat_.next_repeat();
        if (const auto overdue = own_keys_.next_overdue()) wake_at = wake_at ? std::min(*wake_at, *overdue) : *overdue;
        if (output_awaits_answer_ != 0)
            wake_at = wake_at ? std::min(*wake_at, output_awaits_answer_until_) : output_awaits_answer_until_;
        if (output_pending_)
            if (const auto waited = slow_keys_.user_key_waiting_until(Clock::now()))
                wake_at = wake_at ? std::min(*wake_at, *waited) : *waited;
        if (stop_noticed_at_) wake_at = std::min(wake_at.value_or(*stop_noticed_at_ + stop_patience), *stop_noticed_at_ + stop_patience);
        const bool at_once = plan_once_record_read_ || recorded_data_unhandled_;
        int timeout = at_once ? 0 : -1;
        if (wake_at && !at_once)
            timeout = static_cast<int>(std::max<std::int64_t>(
                1, std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now()).count()));
        if (::poll(watched, 4, timeout) < 0 && errno != EINTR) break;
        if (watched[2].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(signal_wake_descriptor(), &count, sizeof count);
        }
    }
    restore_keymap();
    release_toggle_grab();
    xcb_record_free_context(control_, context_);
    xcb_flush(control_);
    active_keyboard = nullptr;
    // With the keymap given back, a signal may end the program the usual way.
    release_signals();
    if (const int number = pending_signal_number()) std::raise(number);
}

namespace {

std::mutex lifecycle;
std::unique_ptr<X11Keyboard> keyboard;
std::thread hook_thread;

}  // namespace

// The keyboard seam over X11, chosen by platform/linux.
std::string start_keyboard_hook(platform::KeyHandlers handlers) {
    using x11::hook_thread;
    using x11::keyboard;
    std::lock_guard lock(x11::lifecycle);
    if (keyboard) {
        if (!keyboard->ended_by_handler()) return {};
        // Escape ended the hook; its thread is done or about to be.
        if (hook_thread.joinable()) hook_thread.join();
        keyboard.reset();
    }
    auto opened = std::make_unique<x11::X11Keyboard>();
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
    using x11::hook_thread;
    using x11::keyboard;
    std::lock_guard lock(x11::lifecycle);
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
    release_signals();
    keyboard.reset();
}

void erase_and_type(bool erase, std::u32string_view text, std::size_t copies) {
    if (x11::active_keyboard) x11::active_keyboard->type(erase, text, copies);
}

KeyBindings focused_program_bindings() {
    return x11::active_keyboard ? x11::active_keyboard->focused_program_bindings() : KeyBindings::none;
}

}  // namespace tomerin::x11
