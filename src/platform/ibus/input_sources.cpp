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

std::vector<InputSources> selecting_writes(const InputSources& user_sources) {
    InputSources target{tomerin_source};
    for (const InputSource& source : without_tomerin(user_sources)) target.push_back(source);
    return writes_making_current(tomerin_source, target);
}

std::vector<InputSources> restoring_writes(const InputSources& original,
                                           const InputSources& original_recent,
                                           const InputSources& written, const InputSources& now) {
    const InputSources target = now == written ? original : without_tomerin(now);
    if (target.empty()) return {target};
    InputSource current = target.front();
    for (const InputSource& recent : original_recent) {
        if (std::find(target.begin(), target.end(), recent) != target.end()) {
            current = recent;
            break;
        }
    }
    return writes_making_current(current, target);
}

}  // namespace tomerin::platform::ibus
