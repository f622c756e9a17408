"""End to end on X11: keys injected through XTEST into an Xvfb of the test's own, the
engine with the X11 layer (the driver) replacing them, and the text read back from
real clients: a Tk text widget, xterm and a GTK entry."""

import contextlib
import difflib
import itertools
import os
import signal
import socket
import struct
import subprocess
import threading
import tempfile
import time
import unicodedata
import unittest

import x11_harness as h
from random_text import greek
from x11_harness import keys_of

SPIRITS = {"": "", "greater": "\u0313", "less": "\u0314"}
ACCENTS = {"": "", "dead_acute": "\u0301", "dead_grave": "\u0300", "dead_circumflex": "\u0342"}
IOTA = {"": "", "apostrophe": "\u0345"}
VOWELS = "aeiouhwAEIOUHW"


class TkSession(unittest.TestCase):
    """One X server and one Tk text for the class; a fresh driver for each test."""

    layout = "us"
    mode = "griego"
    needs = ("Xvfb", "wish", "setxkbmap", "xmodmap")

    @classmethod
    def setUpClass(cls):
        # Each piece is stopped even when a later one fails to start.
        cls.server = h.XServer()
        cls.addClassCleanup(cls.server.kill)
        if cls.layout != "us":
            cls.server.set_layout(cls.layout)
        cls.tk = h.TkText(cls.server)
        cls.addClassCleanup(cls.tk.stop)
        cls.inject = h.Injector(cls.server)
        cls.addClassCleanup(cls.inject.stop)
        cls.inject.focus("tomerin-target")

    def setUp(self):
        self.tk.clear()
        self.driver = h.Driver(self.server, self.mode)
        self.addCleanup(self.driver.stop)

    def tearDown(self):
        self.assertEqual(self.driver.finish(), 0)
        self.assertEqual(self.driver.error_lines(), [])

    def assertTyped(self, keys, expected, timeout=10.0):
        self.inject.do(keys)
        seen = self.tk.wait_for_text(expected, timeout)
        self.assertEqual(h.codepoints(seen), h.codepoints(expected), "typed: %s" % keys)


class GreekOnUsLayout(TkSession):
    def test_letters_become_greek(self):
        letters = "abcdefghijklmnopqrstuvwxyz"
        self.assertTyped("gap 10\n" + keys_of(letters + letters.upper() + " 1.2"),
                         greek(letters) + greek(letters.upper()) + " 1.2")

    def test_breathings_grave_circumflex_and_iota_compose(self):
        cases = [
            ("<a", "\u1F01"), (">a", "\u1F00"), ("`a", "\u1F70"), ("^a", "\u1FB6"), ("'a", "\u1FB3"),
            ("<^a", "\u1F07"), (">^a", "\u1F06"), ("'^>w", "\u1FA6"), ("`'h", "\u1FC2"), ("^'A", "Α\u0342\u0345"),
        ]
        typed = "".join(keys for keys, _ in cases)
        self.assertTyped("gap 10\n" + keys_of(typed), "".join(text for _, text in cases))

    def test_combinations_without_a_row_are_typed_as_separate_marks(self):
        self.assertTyped(keys_of("><a"), "α\u0313\u0314")
        self.tk.clear()
        self.assertTyped(keys_of(">U"), "Υ\u0313")

    def test_a_consonant_keeps_the_pending_breathing(self):
        self.assertTyped("gap 10\n" + keys_of(">ba"), "β\u1F00")

    def test_keys_faster_than_the_replacement_are_put_right(self):
        # No gap at all: each key reaches the server before our Backspace for the
        # previous one, which RECORD shows and the layer corrects.
        text = "lógos ésti kai ".replace("ó", "o").replace("é", "e") * 3
        self.assertTyped(keys_of(text), greek(text), timeout=10)

    def test_left_alt_y_toggles_and_a_second_y_with_alt_held_is_withheld_too(self):
        self.inject.do("down Alt_L", "key y", "up Alt_L")
        self.assertEqual(self.driver.out.next(), "mode normal")
        self.assertTyped(keys_of("a"), "a")
        self.inject.do("down Alt_L", "key y", "key y", "up Alt_L")
        self.assertEqual(self.driver.out.next(), "mode griego")
        self.assertTyped(keys_of("a"), "aα")
        self.assertRaises(TimeoutError, self.driver.out.next, 0.3)

    def test_caps_lock_and_left_alt_y_toggle(self):
        self.inject.do("key Caps_Lock", "down Alt_L", "key y", "up Alt_L")
        self.assertEqual(self.driver.out.next(), "mode normal")
        self.assertTyped(keys_of("a"), "A")
        self.inject.do("down Alt_L", "key y", "up Alt_L", "key Caps_Lock")
        self.assertEqual(self.driver.out.next(), "mode griego")
        self.assertTyped(keys_of("a"), "Aα")
        # With Shift (and Caps Lock) it is no toggle.
        self.inject.do("key Caps_Lock", "down Alt_L", "down Shift_L", "key y", "up Shift_L", "up Alt_L",
                       "key Caps_Lock")
        self.assertTyped(keys_of("b"), "Aαβ")
        self.assertRaises(TimeoutError, self.driver.out.next, 0.3)

    def test_left_alt_is_the_same_key_with_shift_held(self):
        # Alt+Shift, a usual layout-switch chord, let go Alt first: Alt has ended, and
        # a later plain y is a letter.
        self.inject.do("down Alt_L", "down Shift_L", "up Alt_L", "up Shift_L")
        self.assertTyped(keys_of("y"), "ψ")
        self.assertRaises(TimeoutError, self.driver.out.next, 0.3)
        # Shift first, then Alt: once Shift is let go, Alt is still held and Alt+Y toggles.
        self.inject.do("down Shift_L", "down Alt_L", "up Shift_L", "key y", "up Alt_L")
        self.assertEqual(self.driver.out.next(), "mode normal")
        self.assertTyped(keys_of("y"), "ψy")

    def test_right_alt_y_does_not_toggle(self):
        # Right Alt + y is a shortcut, the application's (Tk ignores it).
        self.inject.do("down Alt_R", "key y", "up Alt_R")
        self.assertTyped(keys_of("a"), "α")
        self.assertRaises(TimeoutError, self.driver.out.next, 0.3)

    def test_left_alt_y_never_reaches_the_window_and_right_alt_y_does(self):
        self.inject.do("down Alt_L", "key y", "up Alt_L")
        self.assertEqual(self.driver.out.next(), "mode normal")
        self.inject.do("down Alt_R", "key y", "up Alt_R")
        self.assertTyped(keys_of("a"), "a")
        self.assertEqual(self.tk.pressed(), ["Alt_L", "Alt_R", "y", "a"])

    def test_diaeresis_key(self):
        self.assertTyped("gap 10\n" + keys_of('"i"u"`i^"u'), "\u03CA\u03CB\u1FD2\u1FE7")

    def test_breathing_goes_onto_rho(self):
        self.assertTyped("gap 10\n" + keys_of("<rhtwr <R"), "\u1FE5ητωρ \u1FEC")

    def test_slash_is_the_acute_on_a_layout_without_one(self):
        self.assertTyped("gap 10\n" + keys_of('l/ogos /A "/i'), "λ\u1F79γοσ \u0386 \u1FD3")

    def test_escape_ends_all_handling(self):
        self.assertTyped(keys_of("a"), "α")
        self.inject.do("key Escape")
        self.inject.do("down Alt_L", "key y", "up Alt_L")
        self.assertTyped(keys_of("ab"), "αab")

    def test_control_a_is_a_shortcut_not_a_letter(self):
        self.assertTyped(keys_of("ab"), "αβ")
        # Tk's Control-a goes to the line's start; nothing may be erased for it.
        self.inject.do("down Control_L", "key a", "up Control_L")
        self.assertTyped(keys_of("c"), "χαβ")

    def test_caps_lock_does_not_change_what_is_typed(self):
        # Shift with Caps Lock gives a small letter, whose Greek letter a client
        # would turn capital again if Caps Lock stayed on while we type it.
        self.inject.do("key Caps_Lock")
        self.assertTyped(keys_of("a"), "Α")
        self.inject.do("down Shift_L", "key a", "up Shift_L")
        self.assertTyped("", "Αα")
        self.inject.do("key Caps_Lock")
        self.assertTyped(keys_of("a"), "Ααα")

    def test_keys_with_alt_or_super_held_are_left_to_the_application(self):
        # Tk ignores keys typed with Alt and types those with Super.
        self.assertTyped(keys_of("ab"), "αβ")
        self.inject.do("down Alt_R", keys_of("<f"), "up Alt_R")
        self.inject.do("down Super_L", "key a", "up Super_L")
        self.assertTyped(keys_of("e"), "αβaε")


class LatinOnUsLayout(TkSession):
    mode = "latin"

    def test_dash_and_asterisk_mark_vowels(self):
        self.assertTyped("gap 10\n" + keys_of("-a*o--e-*u-b-A*O-y*Y"), "āŏēŭbĀŎȳY\u0306")


class GreekOnSpanishLayout(TkSession):
    layout = "es"

    def test_dead_accent_then_vowel(self):
        self.assertTyped("key dead_acute a", "\u1F71")
        self.tk.clear()
        self.assertTyped("key dead_acute A", "\u0386")

    def test_nothing_typed_before_a_dead_key_is_erased(self):
        self.assertTyped("key b dead_acute a less dead_acute a", "β\u1F71\u1F05")

    def test_accent_typed_before_the_other_marks(self):
        # A dead key followed by a key it does not compose with leaves nothing in Tk;
        # we end the dead key first, so every mark is typed as on any layout.
        self.inject.do("gap 10")
        self.assertTyped("key b dead_acute less a dead_grave greater w dead_circumflex dead_acute e",
                         "β\u1F05\u1F62\u03B5\u0342\u0301")

    def test_every_combination_of_diacritics_types_its_character(self):
        # Spirit and iota first and the dead accent right before the vowel, as
        # Spanish users type them; the result is canonically the vowel with its
        # marks. One group of marks on all fourteen vowels at a time, at a brisk
        # typing speed.
        typed = ""
        for spirit, iota, accent in itertools.product(SPIRITS, IOTA, ACCENTS):
            keys = []
            for vowel in VOWELS:
                keys += [k for k in (spirit, iota, accent) if k] + [vowel]
                typed += greek(vowel) + SPIRITS[spirit] + ACCENTS[accent] + IOTA[iota]
            wanted = unicodedata.normalize("NFD", typed)
            self.inject.do("gap 10", "key " + " ".join(keys))
            seen = self.tk.wait_until(lambda text: unicodedata.normalize("NFD", text) == wanted, 10)
            self.assertEqual(h.codepoints(unicodedata.normalize("NFD", seen)), h.codepoints(wanted),
                             "marks: %s %s %s" % (spirit, iota, accent))

    def test_iota_and_accent_without_a_row(self):
        self.assertTyped("key apostrophe dead_acute e", "ε\u0301\u0345")

    def test_dead_diaeresis_and_slash(self):
        # Shift + the acute key is the dead diaeresis; "/" (Shift + 7) is left as it is.
        self.assertTyped("gap 10\nkey dead_diaeresis i dead_diaeresis dead_acute u slash a", "\u03CA\u1FE3/α")


class UnknownLocale(unittest.TestCase):
    def test_dead_keys_are_still_predicted(self):
        # The whole session in a locale the system lacks: setlocale leaves every
        # program in "C", and xkbcommon has no Compose table under the name given.
        server = h.XServer()
        self.addCleanup(server.kill)
        server.set_layout("es")
        bogus = dict(server.env, LANG="xx_YY.bogus", LC_ALL="xx_YY.bogus")
        tk = h.TkText(server, env=bogus)
        self.addCleanup(tk.stop)
        inject = h.Injector(server)
        self.addCleanup(inject.stop)
        inject.focus("tomerin-target")
        driver = h.Driver(server, "griego", env=bogus)
        self.addCleanup(driver.stop)
        for gap in (100, 10):
            tk.clear()
            inject.do("gap %d" % gap, "key b less dead_acute a dead_acute e dead_acute w")
            expected = "β\u1F05\u1F73\u1F7D"
            self.assertEqual(h.codepoints(tk.wait_for_text(expected)), h.codepoints(expected), "gap %d ms" % gap)
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])


class LatinOnSpanishLayout(TkSession):
    layout = "es"
    mode = "latin"

    def test_dash_and_asterisk_mark_vowels(self):
        self.assertTyped("gap 10\n" + keys_of("-a*o-e"), "āŏē")

    def test_spanish_accents_are_left_to_the_application(self):
        self.assertTyped("gap 10\nkey dead_acute a minus e dead_circumflex o dead_acute less", "áēô")

    def test_a_dead_key_that_came_before_our_backspace_stays_for_the_next_key(self):
        # No gap: the dead key reaches Tk before our Backspace for "-e", which Tk takes
        # as cancelling it. The user's next key still composes with it.
        self.assertTyped("gap 0\nkey minus e dead_circumflex", "ē")
        self.assertTyped("key o", "ēô")


class LayoutChangeWhileRunning(TkSession):
    def test_the_new_layout_is_followed_at_once(self):
        self.assertTyped("gap 5\n" + keys_of("ab"), "αβ")
        self.server.set_layout("es")
        self.inject.do("reload")
        self.assertTyped("key dead_acute a", "αβ\u1F71")
        self.server.set_layout("us")
        self.inject.do("reload")
        # setxkbmap wiped our bindings: the Greek letters are bound again.
        self.assertTyped(keys_of("ab"), "αβ\u1F71αβ")


class KeymapGivenBack(unittest.TestCase):
    """The user's keymap (xmodmap -pke) is the same after the program as before."""

    needs = ("Xvfb", "wish", "setxkbmap", "xmodmap", "xkbcomp")

    def session(self, ending):
        with contextlib.ExitStack() as started:
            server = started.enter_context(h.XServer())
            before = server.keymap()
            tk, inject = h.typing_into_tk(started, server)
            driver = started.enter_context(h.Driver(server, "griego"))
            inject.do("gap 5", keys_of("ab<a"))
            self.assertEqual(tk.wait_for_text("αβ\u1F01"), "αβ\u1F01")
            self.assertNotEqual(server.keymap(), before, "the Greek letters should be bound while typing")
            ending(driver)
            self.assertEqual(server.keymap(), before)

    def test_after_a_normal_end(self):
        self.session(lambda driver: self.assertEqual(driver.finish(), 0))

    def test_after_sigterm_and_sigint(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            def end(driver):
                driver.popen.send_signal(number)
                self.assertEqual(driver.wait(5), -number)
            with self.subTest(signal=number.name):
                self.session(end)

    def test_the_layouts_own_keys_are_untouched_while_typing(self):
        # Our bindings are sent in one request that spans every spare keycode, the
        # layout's keys between them written back as they were.
        names = "a b c d e f g h i j k l m n o p q r s t u v w x y z A B C D E F G H greater a less e".split()
        for layout in ("us", "es"):
            with contextlib.ExitStack() as started, self.subTest(layout=layout):
                server = started.enter_context(h.XServer())
                server.set_layout(layout)
                before = server.xkb_keymap()
                spares = sum(1 for line in server.keymap().splitlines() if len(line.split()) == 3)
                tk, inject = h.typing_into_tk(started, server)
                driver = started.enter_context(h.Driver(server, "griego"))
                inject.do("gap 5", "key " + " ".join(names))
                expected = greek("abcdefghijklmnopqrstuvwxyzABCDEFGH") + "\u1F00\u1F11"
                self.assertEqual(h.codepoints(tk.wait_for_text(expected)), h.codepoints(expected))
                during = server.xkb_keymap().splitlines()
                changes = difflib.SequenceMatcher(None, before.splitlines(), during, autojunk=False).get_opcodes()
                added = [line for tag, _, _, first, last in changes if tag == "insert" for line in during[first:last]]
                self.assertEqual([tag for tag, *_ in changes if tag not in ("equal", "insert")], [])
                # xkbcomp leaves out keycodes without a name, so some spares go unseen.
                self.assertTrue(0 < len(added) <= spares, "\n".join(added))
                for line in added:
                    self.assertRegex(line, r"^\s*key\s+<\w*> \{\s*\[\s*U[0-9A-F]{4}\s*\] \};$")
                self.assertEqual(driver.finish(), 0)
                self.assertEqual(driver.error_lines(), [])
                self.assertEqual(server.xkb_keymap(), before)

    def test_a_start_after_a_crash_reclaims_the_bindings(self):
        with contextlib.ExitStack() as started:
            server = started.enter_context(h.XServer())
            before = server.keymap()
            tk, inject = h.typing_into_tk(started, server)
            driver = started.enter_context(h.Driver(server, "griego"))
            inject.do("gap 5", keys_of("ab"))
            self.assertEqual(tk.wait_for_text("αβ"), "αβ")
            driver.popen.kill()
            driver.wait(5)
            self.assertNotEqual(server.keymap(), before)
            again = started.enter_context(h.Driver(server, "normal"))
            self.assertEqual(again.finish(), 0)
            self.assertEqual(server.keymap(), before)


class Faults(unittest.TestCase):
    needs = ("Xvfb",)

    def test_no_display(self):
        with h.Driver(None, "griego", env=h.clean_environment(), wait_ready=False) as driver:
            self.assertEqual(driver.wait(10), 1)
            errors = driver.error_lines()
        self.assertEqual(len(errors), 1)
        self.assertIn("DISPLAY", errors[0])

    def test_a_display_that_refuses_us(self):
        # A display socket that answers the connection setup with "Failed".
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        number = next(n for n in range(700, 1000) if self.try_bind(listener, n))
        listener.listen(1)

        def refuse():
            connection, _ = listener.accept()
            connection.recv(4096)
            reason = b"not you"
            padded = reason + b"\0" * (-len(reason) % 4)
            connection.sendall(struct.pack("=BBHHH", 0, len(reason), 11, 0, len(padded) // 4) + padded)
            connection.close()

        refusing = threading.Thread(target=refuse, daemon=True)
        refusing.start()
        with h.Driver(None, "griego", env=h.clean_environment(":%d" % number), wait_ready=False) as driver:
            self.assertEqual(driver.wait(10), 1)
            # libxcb itself prints the server's reason first.
            ours = [line for line in driver.error_lines() if line != "not you"]
        refusing.join(timeout=10)
        self.assertEqual(len(ours), 1, ours)
        self.assertIn(":%d" % number, ours[0])

    @staticmethod
    def try_bind(listener, number):
        try:
            listener.bind("\0/tmp/.X11-unix/X%d" % number)
            return True
        except OSError:
            return False

    def test_wayland_session_warns(self):
        with h.XServer() as server, \
                h.Driver(server, "normal", env=dict(server.env, WAYLAND_DISPLAY="wayland-0")) as driver:
            self.assertEqual(driver.finish(), 0)
            errors = driver.error_lines()
            self.assertEqual(len(errors), 1)
            self.assertIn("Wayland", errors[0])

    def test_the_x_server_dying_ends_the_program_within_a_second(self):
        server = h.XServer()
        self.addCleanup(server.kill)
        driver = h.Driver(server, "griego")
        self.addCleanup(driver.stop)
        usage_before = os.times()
        server.popen.kill()
        server.popen.wait(5)
        killed = time.monotonic()
        self.assertEqual(driver.wait(5), 1)
        self.assertLess(time.monotonic() - killed, 1.0)
        self.assertIn("lost", " ".join(driver.error_lines()))
        self.assertLess(os.times().children_user - usage_before.children_user, 0.5)


class OtherClients(unittest.TestCase):
    needs = ("Xvfb", "setxkbmap", "xterm", h.GtkEntry.PYTHON)

    @staticmethod
    def missing_tools():
        probe = subprocess.run([h.GtkEntry.PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                               capture_output=True)
        return "GTK 3 for Python (python3-gi, gir1.2-gtk-3.0) is not installed" if probe.returncode else None

    def xterm_shows(self, layout, *steps):
        """Types each step's keys once the terminal shows what the one before left:
        (keys, what the terminal then shows, Backspaces carried out)."""
        with contextlib.ExitStack() as started:
            folder = started.enter_context(tempfile.TemporaryDirectory())
            server = started.enter_context(h.XServer())
            if layout != "us":
                server.set_layout(layout)
            inject = started.enter_context(h.Injector(server))
            driver = started.enter_context(h.Driver(server, "griego"))
            xterm = started.enter_context(h.RawXterm(server.env, os.path.join(folder, "received")))
            inject.focus("tomerin-xterm")

            def shown():
                text = ""
                for c in xterm.bytes().decode("utf-8", "replace"):
                    text = text[:-1] if c in "\x7f\b" else text + c
                return text
            inject.do("gap 5")
            for keys, expected in steps:
                inject.do(keys)
                self.assertEqual(h.codepoints(h.poll_until(shown, lambda text: text == expected, 10)),
                                 h.codepoints(expected), "typed: %s; the terminal got %r" % (keys, xterm.bytes()))
            xterm.stop()
            self.assertEqual(driver.finish(), 0)

    def test_xterm(self):
        self.xterm_shows("us", (keys_of("abh<a lo"), "αβη\u1F01 λο"))

    def test_left_alt_y_is_withheld_from_xterm_and_right_alt_y_is_not(self):
        # xterm types Alt + y as "ù". Left Alt + y switches to Normal, and the terminal
        # gets nothing of it; right Alt + y is the terminal's.
        self.xterm_shows("us", ("down Alt_L\nkey y\nup Alt_L\ndown Alt_R\nkey y\nup Alt_R\nkey a", "ùa"))

    def test_xterm_control_pressed_right_after_a_replaced_key(self):
        # "down" goes out at once: Control reaches the server before our keys for "b",
        # which must not carry it. The "c" only once they are in: pressed before them,
        # it would come before our Backspace too, and the terminal's ^C be erased.
        self.xterm_shows("us", ("key a b\ndown Control_L", "αβ"), ("key c\nup Control_L\nkey a", "αβ\x03α"))

    def test_xterm_with_spanish_dead_keys(self):
        self.xterm_shows("es", ("key b dead_acute a dead_acute less a dead_circumflex greater apostrophe h",
                                "β\u1F71\u1F05\u1F96"))

    def test_gtk_entry(self):
        with contextlib.ExitStack() as started:
            server = started.enter_context(h.XServer())
            server.set_layout("es")
            inject = started.enter_context(h.Injector(server))
            driver = started.enter_context(h.Driver(server, "griego"))
            entry = started.enter_context(h.GtkEntry(server))
            inject.focus("tomerin-gtk")
            # GTK shows a dead key and a key it does not compose with both, as "´<".
            inject.do("gap 20", "key b dead_acute a less dead_acute a apostrophe w dead_acute less a "
                      "dead_circumflex greater apostrophe h")
            expected = "β\u1F71\u1F05\u1FF3\u1F05\u1F96"
            self.assertEqual(h.codepoints(entry.wait_for_text(expected)), h.codepoints(expected))
            self.assertEqual(driver.finish(), 0)


class NothingKept(unittest.TestCase):
    needs = ("Xvfb", "wish", "strace")

    def test_no_file_written_and_no_socket_but_the_display(self):
        with contextlib.ExitStack() as started:
            folder = started.enter_context(tempfile.TemporaryDirectory())
            server = started.enter_context(h.XServer())
            trace = os.path.join(folder, "trace")
            tk, inject = h.typing_into_tk(started, server)
            driver = started.enter_context(h.Process(
                ["strace", "-f", "-qq", "-o", trace, "-e",
                 "trace=open,openat,openat2,creat,socket,connect,bind,sendto,sendmsg", h.DRIVER, "griego"],
                server.env))
            driver.out.wait_for(lambda line: line == "ready")
            inject.do("gap 5", keys_of("ab<a"))
            self.assertEqual(tk.wait_for_text("αβ\u1F01"), "αβ\u1F01")
            driver.close_input()
            self.assertEqual(driver.wait(20), 0)
            with open(trace) as traced:
                calls = traced.read().splitlines()
            display_socket = "/tmp/.X11-unix/X" + server.display.lstrip(":")
            for call in calls:
                if any(f" {name}(" in call for name in ("open", "openat", "openat2", "creat")):
                    self.assertNotRegex(call, r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|creat\(", call)
                if " socket(" in call:
                    self.assertIn("AF_UNIX", call)
                if " connect(" in call:
                    self.assertIn(display_socket, call)
                self.assertNotIn(" bind(", call)
            self.assertTrue(any(" connect(" in call for call in calls))


