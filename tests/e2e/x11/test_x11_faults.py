"""End to end on X11, under faults and other programs: a second copy, a keymap with no
spare keycode left or changed by another client, layout switches and overtaking keys
at speed, a held key, the program stopped and going on, every catchable signal, and what
the root window is told."""

import os
import re
import resource
import signal
import subprocess
import threading
import time
import unittest

import x11_harness as h
from test_x11 import greek, keys_of


def spare_keycodes(keymap):
    """The keycodes of `xmodmap -pke` that carry no symbol."""
    return [int(line.split()[1]) for line in keymap.splitlines() if len(line.split()) == 3]


def keycodes_holding(keymap, character):
    """The keycodes whose every symbol is `character` (as xmodmap names it: U03B2)."""
    name = "U%04X" % ord(character)
    found = []
    for line in keymap.splitlines():
        words = line.split()
        symbols = [word for word in words[3:] if word != "NoSymbol"]
        if symbols and all(word == name for word in symbols):
            found.append(int(words[1]))
    return found


def root_property(server, name):
    """The root window property `name` as a list of integers (empty when absent)."""
    shown = server.run("xprop", "-root", "-notype", name).stdout
    if "=" not in shown:
        return []
    return [int(value) for value in shown.split("=", 1)[1].replace(",", " ").split()]


class Session(unittest.TestCase):
    """An X server, a Tk text with the focus and an injector for each test."""

    layout = "us"
    needs = ("Xvfb", "wish", "setxkbmap", "xmodmap", "xprop", "xset")

    def setUp(self):
        self.server = h.XServer()
        self.addCleanup(self.server.kill)
        if self.layout != "us":
            self.server.set_layout(self.layout)
        self.tk = h.TkText(self.server)
        self.addCleanup(self.tk.stop)
        self.inject = h.Injector(self.server)
        self.addCleanup(self.inject.stop)
        self.inject.focus("tomerin-target")

    def driver(self, mode="griego", **options):
        driver = h.Driver(self.server, mode, **options)
        self.addCleanup(driver.stop)
        return driver

    def assertShows(self, keys, expected, timeout=10.0):
        self.inject.do(keys)
        seen = self.tk.wait_for_text(expected, timeout)
        self.assertEqual(h.codepoints(seen), h.codepoints(expected), "typed: %s" % keys)


class SecondCopy(Session):
    def test_a_second_start_says_so_and_leaves_the_first_alone(self):
        first = self.driver()
        self.assertShows("gap 5\n" + keys_of("ab"), "αβ")
        keymap = self.server.keymap()
        for mode in ("normal", "griego"):
            second = self.driver(mode, wait_ready=False)
            self.assertEqual(second.wait(10), 1)
            errors = second.error_lines()
            self.assertEqual(len(errors), 1, errors)
            self.assertIn("already running", errors[0])
            self.assertIn(self.server.display, errors[0])
            self.assertEqual(self.server.keymap(), keymap)
        # Every letter still replaced, none erased.
        self.assertShows(keys_of("ab a"), "αβαβ α")
        self.assertEqual(first.finish(), 0)
        self.assertEqual(first.error_lines(), [])

    def test_the_copy_started_after_the_first_ended_runs(self):
        self.assertEqual(self.driver("normal").finish(), 0)
        again = self.driver()
        self.assertShows(keys_of("ab"), "αβ")
        self.assertEqual(again.finish(), 0)


class NoSpareKeycode(Session):
    def fill_spares(self, keycodes):
        # Symbols that type no character, so that nothing of them can serve us.
        self.server.run("xmodmap", *[arg for code in keycodes for arg in ("-e", "keycode %d = F20" % code)])

    def test_a_letter_that_cannot_be_typed_is_left_as_it_is(self):
        self.fill_spares(spare_keycodes(self.server.keymap()))
        keymap = self.server.keymap()
        driver = self.driver()
        self.assertShows("gap 5\n" + keys_of("ab 12 ba"), "ab 12 ba")
        # Nothing is erased later either.
        self.assertShows(keys_of(" <a"), "ab 12 ba <a")
        self.assertEqual(driver.finish(), 0)
        errors = driver.error_lines()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("spare keycode", errors[0])
        self.assertEqual(self.server.keymap(), keymap)

    def test_spares_taken_while_running_are_given_up(self):
        spares = spare_keycodes(self.server.keymap())
        driver = self.driver()
        self.assertShows("gap 5\n" + keys_of("a"), "α")
        self.fill_spares(spares)
        keymap = self.server.keymap()
        # The other client's keymap change reaches the program before our next key.
        self.inject.sync()
        self.assertShows(keys_of("b a"), "αb a")
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(len(driver.error_lines()), 1)
        self.assertEqual(self.server.keymap(), keymap, "another client's bindings must stay")


class OtherClientBindsASpare(Session):
    def test_its_binding_is_neither_used_overwritten_nor_wiped(self):
        before = self.server.keymap()
        driver = self.driver()
        self.assertShows("gap 5\n" + keys_of("ab"), "αβ")
        [beta] = keycodes_holding(self.server.keymap(), "β")
        self.server.run("xmodmap", "-e", "keycode %d = ssharp" % beta)
        self.inject.sync()
        self.assertShows(keys_of("b"), "αββ")
        # More letters than there are spare keycodes: every spare gets rebound, but
        # not the one the other client took.
        letters = "cdefghijklmnopqrstuvwxABCDEFGHIKLMNOPQ"
        self.assertShows(keys_of(letters), "αββ" + greek(letters))
        self.assertIn("ssharp", self.server.keymap().splitlines()[beta - 8])
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])
        after = self.server.keymap().splitlines()
        self.assertIn("ssharp", after[beta - 8])
        expected = before.splitlines()
        expected[beta - 8] = after[beta - 8]
        self.assertEqual(after, expected)


class LayoutSwitchWhileTyping(Session):
    def test_the_text_is_right_again_and_the_typing_ends_with_the_keys(self):
        # Letters that sit on the same keys in all three layouts, at 100 keys/s, with
        # the layout switched every 0.3 s meanwhile.
        words = "lagos esti kai ouden allo pote mikros logos ".split()
        text = " ".join(words[i % len(words)] for i in range(100)) + " "
        tail = "kai logos esti "
        driver = self.driver()
        stop = threading.Event()
        switches = []

        def switch_layouts():
            while not stop.wait(0.3):
                layout = ("es", "de", "us")[len(switches) % 3]
                self.server.set_layout(layout)
                switches.append(layout)

        switcher = threading.Thread(target=switch_layouts)
        switcher.start()
        try:
            self.inject.do("gapus 10000", keys_of(text), timeout=60)
        finally:
            stop.set()
            switcher.join()
        self.server.set_layout("us")
        self.inject.do("reload")
        ended = time.monotonic()
        self.inject.do(keys_of(tail))
        seen = self.tk.wait_until(lambda shown: shown.endswith(greek(tail)), 10)
        self.assertEqual(h.codepoints(seen[-len(tail):]), h.codepoints(greek(tail)))
        # Nothing more comes once the keys have been handled.
        settled = self.tk.text()
        self.inject.do("gap 300", "sync")
        self.assertEqual(self.tk.text(), settled)
        self.assertLess(time.monotonic() - ended, 5)
        # The spare keycodes a switch empties are bound again at once; a key of ours
        # that the program looked up before that typed nothing. At most one character
        # may come out wrong over all the switches.
        expected = greek(text + tail)
        wrong = wrong_characters(seen, expected)
        self.assertLessEqual(wrong, 1, "%d switches; %s" % (len(switches), differences(seen, expected)))
        self.assertEqual(driver.finish(), 0)


class KeysUnreadAtALayoutSwitch(Session):
    """Our keys the server handled before a layout switch, not yet read by the program:
    Xlib notes the switch as it reads its notice, and the keys read along with it are
    looked up against the new map, where setxkbmap left every spare keycode empty."""

    needs = Session.needs + ("xev", "xdotool", "stdbuf")

    def watch_key_presses(self):
        """The keycodes of the key presses the focused window gets from now on (but
        Shift's), as a client of its own sees them: a function that returns them."""
        focused = self.server.run("xdotool", "getwindowfocus").stdout.strip()
        watcher = h.Process(["stdbuf", "-oL", "xev", "-id", focused, "-event", "keyboard"], self.server.env,
                            stdin=False)
        self.addCleanup(watcher.stop)
        keycodes = []
        in_press = False

        def seen():
            nonlocal in_press
            while True:
                try:
                    line = watcher.out.next(timeout=0)
                except TimeoutError:
                    return keycodes
                if line.startswith("KeyPress event"):
                    in_press = True
                elif in_press and "keycode " in line:
                    in_press = False
                    keycodes.append(int(line.split("keycode ")[1].split()[0]))

        # xev selects the window's keys a moment after it starts.
        shift = self.shift_keycodes()
        def sees_a_shift():
            self.inject.do("key Shift_L")
            return any(code in shift for code in seen())
        h.wait_until(sees_a_shift, 10, "xev watching the focused window", interval=0.1)
        return lambda: [code for code in seen() if code not in shift]

    def shift_keycodes(self):
        return [int(line.split()[1]) for line in self.server.keymap().splitlines() if "Shift_L" in line.split()[3:4]]

    def test_they_type_what_they_were_sent_for(self):
        driver = self.driver()
        self.assertShows("gap 5\n" + keys_of("ab"), "αβ")
        presses = self.watch_key_presses()
        # The text stops reading while the keys, ours and the switch reach it.
        os.kill(self.tk.pid, signal.SIGSTOP)
        self.addCleanup(lambda: self.tk.popen.poll() is None and os.kill(self.tk.pid, signal.SIGCONT))
        self.inject.do(keys_of("ab"))
        # The user's two letters, and our Backspace and letter for each.
        h.wait_until(lambda: len(presses()) >= 6, 10, "our keys handled")
        self.server.set_layout("de")
        # The program puts the bindings back before the text reads on (before it did
        # not; the text below then shows what that did).
        h.poll_until(self.server.keymap,
                     lambda keymap: keycodes_holding(keymap, "α") and keycodes_holding(keymap, "β"), 5)
        os.kill(self.tk.pid, signal.SIGCONT)
        seen = self.tk.wait_for_text("αβαβ", 10)
        self.assertEqual(h.codepoints(seen), h.codepoints("αβαβ"))
        self.assertEqual(driver.finish(), 0)


def waits_for_a_reply(pid):
    """Whether a thread of process `pid` sleeps in poll() on one descriptor without a
    timeout: where libxcb waits for the reply to a request (the hook's own loop
    watches four)."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, task)) as syscall:
                words = syscall.read().split()
        except OSError:
            continue
        if len(words) > 3 and words[0] == "7" and int(words[2], 16) == 1 and int(words[3], 16) & 0xffffffff == 0xffffffff:
            return True
    return False


class KeysPlannedBeforeAKeymapChange(Session):
    """Our keys planned before another client's change of the keymap and handled after
    it: the program fetches the new map at the first key after its notice, and where
    the change emptied their spare keycodes they type nothing, unless our bindings are
    back before them."""

    def test_they_go_once_the_bindings_are_back(self):
        driver = self.driver()
        self.assertShows("gap 5\n" + keys_of("ab"), "αβ")
        alpha = keycodes_holding(self.server.keymap(), "α")
        self.assertTrue(alpha)
        # Another client holds the server: our answer to the user's key, planned at
        # once, waits behind it for the reply to a request under our own grab.
        self.inject.do("record", "grab", keys_of("a"))
        h.wait_until(lambda: waits_for_a_reply(driver.pid), 10, "our answer held behind the grab")
        # Its change empties α's keycode; the user's Shift after it has the text
        # fetch the new map at once. Whether the text then types nothing for our α
        # depends on who is first, the text or our bindings: the order the server
        # handled things in says what a slow machine would show.
        self.inject.do("empty " + " ".join(map(str, alpha)), "key Shift_L", "ungrab")
        seen = self.tk.wait_for_text("αβα", 10)
        self.assertEqual(h.codepoints(seen), h.codepoints("αβα"))
        requests = self.inject.recorded()
        self.assertEqual(requests[:1], ["keymap"], "nothing of ours before the bindings are back: %s" % requests)
        self.assertIn("press:%d" % alpha[0], requests)
        self.assertEqual(driver.finish(), 0)


def differences(seen, expected):
    import difflib
    matcher = difflib.SequenceMatcher(None, seen, expected, autojunk=False)
    return "; ".join("%s %r for %r at %d" % (tag, seen[i1:i2], expected[j1:j2], j1)
                     for tag, i1, i2, j1, j2 in matcher.get_opcodes() if tag != "equal")


def wrong_characters(seen, expected):
    import difflib
    matcher = difflib.SequenceMatcher(None, seen, expected, autojunk=False)
    return max(len(seen), len(expected)) - sum(block.size for block in matcher.get_matching_blocks())


def assert_every_key_shows_at_1000_keys_a_second(session, runs, timeout):
    typed = "os ti os lo kai o " * 11
    for run in range(runs):
        session.tk.clear()
        session.inject.do("gapus 1000", keys_of(typed))
        seen = session.tk.wait_for_text(greek(typed), timeout)
        session.assertEqual(h.codepoints(seen), h.codepoints(greek(typed)), "run %d" % run)


class OvertakingKeys(Session):
    def test_every_key_is_on_screen_in_order_at_1000_keys_a_second(self):
        driver = self.driver()
        assert_every_key_shows_at_1000_keys_a_second(self, 5, 10)
        self.assertEqual(driver.finish(), 0)


class OvertakingKeysOnAStarvedCore(Session):
    """Tomerin left only what a busy loop spares of one core (the others are the X
    server's and the clients'): the server carries out a burst of our keys under our
    grab while we do not read what RECORD writes to us. Once our socket was full it
    dropped the key events, not the requests: ours then counted as typing nothing and
    the next plan erased less than was there ("οοοοσ" where "οσ" belonged), and the
    user's keys among them were never seen and stayed Latin."""

    def starve(self, pid, core):
        """Every thread of `pid` onto `core`, where it runs only when nothing else would."""
        for task in os.listdir("/proc/%d/task" % pid):
            os.sched_setaffinity(int(task), {core})
            os.sched_setscheduler(int(task), os.SCHED_IDLE, os.sched_param(0))

    def test_every_key_is_on_screen_in_order_at_1000_keys_a_second(self):
        cores = sorted(os.sched_getaffinity(0))
        if len(cores) < 2:
            self.skipTest("needs two cores: one for Tomerin and a busy loop, one for the rest")
        driver = self.driver()
        busy = subprocess.Popen(["sh", "-c", "while :; do :; done"])

        def stop_busy_loop():
            if busy.poll() is None:
                busy.kill()
                busy.wait()

        self.addCleanup(stop_busy_loop)
        os.sched_setaffinity(busy.pid, {cores[-1]})
        self.starve(driver.pid, cores[-1])
        assert_every_key_shows_at_1000_keys_a_second(self, 4, 20)
        stop_busy_loop()
        self.assertEqual(driver.finish(), 0)


class ShortcutRightAfterAReplacedKey(Session):
    """The user's Control press reaches the server after a key we replace and before
    our Backspace and letter for it: sent as they were, those came with Control (Tk
    erased the "b" for Control+BackSpace and ignored Control+β)."""

    # Xvfb's own keyboard, a device other than the one XTEST sends our keys on, as a
    # real keyboard is.
    XVFB_KEYBOARD = 7
    # "down" is pressed at once, without the gap: Control goes down right after the "b".
    CASES = [
        ("down Control_L\nkey a\nup Control_L\nkey c", "χαβ"),  # Control+a: the line's start
        ("down Control_L\nkey e\nup Control_L\nkey c", "αβχ"),  # Control+e: its end
        ("down Control_L\ndown Shift_L\nup Shift_L\nup Control_L\nkey c", "αβχ"),
    ]

    def test_our_keys_never_carry_a_control_pressed_after_the_key(self):
        driver = self.driver()
        for keyboard in (None, self.XVFB_KEYBOARD):
            inject = h.Injector(self.server, keyboard)
            self.addCleanup(inject.stop)
            for keys, expected in self.CASES:
                for run in range(3):
                    with self.subTest(keyboard=keyboard or "XTEST's", keys=keys, run=run):
                        self.tk.clear()
                        inject.do("gap 30", keys_of("ab"), keys, "gap 0")
                        seen = self.tk.wait_for_text(expected, 5)
                        self.assertEqual(h.codepoints(seen), h.codepoints(expected))
            inject.stop()
        self.assertEqual(driver.finish(), 0)


class BounceKeys(Session):
    """The server's BounceKeys, which a user may need, drops a press of a key let go
    less than its delay before: our keys that press one keycode again keep to it."""

    def test_every_character_is_kept(self):
        driver = self.driver()
        self.inject.do("accessx 0 30")
        # Brisk keys, then keys faster than our replacements (and than BounceKeys lets
        # one key come twice): those are put right with several Backspaces in a row.
        self.assertShows("gap 100\n" + keys_of("allo "), greek("allo "))
        self.assertShows("gap 0\n" + keys_of("ab lo"), greek("allo ab lo"))
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])


class SlowKeys(Session):
    """The server's SlowKeys takes a press only once the key has been held down for
    its delay, and a press of another key meanwhile cancels the one waiting: the
    user's keys and ours take turns, whether the user's come through XTEST's
    keyboard or another one."""

    XVFB_KEYBOARD = ShortcutRightAfterAReplacedKey.XVFB_KEYBOARD
    # Keys held 80 ms against a delay of 50: the user's next press comes while our
    # replacement for the last key is on its way, or just before it.
    CASES = [
        ("gap 150", "ab lo"),
        ("gap 100", "os ti lo"),
    ]

    def test_every_character_is_kept(self):
        driver = self.driver()
        self.inject.do("accessx 50 0")
        for keyboard in (None, self.XVFB_KEYBOARD):
            inject = h.Injector(self.server, keyboard)
            self.addCleanup(inject.stop)
            inject.do("hold 80")
            for gap, text in self.CASES:
                with self.subTest(keyboard=keyboard or "XTEST's", gap=gap, text=text):
                    self.tk.clear()
                    inject.do(gap + "\n" + keys_of(text))
                    seen = self.tk.wait_for_text(greek(text), 10)
                    self.assertEqual(h.codepoints(seen), h.codepoints(greek(text)))
            inject.stop()
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])

    # The user's Backspaces among the letters, at the same pace: one that a key of ours
    # cancelled never reached the application.
    ERASING_CASES = [
        ("gap 150", "key a b BackSpace l o", "αλο"),
        ("gap 100", "key o s BackSpace t i BackSpace BackSpace l o", "ολο"),
    ]

    def test_every_backspace_is_kept(self):
        driver = self.driver()
        self.inject.do("accessx 50 0")
        for keyboard in (None, self.XVFB_KEYBOARD):
            inject = h.Injector(self.server, keyboard)
            self.addCleanup(inject.stop)
            inject.do("hold 80")
            for gap, keys, expected in self.ERASING_CASES:
                for run in range(3):
                    with self.subTest(keyboard=keyboard or "XTEST's", keys=keys, run=run):
                        # End, as a user's move of the cursor would, tells the program
                        # that the text changed: Backspaces past the case's first letter
                        # would otherwise reach what it remembers of the case before.
                        self.tk.clear()
                        inject.do("key End", gap + "\n" + keys)
                        seen = self.tk.wait_for_text(expected, 5)
                        self.assertEqual(h.codepoints(seen), h.codepoints(expected))
            inject.stop()
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])


class HeldKey(Session):
    def test_holding_a_letter_repeats_its_greek_letter(self):
        self.server.run("xset", "r", "on")
        self.server.run("xset", "r", "rate", "250", "30")
        driver = self.driver()
        self.assertShows("gap 5\n" + keys_of("b"), "β")
        self.inject.do("down a")
        try:
            seen = self.tk.wait_until(lambda shown: len(shown) >= 16, 5)
        finally:
            self.inject.do("up a")
        self.assertGreaterEqual(len(seen), 16, h.codepoints(seen))
        self.assertEqual(seen, "β" + "α" * (len(seen) - 1))
        # Nothing more once the key is up, and the next key is handled as ever.
        self.inject.do("gap 100", "sync", "gap 0")
        held = self.tk.text()
        self.assertEqual(held, "β" + "α" * (len(held) - 1))
        self.assertShows(keys_of(" b"), held + " β")
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])


def process_state(pid):
    """The state letter of /proc/PID/stat: "T" while the process is stopped."""
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


class StoppedWhileTyping(Session):
    """Ctrl+Z at the terminal (SIGTSTP), or a background program's reading or writing
    of it (SIGTTIN, SIGTTOU), stops the program wherever it is. Stopped in a server grab
    around our keys, it held every other client back until it went on; stopped with its
    grab of left Alt + Y in place, that key froze the keyboard. Keys typed while it is
    stopped are the user's alone: replaced once it goes on, they would be erased in
    whatever window has the focus then (the terminal where "fg" was typed)."""

    # Letters each replaced alone, whatever comes next.
    TEXT = "ab gd ez ka lm nx "

    def round_trip(self):
        """The time another client's request to the server takes to be answered."""
        started = time.monotonic()
        self.server.run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
        return time.monotonic() - started

    def test_the_display_and_the_keyboard_go_on_and_typing_resumes(self):
        driver = h.Driver(self.server, "griego", own_group=True)
        self.addCleanup(driver.stop)
        self.addCleanup(lambda: driver.popen.poll() is None and os.kill(driver.pid, signal.SIGCONT))
        self.assertShows("gap 5\n" + keys_of("ab"), "αβ")
        for number in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            with self.subTest(signal=number.name):
                self.tk.clear()
                typed = self.TEXT * 3
                # Mid-typing: the program stops with keys of ours on their way.
                self.inject.send("gap 5")
                self.inject.send(keys_of(typed))
                self.tk.wait_until(lambda shown: len(shown) >= 10, 10)
                os.kill(driver.pid, number)
                h.wait_until(lambda: process_state(driver.pid) == "T", 5, "the program stopped")
                self.inject.sync()
                self.assertLess(self.round_trip(), 2.0, "another client's request waited for the stopped program")
                # Left as typed, Alt + Y too (it toggles nothing), and nothing lost.
                self.inject.do("down Alt_L", "key y", "up Alt_L", keys_of(" ab"))
                seen = self.tk.wait_until(lambda shown: shown.endswith(" ab"), 5)
                self.assertTrue(seen.endswith(" ab"), "keys typed while stopped: %s" % h.codepoints(seen))
                burst = seen[:-len(" ab")]
                self.assertEqual(len(burst), len(typed), h.codepoints(burst))
                replaced = next((i for i, (shown, key) in enumerate(zip(burst, typed)) if shown == key != " "),
                                len(typed))
                self.assertEqual(burst, greek(typed[:replaced]) + typed[replaced:], "replaced, then left as typed")
                self.assertEqual(process_state(driver.pid), "T")
                os.kill(driver.pid, signal.SIGCONT)
                h.wait_until(lambda: process_state(driver.pid) != "T", 5, "the program going on")
                # Typing comes out right again, in the same mode.
                self.inject.do("gap 5")
                self.assertShows(keys_of(" ab"), seen + " αβ")
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])

    def test_keys_typed_while_stopped_by_sigstop_are_left_as_typed(self):
        # SIGSTOP cannot be caught: whatever the program held stays held (here, between
        # keys, nothing). Once continued, the keys typed meanwhile are the user's alone.
        driver = h.Driver(self.server, "griego", own_group=True)
        self.addCleanup(driver.stop)
        self.addCleanup(lambda: driver.popen.poll() is None and os.kill(driver.pid, signal.SIGCONT))
        self.assertShows("gap 5\n" + keys_of("ab"), "αβ")
        for run in range(3):
            with self.subTest(run=run):
                before = self.tk.text()
                os.kill(driver.pid, signal.SIGSTOP)
                h.wait_until(lambda: process_state(driver.pid) == "T", 5, "the program stopped")
                self.inject.do(keys_of(" ab"))
                self.tk.wait_until(lambda shown: shown == before + " ab", 5)
                os.kill(driver.pid, signal.SIGCONT)
                h.wait_until(lambda: process_state(driver.pid) != "T", 5, "the program going on")
                self.assertShows(keys_of(" ab"), before + " ab αβ")
        self.assertEqual(driver.finish(), 0)
        self.assertEqual(driver.error_lines(), [])


class EveryEnding(unittest.TestCase):
    needs = ("Xvfb", "wish", "xmodmap", "xprop")

    def test_each_catchable_signal_gives_the_keymap_back(self):
        # No core file for SIGQUIT.
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
        for number in (signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM):
            with h.XServer() as server, self.subTest(signal=number.name):
                before = server.keymap()
                tk = h.TkText(server)
                inject = h.Injector(server)
                driver = None
                try:
                    inject.focus("tomerin-target")
                    driver = h.Driver(server, "griego")
                    inject.do("gap 5", keys_of("ab"))
                    self.assertEqual(tk.wait_for_text("αβ"), "αβ")
                    self.assertNotEqual(server.keymap(), before)
                    driver.popen.send_signal(number)
                    self.assertEqual(driver.wait(5), -number)
                    self.assertEqual(server.keymap(), before)
                    self.assertEqual(root_property(server, "_TOMERIN_SPARE_KEYCODES"), [])
                finally:
                    if driver is not None:
                        driver.stop()
                    inject.stop()
                    tk.stop()


class WhatTheRootWindowKeeps(Session):
    def test_only_the_keycodes_a_restart_needs(self):
        driver = self.driver()
        self.assertShows("gap 5\n" + keys_of("ab<a"), "αβ\u1F01")
        kept = root_property(self.server, "_TOMERIN_SPARE_KEYCODES")
        keymap = self.server.keymap()
        ours = sorted(code for c in "αβ\u1F01" for code in keycodes_holding(keymap, c))
        self.assertEqual(len(ours), 3)
        self.assertEqual(sorted(kept), ours)
        driver.popen.kill()
        driver.wait(5)
        self.assertEqual(sorted(root_property(self.server, "_TOMERIN_SPARE_KEYCODES")), ours)
        # A start after the crash takes them back, and nothing is left.
        self.assertEqual(self.driver("normal").finish(), 0)
        self.assertEqual([c for c in "αβ\u1F01" if keycodes_holding(self.server.keymap(), c)], [])
        self.assertEqual(root_property(self.server, "_TOMERIN_SPARE_KEYCODES"), [])


if __name__ == "__main__":
    unittest.main()
