#include "display_claim.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/keyboard.hpp"

namespace tomerin::x11 {
namespace {

// A name of our own, for the display rather than one screen: the keyboard hook
// reaches every screen of it.
constexpr std::string_view selection_name = "_TOMERIN_S0";
// The main window's WM_CLASS, instance and class, as Tk derives them from the
// program's name.
constexpr std::string_view main_window_class{"tomerin\0Tomerin\0", 16};
// Our windows sit at most this deep: a window manager's frame, its inner parts, the
// window itself.
constexpr int deepest_window_searched = 3;
constexpr auto ending_copy_gone_within = std::chrono::milliseconds(300);

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The main windows of the copy that runs: one copy runs per display, so every window
// of our class and instance is its. Searched breadth first, each level's requests
// sent at once.
std::vector<xcb_window_t> main_windows(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<xcb_window_t> found;
    std::vector<xcb_window_t> level{root};
    for (int depth = 0; depth < deepest_window_searched && !level.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t window : level) trees.push_back(xcb_query_tree(connection, window));
        std::vector<xcb_window_t> children;
        for (auto cookie : trees) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, cookie, nullptr));
            if (!tree) continue;
            const xcb_window_t* first = xcb_query_tree_children(tree.get());
            children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
        }
        std::vector<xcb_get_property_cookie_t> classes;
        for (xcb_window_t window : children)
            classes.push_back(xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64));
        for (std::size_t i = 0; i < children.size(); ++i) {
            Reply<xcb_get_property_reply_t> wm_class(xcb_get_property_reply(connection, classes[i], nullptr));
            if (!wm_class) continue;
            const std::string_view value(static_cast<const char*>(xcb_get_property_value(wm_class.get())),
                                         static_cast<std::size_t>(xcb_get_property_value_length(wm_class.get())));
            if (value == main_window_class) found.push_back(children[i]);
        }
        level = std::move(children);
    }
    return found;
}

void bring_to_front(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    // A window manager deiconifies and raises on _NET_ACTIVE_WINDOW (from a "pager",
    // which no focus-stealing rule refuses); without one, mapping and raising do it.
    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = window;
    activate.type = intern(connection, "_NET_ACTIVE_WINDOW");
    activate.data.data32[0] = 2;
    activate.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&activate));
    xcb_map_window(connection, window);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

}  // namespace

std::string claim_display(xcb_connection_t* connection, xcb_window_t root, const std::string& display_name) {
    const std::string no_answer = "Cannot watch the keyboard: the X display \"" + display_name + "\" did not answer.";
    const xcb_atom_t selection = intern(connection, selection_name);
    if (selection == XCB_ATOM_NONE) return no_answer;

    const xcb_window_t ours = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, ours, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    // With the server grabbed, two copies starting at once cannot both find the
    // selection free. A copy that has just ended may still own it for a moment,
    // until the server has seen its connection close.
    Reply<xcb_get_selection_owner_reply_t> owner(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + ending_copy_gone_within;
    for (;;) {
        xcb_grab_server(connection);
        owner.reset(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
        if (owner && owner->owner == XCB_NONE) xcb_set_selection_owner(connection, ours, selection, XCB_CURRENT_TIME);
        xcb_ungrab_server(connection);
        if (!owner) return no_answer;
        if (owner->owner == XCB_NONE || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    if (owner->owner != XCB_NONE) {
        xcb_destroy_window(connection, ours);
        const std::vector<xcb_window_t> windows = main_windows(connection, root);
        for (xcb_window_t window : windows) bring_to_front(connection, root, window);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        return std::string(platform::ANOTHER_COPY_RUNS) + " on the X display \"" + display_name + "\"" +
               (windows.empty() ? std::string(".") : std::string("; its window is brought to the front."));
    }
    Reply<xcb_get_selection_owner_reply_t> now(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!now || now->owner != ours) return no_answer;
    return {};
}

}  // namespace tomerin::x11
