#include "key_sym_maps.hpp"

#include <cstring>

namespace tomerin::x11 {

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

}  // namespace tomerin::x11
