// The edits of GNOME's list of input sources (org.gnome.desktop.input-sources) that
// make Tomerin the current source while it runs and give the user's list back after.
//
// GNOME Shell keeps the order in which sources were last used in memory and, when the
// list changes, makes current the one used most recently that is still listed; only
// a list of one source, or a list written while it remembers at most one, is taken in
// the written order. So each change is a short series of writes: one source alone,
// then the whole list with that source first, then (on restoring) the user's order.
#pragma once

#include <string>
#include <vector>

namespace tomerin::platform::ibus {

struct InputSource {
    std::string type;  // "xkb" or "ibus"
    std::string id;    // "es", "us+intl", "tomerin"
    bool operator==(const InputSource&) const = default;
};
using InputSources = std::vector<InputSource>;

extern const InputSource tomerin_source;

InputSources without_tomerin(const InputSources& sources);

// The writes that make Tomerin current with the user's sources still listed after it.
// `listed_now` is the list as it is, whose sources the shell remembers: with one source
// or none there, a single write does it. Each write has IBus create the engine afresh,
// and what the engine it replaces had just committed was seen lost.
std::vector<InputSources> selecting_writes(const InputSources& user_sources,
                                           const InputSources& listed_now);

// The IBus engine GNOME Shell switches to for a source: an xkb layout is typed through
// IBus's own US engine, with the layout in the keymap.
std::string engine_of(const InputSource& source);

// The writes that end with the user's sources back and their current source current
// again. `original` and `original_recent` are the lists as they were before Tomerin
// wrote, `written` what Tomerin wrote last and `now` the list as it is: when the user
// changed it meanwhile, their change is kept and only Tomerin is taken out. The current
// source is never Tomerin (IBus would start it again at once): with Tomerin listed by the
// user, their last other source is made current; a list of Tomerin alone becomes empty.
std::vector<InputSources> restoring_writes(const InputSources& original,
                                           const InputSources& original_recent,
                                           const InputSources& written, const InputSources& now);

}  // namespace tomerin::platform::ibus
