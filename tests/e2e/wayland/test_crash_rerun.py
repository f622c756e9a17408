"""How the Wayland suites take a crash of GNOME Shell under a test (test_wayland.run_tests),
with stand-ins for the shell and the tests: only the test the crash interrupted runs
again, once, in a fresh shell, with those after it; a failure of a test while the shell
runs counts whatever else happens; a test a crash interrupts twice fails with the crash's
report."""

import io
import unittest

import test_wayland


class StandInShell:
    """A shell that crashes when a test says so, and stays crashed."""

    def __init__(self, number):
        self.number, self.crashed, self.stopped = number, False, False

    def crash_behind_failure(self):
        return "GNOME Shell crashed (SIGSEGV) in shell %d" % self.number if self.crashed else None

    def stop(self):
        self.stopped = True


def stand_in_tests(script, ran):
    """Two classes of two tests (A.one, A.two, B.one, B.two). `script` says what a test
    or a class's set-up ("B.setUpClass") does in the shell of a number: "crash" or "fail";
    it passes otherwise. Every test that starts notes its name and shell in `ran`."""

    def act(name):
        shell = test_wayland.DESKTOP
        if shell.crashed:
            raise RuntimeError("GNOME Shell ended (-11) before the key could be typed")
        what = script.get((name, shell.number))
        if what == "crash":
            shell.crashed = True
            raise TimeoutError("the text: not within 10 s")
        if what == "fail":
            raise AssertionError("seen 'ab', expected 'αβ'")

    class Tests:
        @classmethod
        def setUpClass(cls):
            act(cls.__name__ + ".setUpClass")

        def run_case(self):
            name = "%s.%s" % (type(self).__name__, self._testMethodName[len("test_"):])
            ran.append((name, test_wayland.DESKTOP.number))
            act(name)

        def test_one(self):
            self.run_case()

        def test_two(self):
            # A case in parts, as the tables are: the crash comes in the first.
            for part in range(3):
                with self.subTest(part=part):
                    self.run_case() if part == 0 else act("%s.two" % type(self).__name__)

    A = type("A", (Tests, unittest.TestCase), {})
    B = type("B", (Tests, unittest.TestCase), {})
    loader = unittest.defaultTestLoader
    return [test for case in (A, B) for test in loader.loadTestsFromTestCase(case)]


def name_of(test):
    """"A.two" for A.test_two or one of its subtests."""
    test = getattr(test, "test_case", test)
    return "%s.%s" % (type(test).__name__, test._testMethodName[len("test_"):])


class CrashRerun(unittest.TestCase):

    def run_script(self, script):
        ran, shells = [], []

        def start_shell():
            shells.append(StandInShell(len(shells) + 1))
            return shells[-1]

        output = io.StringIO()
        result = test_wayland.run_tests(stand_in_tests(script, ran), start_shell, output)
        self.assertTrue(all(shell.stopped for shell in shells))
        return result, ran, output.getvalue()

    def test_crashes_and_failures(self):
        everything_once = [("A.one", 1), ("A.two", 1), ("B.one", 1), ("B.two", 1)]
        cases = [
            # (what happens, tests run in which shell, passed, failures and errors of which tests)
            ({}, everything_once, True, []),
            ({("A.two", 1): "fail"}, everything_once, False, ["A.two"]),
            ({("A.two", 1): "crash"},
             [("A.one", 1), ("A.two", 1), ("A.two", 2), ("B.one", 2), ("B.two", 2)], True, []),
            # A real failure counts though a crash follows.
            ({("A.one", 1): "fail", ("B.one", 1): "crash"},
             [("A.one", 1), ("A.two", 1), ("B.one", 1), ("B.one", 2), ("B.two", 2)], False, ["A.one"]),
            # A class whose set-up the crash interrupted is set up again in the fresh shell.
            ({("B.setUpClass", 1): "crash"},
             [("A.one", 1), ("A.two", 1), ("B.one", 2), ("B.two", 2)], True, []),
            # Interrupted twice: it fails, with the crash; nothing after it runs.
            ({("A.two", 1): "crash", ("A.two", 2): "crash"},
             [("A.one", 1), ("A.two", 1), ("A.two", 2)], False, ["A.two"]),
            # Each crash in another test: one fresh shell each, up to SHELL_STARTS.
            ({("A.one", 1): "crash", ("A.two", 2): "crash", ("B.one", 3): "crash"},
             [("A.one", 1), ("A.one", 2), ("A.two", 2), ("A.two", 3), ("B.one", 3)], False, ["B.one"]),
        ]
        for script, expected_runs, passed, failed in cases:
            with self.subTest(script=script):
                result, ran, output = self.run_script(script)
                self.assertEqual(ran, expected_runs)
                self.assertEqual(result.wasSuccessful(), passed, output)
                self.assertEqual(sorted({name_of(test) for test, _ in result.failures + result.errors}),
                                 failed, output)
                crashed = any(what == "crash" for what in script.values())
                self.assertEqual("GNOME Shell crashed (SIGSEGV)" in output, crashed, output)
                if crashed and passed:
                    interrupted = next(name for (name, _), what in script.items() if what == "crash")
                    if not interrupted.endswith("setUpClass"):
                        self.assertRegex(output, r"run again after GNOME Shell crashed: \S*\b%s\.test_%s\n"
                                         % tuple(interrupted.split(".")))
                self.assertIn("Ran %d tests" % len({name for name, _ in ran}), output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
