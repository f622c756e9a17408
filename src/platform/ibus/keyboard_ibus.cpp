#include "keyboard_ibus.hpp"

#include <glib-unix.h>
#include <ibus.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gnome_input_sources.hpp"
#include "key_handling.hpp"
#include "layout_keys.hpp"
#include "platform/notice.hpp"

namespace tomerin::platform::ibus {

namespace {

// ---- what the hook thread owns ---------------------------------------------------

enum class NoticeReason { none, deselected, daemon_gone, not_selectable };

struct Session {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    IBusBus* bus = nullptr;
    IBusFactory* factory = nullptr;
    std::optional<KeyHandling> keys;
    std::unique_ptr<GnomeInputSources> gnome;
    // On a desktop without GNOME's settings, IBus's own engine is switched.
    std::string previous_global_engine;
    bool global_engine_selected = false;
    IBusEngine* focused_engine = nullptr;
    std::u32string shown_preedit;
    // False after Escape: the engine stays provided and passes every key untouched
    // until the watching starts again or the program ends.
    bool watching = false;
    bool engine_known_from_file = false;
    bool provided = false;  // on the daemon connection IBus has now
    int caught_signal = 0;
    std::vector<GSource*> signal_sources;
    NoticeReason notice = NoticeReason::none;
    // The engine IBus last reported switching to, since the last write was waited for;
    // Tomerin's own engine counts as reported when IBus enables it.
    std::string switched_engine;
    // A disable not followed by an enable within a moment: the user chose another
    // source. Switching between lists of sources disables and enables at once.
    GSource* deselection = nullptr;
};
Session* session = nullptr;

void tell(NoticeReason reason, const char* spanish_line, const char* english_detail) {
    if (reason == NoticeReason::none) {
        if (session->notice != NoticeReason::none) post_notice({});
        session->notice = reason;
        return;
    }
    session->notice = reason;
    post_notice(spanish_line);
    std::cerr << "tomerin: " << english_detail << '\n';
}

void show_pending_marks(IBusEngine* engine, bool before_commit) {
    const std::u32string marks = session->keys ? session->keys->preedit() : std::u32string();
    if (marks == session->shown_preedit || before_commit != marks.empty()) return;
    session->shown_preedit = marks;
    const std::string text = utf8_from(marks);
    IBusText* preedit = ibus_text_new_from_string(text.c_str());
    const auto length = static_cast<guint>(marks.size());
    if (length > 0) {
        ibus_text_append_attribute(preedit, IBUS_ATTR_TYPE_UNDERLINE,
                                   IBUS_ATTR_UNDERLINE_SINGLE, 0, length);
    }
    ibus_engine_update_preedit_text(engine, preedit, length, length > 0);
}

// On Wayland, GNOME Shell's compositor (text-input-v3) sends each commit to the
// application at once, but the "done" that has the application apply it only once its
// own main loop is idle; GTK keeps one commit string until that done, so a second
// commit sent before it replaces the first: keys that reached the engine close together
// (a busy compositor hands them over in a burst) lost characters. A key the input
// method forwards makes the compositor send the pending done first, and it handles
// forwarded keys in order with the commits. So every commit is followed by the release
// of a key no layout has (keycode 0, no symbol), which toolkits drop unseen.
void deliver_commit_now(IBusEngine* engine) {
    ibus_engine_forward_key_event(engine, IBUS_KEY_VoidSymbol, 0, IBUS_RELEASE_MASK);
}

void quit_loop() {
    if (session->loop != nullptr) g_main_loop_quit(session->loop);
}

void give_selection_back();

// Runs `function` on the hook thread once the current callback has returned.
void run_soon(GMainContext* context, GSourceFunc function, gpointer data) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, function, data, nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
}

// ---- the engine type ---------------------------------------------------------------

struct TomerinEngine {
    IBusEngine parent;
};
struct TomerinEngineClass {
    IBusEngineClass parent;
};

G_DEFINE_TYPE(TomerinEngine, tomerin_engine, IBUS_TYPE_ENGINE)

gboolean engine_process_key_event(IBusEngine* engine, guint keyval, guint keycode,
                                  guint state) {
    if (session == nullptr || !session->watching || !session->keys) return FALSE;
    session->focused_engine = engine;
    const Reply reply = session->keys->handle(offered_key(keyval, keycode, state));
    show_pending_marks(engine, true);
    // One commit per key, and each one delivered before the next (see below).
    if (!reply.commit.empty()) {
        const std::string text = utf8_from(reply.commit);
        ibus_engine_commit_text(engine, ibus_text_new_from_string(text.c_str()));
        // On text-input-v3 a commit ends the preedit in the application: marks
        // still pending are shown again.
        session->shown_preedit.clear();
    }
    show_pending_marks(engine, false);
    if (!reply.commit.empty()) deliver_commit_now(engine);
    if (reply.stop) {
        // Escape reaches the application; nothing after it is handled, and the user's
        // input sources come back. The engine stays: taken away at once, it lost the
        // keys typed right after Escape in Qt programs.
        session->watching = false;
        run_soon(session->context, [](gpointer) {
            give_selection_back();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }
    return reply.consume ? TRUE : FALSE;
}

void hide_preedit(IBusEngine* engine) {
    if (session == nullptr || session->shown_preedit.empty()) return;
    session->shown_preedit.clear();
    ibus_engine_update_preedit_text(engine, ibus_text_new_from_static_string(""), 0, FALSE);
}

void forget_deselection() {
    if (session->deselection != nullptr) {
        g_source_destroy(session->deselection);
        g_source_unref(session->deselection);
        session->deselection = nullptr;
    }
    if (session->notice == NoticeReason::deselected) tell(NoticeReason::none, "", "");
}

void engine_focus_in(IBusEngine* engine) {
    if (session == nullptr) return;
    session->focused_engine = engine;
    forget_deselection();
    show_pending_marks(engine, false);
}

void engine_focus_out(IBusEngine* engine) {
    if (session == nullptr) return;
    hide_preedit(engine);
    if (session->focused_engine == engine) session->focused_engine = nullptr;
    if (session->keys) session->keys->forget_presses();
}

void engine_reset(IBusEngine* engine) { hide_preedit(engine); }

void engine_enable(IBusEngine*) {
    if (session == nullptr) return;
    // IBus reports no change of the global engine when it makes Tomerin's afresh.
    session->switched_engine = ENGINE_NAME;
    forget_deselection();
}

constexpr guint DESELECTION_GRACE_MS = 1000;

void engine_disable(IBusEngine* engine) {
    if (session == nullptr) return;
    hide_preedit(engine);
    if (session->watching && session->deselection == nullptr) {
        session->deselection = g_timeout_source_new(DESELECTION_GRACE_MS);
        g_source_set_callback(session->deselection, [](gpointer) {
            g_source_unref(session->deselection);
            session->deselection = nullptr;
            if (session->watching) {
                tell(NoticeReason::deselected,
                     "Tomerin no es la fuente de entrada elegida: elíjalo de nuevo en el menú "
                     "de teclado del escritorio para escribir en griego o latín.",
                     "the Tomerin engine was deselected; keys reach the applications "
                     "unchanged");
            }
            return G_SOURCE_REMOVE;
        }, nullptr, nullptr);
        g_source_attach(session->deselection, session->context);
    }
}

void engine_destroy(IBusObject* object) {
    if (session != nullptr && session->focused_engine == IBUS_ENGINE(object)) {
        session->focused_engine = nullptr;
    }
    IBUS_OBJECT_CLASS(tomerin_engine_parent_class)->destroy(object);
}

void tomerin_engine_class_init(TomerinEngineClass* klass) {
    IBusEngineClass* engine_class = IBUS_ENGINE_CLASS(klass);
    engine_class->process_key_event = engine_process_key_event;
    engine_class->focus_in = engine_focus_in;
    engine_class->focus_out = engine_focus_out;
    engine_class->reset = engine_reset;
    engine_class->enable = engine_enable;
    engine_class->disable = engine_disable;
    IBUS_OBJECT_CLASS(klass)->destroy = engine_destroy;
}

void tomerin_engine_init(TomerinEngine*) {}

// ---- the component and its selection ------------------------------------------------

std::string own_executable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("tomerin") : path.string();
}

bool daemon_knows_engine() {
    const gchar* names[] = {ENGINE_NAME, nullptr};
    IBusEngineDesc** descs = ibus_bus_get_engines_by_names(session->bus, names);
    if (descs == nullptr) return false;
    const bool known = descs[0] != nullptr;
    for (IBusEngineDesc** desc = descs; *desc != nullptr; ++desc) g_object_unref(*desc);
    g_free(descs);
    return known;
}

void register_component() {
    const std::string exec = own_executable() + " --ibus";
    IBusComponent* component = ibus_component_new_varargs(
        "name", COMPONENT_NAME, "description", "Tomerin: griego politónico y latín",
        "version", "1", "license", "", "author", "Tomerin", "homepage", "",
        "command-line", exec.c_str(),
        "textdomain", "tomerin", nullptr);
    ibus_component_add_engine(
        component,
        ibus_engine_desc_new_varargs("name", ENGINE_NAME, "longname", "Tomerin", "description",
                                     "Griego politónico y latín", "language", "el", "author",
                                     "Tomerin", "license", "", "icon", "", "layout", "default", "symbol",
                                     "Τ", "rank", 0, nullptr));
    ibus_bus_register_component(session->bus, component);
    g_object_unref(component);
}

// How long the shell is given to switch IBus's engine after a write of the input
// sources; it takes well under a second, unless it is gone or hung.
constexpr guint ENGINE_SWITCH_TIMEOUT_MS = 3000;
// A switch IBus does not report (the same engine set again) is given the time the
// shell was seen to take for one on two busy cores.
constexpr guint UNREPORTED_SWITCH_MS = 400;

// Waits while the loop runs (keys keep reaching the engine) until IBus reports that the
// shell has switched to `engine`, or at most ENGINE_SWITCH_TIMEOUT_MS. Without IBus
// (the shell, which runs it, gone at the end of the session) nothing will be reported.
void wait_for_engine(const std::string& engine, bool reported) {
    auto ibus_answers = [] {
        return session->bus != nullptr && ibus_bus_is_connected(session->bus);
    };
    if (reported && !ibus_answers()) return;
    session->switched_engine.clear();
    bool timed_out = false;
    GSource* timeout =
        g_timeout_source_new(reported ? ENGINE_SWITCH_TIMEOUT_MS : UNREPORTED_SWITCH_MS);
    g_source_set_callback(timeout, [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &timed_out, nullptr);
    g_source_attach(timeout, session->context);
    while (!timed_out &&
           (!reported || (session->switched_engine != engine && ibus_answers()))) {
        g_main_context_iteration(session->context, TRUE);
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (timed_out && reported) {
        std::cerr << "tomerin: GNOME Shell did not switch IBus to the engine " << engine
                  << " within " << ENGINE_SWITCH_TIMEOUT_MS / 1000
                  << " s of a change of its input sources; going on without it\n";
    }
}

void on_global_engine_changed(IBusBus*, gchar* name, gpointer) {
    session->switched_engine = name != nullptr ? name : "";
}

// The daemon calls the engine back while it switches engines, and the engine answers
// on this thread: every call to the daemon that can lead to that is made
// asynchronously and waited for while the loop runs.
constexpr int CALL_TIMEOUT_MS = 5000;

template <typename Start>
GAsyncResult* wait_for_answer(Start start) {
    GAsyncResult* answer = nullptr;
    start([](GObject*, GAsyncResult* result, gpointer data) {
        *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
    }, &answer);
    while (answer == nullptr) g_main_context_iteration(session->context, TRUE);
    return answer;
}

bool set_global_engine(const std::string& name) {
    GAsyncResult* answer = wait_for_answer([&name](GAsyncReadyCallback done, gpointer data) {
        ibus_bus_set_global_engine_async(session->bus, name.c_str(), CALL_TIMEOUT_MS, nullptr,
                                         done, data);
    });
    GError* error = nullptr;
    const bool switched =
        ibus_bus_set_global_engine_async_finish(session->bus, answer, &error) != FALSE;
    if (error != nullptr) {
        std::cerr << "tomerin: IBus could not switch to the engine " << name << ": "
                  << error->message << '\n';
        g_error_free(error);
    }
    g_object_unref(answer);
    return switched;
}

bool gnome_shell_runs() {
    GDBusConnection* session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session_bus == nullptr) return false;
    // GLib's shared session connection ends the process when the bus goes away; here
    // the bus going away only means IBus (which leaves with it) stops until it is back.
    g_dbus_connection_set_exit_on_close(session_bus, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(
        session_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.gnome.Shell"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(session_bus);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void select_engine(bool known_from_file) {
    if (gnome_shell_runs()) {
        if (!known_from_file) {
            tell(NoticeReason::not_selectable,
                 "GNOME aún no conoce Tomerin: cierre la sesión y vuelva a entrar, y Tomerin "
                 "escribirá en cualquier programa.",
                 "GNOME Shell lists only the IBus engines installed when it started; log out "
                 "and in again (the package installs the engine's component file)");
            return;
        }
        if (!session->gnome) session->gnome = GnomeInputSources::open();
        if (session->gnome) {
            // The engine keeps the layout in effect ("default"): the user's own.
            if (const auto layout = session->gnome->user_layout(); layout && session->keys) {
                session->keys->set_layout_has_acute_key(layout_has_acute_key(*layout));
            }
            session->gnome->select_tomerin(wait_for_engine);
            return;
        }
    }
    if (session->keys) {
        std::ifstream file("/etc/default/keyboard");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (const auto layout = system_layout(text)) {
            session->keys->set_layout_has_acute_key(layout_has_acute_key(*layout));
        }
    }
    if (!session->global_engine_selected) {
        GAsyncResult* asked = wait_for_answer([](GAsyncReadyCallback done, gpointer data) {
            ibus_bus_get_global_engine_async(session->bus, CALL_TIMEOUT_MS, nullptr, done, data);
        });
        if (IBusEngineDesc* current =
                ibus_bus_get_global_engine_async_finish(session->bus, asked, nullptr)) {
            const char* name = ibus_engine_desc_get_name(current);
            if (name != nullptr && std::string_view(name) != ENGINE_NAME) {
                session->previous_global_engine = name;
            }
            g_object_unref(current);
        }
        g_object_unref(asked);
    }
    if (set_global_engine(ENGINE_NAME)) {
        session->global_engine_selected = true;
    } else {
        tell(NoticeReason::not_selectable,
             "Elija «Tomerin» como método de entrada en la configuración de IBus para "
             "escribir en griego o latín.",
             "IBus did not switch to the Tomerin engine; choose it in the IBus settings");
    }
}

void give_selection_back() {
    if (session->gnome) {
        session->gnome->restore(wait_for_engine);
    } else if (session->global_engine_selected && session->bus != nullptr &&
               ibus_bus_is_connected(session->bus)) {
        // Left selected, the engine would have the daemon start Tomerin again at the
        // next window: without an engine of the user's to go back to, the plain
        // keyboard engine every IBus has is chosen.
        set_global_engine(session->previous_global_engine.empty()
                              ? std::string("xkb:us::eng")
                              : session->previous_global_engine);
    }
    session->global_engine_selected = false;
}

// Provides the engine on the bus's current connection. Returns a message on failure.
std::string provide_engine() {
    if (session->factory != nullptr) {
        ibus_object_destroy(IBUS_OBJECT(session->factory));
        g_object_unref(session->factory);
        session->factory = nullptr;
    }
    // The shell's switches of engine, which the input sources' writes wait for.
    ibus_bus_set_watch_ibus_signal(session->bus, TRUE);
    session->factory = ibus_factory_new(ibus_bus_get_connection(session->bus));
    g_object_ref_sink(session->factory);
    ibus_factory_add_engine(session->factory, ENGINE_NAME, tomerin_engine_get_type());
    const bool known_from_file = daemon_knows_engine();
    if (!known_from_file) register_component();
    const guint owner = ibus_bus_request_name(session->bus, COMPONENT_NAME,
                                              IBUS_BUS_NAME_FLAG_DO_NOT_QUEUE);
    if (owner != IBUS_BUS_REQUEST_NAME_REPLY_PRIMARY_OWNER &&
        owner != IBUS_BUS_REQUEST_NAME_REPLY_ALREADY_OWNER) {
        return std::string(ANOTHER_COPY_RUNS) + ": it provides the IBus engine.";
    }
    session->engine_known_from_file = known_from_file;
    session->provided = true;
    run_soon(session->context, [](gpointer) {
        select_engine(session->engine_known_from_file);
        return G_SOURCE_REMOVE;
    }, nullptr);
    return {};
}

void on_disconnected(IBusBus*, gpointer) {
    session->provided = false;
    session->focused_engine = nullptr;
    session->shown_preedit.clear();
    tell(NoticeReason::daemon_gone,
         "IBus se ha detenido: Tomerin no cambia las teclas hasta que IBus vuelva a "
         "funcionar.",
         "the IBus daemon went away; keys reach the applications unchanged until it is back");
}

void on_connected(IBusBus*, gpointer) {
    if (!session->watching) return;
    if (std::string error = provide_engine(); !error.empty()) {
        std::cerr << "tomerin: " << error << '\n';
        return;
    }
    std::cerr << "tomerin: the IBus daemon is back; the Tomerin engine is provided again\n";
    if (session->notice == NoticeReason::daemon_gone) tell(NoticeReason::none, "", "");
}

void catch_signals() {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        GSource* source = g_unix_signal_source_new(number);
        g_source_set_callback(source, [](gpointer data) {
            session->caught_signal = GPOINTER_TO_INT(data);
            session->watching = false;
            quit_loop();
            return G_SOURCE_REMOVE;
        }, GINT_TO_POINTER(number), nullptr);
        g_source_attach(source, session->context);
        session->signal_sources.push_back(source);
    }
}

void end_session() {
    if (session->deselection != nullptr) {
        g_source_destroy(session->deselection);
        g_source_unref(session->deselection);
        session->deselection = nullptr;
    }
    give_selection_back();
    // A signal may end the program before the settings' destructor runs.
    if (session->gnome) session->gnome->finish_writes();
    if (session->factory != nullptr) {
        ibus_object_destroy(IBUS_OBJECT(session->factory));
        g_object_unref(session->factory);
    }
    if (session->bus != nullptr) {
        g_signal_handlers_disconnect_by_data(session->bus, session);
        if (ibus_bus_is_connected(session->bus)) {
            ibus_bus_release_name(session->bus, COMPONENT_NAME);
        }
        g_object_unref(session->bus);
    }
    for (GSource* source : session->signal_sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (session->loop != nullptr) g_main_loop_unref(session->loop);
}

void run_hook_thread(KeyHandlers handlers, GMainContext* context,
                     std::promise<std::string> started) {
    Session own{};
    session = &own;
    own.context = context;
    g_main_context_push_thread_default(context);
    own.loop = g_main_loop_new(context, FALSE);
    own.keys.emplace(handlers);
    own.bus = ibus_bus_new();
    std::string error;
    if (!ibus_bus_is_connected(own.bus)) {
        error = "Cannot type through IBus: no IBus daemon answers in this session. Start "
                "one (ibus-daemon --daemonize --xim) or choose IBus as the input method in "
                "the desktop's settings.";
    } else {
        g_signal_connect(own.bus, "disconnected", G_CALLBACK(on_disconnected), session);
        g_signal_connect(own.bus, "connected", G_CALLBACK(on_connected), session);
        g_signal_connect(own.bus, "global-engine-changed", G_CALLBACK(on_global_engine_changed),
                         session);
        error = provide_engine();
    }
    if (error.empty()) {
        own.watching = true;
        catch_signals();
        started.set_value({});
        g_main_loop_run(own.loop);
    } else {
        started.set_value(error);
    }
    own.watching = false;
    end_session();
    const int caught = own.caught_signal;
    g_main_context_pop_thread_default(context);
    session = nullptr;
    if (caught != 0) {
        // The input sources are given back; the signal may now end the program.
        std::signal(caught, SIG_DFL);
        std::raise(caught);
    }
}

// ---- what the GUI thread owns --------------------------------------------------------

std::thread hook_thread;
GMainContext* hook_context = nullptr;

void join_hook_thread() {
    if (hook_thread.joinable()) hook_thread.join();
    if (hook_context != nullptr) {
        g_main_context_unref(hook_context);
        hook_context = nullptr;
    }
}

}  // namespace

std::string start_keyboard_hook(KeyHandlers handlers) {
    if (hook_thread.joinable()) {
        // After Escape: the engine is still provided; it only watches again.
        run_soon(hook_context, [](gpointer) {
            if (session == nullptr || session->watching) return G_SOURCE_REMOVE;
            session->watching = true;
            if (session->keys) session->keys->forget_presses();
            if (session->provided) {
                select_engine(session->engine_known_from_file);
            } else if (std::string error = provide_engine(); !error.empty()) {
                std::cerr << "tomerin: " << error << '\n';
            }
            return G_SOURCE_REMOVE;
        }, nullptr);
        return {};
    }
    join_hook_thread();
    hook_context = g_main_context_new();
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    ibus_init();
    hook_thread = std::thread(run_hook_thread, handlers, hook_context, std::move(started));
    std::string error = result.get();
    if (!error.empty()) {
        join_hook_thread();
        return error;
    }
    // Tk calls exit() when its display goes away, with the hook thread running: the
    // input sources are given back then too, and the thread is not left running.
    static const bool stopped_at_exit = std::atexit([] { stop_keyboard_hook(); }) == 0;
    if (!stopped_at_exit) {
        std::cerr << "tomerin: cannot arrange to give the input sources back at exit\n";
    }
    return error;
}

void stop_keyboard_hook() {
    if (!hook_thread.joinable()) return;
    // exit() called on the hook thread itself: it cannot wait for itself.
    if (hook_thread.get_id() == std::this_thread::get_id()) {
        hook_thread.detach();
        return;
    }
    // A source of the hook thread's own context: whatever it is doing, only it
    // touches the session.
    run_soon(hook_context, [](gpointer) {
        if (session != nullptr) {
            session->watching = false;
            quit_loop();
        }
        return G_SOURCE_REMOVE;
    }, nullptr);
    join_hook_thread();
}

void erase_and_type(bool erase, std::u32string_view text, std::size_t) {
    // A key replaced is consumed and the replacement committed in its place, once:
    // an application that repeats the key (Emacs after C-u 3) repeats the commit.
    collect_output(erase, text);
}

KeyBindings focused_program_bindings() { return KeyBindings::none; }

}  // namespace tomerin::platform::ibus
