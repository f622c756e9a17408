// The rows of the keyboards' tables: the character a key produces and what the
// keyboard gives for it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tomerin {

struct KeyRow {
    char32_t key;
    char32_t output;
};

// A row whose output may be more than one code point: a letter Unicode has no
// precomposed form for is typed as the letter and its combining mark.
struct KeyTextRow {
    char32_t key;
    std::u32string_view output;
};

// The output of `key`'s row in `table`, if it has one.
inline std::optional<char32_t> look_up(std::span<const KeyRow> table, char32_t key) {
    for (const KeyRow& row : table)
        if (row.key == key) return row.output;
    return std::nullopt;
}

inline std::optional<std::u32string_view> look_up(std::span<const KeyTextRow> table, char32_t key) {
    for (const KeyTextRow& row : table)
        if (row.key == key) return row.output;
    return std::nullopt;
}

}  // namespace tomerin
