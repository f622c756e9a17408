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

enum class ModifierType : std::uint8_t { spirit, diaeresis, accent, iota };

struct DiacriticRow {
    char32_t key;   // the character the user's key produces
    char32_t mark;  // the combining character it stands for
};

extern const std::array<DiacriticRow, 2> spirits;
extern const std::array<DiacriticRow, 2> diaeresis;
extern const std::array<DiacriticRow, 3> accents;
extern const std::array<DiacriticRow, 1> iota_subscript;

// On a layout without a key for ´ this key is the acute accent; elsewhere it is
// left as it is.
inline constexpr char32_t ACUTE_KEY_WITHOUT_ACUTE = U'/';

// Rank of each modifier type in a composition key: spirit, diaeresis, accent, iota,
// the order of the marks in Unicode's canonical decomposition.
int modifier_order(ModifierType type);

struct Modifier {
    ModifierType type;
    char32_t value;
};

// Diacritics typed since the last composed vowel, in typing order.
extern std::vector<Modifier> pending_modifiers;

struct CompositionRow {
    std::u32string_view key;    // a Greek letter followed by its marks, in modifier order
    std::u32string_view value;  // one precomposed character
};

extern const std::array<CompositionRow, 220> precomposed_chars;
// ρ and Ρ with a breathing: a breathing pending when rho is typed goes onto it.
extern const std::array<CompositionRow, 3> rho_with_breathing;

// The vowel followed by `modifiers` looked up in precomposed_chars; a combination
// without a row comes back as the vowel followed by its combining marks.
std::u32string comprobar_vocales(char32_t base_letter, std::u32string_view modifiers);

// Composes and empties pending_modifiers.
std::u32string apply_modifiers(char32_t base_letter);

// The Greek handling of one character key; `c` is empty for a key without a character.
// `layout_has_acute_key`: whether the layout in effect has a key for ´.
void handle_greek_key(std::optional<char32_t> c, bool layout_has_acute_key = true);

// Whether handle_greek_key replaces the key at once by a letter of its own (a vowel or
// a consonant), rather than taking it back for a mark that waits for a vowel or
// leaving it alone.
bool replaces_by_letter(char32_t c, bool layout_has_acute_key = true);

}  // namespace tomerin::griego
