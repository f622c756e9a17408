#include "commands.hpp"

#include <algorithm>
#include <unordered_set>

namespace tomerin::commands {

const std::array<std::string_view, 57> emacs_prefixes{{
    "C-x",          // ctl-x-map: files, buffers, windows
    "C-x 4",        // ctl-x-4-map: in another window
    "C-x 5",        // ctl-x-5-map: in another frame
    "C-x 6",        // 2C-mode-map: two columns
    "C-x 8",        // iso-transl-ctl-x-8-map: characters by their look
    "C-x 8 \"",     // diaeresis
    "C-x 8 '",      // acute accent
    "C-x 8 *",      // symbols
    "C-x 8 ,",      // cedilla
    "C-x 8 /",      // stroke and fractions
    "C-x 8 1",      // fractions of one
    "C-x 8 1 /",    // one over
    "C-x 8 2",      // superscript two
    "C-x 8 3",      // fractions of three
    "C-x 8 3 /",    // three over
    "C-x 8 N",      // numero sign
    "C-x 8 O",      // ring and ordinal o
    "C-x 8 ^",      // circumflex
    "C-x 8 _",      // underlined and ordinals
    "C-x 8 `",      // grave accent
    "C-x 8 a",      // ordinal a and ae
    "C-x 8 ~",      // tilde
    "C-x @",        // a modifier for the next key
    "C-x @ S",      // Shift on the next key
    "C-x @ a",      // Alt on the next key
    "C-x @ c",      // Control on the next key
    "C-x @ h",      // Hyper on the next key
    "C-x @ m",      // Meta on the next key
    "C-x @ s",      // Super on the next key
    "C-x a",        // abbrev-map
    "C-x a i",      // inverse abbreviations
    "C-x n",        // narrow-map
    "C-x p",        // project-prefix-map
    "C-x r",        // ctl-x-r-map: registers, rectangles, bookmarks
    "C-x r ESC",    // C-x r M-w: copy a rectangle
    "C-x t",        // tab-prefix-map: tabs
    "C-x v",        // vc-prefix-map: version control
    "C-x v M",      // vc merge base
    "C-x x",        // ctl-x-x-map: buffer commands
    "C-x RET",      // mule-keymap: coding systems, input methods
    "C-x C-k",      // kmacro-keymap: keyboard macros
    "C-x ESC",      // C-x M-: and C-x ESC ESC: repeat a command
    "C-c",          // mode-specific-map: the mode's commands and the user's
    "C-h",          // help-map
    "C-h 4",        // help in another window
    "<f1>",         // help-map
    "<f1> 4",       // help in another window
    "<help>",       // help-map
    "<help> 4",     // help in another window
    "<f2>",         // 2C-command: two columns
    "ESC",          // esc-map: the Meta keys typed as ESC and a key
    "ESC ESC",      // M-ESC: M-ESC : and ESC ESC ESC
    "M-g",          // goto-map
    "M-g ESC",      // M-g M-g and the other goto-map keys with Meta
    "M-s",          // search-map
    "M-s h",        // highlighting
    "M-s ESC",      // M-s M-w, M-s M-.
}};

namespace {

constexpr char32_t escape = 0x1B;
constexpr char32_t control_g = 0x07;
constexpr char32_t control_u = 0x15;
// Emacs's event bits, for a key that has no control character of its own.
constexpr char32_t control_bit = char32_t(1) << 22;
constexpr char32_t other_modifier_bit = char32_t(1) << 23;

// The key as Emacs's keymaps hold it: Meta as ESC before it (meta-prefix-char),
// Control on a letter or @ [ \ ] ^ _ as its control character (C-m is RET, C-i TAB,
// C-[ ESC), Control on anything else as a bit.
std::u32string events_of(const CommandKey& key) {
    std::u32string events;
    if (key.meta) events += escape;
    // The Backspace key's character is C-h's, but Emacs reads it as DEL
    // (function-key-map): C-h is a prefix, DEL none.
    char32_t event = key.key == U'\b' && !key.control ? char32_t(0x7F) : key.key;
    if (key.control) {
        if ((event >= U'@' && event <= U'_') || (event >= U'a' && event <= U'z')) event &= 0x1F;
        else event |= control_bit;
    }
    if (key.other_modifier) event |= other_modifier_bit;
    events += event;
    return events;
}

std::optional<char32_t> named_key(std::string_view name) {
    static constexpr std::pair<std::string_view, char32_t> names[] = {
        {"RET", U'\r'}, {"TAB", U'\t'}, {"ESC", escape}, {"SPC", U' '}, {"DEL", 0x7F},
        {"<f1>", key_f1}, {"<f2>", key_f2}, {"<help>", key_help},
    };
    for (const auto& [written, key] : names) {
        if (written == name) return key;
    }
    if (name.size() == 1 && static_cast<unsigned char>(name[0]) > 0x20 && static_cast<unsigned char>(name[0]) < 0x7F)
        return static_cast<char32_t>(name[0]);
    return std::nullopt;
}

using Prefixes = std::unordered_set<std::u32string>;

Prefixes read_table() {
    Prefixes prefixes;
    auto add = [&](std::string_view row) {
        std::u32string events;
        for (const CommandKey& key : parse_keys(row).value_or(std::vector<CommandKey>{})) events += events_of(key);
        prefixes.insert(events);
    };
    for (std::string_view row : emacs_prefixes) add(row);
    return prefixes;
}

const Prefixes& prefixes_of(KeyBindings bindings) {
    static const Prefixes none;
    static const Prefixes emacs = read_table();
    return bindings == KeyBindings::emacs ? emacs : none;
}

bool is_prefix(const Prefixes& prefixes, std::u32string& events) {
    if (prefixes.contains(events)) return true;
    // Emacs reads an unbound upper-case letter as its lower case (C-x N as C-x n).
    // Taking a complete command for a prefix costs one letter left unreplaced; the
    // other way round costs a letter erased, so the lower case is tried whenever the
    // upper case is no prefix.
    char32_t& last = events.back();
    if (last < U'A' || last > U'Z') return false;
    last = last - U'A' + U'a';
    return prefixes.contains(events);
}

bool is_digit(char32_t event) { return event >= U'0' && event <= U'9'; }

}  // namespace

ArgumentCommand emacs_argument_command(std::u32string_view events, bool argument_typed) {
    if (argument_typed && events.size() == 1) {
        if (is_digit(events[0])) return ArgumentCommand::digit_argument;
        if (events[0] == U'-') return ArgumentCommand::negative_argument;
        if (events[0] == control_u) return ArgumentCommand::universal_argument_more;
    }
    if (events == std::u32string_view(U"\x15")) return ArgumentCommand::universal_argument;
    // C-digit and C-minus, with Meta (ESC) or without; Meta alone too.
    const bool meta = events.size() == 2 && events[0] == escape;
    if (!meta && events.size() != 1) return ArgumentCommand::none;
    const char32_t event = events.back();
    if (!meta && (event & control_bit) == 0) return ArgumentCommand::none;
    const char32_t base = event & ~control_bit;
    if (is_digit(base)) return ArgumentCommand::digit_argument;
    if (base == U'-') return ArgumentCommand::negative_argument;
    return ArgumentCommand::none;
}

std::u32string emacs_events(const std::vector<CommandKey>& keys) {
    std::u32string events;
    for (const CommandKey& key : keys) events += events_of(key);
    return events;
}

std::optional<std::vector<CommandKey>> parse_keys(std::string_view text) {
    std::vector<CommandKey> keys;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        std::string_view word = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (word.empty()) return std::nullopt;
        CommandKey key;
        while (word.size() > 2 && word[1] == '-' && (word[0] == 'C' || word[0] == 'M')) {
            (word[0] == 'C' ? key.control : key.meta) = true;
            word.remove_prefix(2);
        }
        const std::optional<char32_t> named = named_key(word);
        if (!named) return std::nullopt;
        key.key = *named;
        keys.push_back(key);
    }
    if (keys.empty()) return std::nullopt;
    return keys;
}

bool CommandSequence::concerns(const CommandKey& key) const {
    if (under_way()) return true;
    if (key.key == 0) return false;
    std::u32string events = events_of(key);
    return emacs_argument_command(events, false) != ArgumentCommand::none ||
           is_prefix(prefixes_of(KeyBindings::emacs), events);
}

bool CommandSequence::continues_command(const CommandKey& key, KeyBindings bindings) {
    count_taken_.reset();
    // The focus went to another program: whatever it began there is not read here.
    if (under_way() && bindings != bindings_) reset();
    bindings_ = bindings;
    const bool begun_before = under_way();
    // A modifier alone, or a key no binding names, neither completes the command
    // nor begins one.
    if (key.key == 0) return begun_before;
    const Prefixes& prefixes = prefixes_of(bindings);
    const std::u32string events = events_of(key);
    if (begun_before && events.back() == control_g) {
        reset();
        return true;
    }
    for (char32_t event : events) {
        keys_ += event;
        if (is_prefix(prefixes, keys_)) continue;
        // A complete command: one that makes an argument leaves the next key to the
        // command that takes it.
        const bool argument_typed = argument_ == Argument::typed;
        const ArgumentCommand argument =
            bindings == KeyBindings::emacs ? emacs_argument_command(keys_, argument_typed) : ArgumentCommand::none;
        // After digits a minus is a command again (universal-argument-map's filter
        // on a number), where M-- and C-- still negate them.
        const bool minus_after_digits = argument_typed && value_.form == Value::Form::number && keys_ == U"-";
        const bool one_key_command = keys_.size() == 1;
        keys_.clear();
        if (argument == ArgumentCommand::none || minus_after_digits) {
            if (argument_ != Argument::none && one_key_command) count_taken_ = value_.count();
            argument_ = Argument::none;
            value_ = {};
            return begun_before;
        }
        take(argument, event);
        return begun_before;
    }
    return begun_before;
}

namespace {

// Far beyond any count a letter is replaced for, and far from overflowing.
long long clamped(long long number) {
    constexpr long long limit = 1'000'000'000'000;
    return std::clamp(number, -limit, limit);
}

}  // namespace

long long CommandSequence::Value::count() const {
    switch (form) {
        case Form::nothing: return 1;
        case Form::minus: return -1;
        case Form::times_four:
        case Form::number: return number;
    }
    return 1;
}

// As Emacs's universal-argument, universal-argument-more, digit-argument and
// negative-argument set prefix-arg and keep universal-argument-map in effect.
void CommandSequence::take(ArgumentCommand command, char32_t event) {
    using Form = Value::Form;
    switch (command) {
        case ArgumentCommand::none: break;
        case ArgumentCommand::universal_argument:
            value_ = {Form::times_four, 4};
            argument_ = Argument::typed;
            break;
        case ArgumentCommand::universal_argument_more:
            if (value_.form == Form::times_four) {
                value_.number = clamped(value_.number * 4);
                argument_ = Argument::typed;
            } else if (value_.form == Form::minus) {
                value_ = {Form::times_four, -4};
                argument_ = Argument::typed;
            } else if (value_.form == Form::number) {
                argument_ = Argument::given;
            } else {
                // C-u - - C-u: no argument is left, and the next key is a command alone.
                argument_ = Argument::none;
            }
            break;
        case ArgumentCommand::digit_argument: {
            // The digit without Control or any other modifier bit, as Emacs takes it.
            const long long digit = static_cast<long long>(event & 0x7F) - U'0';
            if (value_.form == Form::number) {
                value_.number = clamped(value_.number * 10 + (value_.number < 0 ? -digit : digit));
            } else if (value_.form == Form::minus) {
                value_ = digit == 0 ? Value{Form::minus, 0} : Value{Form::number, -digit};
            } else {
                value_ = {Form::number, digit};
            }
            argument_ = Argument::typed;
            break;
        }
        case ArgumentCommand::negative_argument:
            if (value_.form == Form::number) value_.number = -value_.number;
            else if (value_.form == Form::minus) value_ = {};
            else value_ = {Form::minus, 0};
            argument_ = Argument::typed;
            break;
    }
}

}  // namespace tomerin::commands
