"""Runs one class of test_x11 as a CTest test: `run.py CLASS`, or `run.py --list` for
the classes CMake registers.

A class lists the programs it needs in `needs`; when one is missing the run ends with
the status CTest takes as skipped, naming it. A ResourceWarning (a pipe or file left
open, a process never waited for) fails the run. No bytecode is written into the
source tree."""

import sys

sys.dont_write_bytecode = True

import gc  # noqa: E402
import inspect  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import unittest  # noqa: E402
import warnings  # noqa: E402

import test_x11  # noqa: E402

SKIPPED = 77  # SKIP_RETURN_CODE of the tests


def test_classes():
    loader = unittest.TestLoader()
    return [cls for _, cls in inspect.getmembers(test_x11, inspect.isclass)
            if issubclass(cls, unittest.TestCase) and cls.__module__ == test_x11.__name__
            and loader.getTestCaseNames(cls)]


def missing_programs(cls):
    missing = []
    for program in getattr(cls, "needs", ()):
        if not (os.access(program, os.X_OK) if os.path.isabs(program) else shutil.which(program)):
            missing.append(program)
    if cls is test_x11.OtherClients and not missing:
        import subprocess
        probe = subprocess.run([test_x11.h.GtkEntry.PYTHON, "-c",
                                "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"],
                               capture_output=True)
        if probe.returncode != 0:
            missing.append("GTK 3 for Python (python3-gi, gir1.2-gtk-3.0)")
    return missing


def main(argv):
    if argv == ["--list"]:
        print(";".join(cls.__name__ for cls in test_classes()), end="")
        return 0
    if len(argv) != 1 or not hasattr(test_x11, argv[0]):
        print("usage: run.py CLASS | --list", file=sys.stderr)
        return 2
    cls = getattr(test_x11, argv[0])
    missing = missing_programs(cls)
    if missing:
        print("SKIP: not installed: " + ", ".join(missing))
        return SKIPPED
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ResourceWarning)
        suite = unittest.TestLoader().loadTestsFromTestCase(cls)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        del suite
        gc.collect()
    leaks = [w for w in caught if issubclass(w.category, ResourceWarning)]
    for leak in leaks:
        print("ResourceWarning: %s (%s:%d)" % (leak.message, leak.filename, leak.lineno), file=sys.stderr)
    return 0 if result.wasSuccessful() and not leaks else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
