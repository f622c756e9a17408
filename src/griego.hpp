// The Greek keyboard: Latin letters become Greek ones, and breathings, accents and
// the iota subscript typed before a vowel are composed with it into one character.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "key_rows.hpp"

namespace tomerin::griego {

using LetterRow = KeyRow;

extern const std::array<LetterRow, 38> consonants_mapping;
extern const std::array<LetterRow, 14> vowels_mapping;

enum class ModifierType : std::uint8_t { spirit, accent, iota };

struct DiacriticRow {
    char32_t key;   // the character the user's key produces
    char32_t mark;  // the combining character it stands for
};

extern const std::array<DiacriticRow, 2> spirits;
extern const std::array<DiacriticRow, 3> accents;
extern const std::array<DiacriticRow, 1> iota_subscript;

// Rank of each modifier type in a composition key: spirit, then accent, then iota.
int modifier_order(ModifierType type);

struct Modifier {
    ModifierType type;
    char32_t value;
};

// Diacritics typed since the last composed vowel, in typing order.
extern std::vector<Modifier> pending_modifiers;

struct CompositionRow {
    std::u32string_view key;    // a Greek vowel followed by its marks: spirit, accent, iota
    std::u32string_view value;  // one precomposed character
};

extern const std::array<CompositionRow, 185> precomposed_chars;

// The vowel followed by `modifiers` looked up in precomposed_chars; a combination
// without a row comes back as the vowel followed by its combining marks.
std::u32string comprobar_vocales(char32_t base_letter, std::u32string_view modifiers);

// Composes and empties pending_modifiers.
std::u32string apply_modifiers(char32_t base_letter);

// The Greek handling of one character key; `c` is empty for a key without a character.
void handle_greek_key(std::optional<char32_t> c);

}  // namespace tomerin::griego
