"""Tomerin typing into real applications: one table of cases, the same for every
application, on the US and the Spanish layout.

    python3 test_apps.py APP [WORD]   (APP: one of desktop.APPS; WORD: only the cases
                                       whose layout and name contain it, as "es random")

The application is started once; for each case the driver (the engine over the X11
layer) runs in the case's mode, the keys come from another client through XTEST as
a user's would, and the text is read back from the application. Prints one line per
case and a summary; exits 0 when every case passed, 1 otherwise, 77 when the
application is not installed.
"""

import os
import random
import sys
import time
import unicodedata

import desktop as d

h = d.h
SKIPPED = 77

GREEK = {"a": "α", "b": "β", "c": "χ", "d": "δ", "e": "ε", "f": "φ", "g": "γ", "h": "η", "i": "ι", "j": "ς",
         "k": "κ", "l": "λ", "m": "μ", "n": "ν", "o": "ο", "p": "π", "q": "θ", "r": "ρ", "s": "σ", "t": "τ",
         "u": "υ", "v": "ϝ", "w": "ω", "x": "ξ", "y": "ψ", "z": "ζ"}
# Injector key names of the marks on each layout, and the combining mark each gives.
MARKS = {
    "us": {"greater": "\u0313", "less": "\u0314", "grave": "\u0300", "asciicircum": "\u0342",
           "apostrophe": "\u0345"},
    "es": {"greater": "\u0313", "less": "\u0314", "dead_acute": "\u0301", "dead_grave": "\u0300",
           "dead_circumflex": "\u0342", "apostrophe": "\u0345"},
}
KIND = {"greater": 0, "less": 0, "grave": 1, "asciicircum": 1, "dead_acute": 1, "dead_grave": 1,
        "dead_circumflex": 1, "apostrophe": 2}
NAMES = {" ": "space", "-": "minus", "*": "asterisk", "<": "less", ">": "greater", "'": "apostrophe",
         "^": "asciicircum", "`": "grave", ",": "comma", ".": "period", "´": "dead_acute", "/": "slash"}
LATIN = {"-": dict(zip("aeiouyAEIOUY", "āēīōūȳĀĒĪŌŪȲ")),
         "*": dict(zip("aeiouyAEIOUY", ["ă", "ĕ", "ĭ", "ŏ", "ŭ", "y\u0306", "Ă", "Ĕ", "Ĭ", "Ŏ", "Ŭ", "Y\u0306"]))}
# Brisk typing for the short cases.
GAP_MS = 30


def nfd(text):
    return unicodedata.normalize("NFD", text)


def keys(text):
    return "key " + " ".join(NAMES.get(c, c) for c in text)


def greek_words(layout):
    """A few words with every kind of mark the layout types: both breathings, the
    accents, iota subscript, capitals, final sigma."""
    if layout == "us":
        typed = [keys(">an`hr "), keys("<^'w "), keys("<Ell`aj "), keys("qe^'w "), keys("l`ogoj "),
                 keys(">`'a ")]
        shown = "ἀνὴρ ᾧ Ἑλλὰς θεῷ λὸγος ᾂ "
    else:
        typed = ["key l dead_acute o g o j space", "key greater a n dead_grave h r space",
                 "key less dead_circumflex apostrophe w space", "key less E l l dead_acute a j space",
                 "key q e dead_circumflex apostrophe w space", "key greater dead_acute apostrophe a space"]
        shown = "λόγος ἀνὴρ ᾧ Ἑλλάς θεῷ ᾄ "
    return ["gap %d" % GAP_MS] + typed, shown


def shift_let_go(layout):
    """Capitals and shifted marks as xdotool types them: Shift and the key held down
    together for half the gap, both let go before the next key. In Writer our keys
    for the capital are held in the server with the user's next ones, and a Shift
    down when the hold began stayed on them ("ΜΟῦσα", "/ἐπερσεν" for ">/epersen")."""
    if layout == "us":
        typed = keys("Mo^usa Troi/hj >/epersen <Ell^hsi ")
    else:
        typed = ("key M o dead_circumflex u s a space T r o i dead_acute h j space greater dead_acute e p e r s e n "
                 "space less E l l dead_circumflex h s i space")
    return ["gap %d" % GAP_MS, "hold %d" % (GAP_MS // 2), typed, "hold 0"], "Μοῦσα Τροιής ἔπερσεν Ἑλλῆσι "


def emacs_keys(description):
    """Injector commands for keys as Emacs writes them ("C-u 3 a", "M-- a", "C-M-3"):
    Control and left Alt held around the key."""
    commands = []
    for key in description.split():
        modifiers = []
        while len(key) > 2 and key[1] == "-" and key[0] in "CM":
            modifiers.append({"C": "Control_L", "M": "Alt_L"}[key[0]])
            key = key[2:]
        commands += ["down " + m for m in modifiers] + ["key " + NAMES.get(key, key)]
        commands += ["up " + m for m in reversed(modifiers)]
    return commands


# Emacs with Griego on: a numeric argument is left as typed, and Emacs repeats the
# letter after it by the count: every copy is replaced (one Backspace alone gave
# "aaα" for C-u 3 a). More than 16 copies are left as typed, and so is a mark that
# a count repeated (its vowel takes none); where Emacs inserts nothing (a count below
# one), a Backspace of ours would erase a character before it. ESC 3 is M-3 too, but
# Escape ends the watching of keys.
EMACS_ARGUMENT_CASES = [
    ("C-u 3 a b", "αααβ"),
    ("C-u a b", "ααααβ"),
    ("C-u C-u a b", "α" * 16 + "β"),
    ("C-u C-u C-u a b", "a" * 64 + "β"),
    ("C-u 1 2 a b", "α" * 12 + "β"),
    ("C-u 3 - b", "---β"),
    ("M-3 a b", "αααβ"),
    ("C-3 a b", "αααβ"),
    ("C-M-3 a b", "αααβ"),
    ("C-u 3 C-u a b", "αααβ"),
    ("C-u M-2 a b", "ααβ"),
    ("C-u 3 > a", ">>>α"),
    ("C-u 1 > a", "ἀ"),
    # Negative and zero counts: Emacs inserts nothing (and says so).
    (". C-u - 2 a b", ".β"),
    (". C-- a b", ".β"),
    (". M-- a b", ".β"),
    (". C-u 0 a b", ".β"),
    # Backspace is no C-h (its character is that of C-h, 0x08).
    ("a BackSpace b", "β"),
]


def latin_line():
    # A sign before anything but a vowel is dropped.
    line = "-arma vir*umque c*ano Tr-oiae qu-i pr-imus ab -oris -* -Ab -b *Ilium"
    shown, i = "", 0
    while i < len(line):
        if line[i] in LATIN:
            if i + 1 < len(line) and line[i + 1] in LATIN[line[i]]:
                shown += LATIN[line[i]][line[i + 1]]
                i += 1
        else:
            shown += line[i]
        i += 1
    return ["gap %d" % GAP_MS, keys(line)], shown


def random_greek(layout, count, rng):
    """Random words: consonants and vowels with any marks of the layout, at most one of
    each kind, typed before their vowel in any order."""
    marks_table = MARKS[layout]
    names, shown = [], ""
    consonants = [c for c in GREEK if c not in "aeiouhw"]
    while len(names) < count:
        for _ in range(rng.randint(1, 3)):
            consonant = rng.choice(consonants)
            marks = rng.sample(sorted(marks_table), rng.choice([0, 0, 1, 1, 2]))
            kinds = {}
            for mark in marks:
                kinds.setdefault(KIND[mark], mark)
            marks = [m for m in marks if kinds[KIND[m]] == m]
            vowel = rng.choice("aeiouhwAEOW")
            # On the Spanish layout a dead accent goes right before its vowel.
            marks.sort(key=lambda m: m.startswith("dead_"))
            names += [consonant] + marks + [vowel]
            base = GREEK[vowel.lower()]
            shown += GREEK[consonant] + (base.upper() if vowel.isupper() else base)
            shown += "".join(marks_table[m] for m in sorted(marks, key=lambda m: KIND[m]))
        names.append("space")
        shown += " "
    return names, shown


def dead_keys():
    """The Spanish layout's own accents in Latín mode are the application's: it
    composes them, and Tomerin only adds its macrons."""
    return (["gap %d" % GAP_MS, "key dead_acute a minus e dead_circumflex o dead_acute e dead_grave a space "
             "minus a dead_acute o"], "áēôéà āó")


class Result:
    def __init__(self, case, layout, ok, detail=""):
        self.case, self.layout, self.ok, self.detail = case, layout, ok, detail


def wrong_characters(seen, expected):
    import difflib
    matcher = difflib.SequenceMatcher(None, seen, expected, autojunk=False)
    matched = sum(block.size for block in matcher.get_matching_blocks())
    return max(len(seen), len(expected)) - matched


class Suite:
    def __init__(self, app_name, only=""):
        self.app_name = app_name
        self.only = only
        self.results = []

    def type_case(self, app, mode, commands, expected, seconds, read_at_once=False):
        """Types with the driver in `mode`; the text must then read `expected`.
        `read_at_once`: the application is stopped while the keys are typed and
        Tomerin answers them, and reads them all once it goes on."""
        driver = h.Driver(self.desktop.server, mode, env=self.desktop.env)
        try:
            if read_at_once:
                app.stop()
            try:
                self.desktop.inject.do(*commands, timeout=30 + seconds)
                if read_at_once:
                    self.desktop.wait_quiet([driver.pid])
            finally:
                if read_at_once:
                    app.resume()
            app.finish_case()
            seen = self.read_until(app, lambda text: text is not None and nfd(text) == nfd(expected), driver)
        finally:
            code = driver.finish()
            errors = driver.error_lines()
        problems = []
        if code != 0:
            problems.append("driver exit %s" % code)
        if errors:
            problems.append("driver said: " + " | ".join(errors))
        if seen is None or nfd(seen) != nfd(expected):
            seen = seen or ""
            first = next((i for i, (a, b) in enumerate(zip(nfd(seen), nfd(expected))) if a != b),
                         min(len(nfd(seen)), len(nfd(expected))))
            problems.append("%d wrong of %d, from %d: %r, not %r" % (
                wrong_characters(nfd(seen), nfd(expected)), len(nfd(expected)), first,
                nfd(seen)[first:first + 12], nfd(expected)[first:first + 12]))
        return "; ".join(problems)

    def read_until(self, app, accept, driver):
        """The application's text once `accept` takes it, or the last one read."""
        # Tomerin answers each key within milliseconds (in Writer on a saturated
        # machine, seconds behind); reading selects the whole text, which an answer
        # still on its way would type over.
        self.desktop.wait_quiet([driver.pid])
        seen = app.text()
        deadline = time.monotonic() + 10
        while not accept(seen) and time.monotonic() < deadline:
            time.sleep(0.3)
            seen = app.text()
        return seen

    def shortcut_case(self, app, at_once=False):
        """Ctrl+A and Ctrl+C (or the application's own shortcut) with Griego on: the
        shortcut does its work, and the clipboard holds the Greek text. `at_once`:
        Control goes down right after the "b", before our keys for it reach the server."""
        commands, expected, clipboard = app.shortcut
        driver = h.Driver(self.desktop.server, "griego", env=self.desktop.env)
        problems = []
        try:
            if at_once:
                self.desktop.inject.do("gap %d" % GAP_MS, "key a b", *commands.split("\n"))
            else:
                self.desktop.inject.do("gap %d" % GAP_MS, "key a b")
                if clipboard is not None:
                    # Reading is Ctrl+A and Ctrl+C, here with Griego on.
                    copied = self.read_until(app, lambda text: text == clipboard, driver)
                    if copied != clipboard:
                        problems.append("copied %r" % copied)
                elif app.reads_without_keys:
                    self.read_until(app, lambda text: text == "αβ", driver)
                else:
                    # The shortcut comes once "ab" has been replaced, as for the others.
                    self.desktop.wait_quiet([driver.pid])
                self.desktop.inject.do(*commands.split("\n"))
            app.finish_case()
            seen = self.read_until(app, lambda text: text == expected, driver)
            if seen != expected:
                problems.append("left %r" % seen)
        finally:
            driver.finish()
        return "; ".join(problems)

    def prefix_case(self, app):
        """Emacs with Griego on: "lo" in the upper window, then C-x o, whose o is part of
        the command (other-window), then "ga" in the lower one: nothing of either text
        is erased, and the Greek lands where the command put the cursor. Then C-x 4 and
        C-x RET, prefixes under C-x, each abandoned with C-g, after which an "e" is
        Greek again; last M-g g (with left Alt), whose g is part of the command
        (goto-line), 1 and Return for its prompt, and a "b" at the start of the line.
        Emacs must have had nothing to say of it: a Backspace of ours in the prompt of
        goto-line met its read-only text."""
        app.split("first ", "second ")
        app.messages()
        expected = '("first λο" "βsecond γαε" "other")'
        driver = h.Driver(self.desktop.server, "griego", env=self.desktop.env)
        try:
            control = lambda key: ["down Control_L", "key " + key, "up Control_L"]
            self.desktop.inject.do("gap %d" % GAP_MS, "key l o", *control("x"), "key o", "key g a",
                                   *control("x"), "key 4", *control("g"), *control("x"), "key Return",
                                   *control("g"), "key e", "down Alt_L", "key g", "up Alt_L", "key g",
                                   "key 1 Return b")
            time.sleep(1.0)
            deadline = time.monotonic() + 10
            seen = app.texts()
            while seen != expected and time.monotonic() < deadline:
                time.sleep(0.3)
                seen = app.texts()
            said = app.messages()
        finally:
            driver.finish()
        problems = [] if seen == expected else ["left %s, not %s" % (seen, expected)]
        if "read-only" in said:
            problems.append("Emacs said %r" % said.strip())
        return "; ".join(problems)

    def argument_case(self, app):
        """The argument cases in one run of the driver, each on a line of its own: the
        text must read every case's expected line."""
        commands, expected = ["gap %d" % GAP_MS], []
        for keys, shown in EMACS_ARGUMENT_CASES:
            commands += emacs_keys(keys) + ["key Return"]
            expected.append(shown)
        detail = self.type_case(app, "griego", commands, "\n".join(expected) + "\n", 5)
        if detail:
            lines = (app.text() or "").split("\n")
            wrong = ["%s gave %r" % (keys, seen) for (keys, shown), seen in zip(EMACS_ARGUMENT_CASES, lines)
                     if nfd(seen) != nfd(shown)]
            detail += "; " + ", ".join(wrong)
        return detail

    def argument_prefix_case(self, app):
        """An argument before a prefix key: the key after the prefix is still part of
        the command. C-u C-x o moves four windows on, back to the upper one; M-3 C-x o
        three, to the lower one."""
        problems = []
        for keys, expected in (("C-u C-x o g", '("first γ" "second " "tomerin")'),
                               ("M-3 C-x o g", '("first " "second γ" "other")')):
            app.split("first ", "second ")
            driver = h.Driver(self.desktop.server, "griego", env=self.desktop.env)
            try:
                self.desktop.inject.do("gap %d" % GAP_MS, *emacs_keys(keys))
                self.desktop.wait_quiet([driver.pid])
                deadline = time.monotonic() + 10
                seen = app.texts()
                while seen != expected and time.monotonic() < deadline:
                    time.sleep(0.3)
                    seen = app.texts()
            finally:
                driver.finish()
            if seen != expected:
                problems.append("%s left %s, not %s" % (keys, seen, expected))
        return "; ".join(problems)

    def run_layout(self, app, layout):
        self.desktop.set_layout(layout)
        rng = random.Random(10 + (layout == "es"))
        table = [("Greek words", "griego", *greek_words(layout), 5),
                 ("Shift let go", "griego", *shift_let_go(layout), 5),
                 ("Latin line", "latin", *latin_line(), 5),
                 ("shortcut", None, None, None, 0), ("shortcut at once", None, None, None, 0)]
        for rate, count in ((10, 200), (30, 300)):
            names, shown = random_greek(layout, count, rng)
            table.append(("random %d keys/s" % rate, "griego",
                          ["gapus %d" % (1000000 // rate), "key " + " ".join(names)], shown, count / rate))
        if layout == "es":
            table.append(("dead keys", "latin", *dead_keys(), 5))
        # Qt inserted the accent a dead key and our space composed ahead of the keys
        # read with it that it had not handled yet, and our Backspace then erased a
        # letter (FeatherPad on saturated cores; every time when read at once).
        if app.reads_at_once:
            table.append(("Greek words read at once", "griego", *greek_words(layout), 5))
        if hasattr(app, "split"):
            table.append(("prefix keys", None, None, None, 0))
            table.append(("numeric arguments", None, None, None, 0))
            table.append(("argument and prefix", None, None, None, 0))
        for name, mode, commands, expected, seconds in table:
            if self.only not in "%s %s" % (layout, name):
                continue
            started = time.monotonic()
            try:
                app.clear()
                if name == "prefix keys":
                    detail = self.prefix_case(app)
                elif name == "numeric arguments":
                    detail = self.argument_case(app)
                elif name == "argument and prefix":
                    detail = self.argument_prefix_case(app)
                elif mode is None:
                    detail = self.shortcut_case(app, at_once=name.endswith("at once"))
                else:
                    detail = self.type_case(app, mode, commands, expected, seconds,
                                            read_at_once=name.endswith("read at once"))
            except (TimeoutError, AssertionError, EOFError) as error:
                detail = "%s: %s" % (type(error).__name__, error)
            result = Result(name, layout, not detail, detail)
            self.results.append(result)
            print("%-28s %-2s %-18s %-4s %5.1f s  %s" % (app.name, layout, name, "ok" if result.ok else "FAIL",
                                                       time.monotonic() - started, detail), flush=True)

    def run(self):
        try:
            self.desktop = d.Desktop()
        except d.Unavailable as missing:
            print("skipped: %s" % missing)
            return SKIPPED
        try:
            try:
                app = d.APPS[self.app_name](self.desktop)
            except d.Unavailable as missing:
                print("skipped: %s" % missing)
                return SKIPPED
            started = time.monotonic()
            app.start()
            print("%s: %s, ready in %.1f s" % (app.name, app.version(), time.monotonic() - started), flush=True)
            for layout in ("us", "es"):
                self.run_layout(app, layout)
        finally:
            self.desktop.close()
        failed = [r for r in self.results if not r.ok]
        print("%d passed, %d failed" % (len(self.results) - len(failed), len(failed)))
        return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in d.APPS:
        print("usage: test_apps.py %s [WORD]" % "|".join(d.APPS), file=sys.stderr)
        sys.exit(2)
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    sys.exit(Suite(*sys.argv[1:]).run())
