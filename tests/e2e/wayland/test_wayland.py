"""End to end on Wayland: Tomerin's IBus engine in a headless GNOME Shell session of the
test's own, keys typed through the compositor's RemoteDesktop API, and the text read
back from native Wayland programs: a GTK 3 and a GTK 4 text view, Firefox ESR and
LibreOffice Writer. One session for the whole run (wayland_session.run).

The engine comes from the driver (TOMERIN_IBUS_DRIVER: the keyboard rules over the IBus
layer, the mode from its command line, Alt+Y's changes printed) and, for the start-up
and the input sources, from the program itself (TOMERIN_PROGRAM). The engine's
component file is in TOMERIN_IBUS_COMPONENT_DIR, where the shell's IBus looks at start.
"""

import os
import signal
import sys
import time
import traceback
import unicodedata
import unittest

import cases
import clients
import wayland_session as ws

DRIVER = os.environ.get("TOMERIN_IBUS_DRIVER", "")
PROGRAM = os.environ.get("TOMERIN_PROGRAM", "")
COMPONENT_DIR = os.environ.get("TOMERIN_IBUS_COMPONENT_DIR", "")
ENGINE = "tomerin"


def user_sources(layout="us"):
    return "[('xkb', '%s')]" % layout


def selected_sources(layout="us"):
    return "[('ibus', '%s'), ('xkb', '%s')]" % (ENGINE, layout)


USER_SOURCES = user_sources()
SELECTED_SOURCES = selected_sources()
# The session's shell, started by run_tests (and again after a crash).
DESKTOP = None


# Faults seen by these tests and not put right yet, by client ("*" for all) and case:
# the case is skipped with the reason when it fails, and fails once it works.
# (reason, strict): a strict one fails when it works; the others come and go with timing.
KNOWN_FAULTS = {}


def known_fault(client, case):
    return KNOWN_FAULTS.get((client, case)) or (None, False)


class Engine(ws.Process):
    """The driver in a mode; it selects its engine among the shell's input sources."""

    def __init__(self, mode, wait=True, layout="us"):
        super().__init__([DRIVER, mode], DESKTOP.session_environment(), log=DESKTOP.file("driver-%s.log" % mode))
        if wait:
            try:
                self.out.wait_for(lambda line: line == "ready", 20)
                wait_for_selection(layout)
            except BaseException as failure:
                self.stop()
                if DESKTOP.shell.poll() is not None:
                    # The driver found no IBus: the shell that runs it is gone.
                    raise RuntimeError("GNOME Shell ended (%s) before the engine started; its log:\n%s"
                                       % (DESKTOP.shell.returncode, DESKTOP.shell_errors())) from failure
                raise

    @classmethod
    def starting(cls, mode):
        """The driver started, not waited for."""
        return cls(mode, wait=False)

    def finish(self):
        """Ends it as the window does; returns its exit code."""
        return self.stop(timeout=15)


def wait_for_selection(layout="us"):
    """Until the engine has put itself ahead of the user's input sources and the shell
    has switched to it."""
    ws.wait_until(lambda: DESKTOP.input_sources() == selected_sources(layout), 20, "the engine's input sources")
    ws.wait_until(lambda: DESKTOP.engine() == ENGINE, 20, "the shell to switch to the engine")


class ClientTests:
    """Cases against one client on a keyboard layout; the client is started once for the
    class."""

    client_type = None
    layout = "us"

    @classmethod
    def setUpClass(cls):
        if not DRIVER:
            raise unittest.SkipTest("TOMERIN_IBUS_DRIVER is not set: build the tree with the IBus layer")
        missing = cls.client_type.missing()
        if missing:
            raise unittest.SkipTest(missing)
        DESKTOP.set_input_sources(user_sources(cls.layout))
        if cls.layout != "us":
            DESKTOP.keyboard.layout = ws.Layout(cls.layout)
            cls.addClassCleanup(setattr, DESKTOP.keyboard, "layout", ws.Layout("us"))
            cls.addClassCleanup(DESKTOP.set_input_sources, USER_SOURCES)
        cls.client = cls.client_type(DESKTOP)
        cls.addClassCleanup(lambda: cls.client.stop())

    def case(self, name, body):
        """Runs one case. A case among the known faults is skipped, saying so, when it
        fails, and fails when it works. Any other failed case may have left the client
        unusable (a key repeating without end): the client is started afresh."""
        fault, strict = known_fault(self.client_type.name, name)
        try:
            body()
        except self.failureException as failure:
            DESKTOP.keyboard.release_all()
            if fault and DESKTOP.engine() != ENGINE:
                # With no engine on (Escape would end it): closes a menu the fault opened
                # (Firefox's menu bar).
                DESKTOP.keyboard.tap("Escape")
            else:
                type(self).client.stop()
                type(self).client = self.client_type(DESKTOP)
            if fault:
                print("known fault, %s, %s: %s" % (self.client_type.name, name, fault), file=sys.stderr, flush=True)
                self.skipTest("known fault: " + fault)
            raise failure
        if fault and strict:
            self.fail("%s works in %s now: take it off KNOWN_FAULTS" % (name, self.client_type.name))

    def setUp(self):
        self.addCleanup(DESKTOP.keyboard.release_all)
        # With no engine selected: closes whatever a failed test left open, such as
        # Firefox's menu bar, which a bare Alt opens.
        DESKTOP.keyboard.tap("Escape")
        self.client.clear()

    def engine(self, mode):
        """An engine in `mode`, once keys typed into the client are seen to reach it."""
        engine = Engine("griego" if mode == "normal" else mode, layout=self.layout)
        self.addCleanup(self.finish, engine)
        # The client learns of the new input method a moment after the shell has
        # switched: until then a key reaches it unchanged.
        probe, shown = (cases.keys("-a"), "ā") if mode == "latin" else (cases.keys("a"), "α")
        for _ in range(10):
            self.client.clear()
            DESKTOP.keyboard.play(probe, rate=20)
            seen = self.client.wait_until(lambda text: len(text) >= len(shown) and not text.endswith("-"), 3)
            if seen == shown:
                break
        else:
            self.fail("the engine never answered the client's keys (last seen %r)" % seen)
        if mode == "normal":
            # As the window's button does (Alt+Y opens Firefox's menu bar, see KNOWN_FAULTS).
            engine.send("mode normal")
            self.assertEqual(engine.out.next(10), "mode normal")
        self.client.clear()
        return engine

    def finish(self, engine):
        self.assertEqual(engine.finish(), 0, engine.errors())
        self.assertEqual(DESKTOP.input_sources(), user_sources(self.layout), "the user's input sources are given back")

    def assertTyped(self, steps, expected, rate=None, timeout=10.0, normalize=False):
        DESKTOP.keyboard.play(steps, rate=rate or self.client_type.table_rate)
        form = (lambda text: unicodedata.normalize("NFD", text)) if normalize else (lambda text: text)
        seen = self.client.wait_until(lambda text: form(text) == expected, timeout)
        self.assertEqual(cases.codepoints(form(seen)), cases.codepoints(expected),
                         "%s\nseen:     %r\nexpected: %r" % (steps, seen, expected))

    def assertPassedOneByOne(self, steps, expected):
        """Keys the engine passes, one character each, each typed once the application
        shows the ones before it, and the Shift of a shifted one let go once it shows.
        The compositor gives a passed key the modifiers held when it hands the key on,
        not those of its press: the Shift of "*" pressed while "x" was still on its way
        through IBus (tens of milliseconds on two busy cores) made it "X"."""
        self.assertEqual(len(steps), len(expected), "one character a key")
        keyboard = DESKTOP.keyboard
        for count, step in enumerate(steps, 1):
            shifted = keyboard.layout.key(step)[1]
            if shifted:
                keyboard.press("Shift_L", True)
            keyboard.press(step, True)
            keyboard.press(step, False)
            seen = self.client.wait_until(lambda text: text == expected[:count])
            if shifted:
                keyboard.press("Shift_L", False)
            self.assertEqual(cases.codepoints(seen), cases.codepoints(expected[:count]),
                             "%s\nseen:     %r\nexpected: %r" % (steps[:count], seen, expected[:count]))

    def table(self, mode, table=cases.TABLE):
        engine = self.engine(mode)
        rows = [row for row in table if row[1] == mode]
        self.assertTrue(rows)
        for name, _, steps, expected in rows:
            with self.subTest(name):
                def typed(steps=steps, expected=expected):
                    self.client.clear()
                    if mode == "normal":
                        self.assertPassedOneByOne(steps, expected)
                    else:
                        self.assertTyped(steps, expected)
                self.case(name, typed)
        self.finish(engine)


class ClientCases(ClientTests):
    """The case table, sequences and random text on the US layout."""

    def test_table_griego(self):
        self.table("griego")

    def test_table_latin(self):
        self.table("latin")

    def test_table_normal(self):
        self.table("normal")

    def test_sequences(self):
        for name, parts in cases.SEQUENCES:
            with self.subTest(name):
                engine = self.engine("griego")

                def played(engine=engine, parts=parts):
                    try:
                        for steps, expected, mode_line in parts:
                            if expected is None:
                                DESKTOP.keyboard.play(steps, rate=self.client_type.table_rate)
                            else:
                                self.assertTyped(steps, expected)
                            if mode_line:
                                self.assertEqual(engine.out.next(10), mode_line)
                        self.assertRaises(TimeoutError, engine.out.next, 0.3)
                    finally:
                        # The next one needs the engine's name on the bus.
                        DESKTOP.keyboard.release_all()
                        self.finish(engine)
                    # With no engine any more: closes what the application opened for
                    # the keys it was given (Writer's Styles menu for Alt+Y).
                    DESKTOP.keyboard.tap("Escape")
                self.case(name, played)

    def test_random_text(self):
        for mode, rate, count, seed in cases.RANDOM[:self.client_type.random_cases]:
            name = "random %s %d keys/s" % (mode, rate)
            with self.subTest(name):
                engine = self.engine(mode)

                def typed(engine=engine, mode=mode, rate=rate, count=count, seed=seed):
                    steps, expected = cases.random_text(mode, count, seed)
                    DESKTOP.keyboard.play(steps, rate=rate)
                    seen = self.client.wait_until(lambda text: unicodedata.normalize("NFD", text) == expected, 15)
                    seen = unicodedata.normalize("NFD", seen)
                    wrong = cases.wrong_characters(seen, expected)
                    self.finish(engine)
                    self.client.clear()
                    self.assertEqual(wrong, 0, "%d wrong of %d at %d keys/s\nseen:     %r\nexpected: %r"
                                     % (wrong, len(expected), rate, seen, expected))
                self.case(name, typed)


class Gtk3Client(ws.TextClient):
    name = "gtk3"
    table_rate = 20
    random_cases = len(cases.RANDOM)
    missing = staticmethod(lambda: None)

    def __init__(self, desktop):
        super().__init__(desktop, 3, "tomerin-gtk3")


class Gtk4Client(ws.TextClient):
    name = "gtk4"
    table_rate = 20
    random_cases = len(cases.RANDOM)
    missing = staticmethod(lambda: None)

    def __init__(self, desktop):
        # GTK 4 talks to the accessibility bus by itself otherwise.
        super().__init__(desktop, 4, "tomerin-gtk4", env={"GTK_A11Y": "none"})


class Gtk3(ClientCases, unittest.TestCase):
    client_type = Gtk3Client

    def test_keys_typed_while_it_starts(self):
        """Keys typed from the moment the engine starts, while it makes itself the current
        input source, are each seen once: those before the switch unchanged, the rest in
        Greek. IBus creates the engine afresh at each write of the sources, and what the
        engine it replaced had just committed was lost (4 keys in 24 starts at 60 keys/s
        with two writes). At the switch itself a key passed on before can come after the
        first one committed (the shell hands keys to IBus without waiting for the one
        before), so the order there is not checked."""
        letters = "abdefgiklmnoprstuwxz" * 3
        to_latin = {cases.greek(c): c for c in letters}
        for round in range(5):
            with self.subTest(round=round):
                self.client.clear()
                engine = Engine.starting("griego")
                try:
                    DESKTOP.keyboard.play(cases.keys(letters), rate=60)
                    wait_for_selection()
                    DESKTOP.keyboard.play(cases.keys("ab"), rate=20)
                    seen = self.client.wait_until(lambda text: text.endswith("αβ"), 10)
                finally:
                    # The next round's keys would not be pressed behind one still held,
                    # and its engine needs the name on the bus (a driver left running
                    # provided the engine to the next shell's IBus too).
                    try:
                        DESKTOP.keyboard.release_all()
                    finally:
                        ended = engine.finish()
                self.assertEqual(ended, 0, engine.errors())
                self.assertEqual(DESKTOP.input_sources(), USER_SOURCES, "the user's input sources are given back")
                self.assertTrue(seen.endswith("αβ"), seen)
                typed = seen[:-2]
                self.assertEqual(sorted(to_latin.get(c, c) for c in typed), sorted(letters),
                                 "keys lost or doubled:\nseen:  %r\ntyped: %r" % (typed, letters))


class Gtk4(ClientCases, unittest.TestCase):
    client_type = Gtk4Client


class SpanishLayout(ClientTests, unittest.TestCase):
    """The Spanish layout's dead keys in the GTK 3 view: the Greek keyboard's accents,
    and in Latin the layout's own accents, which the engine composes itself."""

    client_type = Gtk3Client
    layout = "es"

    def test_table_griego(self):
        self.table("griego", cases.SPANISH)

    def test_table_latin(self):
        self.table("latin", cases.SPANISH)


class Firefox(ClientCases, unittest.TestCase):
    client_type = clients.FirefoxClient


class LibreOffice(ClientCases, unittest.TestCase):
    client_type = clients.WriterClient


class Program(unittest.TestCase):
    """The program itself: started in the session, it selects its engine for the
    session, Alt+Y gives Greek in a Wayland program, and the end gives the user's
    input sources back."""

    def test_start_type_and_end(self):
        if not PROGRAM:
            self.skipTest("TOMERIN_PROGRAM is not set")
        DESKTOP.set_input_sources(USER_SOURCES)
        program = ws.Process([PROGRAM], DESKTOP.session_environment(), log=DESKTOP.file("tomerin.log"))
        self.addCleanup(program.stop)
        wait_for_selection()
        # After the program's window is shown through Xwayland (it takes the focus as it
        # comes), so that the text view has the focus.
        ws.wait_until(lambda: DESKTOP.x11_window("Tomerin"), 30, "the program's window")
        client = Gtk3Client(DESKTOP)
        self.addCleanup(client.stop)
        # The program starts in "normal": Alt+Y then "a" shows α once the engine
        # serves the client; a key that came too early shows "a".
        for _ in range(20):
            client.clear()
            DESKTOP.keyboard.play(cases.ALT_Y + cases.keys("a"), rate=20)
            seen = client.wait_until(lambda text: text != "", 5)
            if seen == "α":
                break
        self.assertEqual(seen, "α")
        client.clear()
        DESKTOP.keyboard.play(cases.keys(">anqrwpoj") + cases.ALT_Y + cases.keys(" ab"), rate=40)
        self.assertEqual(client.wait_until(lambda text: text == "\u1F00νθρωπος ab"), "\u1F00νθρωπος ab")
        program.popen.send_signal(signal.SIGTERM)
        # It ends as the signal would end it, once it has given the input sources back.
        self.assertEqual(program.popen.wait(15), -signal.SIGTERM, program.errors())
        ws.wait_until(lambda: DESKTOP.input_sources() == USER_SOURCES, 10, "the input sources to be given back")
        ws.wait_until(lambda: DESKTOP.engine() == "xkb:us::eng", 10, "the shell to switch back")
        client.clear()
        DESKTOP.keyboard.play(cases.keys("ab"), rate=40)
        self.assertEqual(client.wait_until(lambda text: text == "ab"), "ab")

    def test_chosen_among_the_input_sources_it_starts(self):
        if not PROGRAM:
            self.skipTest("TOMERIN_PROGRAM is not set")
        # The shell's IBus starts it by the component file's exec line.
        DESKTOP.set_input_sources(SELECTED_SOURCES)
        self.addCleanup(DESKTOP.set_input_sources, USER_SOURCES)
        ws.wait_until(lambda: DESKTOP.x11_window("Tomerin"), 30, "the program's window")
        started = [pid for pid in ws.descendants(os.getpid()) if self.command_line(pid)[:2] == [PROGRAM, "--ibus"]]
        self.assertEqual(len(started), 1)
        self.addCleanup(self.end, started[0])
        client = Gtk3Client(DESKTOP)
        self.addCleanup(client.stop)
        for _ in range(10):
            client.clear()
            DESKTOP.keyboard.play(cases.ALT_Y + cases.keys("a"), rate=20)
            seen = client.wait_until(lambda text: text != "", 3)
            if seen == "α":
                break
        self.assertEqual(seen, "α")

    @staticmethod
    def command_line(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                return cmdline.read().decode().split("\0")
        except OSError:
            return []

    def end(self, pid):
        os.kill(pid, signal.SIGTERM)
        ws.wait_until(lambda: not self.command_line(pid), 15, "the program to end")


class CrashAwareResult(unittest.TextTestResult):
    """Tells a test that failed because GNOME Shell crashed from one that failed: the first
    failure behind which the shell is found crashed (a fault of the shell's, such as the
    segmentation fault in gjs seen under load) is not counted; the test is noted as
    interrupted, with the crash's report, and the run stops for a fresh shell."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.started = []
        self.interrupted = None  # (test, crash report, the failure it caused)

    def startTest(self, test):
        self.started.append(test)
        super().startTest(test)

    def _behind_crash(self, test, error):
        if self.interrupted is None:
            crash = DESKTOP.crash_behind_failure()
            if crash is None:
                return False
            self.interrupted = (test, crash, self._exc_info_to_string(error, test))
            # The rest of the test (its other subtests) would only fail behind it.
            self.failfast = True
            self.stop()
            self.stream.writeln("interrupted: GNOME Shell crashed")
            self.stream.flush()
        return True

    def addError(self, test, error):
        if not self._behind_crash(test, error):
            super().addError(test, error)

    def addFailure(self, test, error):
        if not self._behind_crash(test, error):
            super().addFailure(test, error)

    def addSubTest(self, test, subtest, error):
        if error is None or not self._behind_crash(test, error):
            super().addSubTest(test, subtest, error)


# A test that GNOME Shell's crash interrupted runs again once, in a fresh shell; one
# interrupted twice fails. Shells started in one run at most:
SHELL_STARTS = 3


def run_tests(tests, start_desktop, stream=sys.stderr):
    """Runs `tests` (TestCases of this module, in order) as unittest.main would, each
    shell from `start_desktop()` (set as DESKTOP), but where the shell crashed under a
    test, in a fresh shell once more that test and those after it. Returns the result."""
    global DESKTOP
    result = CrashAwareResult(unittest.runner._WritelnDecorator(stream), True, 2)
    pending, interrupted_before, rerun = list(tests), set(), []
    started_at = time.perf_counter()
    for start in range(SHELL_STARTS):
        if not pending:
            break
        try:
            DESKTOP = start_desktop()
        except Exception:
            # A shell that cannot start again fails the tests it was for.
            result.errors.append((pending[0], "no shell for it and the %d tests after it:\n%s"
                                  % (len(pending) - 1, traceback.format_exc())))
            break
        try:
            result.shouldStop, result.failfast, result.interrupted = False, False, None
            # The classes are set up afresh, their clients in the new shell.
            result._previousTestClass = None
            unittest.TestSuite(pending).run(result)
        finally:
            DESKTOP.stop()
        if result.interrupted is None:
            break
        test, crash, failure = result.interrupted
        # The interrupted test and those not started yet (a class whose set-up the crash
        # interrupted has none started).
        pending = [other for other in pending if other not in result.started or other == test]
        result.started = []
        after = len([other for other in pending if other != test])
        if test.id() in interrupted_before or start + 1 == SHELL_STARTS:
            result.errors.append((test, "%s\n%s" % (crash, failure)))
            stream.write("GNOME Shell crashed under %s %s; %d tests after it not run\n"
                         % (test.id(), "again" if test.id() in interrupted_before else
                            "in the last shell a run starts", after))
            break
        interrupted_before.add(test.id())
        rerun.append(test.id())
        stream.write("\n%s\nThe crash interrupted %s, which failed behind it:\n%s\n"
                     "A fresh shell runs it again, and the %d tests after it.\n\n" % (crash, test.id(), failure, after))
        if test in pending:
            # Its start is counted again when it runs again.
            result.testsRun -= 1
    result.printErrors()
    stream.write("%s\nRan %d tests in %.1f s\n\n" % ("-" * 70, result.testsRun, time.perf_counter() - started_at))
    if rerun:
        stream.write("run again after GNOME Shell crashed: %s\n" % " ".join(rerun))
    stream.write("OK\n" if result.wasSuccessful() else
                 "FAILED (failures=%d, errors=%d)\n" % (len(result.failures), len(result.errors)))
    stream.flush()
    return result


def _flattened(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _flattened(test)
        else:
            yield test


def main():
    tests = _flattened(unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:], sys.modules[__name__]))
    result = run_tests(tests, lambda: ws.start_desktop([COMPONENT_DIR] if COMPONENT_DIR else []))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(ws.run(main))
