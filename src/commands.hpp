// Commands of several keys. Some programs read a command as a sequence of keys: a
// prefix key (Emacs's C-x) leaves the program waiting for the next key, and every key
// until the command is complete belongs to it, a plain letter included. Such a
// letter is no text: replacing it would erase a character the user wrote (after
// C-x o, in the other window) and type into wherever the command left the cursor.
#pragma once

#include <array>
#include <cstdint>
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

// Emacs's commands that make a numeric argument for the command after them, and what
// its keys for them are: C-u, C-0 to C-9, M-0 to M-9, C-M-0 to C-M-9 (and ESC with a
// digit, as Meta), C--, M--, C-M--; while an argument is typed, the digits, - and
// C-u alone (universal-argument-map). The key after the argument is the command
// that takes it, or the first key of one: the argument and that command are one
// command. Emacs repeats a letter typed with a count, so a replacement of it is to
// erase and type every copy (one Backspace alone gave "aaα" for C-u 3 a); where the
// count is below one (C-- a) Emacs inserts nothing, and a Backspace would erase a
// character the user wrote.
enum class ArgumentCommand : std::uint8_t {
    none,
    universal_argument,       // C-u: four times, or a number to follow
    universal_argument_more,  // C-u again: four times as many; after digits, the end of them
    digit_argument,
    negative_argument,        // a minus: before digits only, while an argument is typed
};

// What `keys` (one key, or ESC and a key) run in Emacs -Q: in its global map, or,
// with `argument_typed`, while a numeric argument is typed (universal-argument-map,
// which leaves the keys it lacks to the global map).
ArgumentCommand emacs_argument_command(std::u32string_view events, bool argument_typed);

// The keys of a sequence written as Emacs writes them: "C-x 4 f", "M-g g", "C-x RET",
// "<f1> 4". Empty for text it cannot read.
std::optional<std::vector<CommandKey>> parse_keys(std::string_view text);

// The keys as Emacs's keymaps hold them: Meta as ESC before the key, Control as the
// control character where there is one.
std::u32string emacs_events(const std::vector<CommandKey>& keys);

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
    bool under_way() const { return !keys_.empty() || argument_ != Argument::none; }
    // The count of the numeric argument taken by the key last given to
    // continues_command, where that key is by itself the command after the argument
    // (C-u 3 a: the a, 3; C-u a: 4; C-- a: -1; not the C-x of C-u C-x o): a character
    // the program inserts for it is inserted that many times. Empty for any other key.
    std::optional<long long> count_taken() const { return count_taken_; }
    void reset() {
        keys_.clear();
        argument_ = Argument::none;
        value_ = {};
        count_taken_.reset();
    }

private:
    enum class Argument : std::uint8_t {
        none,
        typed,  // C-u, a digit or a minus: digits and a minus still belong to it
        given,  // ended by C-u after the digits: the next key is the command
    };
    // The argument as Emacs holds it (prefix-arg): nothing, C-u's list of four and
    // its multiples, a lone minus, or a number.
    struct Value {
        enum class Form : std::uint8_t { nothing, times_four, minus, number };
        Form form = Form::nothing;
        long long number = 0;
        long long count() const;
    };
    void take(ArgumentCommand command, char32_t event);
    // The keys so far as the program's bindings hold them (Emacs: Meta as ESC first).
    std::u32string keys_;
    Argument argument_ = Argument::none;
    Value value_;
    std::optional<long long> count_taken_;
    KeyBindings bindings_ = KeyBindings::none;
};

}  // namespace tomerin::commands
