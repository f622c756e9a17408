#include "dead_key_backspace.hpp"

namespace tomerin::x11 {
namespace {

// The same file name in Qt 5 and Qt 6 (plugins/platforminputcontexts).
constexpr std::string_view qt_compose_plugin = "/libcomposeplatforminputcontextplugin.so";

bool has(std::string_view maps, std::string_view name) { return maps.find(name) != std::string_view::npos; }

}  // namespace

BackspaceOnDeadKey backspace_on_dead_key_given_maps(std::string_view maps) {
    return has(maps, qt_compose_plugin) ? BackspaceOnDeadKey::erases : BackspaceOnDeadKey::swallowed;
}

ComposedText composed_text_given_maps(std::string_view maps) {
    return has(maps, qt_compose_plugin) ? ComposedText::ahead_of_waiting_keys : ComposedText::in_order;
}

BrokenSequence broken_sequence_given_maps(std::string_view maps, KeyBindings bindings) {
    if (has(maps, qt_compose_plugin)) return BrokenSequence::shows_key;
    if (bindings == KeyBindings::emacs) return BrokenSequence::shows_nothing;
    // GTK's own input method is built into the library. IBus's module, which GTK 3
    // loads by default where IBus is installed, hands dead keys to it when no IBus
    // engine takes them (measured with no daemon running); XIM's hands them to Xlib.
    const bool gtk = has(maps, "/libgtk-3.so") || has(maps, "/libgtk-4.so");
    return gtk && !has(maps, "/im-xim.so") ? BrokenSequence::shows_accents_and_key : BrokenSequence::shows_nothing;
}

BrokenSequenceShown shown_for_broken_sequence(BrokenSequence program, std::u32string_view accents, char32_t key,
                                              bool taken_back) {
    BrokenSequenceShown shown;
    switch (program) {
        case BrokenSequence::shows_nothing: return shown;
        case BrokenSequence::shows_key: break;
        case BrokenSequence::shows_accents_and_key:
            shown.text = accents;
            if (taken_back) shown.leftover = accents.size();
            break;
    }
    shown.text.push_back(key);
    shown.key_shown = true;
    return shown;
}

}  // namespace tomerin::x11
