// The Latin keyboard: a dash before a vowel (y included, capitals too) gives it a
// macron, an asterisk a breve.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tomerin::latin {

struct VowelRow {
    char32_t key;
    // One precomposed character where Unicode has one; y and Y with breve are the
    // letter followed by the combining breve.
    std::u32string_view output;
};

extern const std::array<VowelRow, 12> latin_largas;
extern const std::array<VowelRow, 12> latin_breves;

// Never both true: the sign typed last wins.
extern bool last_key_dash;
extern bool last_key_asterisk;

// The Latin handling of one character key; `c` is empty for a key without a character.
void handle_latin_key(std::optional<char32_t> c);

}  // namespace tomerin::latin
