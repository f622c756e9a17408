// The letter and composition tables checked against ICU's Unicode data.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <map>
#include <set>

#include "engine_fixture.hpp"
#include "griego.hpp"
#include "latin.hpp"

namespace tomerin::testing {
namespace {

std::u32string decomposed(std::u32string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString source = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    icu::UnicodeString result = nfd->normalize(source, status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::u32string out(static_cast<size_t>(result.countChar32()), U'\0');
    result.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    return out;
}

int rank_of_mark(char32_t mark) {
    for (const auto& row : griego::spirits) if (row.mark == mark) return 1;
    for (const auto& row : griego::accents) if (row.mark == mark) return 2;
    for (const auto& row : griego::iota_subscript) if (row.mark == mark) return 3;
    return 0;
}

TEST(PrecomposedChars, EveryValueIsCanonicallyEquivalentToItsKey) {
    std::set<std::u32string_view> keys;
    for (const auto& row : griego::precomposed_chars) {
        SCOPED_TRACE(utf8(row.key));
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
        ASSERT_EQ(row.value.size(), 1u) << "value must be one precomposed character";
        EXPECT_EQ(decomposed(row.key), decomposed(row.value));
    }
}

TEST(PrecomposedChars, KeysAreVowelThenSpiritAccentIota) {
    std::set<char32_t> vowels;
    for (const auto& row : griego::vowels_mapping) vowels.insert(row.output);
    for (const auto& row : griego::precomposed_chars) {
        SCOPED_TRACE(utf8(row.key));
        ASSERT_FALSE(row.key.empty());
        EXPECT_TRUE(vowels.contains(row.key[0]));
        ASSERT_LE(row.key.size(), 4u);
        int previous_rank = 0;
        for (char32_t mark : row.key.substr(1)) {
            const int rank = rank_of_mark(mark);
            EXPECT_GT(rank, previous_rank) << "marks out of order, repeated or unknown";
            previous_rank = rank;
        }
    }
}

TEST(PrecomposedChars, RowsPerVowel) {
    std::map<char32_t, int> rows;
    for (const auto& row : griego::precomposed_chars) ++rows[row.key[0]];
    const std::map<char32_t, int> expected{
        {U'α', 22}, {U'Α', 16}, {U'ε', 9},  {U'Ε', 9},  {U'ι', 12}, {U'Ι', 11}, {U'ο', 9},
        {U'Ο', 9},  {U'υ', 12}, {U'Υ', 6},  {U'η', 21}, {U'Η', 16}, {U'ω', 17}, {U'Ω', 16},
    };
    EXPECT_EQ(rows, expected);
    for (const auto& [vowel, count] : expected) {
        EXPECT_EQ(griego::comprobar_vocales(vowel, U""), std::u32string(1, vowel));
    }
}

TEST(PrecomposedChars, LoneAcuteIsOxiaExceptOnCapitalAlphaEpsilonIotaOmicron) {
    const std::map<char32_t, char32_t> expected{
        {U'α', U'\u1F71'}, {U'ε', U'\u1F73'}, {U'ι', U'\u1F77'}, {U'ο', U'\u1F79'},
        {U'υ', U'\u1F7B'}, {U'η', U'\u1F75'}, {U'ω', U'\u1F7D'}, {U'Υ', U'\u1FEB'},
        {U'Η', U'\u1FCB'}, {U'Ω', U'\u1FFB'}, {U'Α', U'\u0386'}, {U'Ε', U'\u0388'},
        {U'Ι', U'\u038A'}, {U'Ο', U'\u038C'},
    };
    for (const auto& [vowel, value] : expected) {
        EXPECT_EQ(griego::comprobar_vocales(vowel, U"\u0301"), std::u32string(1, value))
            << utf8(std::u32string(1, vowel));
    }
}

TEST(LetterTables, CoverTheAlphabetInBothCasesWithMatchingGreekCase) {
    std::map<char32_t, char32_t> letters;
    for (const auto& row : griego::consonants_mapping) {
        EXPECT_TRUE(letters.emplace(row.key, row.output).second);
    }
    for (const auto& row : griego::vowels_mapping) {
        EXPECT_TRUE(letters.emplace(row.key, row.output).second);
    }
    for (char32_t lower = U'a'; lower <= U'z'; ++lower) {
        const char32_t upper = lower - U'a' + U'A';
        ASSERT_TRUE(letters.contains(lower) && letters.contains(upper))
            << static_cast<char>(lower);
        UErrorCode status = U_ZERO_ERROR;
        EXPECT_EQ(uscript_getScript(static_cast<UChar32>(letters[lower]), &status), USCRIPT_GREEK);
        EXPECT_TRUE(u_islower(static_cast<UChar32>(letters[lower])));
        EXPECT_EQ(static_cast<char32_t>(u_toupper(static_cast<UChar32>(letters[lower]))),
                  letters[upper])
            << static_cast<char>(lower);
    }
    EXPECT_EQ(letters.size(), 52u);
}

TEST(LatinTables, VowelsWithMacronAndBreve) {
    for (const auto& [table, mark] : {std::pair{&latin::latin_largas, U'\u0304'},
                                      std::pair{&latin::latin_breves, U'\u0306'}}) {
        std::u32string keys;
        for (const auto& row : *table) {
            keys += row.key;
            EXPECT_EQ(decomposed(std::u32string(1, row.output)), (std::u32string{row.key, mark}));
        }
        EXPECT_EQ(keys, U"aeiou");
    }
}

}  // namespace
}  // namespace tomerin::testing
