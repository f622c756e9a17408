#include "input_sources.hpp"

#include <algorithm>

namespace tomerin::platform::ibus {

const InputSource tomerin_source{"ibus", "tomerin"};

InputSources without_tomerin(const InputSources& sources) {
    InputSources kept;
    std::copy_if(sources.begin(), sources.end(), std::back_inserter(kept),
                 [](const InputSource& source) { return source != tomerin_source; });
    return kept;
}

namespace {

// `first` alone, then `first` ahead of the rest of `target`, then `target` itself when
// its order differs.
std::vector<InputSources> writes_making_current(const InputSource& first,
                                                const InputSources& target) {
    std::vector<InputSources> writes{{first}};
    InputSources first_ahead{first};
    for (const InputSource& source : target) {
        if (source != first) first_ahead.push_back(source);
    }
    if (first_ahead != writes.back()) writes.push_back(first_ahead);
    if (target != writes.back()) writes.push_back(target);
    return writes;
}

}  // namespace

std::vector<InputSources> selecting_writes(const InputSources& user_sources,
                                           const InputSources& listed_now) {
    InputSources target{tomerin_source};
    for (const InputSource& source : without_tomerin(user_sources)) target.push_back(source);
    if (listed_now.size() <= 1) return {target};
    return writes_making_current(tomerin_source, target);
}

std::string engine_of(const InputSource& source) {
    return source.type == "ibus" ? source.id : std::string("xkb:us::eng");
}

std::vector<InputSources> restoring_writes(const InputSources& original,
                                           const InputSources& original_recent,
                                           const InputSources& written, const InputSources& now) {
    InputSources target = now == written ? original : without_tomerin(now);
    // Tomerin left current would have IBus start it again as soon as it ends: the
    // current source is the user's last other one, and a list of Tomerin alone is
    // given back empty (the desktop's own layout).
    if (without_tomerin(target).empty()) return {InputSources{}};
    auto other_than_tomerin = [&target](const InputSource& source) {
        return source != tomerin_source &&
               std::find(target.begin(), target.end(), source) != target.end();
    };
    const auto recent = std::find_if(original_recent.begin(), original_recent.end(),
                                     other_than_tomerin);
    const InputSource current = recent != original_recent.end()
                                    ? *recent
                                    : *std::find_if(target.begin(), target.end(),
                                                    other_than_tomerin);
    return writes_making_current(current, target);
}

}  // namespace tomerin::platform::ibus
