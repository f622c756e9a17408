"""Random Greek and Latin text for the typing tests and benchmarks: key names as the
injector and the Wayland keyboard take them, and the text that must come out,
canonically decomposed. The same seed gives the same text everywhere.
"""

import difflib
import unicodedata

GREEK_LETTERS = {
    "a": "α", "b": "β", "c": "χ", "d": "δ", "e": "ε", "f": "φ", "g": "γ", "h": "η", "i": "ι",
    "j": "ς", "k": "κ", "l": "λ", "m": "μ", "n": "ν", "o": "ο", "p": "π", "q": "θ", "r": "ρ",
    "s": "σ", "t": "τ", "u": "υ", "v": "ϝ", "w": "ω", "x": "ξ", "y": "ψ", "z": "ζ",
}
# The key name of each character of plain ASCII text that is not its own key name.
KEY_NAMES = {" ": "space", "-": "minus", "*": "asterisk", "<": "less", ">": "greater", "'": "apostrophe",
             "^": "asciicircum", "`": "grave", ".": "period", ",": "comma", '"': "quotedbl", "/": "slash",
             "?": "question"}


def key_names(text):
    """The key names that type plain ASCII text."""
    return [KEY_NAMES.get(c, c) for c in text]


def greek(letters):
    """What the Greek keyboard makes of plain letters; anything else stays."""
    def one(c):
        if c in GREEK_LETTERS:
            return GREEK_LETTERS[c]
        if c.lower() in GREEK_LETTERS:
            return GREEK_LETTERS[c.lower()].upper()
        return c
    return "".join(one(c) for c in letters)


# The key names of the marks on the US layout and the combining mark each gives.
MARKS = {"greater": "\u0313", "less": "\u0314", "grave": "\u0300", "asciicircum": "\u0342", "apostrophe": "\u0345"}
# On the Spanish layout the accents are dead keys.
SPANISH_MARKS = {"greater": "\u0313", "less": "\u0314", "dead_acute": "\u0301", "dead_grave": "\u0300",
                 "dead_circumflex": "\u0342", "apostrophe": "\u0345"}
# The kind of each mark (breathing, accent, iota), which is also its canonical order.
MARK_ORDER = {"greater": 0, "less": 0, "grave": 1, "asciicircum": 1, "dead_acute": 1, "dead_grave": 1,
              "dead_circumflex": 1, "apostrophe": 2}
LATIN = {"minus": {"a": "ā", "e": "ē", "i": "ī", "o": "ō", "u": "ū"},
         "asterisk": {"a": "ă", "e": "ĕ", "i": "ĭ", "o": "ŏ", "u": "ŭ"}}


def random_greek(count, rng, marks=MARKS):
    """About `count` key names of Greek words, the marks in any order before their
    vowel, at most one of each kind; and the text expected."""
    keys, expected = [], ""
    consonants = [c for c in GREEK_LETTERS if c not in "aeiouhw"]
    while len(keys) < count:
        for _ in range(rng.randint(1, 3)):
            consonant = rng.choice(consonants)
            chosen = rng.sample(list(marks), rng.choice([0, 0, 1, 1, 2]))
            if "greater" in chosen and "less" in chosen:
                chosen.remove("less")
            accents = [m for m in chosen if MARK_ORDER[m] == 1]
            for extra in accents[1:]:
                chosen.remove(extra)
            vowel = rng.choice("aeiouhwAEOW")
            keys += [consonant] + chosen + [vowel]
            base = GREEK_LETTERS[vowel.lower()]
            expected += GREEK_LETTERS[consonant] + (base.upper() if vowel.isupper() else base)
            expected += "".join(marks[m] for m in sorted(chosen, key=lambda m: MARK_ORDER[m]))
        keys.append("space")
        expected += " "
    return keys, unicodedata.normalize("NFD", expected)


def random_latin(count, rng):
    """About `count` key names of Latin words, some vowels with their macron or breve;
    and the text expected."""
    keys, expected = [], ""
    while len(keys) < count:
        for _ in range(rng.randint(1, 3)):
            consonant = rng.choice("bcdfglmnprstv")
            vowel = rng.choice("aeiou")
            sign = rng.choice([None, None, "minus", "asterisk"])
            keys += [consonant] + ([sign] if sign else []) + [vowel]
            expected += consonant + (LATIN[sign][vowel] if sign else vowel)
        keys.append("space")
        expected += " "
    return keys, unicodedata.normalize("NFD", expected)


def wrong_characters(seen, expected):
    """Characters missing, extra or different, by the longest matching blocks."""
    matcher = difflib.SequenceMatcher(None, seen, expected, autojunk=False)
    matched = sum(block.size for block in matcher.get_matching_blocks())
    return max(len(seen), len(expected)) - matched
