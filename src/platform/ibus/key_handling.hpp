// What the IBus engine does with each key it is offered, apart from IBus itself: which
// keys the keyboard rules see, which ones the engine consumes, the one text it commits
// for a key, and the pending marks shown as preedit.
//
// An engine sees each key before the application and owns the output: a replaced key
// is consumed and its replacement committed, never erased after the fact. While the
// Greek or Latin keyboard is on, every printable key is consumed and committed, the
// unchanged ones too: committed text and passed keys travel by different paths and
// were seen to swap places at speed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "keys.hpp"
#include "platform/keyboard.hpp"

namespace tomerin::platform::ibus {

// A key as IBus offers it, reduced to what the decision needs.
struct OfferedKey {
    std::uint32_t keycode = 0;
    // The character the key types under the current layout and modifiers; 0 for none
    // (Shift, arrows, Return and Tab count as none: they are not text to replace).
    char32_t character = 0;
    SpecialKey special = SpecialKey::other;
    // A dead key of the layout (´ ` ^ ¨ ~ on the Spanish one): the accent it puts on the
    // next key, and the accent alone.
    char32_t dead_mark = 0;
    char32_t dead_accent = 0;
    // Control, Alt or Super is held: a shortcut, which the application must get.
    bool shortcut = false;
    bool alt_alone = false;  // of those, only Alt (Caps Lock and Shift aside)
    bool shift = false;
    bool release = false;
};

// From IBus's keyval and modifier state (IBusModifierType bits).
OfferedKey offered_key(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state);

struct Reply {
    bool consume = false;      // the application never sees the key
    std::u32string commit;     // committed once, before the key's reply
    bool stop = false;         // the keyboard rules ended the watching (Escape)
};

// Called by the linked erase_and_type while a key is being handled.
void collect_output(bool erase, std::u32string_view text);

class KeyHandling {
public:
    explicit KeyHandling(KeyHandlers handlers) : handlers_(handlers) {}

    // Runs the keyboard rules for the key and says what IBus must do with it.
    Reply handle(const OfferedKey& key);

    // Forgets which presses were consumed and the dead key held (another window).
    void forget_presses() {
        consumed_keycodes_.clear();
        held_dead_key_ = {};
        left_alt_held_ = false;
        alt_release_withheld_ = false;
    }

    // Whether the user's layout has a key for ´; without one, "/" stands for it.
    void set_layout_has_acute_key(bool has) { layout_has_acute_key_ = has; }

    // What waits for the next key, shown as preedit: the marks the keyboard rules hold
    // and the dead key the engine holds.
    std::u32string preedit() const;

private:
    struct DeadKey {
        char32_t mark = 0;
        char32_t accent = 0;
    };
    // The character the rules see for a printable key while the Latin keyboard is on:
    // a held dead key composed with it, as the application would have; `prefix` gets
    // the accent alone when they do not compose.
    char32_t compose_held_dead_key(char32_t c, std::u32string& prefix);

    KeyHandlers handlers_;
    std::unordered_set<std::uint32_t> consumed_keycodes_;
    // Left Alt + Y is ours alone, as the X11 layer's grab makes it: every y typed
    // while left Alt is held is withheld, the one that toggles and those after it.
    bool left_alt_held_ = false;
    // Left Alt toggled the keyboard: its release is withheld too. An application
    // that saw Alt pressed and let go with nothing between (Firefox) would open its
    // menu bar; the modifier state it reads with the next key is right either way.
    bool alt_release_withheld_ = false;
    bool layout_has_acute_key_ = true;
    // While the Latin keyboard is on, a dead key is held here rather than by the
    // application, which never sees the keys the engine commits.
    DeadKey held_dead_key_;
};

// Whether the Greek or the Latin keyboard replaces keys now.
bool replacing_keys();

// The marks typed and not yet placed on a vowel, as the keys that typed them in typing
// order ("<´" before a Greek vowel, "-" before a Latin one); empty when none wait.
std::u32string pending_marks_text();

std::string utf8_from(std::u32string_view text);

}  // namespace tomerin::platform::ibus
