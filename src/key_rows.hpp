// The rows of the keyboards' tables: the character a key produces and what the
// keyboard gives for it.
#pragma once

#include <optional>
#include <span>

namespace tomerin {

struct KeyRow {
    char32_t key;
    char32_t output;
};

// The output of `key`'s row in `table`, if it has one.
inline std::optional<char32_t> look_up(std::span<const KeyRow> table, char32_t key) {
    for (const KeyRow& row : table)
        if (row.key == key) return row.output;
    return std::nullopt;
}

}  // namespace tomerin
