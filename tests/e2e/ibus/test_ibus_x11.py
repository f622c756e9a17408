"""End to end through a real IBus daemon on an Xvfb of the test's own: the engine
provided by the driver, keys injected through XTEST, the text read back from a GTK 3 and
a Qt 5 program typing through their IBus input modules."""

import contextlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import ibus_harness as ih
from ibus_harness import h
from random_text import greek
from x11_harness import keys_of

# Why these tests cannot run here, or None (the runner skips them then).
missing_tools = ih.missing_tools

class IbusSession(unittest.TestCase):
    """One X server, one IBus daemon and one program for the class; a driver a test."""

    toolkit = "gtk3"
    layout = "us"
    mode = "griego"

    @classmethod
    def setUpClass(cls):
        cls.server = h.XServer()
        cls.addClassCleanup(cls.server.kill)
        if cls.layout != "us":
            cls.server.set_layout(cls.layout)
        cls.daemon = ih.IbusDaemon(cls.server)
        cls.addClassCleanup(cls.daemon.kill)
        cls.inject = h.Injector(cls.server)
        cls.addClassCleanup(cls.inject.stop)
        cls.target = ih.Target(cls.server, cls.toolkit, "tomerin-ibus-" + cls.toolkit)
        cls.addClassCleanup(cls.target.stop)

    def setUp(self):
        self.driver = ih.Driver(self.server, self.mode)
        self.addCleanup(self.driver.stop)
        ih.wait_until(lambda: self.daemon.engine() == "tomerin", 20, "the engine selected")
        self.inject.focus(self.target.title)
        # The daemon names the engine before the program's input context has it (IBus
        # has the driver make it first): until then a key reaches the program unchanged
        # ("aβ" for "ab" in Qt 5 on two busy cores).
        for _ in range(10):
            self.target.clear()
            self.inject.do(keys_of("a"))
            seen = self.target.wait_until(lambda text: text != "", 3)
            if seen == "α":
                break
        else:
            self.fail("the engine never answered the program's keys (last seen %r)" % seen)
        self.target.clear()

    def assertTyped(self, commands, expected, timeout=10.0):
        self.inject.do(*commands.split("\n"))
        self.assertEqual(self.target.wait_for_text(expected, timeout), expected)


class GreekAndLatin:
    """The same cases for each program."""

    def test_letters_and_marks(self):
        cases = [
            ("<a", "\u1F01"), (">e", "\u1F10"), ("`i", "\u1F76"), ("^o", "ο\u0342"),
            ("'^>w", "\u1FA6"), ("`'h", "\u1FC2"), ("><a", "α\u0313\u0314"),
            (">ba", "β\u1F00"),
        ]
        self.assertTyped("gap 10\n" + keys_of("".join(k for k, _ in cases)),
                         "".join(t for _, t in cases))

    def test_words_digits_and_punctuation_at_full_speed(self):
        text = "logos esti kai 12, anqrwpos? " * 4
        self.assertTyped("gap 0\n" + keys_of(text), greek(text))

    def test_random_text_at_full_speed(self):
        units = {"a": "α", "e": "ε", "<a": "\u1F01", ">o": "\u1F40", "^w": "\u1FF6",
                 "'h": "\u1FC3", "`i": "\u1F76", "b": "β", "k": "κ", " ": " ", ".": ".",
                 "1": "1"}
        rng = random.Random(13)
        chosen = [rng.choice(sorted(units)) for _ in range(150)]
        self.assertTyped("gap 0\n" + keys_of("".join(chosen)),
                         "".join(units[u] for u in chosen), timeout=20)

    def test_normal_passes_every_key(self):
        self.driver.send("mode normal")
        self.driver.expect("mode normal")
        text = "<a>o^w'h`i-a*e logos 12. " * 2
        self.assertTyped("gap 0\n" + keys_of(text), text)

    def test_latin_long_and_short_vowels(self):
        self.driver.send("mode latin")
        self.driver.expect("mode latin")
        self.assertTyped("gap 0\n" + keys_of("ros-a *e -i-o -u Gallia"), "rosā ĕ īō ū Gallia")

    def test_left_alt_y_toggles_and_is_not_typed(self):
        self.inject.do("gap 20", "down Alt_L", "key y", "up Alt_L")
        self.assertEqual(self.driver.expect("mode"), "mode normal")
        self.assertTyped(keys_of("ab"), "ab")
        self.inject.do("down Alt_L", "key y", "up Alt_L")
        self.assertEqual(self.driver.expect("mode"), "mode griego")
        self.assertTyped(keys_of("ab"), "abαβ")

    def test_control_shortcut_reaches_the_program(self):
        # A shortcut passed to the program travels by another path than the text
        # committed for the key after it, which can overtake it when both come within
        # a millisecond; a person's keys come tens of milliseconds apart.
        self.inject.do("gap 20")
        self.assertTyped(keys_of("ab"), "αβ")
        # Select all, then type over the selection.
        self.inject.do("down Control_L", "key a", "up Control_L")
        self.assertTyped(keys_of("g"), "γ")

    def test_escape_ends_the_watching_and_a_start_brings_it_back(self):
        self.inject.do("gap 20")
        self.assertTyped(keys_of("a"), "α")
        self.inject.do("key Escape")
        self.assertTyped(keys_of("ab"), "αab")
        self.driver.send("start")
        self.driver.expect("ready")
        ih.wait_until(lambda: self.daemon.engine() == "tomerin", 20, "the engine selected again")
        self.inject.focus(self.target.title)
        self.assertTyped(keys_of("a"), "αabα")


class Gtk3(IbusSession, GreekAndLatin):
    toolkit = "gtk3"


class Qt5(IbusSession, GreekAndLatin):
    toolkit = "qt5"


class SpanishLayout(IbusSession):
    layout = "es"

    def test_dead_accents_are_greek_accents(self):
        self.assertTyped("gap 10\nkey dead_acute a dead_grave e less dead_acute o",
                         "\u1F71\u1F72\u1F45")

    def test_latin_keeps_the_layouts_accents(self):
        self.driver.send("mode latin")
        self.driver.expect("mode latin")
        self.assertTyped("gap 10\nkey dead_acute a minus e dead_acute space dead_diaeresis u",
                         "áē´ü")


def start_xim_session(started):
    """An X server, an IBus daemon whose XIM server is up, the engine selected in
    Griego, and an injector, each stopped by `started` (a contextlib.ExitStack)."""
    server = started.enter_context(h.XServer())
    daemon = ih.IbusDaemon(server)
    started.callback(daemon.kill)
    ih.wait_until(lambda: "@server=ibus" in subprocess.run(
        ["xprop", "-root", "XIM_SERVERS"], env=server.env, capture_output=True, text=True).stdout,
        60, "IBus's XIM server")
    driver = started.enter_context(ih.Driver(server, "griego"))
    ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected")
    inject = started.enter_context(h.Injector(server))
    return server, driver, inject


class XtermOverXim(unittest.TestCase):
    """xterm, which has no IBus module, typing through IBus's XIM server (ibus-daemon
    --xim) into the engine. The terminal is raw, so that cat writes what it receives to a
    file as it comes. XIM itself went wrong from about 26 keys a second: keys 50 ms apart."""

    def test_greek_latin_and_normal(self):
        if shutil.which("xterm") is None or shutil.which("xprop") is None:
            self.skipTest("xterm and xprop are not installed (Debian: xterm x11-utils)")
        with contextlib.ExitStack() as started:
            folder = started.enter_context(tempfile.TemporaryDirectory())
            # xterm looks for its input method once, when it starts.
            server, driver, inject = start_xim_session(started)
            env = dict(server.env, XMODIFIERS="@im=ibus", LANG="C.UTF-8", LC_ALL="C.UTF-8")
            xterm = started.enter_context(h.RawXterm(env, os.path.join(folder, "received")))
            inject.focus("tomerin-xterm")

            def received_text():
                return xterm.bytes().decode("utf-8", "replace")

            expected = ""
            for mode, text, shown in (("griego", ">anqrwpoj <^a lo", "\u1F00νθρωπος \u1F07 λο"),
                                      ("latin", " ros-a *e", " rosā ĕ"), ("normal", " <a-b", " <a-b")):
                if mode != "griego":
                    driver.send("mode " + mode)
                    driver.expect("mode " + mode)
                inject.do("gap 50", keys_of(text))
                expected += shown
                seen = h.poll_until(received_text, lambda seen: seen == expected, 10)
                self.assertEqual(h.codepoints(seen), h.codepoints(expected), "%s: %r" % (mode, seen))
            self.assertEqual(driver.finish(), 0)


class EmacsOverXim(unittest.TestCase):
    """Emacs, which has no IBus module, through IBus's XIM server. The engine is told of
    no program's bindings, and the key after a numeric argument is consumed and its
    replacement committed: Emacs reads the commit as the command after the argument and
    repeats it by the count itself, with nothing of ours to erase."""

    def test_a_letter_after_a_count_is_greek_in_every_copy(self):
        if shutil.which("emacs") is None or shutil.which("emacsclient") is None or shutil.which("xprop") is None:
            self.skipTest("emacs and xprop are not installed (Debian: emacs-gtk x11-utils)")
        with contextlib.ExitStack() as started:
            folder = started.enter_context(tempfile.TemporaryDirectory())
            server, driver, inject = start_xim_session(started)
            socket = os.path.join(folder, "emacs-server")
            env = dict(server.env, XMODIFIERS="@im=ibus", LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=folder)
            setup = '(progn (setq server-name "%s") (server-start) (switch-to-buffer "tomerin") (fundamental-mode))'
            started.enter_context(h.Process(["emacs", "-Q", "-T", "tomerin-emacs", "--eval", setup % socket], env,
                                            stdin=False, stderr=subprocess.DEVNULL))

            def text():
                result = subprocess.run(["emacsclient", "-s", socket, "--eval",
                                         '(with-current-buffer "tomerin" (buffer-string))'],
                                        env=env, capture_output=True, text=True, timeout=10)
                return result.stdout.strip() if result.returncode == 0 else None

            ih.wait_until(lambda: text() is not None, 30, "Emacs's server")
            inject.focus("tomerin-emacs")
            control = lambda key: ["down Control_L", "key " + key, "up Control_L"]
            meta = lambda key: ["down Alt_L", "key " + key, "up Alt_L"]
            # Each case on a line of its own; a count below one inserts nothing.
            cases = [(control("u") + ["key 3 a b"], "αααβ"), (control("u") + ["key a b"], "ααααβ"),
                     (meta("3") + ["key a b"], "αααβ"), (control("minus") + ["key a b"], "β")]
            # Each line's Return once the line shows: a key the engine passes reaches Emacs
            # by another way than the text committed for the key before it (IBus's XIM
            # server forwards the one and commits the other) and can overtake it: on one
            # busy core Emacs got "ααα", Return, then "β".
            typed = ""
            inject.do("gap 50")
            for keys, shown in cases:
                inject.do(*keys)
                # Emacs writes a newline in a string as \n.
                wanted = '"%s"' % (typed + shown)
                seen = h.poll_until(text, lambda seen: seen == wanted, 10)
                self.assertEqual(seen, wanted)
                inject.do("key Return")
                typed += shown + "\\n"
            wanted = '"%s"' % typed
            self.assertEqual(h.poll_until(text, lambda seen: seen == wanted, 10), wanted)
            self.assertEqual(driver.finish(), 0)


def children_named(parent, name):
    """Pids of the processes `parent` started whose command is `name`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % entry) as comm:
                command = comm.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and command == name:
            pids.append(int(entry))
    return pids


class StartedByIbus(unittest.TestCase):
    """The program itself, started by IBus from its component file when Tomerin is chosen
    while it is not running, and giving IBus's engine back when it ends."""

    def test_choosing_tomerin_starts_the_program(self):
        server = h.XServer()
        self.addCleanup(server.kill)
        daemon = ih.IbusDaemon(server, component_path=ih.COMPONENT_DIR)
        self.addCleanup(daemon.kill)
        inject = h.Injector(server)
        self.addCleanup(inject.stop)
        target = ih.Target(server, "gtk3", "tomerin-started")
        self.addCleanup(target.stop)

        # The daemon may give up waiting before the program is up; the program then
        # selects its engine itself.
        daemon.ibus("engine", "tomerin")
        started = ih.wait_until(lambda: children_named(daemon.popen.pid, "tomerin"), 20,
                                "the program started by IBus")
        self.assertEqual(len(started), 1)
        program = started[0]
        self.addCleanup(lambda: os.kill(program, signal.SIGKILL)
                        if children_named(daemon.popen.pid, "tomerin") else None)
        ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected")
        inject.focus("Tomerin")  # its window is up once it can take the focus
        inject.focus(target.title)
        inject.do("gap 20", "down Alt_L", "key y", "up Alt_L", keys_of("<a"))
        self.assertEqual(target.wait_for_text("\u1F01"), "\u1F01")

        os.kill(program, signal.SIGTERM)
        ih.wait_until(lambda: not children_named(daemon.popen.pid, "tomerin"), 15,
                      "the program to end")
        # The engine given back: the next window's keys start no Tomerin again.
        self.assertEqual(daemon.engine(), "xkb:us::eng")
        inject.focus(target.title)
        inject.do(keys_of("a"))
        self.assertEqual(target.wait_for_text("\u1F01a"), "\u1F01a")
        self.assertEqual(children_named(daemon.popen.pid, "tomerin"), [])


    def test_one_copy_whichever_way_it_watches(self):
        server = h.XServer()
        self.addCleanup(server.kill)
        daemon = ih.IbusDaemon(server)
        self.addCleanup(daemon.kill)
        program = h.Process([ih.PROGRAM, "--ibus"], server.env, stdin=False)
        self.addCleanup(program.stop)
        ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected")
        for backend in ("--x11", "--ibus"):
            second = subprocess.run([ih.PROGRAM, backend], env=server.env, capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(second.returncode, 0, backend)
            self.assertIn("already running", second.stderr, backend)
        self.assertIsNone(program.popen.poll())
        program.popen.terminate()
        self.assertEqual(program.wait(15), -signal.SIGTERM)


class Faults(unittest.TestCase):
    """The engine's side of a daemon that is missing, goes away, comes back, or is
    switched away from."""

    @classmethod
    def setUpClass(cls):
        cls.server = h.XServer()
        cls.addClassCleanup(cls.server.kill)
        cls.inject = h.Injector(cls.server)
        cls.addClassCleanup(cls.inject.stop)

    def test_no_daemon_is_a_clear_error(self):
        driver = ih.Driver(self.server, "griego", wait_ready=False)
        self.addCleanup(driver.stop)
        line = driver.expect("error")
        self.assertIn("no IBus daemon", line)
        self.assertEqual(driver.wait(15), 1)

    def test_daemon_restart_and_deselection(self):
        daemon = ih.IbusDaemon(self.server)
        self.addCleanup(lambda: daemon.kill())
        target = ih.Target(self.server, "gtk3", "tomerin-faults")
        self.addCleanup(target.stop)
        driver = ih.Driver(self.server, "griego")
        self.addCleanup(driver.stop)
        ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected")
        self.inject.focus(target.title)
        self.inject.do(keys_of("a"))
        self.assertEqual(target.wait_for_text("α"), "α")

        daemon.kill()
        self.assertIn("IBus se ha detenido", driver.expect("notice", timeout=20))
        # The program's IBus module loses a key it sent before it saw the daemon go;
        # once it has, keys reach it unchanged.
        def typed_plainly():
            self.inject.do(keys_of("a"))
            return target.wait_for_text("αa", timeout=0.5) != "α"
        ih.wait_until(typed_plainly, 15, "a key reaching the program without the daemon")
        self.assertRegex(target.text(), "^αa+$")
        target.clear()

        daemon = ih.IbusDaemon(self.server)
        self.assertEqual(driver.expect("notice", timeout=30), "notice ")
        ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected again")
        # The program's input context comes back with the daemon.
        target.stop()
        target = ih.Target(self.server, "gtk3", "tomerin-faults-2")
        self.addCleanup(target.stop)
        self.inject.focus(target.title)
        self.inject.do(keys_of("b"))
        self.assertEqual(target.wait_for_text("β"), "β")

        daemon.ibus("engine", "xkb:us::eng")
        self.assertIn("no es la fuente de entrada", driver.expect("notice", timeout=20))
        self.inject.do(keys_of("b"))
        self.assertEqual(target.wait_for_text("βb"), "βb")
        self.assertIsNone(driver.popen.poll(), "the program keeps running")
        self.assertEqual(driver.finish(), 0)


class SessionBusGone(unittest.TestCase):
    """The session bus ends (this test's own): IBus leaves with it, the program stays, says
    so and exits normally when asked. Its own class: nothing runs on this bus after it."""

    def test_the_program_outlives_the_session_bus(self):
        server = h.XServer()
        self.addCleanup(server.kill)
        daemon = ih.IbusDaemon(server)
        self.addCleanup(daemon.kill)
        driver = ih.Driver(server, "griego")
        self.addCleanup(driver.stop)
        ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected")
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
             "string:org.freedesktop.DBus"], capture_output=True, text=True, check=True)
        bus = int(reply.stdout.split()[-1])
        # The bus of in_private_session.sh, started for this test alone.
        os.kill(bus, signal.SIGTERM)
        self.assertIn("IBus se ha detenido", driver.expect("notice", timeout=20))
        self.assertIsNone(driver.popen.poll(), "the program keeps running")
        self.assertEqual(driver.finish(), 0)


if __name__ == "__main__":
    reason = ih.missing_tools()
    if reason:
        print("SKIP: " + reason)
        sys.exit(ih.SKIP)
    unittest.main(verbosity=2)
