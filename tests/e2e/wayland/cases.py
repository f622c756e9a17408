"""What is typed and what must come out, on the US layout, for every client of the
Wayland tests; the same cases as the X11 tests (tests/e2e/x11/test_x11.py).

A step is a key name (tapped; a symbol of the shifted level with Shift), "+name"
(pressed) or "-name" (let go).
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness import codepoints  # noqa: E402,F401
from random_text import GREEK_LETTERS, greek, key_names, random_greek, random_latin, wrong_characters  # noqa: E402,F401

def keys(text):
    """The steps that type plain ASCII text."""
    return key_names(text)


def shortcut(*names):
    """Control held around the keys."""
    return ["+Control_L", *names, "-Control_L"]


ALT_Y = ["+Alt_L", "y", "-Alt_L"]
LETTERS = "abcdefghijklmnopqrstuvwxyz"
BREATHINGS_AND_ACCENTS = [
    ("<a", "\u1F01"), (">a", "\u1F00"), ("`a", "\u1F70"), ("^a", "\u1FB6"), ("'a", "\u1FB3"),
    ("<^a", "\u1F07"), (">^a", "\u1F06"), ("'^>w", "\u1FA6"), ("`'h", "\u1FC2"), ("^'A", "Α\u0342\u0345"),
]

# Rows: (name, mode, steps, text shown). Each row starts from an empty text, and the
# rows of one mode share one engine; none of them ends with a mark pending.
TABLE = [
    ("greek letters", "griego", keys(LETTERS + LETTERS.upper() + " 1.2"),
     greek(LETTERS) + greek(LETTERS.upper()) + " 1.2"),
    ("breathings, grave, circumflex and iota", "griego", keys("".join(k for k, _ in BREATHINGS_AND_ACCENTS)),
     "".join(t for _, t in BREATHINGS_AND_ACCENTS)),
    ("marks without a precomposed character", "griego", keys("><a >U"), "α\u0313\u0314 Υ\u0313"),
    ("a consonant keeps the pending breathing", "griego", keys(">ba"), "β\u1F00"),
    ("words with their marks", "griego", keys(">anqrwpoj l`ogoj t^'w qe`oj <^a"),
     "\u1F00νθρωπος λ\u1F78γος τ\u1FF7 θε\u1F78ς \u1F07"),
    ("words without pause", "griego", keys("logos esti kai " * 3), greek("logos esti kai " * 3)),
    ("caps lock", "griego", ["Caps_Lock", "a", "+Shift_L", "a", "-Shift_L", "Caps_Lock", "a"], "Ααα"),
    ("control+a and control+c are shortcuts", "griego",
     keys("ab") + shortcut("a") + shortcut("c") + ["End"] + shortcut("v") + keys("c"), "αβαβχ"),
    ("latin macron and breve", "latin", keys("-a*o--e-*u-b-A*O-y*Y"), "āŏēŭbĀŎȳY\u0306"),
    ("latin shortcut", "latin", keys("-a") + shortcut("a") + shortcut("c") + ["End"] + shortcut("v"), "āā"),
    ("normal passes every key", "normal", keys("ab<a -x*o"), "ab<a -x*o"),
]

# Rows as in TABLE, on the Spanish layout (key names as there: dead_acute is the key
# right of ñ, dead_diaeresis Shift and that key, slash Shift+7).
SPANISH = [
    ("dead accents are greek accents", "griego", ["dead_acute", "a", "dead_grave", "e", "less", "dead_acute", "o"],
     "\u1F71\u1F72\u1F45"),
    ("nothing typed before a dead key is lost", "griego", ["b", "dead_acute", "a", "less", "dead_acute", "A"],
     "β\u1F71\u1F0D"),
    ("iota and accent without a row", "griego", ["apostrophe", "dead_acute", "e"], "ε\u0301\u0345"),
    ("dead diaeresis, and slash left as it is", "griego",
     ["dead_diaeresis", "i", "dead_diaeresis", "dead_acute", "u", "slash", "a"], "\u03CA\u1FE3/α"),
    ("latin keeps the layout's accents", "latin",
     ["dead_acute", "a", "minus", "e", "dead_acute", "space", "dead_diaeresis", "u", "dead_circumflex", "o"],
     "áē´üô"),
    ("a dead key before a key it does not compose with", "latin", ["dead_acute", "b", "asterisk", "o"], "´bŏ"),
]

# Stateful sequences, each on an engine of its own started in "griego": (name, [(steps,
# text shown after them or None when what the application makes of them is not checked,
# mode line the engine prints or None)]). Whatever the steps, no other mode line comes.
SEQUENCES = [
    ("left alt+y toggles, a second y with alt held is withheld too", [
        (keys("a"), "α", None),
        (ALT_Y, "α", "mode normal"),
        (keys("a"), "αa", None),
        (["+Alt_L", "y", "y", "-Alt_L"], "αa", "mode griego"),
        (keys("a"), "αaα", None),
    ]),
    # The keys after Escape are typed at once, while the engine gives the user's input
    # sources back: each one reaches the application unchanged, none is lost. Left Alt+Y
    # after that must not turn the engine on again (it would print a mode line); it is
    # the application's own: Writer opens its Styles menu, which takes the next key, and
    # its text is not checked. Whether that menu is up before the next key comes, and
    # whether Alt is still down when the compositor hands on a y it kept during the
    # switch of input sources (it applies the modifiers of that moment), is timing
    # nothing here can see: "αyab" and "αb" were seen in Writer on two busy cores.
    ("escape ends all handling", [
        (keys("a"), "α", None),
        (["Escape"] + keys("ab"), "αab", None),
        (ALT_Y, None, None),
    ]),
]

# Random text: (mode, keys a second, steps about, seed).
# The last one sends keys faster than a busy shell hands them on, so that some reach the
# engine in bursts: two commits before the compositor's "done" lost the first (65 of
# 2,000 characters at 100 keys/s in GTK 3 before every commit was flushed).
RANDOM = [("griego", 10, 100, 10), ("griego", 30, 300, 30), ("latin", 30, 150, 31), ("griego", 100, 300, 100)]


def random_text(mode, count, seed):
    rng = random.Random(seed)
    return random_greek(count, rng) if mode == "griego" else random_latin(count, rng)

