// The Latin keyboard: a dash before a vowel (y included, capitals too) gives it a
// macron, an asterisk a breve.
#pragma once

#include <array>
#include <optional>

#include "key_rows.hpp"

namespace tomerin::latin {

// One precomposed character where Unicode has one; y and Y with breve are the
// letter followed by the combining breve.
using VowelRow = KeyTextRow;

extern const std::array<VowelRow, 12> latin_largas;
extern const std::array<VowelRow, 12> latin_breves;

// Never both true: the sign typed last wins.
extern bool last_key_dash;
extern bool last_key_asterisk;

// The Latin handling of one character key; `c` is empty for a key without a character.
void handle_latin_key(std::optional<char32_t> c);

}  // namespace tomerin::latin
