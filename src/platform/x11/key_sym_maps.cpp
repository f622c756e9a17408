#include "key_sym_maps.hpp"

#include <cstring>

namespace tomerin::x11 {
namespace {

// A KEYSYMMAP's header, before its symbols: ktIndex[4], groupInfo, width, nSyms.
constexpr std::size_t key_header = 8;

// The count of symbols of each of `count` keys, nothing when `maps` is cut short.
std::optional<std::vector<std::uint16_t>> symbol_counts(std::span<const std::uint8_t> maps, unsigned count) {
    std::vector<std::uint16_t> counts;
    std::size_t offset = 0;
    for (unsigned key = 0; key < count; ++key) {
        if (offset + key_header > maps.size()) return std::nullopt;
        std::uint16_t syms_in_key;
        std::memcpy(&syms_in_key, maps.data() + offset + 6, sizeof syms_in_key);
        offset += key_header + 4 * std::size_t{syms_in_key};
        if (offset > maps.size()) return std::nullopt;
        counts.push_back(syms_in_key);
    }
    return counts;
}

}  // namespace

std::optional<KeySymMaps> bind_spare_keys(std::span<const std::uint8_t> maps, unsigned first, unsigned count,
                                          std::span<const SpareBinding> bindings) {
    // ktIndex[4], groupInfo, width, nSyms (2 bytes), then the symbols.
    constexpr std::size_t header = 8;
    for (std::size_t i = 1; i < bindings.size(); ++i)
        if (bindings[i].keycode <= bindings[i - 1].keycode) return std::nullopt;
    KeySymMaps result;
    std::size_t offset = 0;
    auto binding = bindings.begin();
    for (unsigned code = first; code < first + count; ++code) {
        if (offset + header > maps.size()) return std::nullopt;
        std::uint16_t syms_in_key;
        std::memcpy(&syms_in_key, maps.data() + offset + 6, sizeof syms_in_key);
        const std::size_t length = header + 4 * std::size_t{syms_in_key};
        if (offset + length > maps.size()) return std::nullopt;
        while (binding != bindings.end() && binding->keycode < code) ++binding;
        if (binding != bindings.end() && binding->keycode == code && binding->keysym != 0) {
            // Type 0 in all four groups, one group, one level; the count set below.
            const std::uint8_t one_level[header] = {0, 0, 0, 0, 1, 1, 0, 0};
            result.wire.insert(result.wire.end(), one_level, one_level + header);
            const std::uint16_t one = 1;
            std::memcpy(result.wire.data() + result.wire.size() - 2, &one, sizeof one);
            std::uint8_t sym[4];
            std::memcpy(sym, &binding->keysym, sizeof sym);
            result.wire.insert(result.wire.end(), sym, sym + 4);
            result.total_syms += 1;
        } else {
            result.wire.insert(result.wire.end(), maps.begin() + offset, maps.begin() + offset + length);
            result.total_syms = static_cast<std::uint16_t>(result.total_syms + syms_in_key);
        }
        offset += length;
    }
    return result;
}

std::optional<std::vector<SpareBinding>> bindings_to_restore(std::span<const std::uint8_t> maps, unsigned first,
                                                            unsigned count, std::span<const SpareBinding> bindings) {
    for (std::size_t i = 1; i < bindings.size(); ++i)
        if (bindings[i].keycode <= bindings[i - 1].keycode) return std::nullopt;
    const auto counts = symbol_counts(maps, count);
    if (!counts) return std::nullopt;
    std::vector<SpareBinding> restored;
    for (const SpareBinding& binding : bindings) {
        if (binding.keysym == 0 || binding.keycode < first || binding.keycode >= first + count) continue;
        if ((*counts)[binding.keycode - first] == 0) restored.push_back(binding);
    }
    return restored;
}

}  // namespace tomerin::x11
