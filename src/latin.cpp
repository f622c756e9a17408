#include "latin.hpp"

#include <string>

#include "keys.hpp"

namespace tomerin::latin {

const std::array<VowelRow, 12> latin_largas{{
    {U'a', U"\u0101"},  // ā LATIN SMALL LETTER A WITH MACRON
    {U'e', U"\u0113"},  // ē LATIN SMALL LETTER E WITH MACRON
    {U'i', U"\u012B"},  // ī LATIN SMALL LETTER I WITH MACRON
    {U'o', U"\u014D"},  // ō LATIN SMALL LETTER O WITH MACRON
    {U'u', U"\u016B"},  // ū LATIN SMALL LETTER U WITH MACRON
    {U'y', U"\u0233"},  // ȳ LATIN SMALL LETTER Y WITH MACRON
    {U'A', U"\u0100"},  // Ā LATIN CAPITAL LETTER A WITH MACRON
    {U'E', U"\u0112"},  // Ē LATIN CAPITAL LETTER E WITH MACRON
    {U'I', U"\u012A"},  // Ī LATIN CAPITAL LETTER I WITH MACRON
    {U'O', U"\u014C"},  // Ō LATIN CAPITAL LETTER O WITH MACRON
    {U'U', U"\u016A"},  // Ū LATIN CAPITAL LETTER U WITH MACRON
    {U'Y', U"\u0232"},  // Ȳ LATIN CAPITAL LETTER Y WITH MACRON
}};

const std::array<VowelRow, 12> latin_breves{{
    {U'a', U"\u0103"},  // ă LATIN SMALL LETTER A WITH BREVE
    {U'e', U"\u0115"},  // ĕ LATIN SMALL LETTER E WITH BREVE
    {U'i', U"\u012D"},  // ĭ LATIN SMALL LETTER I WITH BREVE
    {U'o', U"\u014F"},  // ŏ LATIN SMALL LETTER O WITH BREVE
    {U'u', U"\u016D"},  // ŭ LATIN SMALL LETTER U WITH BREVE
    {U'y', U"y\u0306"},  // y̆ LATIN SMALL LETTER Y, COMBINING BREVE (no precomposed form)
    {U'A', U"\u0102"},  // Ă LATIN CAPITAL LETTER A WITH BREVE
    {U'E', U"\u0114"},  // Ĕ LATIN CAPITAL LETTER E WITH BREVE
    {U'I', U"\u012C"},  // Ĭ LATIN CAPITAL LETTER I WITH BREVE
    {U'O', U"\u014E"},  // Ŏ LATIN CAPITAL LETTER O WITH BREVE
    {U'U', U"\u016C"},  // Ŭ LATIN CAPITAL LETTER U WITH BREVE
    {U'Y', U"Y\u0306"},  // Y̆ LATIN CAPITAL LETTER Y, COMBINING BREVE (no precomposed form)
}};

bool last_key_dash = false;
bool last_key_asterisk = false;

void handle_latin_key(std::optional<char32_t> c) {
    if (last_key_dash) {
        if (auto vowel = c ? look_up(latin_largas, *c) : std::nullopt) {
            erase_and_type(*vowel);
            last_key_dash = false;
            return;
        }
    }
    if (last_key_asterisk) {
        if (auto vowel = c ? look_up(latin_breves, *c) : std::nullopt) {
            erase_and_type(*vowel);
            last_key_asterisk = false;
            return;
        }
    }
    if (c == U'-') {
        erase_and_type();
        last_key_dash = true;
        last_key_asterisk = false;
    } else if (c == U'*') {
        erase_and_type();
        last_key_asterisk = true;
        last_key_dash = false;
    } else {
        last_key_dash = false;
        last_key_asterisk = false;
    }
}

}  // namespace tomerin::latin
