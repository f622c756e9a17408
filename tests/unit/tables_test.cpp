// The letter and composition tables checked against ICU's Unicode data.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine_fixture.hpp"
#include "griego.hpp"
#include "latin.hpp"

namespace tomerin::testing {
namespace {

std::u32string normalized(const icu::Normalizer2* (*instance)(UErrorCode&), std::u32string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString source = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    icu::UnicodeString result = normalizer->normalize(source, status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::u32string out(static_cast<size_t>(result.countChar32()), U'\0');
    result.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    return out;
}

std::u32string decomposed(std::u32string_view text) {
    return normalized(&icu::Normalizer2::getNFDInstance, text);
}
std::u32string composed(std::u32string_view text) {
    return normalized(&icu::Normalizer2::getNFCInstance, text);
}

int rank_of_mark(char32_t mark) {
    for (const auto& row : griego::spirits) if (row.mark == mark) return 1;
    for (const auto& row : griego::diaeresis) if (row.mark == mark) return 2;
    for (const auto& row : griego::accents) if (row.mark == mark) return 3;
    for (const auto& row : griego::iota_subscript) if (row.mark == mark) return 4;
    return 0;
}

std::u32string text_of(UChar32 c) { return std::u32string(1, static_cast<char32_t>(c)); }

TEST(PrecomposedChars, EveryValueIsCanonicallyEquivalentToItsKey) {
    std::set<std::u32string_view> keys;
    for (const auto& row : griego::precomposed_chars) {
        SCOPED_TRACE(utf8(row.key));
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
        ASSERT_EQ(row.value.size(), 1u) << "value must be one precomposed character";
        EXPECT_EQ(decomposed(row.key), decomposed(row.value));
    }
}

// The other direction: every letter of the Greek Extended block and every Greek letter
// with tonos or dialytika that is a vowel of ours with marks we have keys for comes out
// as one character, canonically equivalent to it. Where Unicode has two (tonos and
// oxia), the table's choice is checked elsewhere.
TEST(PrecomposedChars, EveryPrecomposedVowelWithOurMarksIsReachable) {
    std::set<char32_t> vowels;
    for (const auto& row : griego::vowels_mapping) vowels.insert(row.output);
    std::set<std::u32string> reached;
    int letters = 0;
    for (UChar32 c = 0x0370; c <= 0x1FFF; ++c) {
        if (c == 0x0400) c = 0x1F00;
        if (!u_isalpha(c)) continue;
        const std::u32string marks_of_c = decomposed(text_of(c));
        if (marks_of_c.size() < 2 || !vowels.contains(marks_of_c[0])) continue;
        if (!std::all_of(marks_of_c.begin() + 1, marks_of_c.end(),
                         [](char32_t mark) { return rank_of_mark(mark) > 0; })) {
            continue;
        }
        SCOPED_TRACE(utf8(text_of(c)));
        ++letters;
        const std::u32string out = griego::comprobar_vocales(marks_of_c[0], marks_of_c.substr(1));
        EXPECT_EQ(out.size(), 1u) << "comes out as a combining sequence";
        EXPECT_EQ(decomposed(out), marks_of_c);
        reached.insert(marks_of_c);
    }
    // Each row with marks is such a letter, and no two rows are the same letter.
    std::set<std::u32string> keys_with_marks;
    for (const auto& row : griego::precomposed_chars) {
        if (row.key.size() > 1) keys_with_marks.emplace(row.key);
    }
    EXPECT_EQ(reached, keys_with_marks);
    EXPECT_GE(letters, 206);
}

TEST(RhoWithBreathing, EveryRhoWithABreathingIsInTheTable) {
    std::set<std::u32string> from_unicode;
    for (UChar32 c = 0x1F00; c <= 0x1FFF; ++c) {
        const std::u32string d = decomposed(text_of(c));
        if (d.size() > 1 && (d[0] == U'ρ' || d[0] == U'Ρ')) from_unicode.insert(d);
    }
    std::set<std::u32string> keys;
    for (const auto& row : griego::rho_with_breathing) {
        SCOPED_TRACE(utf8(row.key));
        ASSERT_EQ(row.value.size(), 1u);
        EXPECT_EQ(decomposed(row.value), row.key);
        EXPECT_EQ(rank_of_mark(row.key[1]), 1) << "a breathing";
        keys.emplace(row.key);
    }
    EXPECT_EQ(keys, from_unicode);
}

TEST(PrecomposedChars, DiaeresisWithAcuteIsTheOxiaForm) {
    EXPECT_EQ(griego::comprobar_vocales(U'ι', U"\u0308\u0301"), U"\u1FD3");
    EXPECT_EQ(griego::comprobar_vocales(U'υ', U"\u0308\u0301"), U"\u1FE3");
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
        {U'α', 24}, {U'Α', 20}, {U'ε', 9},  {U'Ε', 9},  {U'ι', 16}, {U'Ι', 12}, {U'ο', 9},
        {U'Ο', 9},  {U'υ', 16}, {U'Υ', 8},  {U'η', 24}, {U'Η', 20}, {U'ω', 24}, {U'Ω', 20},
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
            SCOPED_TRACE(utf8(row.output));
            keys += row.key;
            // One character wherever Unicode has a precomposed one.
            EXPECT_EQ(row.output, composed(std::u32string{row.key, mark}));
        }
        EXPECT_EQ(keys, U"aeiouyAEIOUY");
    }
}

TEST(DiacriticKeys, DiaeresisKeysAreTheQuoteAndTheDeadDiaeresis) {
    std::u32string keys;
    for (const auto& row : griego::diaeresis) {
        keys += row.key;
        EXPECT_EQ(row.mark, U'\u0308');
    }
    EXPECT_EQ(keys, U"\"\u00A8");
}

}  // namespace
}  // namespace tomerin::testing
