// Rewriting the key symbol maps of a GetMap reply: the spare keys get our
// characters, and every other key goes back byte for byte, whatever its groups.
#include "key_sym_maps.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace tomerin::x11 {
namespace {

// One KEYSYMMAP as the server sends it: four type indices, group info, width, the
// count of symbols and the symbols.
void append_key(std::vector<std::uint8_t>& maps, std::initializer_list<std::uint8_t> types, std::uint8_t group_info,
                std::uint8_t width, std::initializer_list<std::uint32_t> syms) {
    maps.insert(maps.end(), types);
    maps.push_back(group_info);
    maps.push_back(width);
    const auto count = static_cast<std::uint16_t>(syms.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&count);
    maps.insert(maps.end(), bytes, bytes + 2);
    for (std::uint32_t sym : syms) {
        bytes = reinterpret_cast<const std::uint8_t*>(&sym);
        maps.insert(maps.end(), bytes, bytes + 4);
    }
}

// Keycodes 20 to 23: an empty spare, a two-group four-level layout key, another
// empty spare, and a plain two-level key.
std::vector<std::uint8_t> four_keys() {
    std::vector<std::uint8_t> maps;
    append_key(maps, {0, 0, 0, 0}, 0, 0, {});
    append_key(maps, {5, 2, 0, 0}, 2, 4, {'e', 'E', 0x20ac, 'E', 0x6c5, 0x6e5, 0, 0});
    append_key(maps, {0, 0, 0, 0}, 0, 0, {});
    append_key(maps, {1, 0, 0, 0}, 1, 2, {'1', '!'});
    return maps;
}

TEST(KeySymMaps, SparesGetOneLevelAndTheLayoutKeysAreCopiedUnchanged) {
    const std::vector<std::uint8_t> maps = four_keys();
    const SpareBinding bindings[] = {{20, 0x10003b1}, {22, 0}};
    auto rewritten = bind_spare_keys(maps, 20, 4, bindings);
    ASSERT_TRUE(rewritten);

    std::vector<std::uint8_t> expected;
    append_key(expected, {0, 0, 0, 0}, 1, 1, {0x10003b1});
    append_key(expected, {5, 2, 0, 0}, 2, 4, {'e', 'E', 0x20ac, 'E', 0x6c5, 0x6e5, 0, 0});
    append_key(expected, {0, 0, 0, 0}, 0, 0, {});
    append_key(expected, {1, 0, 0, 0}, 1, 2, {'1', '!'});
    EXPECT_EQ(rewritten->wire, expected);
    EXPECT_EQ(rewritten->total_syms, 1 + 8 + 0 + 2);
}

TEST(KeySymMaps, NothingToBindGivesTheMapsBack) {
    const std::vector<std::uint8_t> maps = four_keys();
    auto rewritten = bind_spare_keys(maps, 20, 4, {});
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->wire, maps);
    EXPECT_EQ(rewritten->total_syms, 10);
}

TEST(KeySymMaps, AReplyCutShortOrBindingsOutOfOrderAreRefused) {
    const std::vector<std::uint8_t> maps = four_keys();
    const SpareBinding bound[] = {{20, 0x10003b1}};
    // Cut inside a key's symbols, inside a key's header, or empty; then fewer keys
    // than asked for.
    for (std::size_t size : {maps.size() - 1, std::size_t{8 + 4}, std::size_t{0}})
        EXPECT_FALSE(bind_spare_keys(std::span(maps.data(), size), 20, 4, bound)) << size;
    EXPECT_FALSE(bind_spare_keys(maps, 20, 5, bound));

    const SpareBinding out_of_order[] = {{22, 0x10003b2}, {20, 0x10003b1}};
    EXPECT_FALSE(bind_spare_keys(maps, 20, 4, out_of_order));
}

// After a layout change: keycodes 20 and 22 came back empty, 21 and 23 carry the
// new layout's symbols.
TEST(KeySymMaps, ALayoutChangeGivesBackOnlyTheBindingsOnKeysItLeftEmpty) {
    const std::vector<std::uint8_t> maps = four_keys();
    struct Case {
        const char* what;
        std::vector<SpareBinding> bound;
        std::vector<SpareBinding> restored;
    };
    const Case cases[] = {
        {"every emptied key", {{20, 0x10003b1}, {22, 0x10003b3}}, {{20, 0x10003b1}, {22, 0x10003b3}}},
        {"a key the layout now uses keeps its symbols", {{20, 0x10003b1}, {21, 0x10003b2}, {23, 0x10003b4}},
         {{20, 0x10003b1}}},
        {"a spare bound to nothing stays empty", {{20, 0}, {22, 0x10003b3}}, {{22, 0x10003b3}}},
        {"keycodes outside the keys read", {{19, 0x10003b1}, {24, 0x10003b2}}, {}},
        {"nothing bound", {}, {}},
    };
    for (const Case& c : cases) {
        const auto restored = bindings_to_restore(maps, 20, 4, c.bound);
        ASSERT_TRUE(restored) << c.what;
        ASSERT_EQ(restored->size(), c.restored.size()) << c.what;
        for (std::size_t i = 0; i < c.restored.size(); ++i) {
            EXPECT_EQ((*restored)[i].keycode, c.restored[i].keycode) << c.what;
            EXPECT_EQ((*restored)[i].keysym, c.restored[i].keysym) << c.what;
        }
    }

    // What goes to the server: the layout's keys as they came, ours back in place.
    const SpareBinding bound[] = {{20, 0x10003b1}, {21, 0x10003b2}};
    const auto restored = bindings_to_restore(maps, 20, 4, bound);
    ASSERT_TRUE(restored);
    const auto rewritten = bind_spare_keys(maps, 20, 4, *restored);
    ASSERT_TRUE(rewritten);
    std::vector<std::uint8_t> expected;
    append_key(expected, {0, 0, 0, 0}, 1, 1, {0x10003b1});
    append_key(expected, {5, 2, 0, 0}, 2, 4, {'e', 'E', 0x20ac, 'E', 0x6c5, 0x6e5, 0, 0});
    append_key(expected, {0, 0, 0, 0}, 0, 0, {});
    append_key(expected, {1, 0, 0, 0}, 1, 2, {'1', '!'});
    EXPECT_EQ(rewritten->wire, expected);
}

TEST(KeySymMaps, NoBindingsGoBackFromAReplyCutShortOrBindingsOutOfOrder) {
    const std::vector<std::uint8_t> maps = four_keys();
    const SpareBinding bound[] = {{22, 0x10003b3}};
    for (std::size_t size : {maps.size() - 1, std::size_t{8 + 4}, std::size_t{0}})
        EXPECT_FALSE(bindings_to_restore(std::span(maps.data(), size), 20, 4, bound)) << size;
    EXPECT_FALSE(bindings_to_restore(maps, 20, 5, bound));
    const SpareBinding out_of_order[] = {{22, 0x10003b3}, {20, 0x10003b1}};
    EXPECT_FALSE(bindings_to_restore(maps, 20, 4, out_of_order));
}

}  // namespace
}  // namespace tomerin::x11
