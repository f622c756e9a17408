// Commands of several keys. Some programs read a command as a sequence of keys: a
// prefix key (Emacs's C-x) leaves the program waiting for the next key, and every key
// until the command is complete belongs to it, a plain letter included. Such a
// letter is no text: replacing it would erase a character the user wrote (after
// C-x o, in the other window) and type into wherever the command left the cursor.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys.hpp"

namespace tomerin::commands {

// Emacs 28's own prefix keys, as Emacs writes them (key-description), which
// `emacs -Q` reads from its global keymap, the translations of C-x 8 and the
// modifier keys of C-x @; the mouse's and the menus' prefixes are left out. A mode's
// own prefixes under C-c are not among them.
extern const std::array<std::string_view, 57> emacs_prefixes;

// The keys of a sequence written as Emacs writes them: "C-x 4 f", "M-g g", "C-x RET",
// "<f1> 4". Empty for text it cannot read.
std::optional<std::vector<CommandKey>> parse_keys(std::string_view text);

// Follows the keys as a program that reads multi-key commands does, from the first
// prefix key to the key that completes the command.
class CommandSequence {
public:
    // Whether `key` matters here: a command is under way, or the key begins one in
    // some program's bindings. Only then is the focused program to be asked for.
    bool concerns(const CommandKey& key) const;
    // The key, pressed in a program whose bindings are `bindings`: true when it
    // belongs to a command begun by an earlier key, the key that completes it and C-g
    // (which abandons it) included. A key that begins a command is not part of one
    // begun before it.
    bool continues_command(const CommandKey& key, KeyBindings bindings);
    bool under_way() const { return !keys_.empty(); }
    void reset() { keys_.clear(); }

private:
    // The keys so far as the program's bindings hold them (Emacs: Meta as ESC first).
    std::u32string keys_;
    KeyBindings bindings_ = KeyBindings::none;
};

}  // namespace tomerin::commands
