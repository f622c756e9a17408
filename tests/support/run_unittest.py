"""Runs one class of a unittest module as a CTest test:
`run_unittest.py MODULE CLASS`, or `run_unittest.py MODULE --list` for the classes CMake
registers, from the module's folder.

What a class needs: the programs in its `needs`, and the module's `missing_tools()`
(None, or why the tests cannot run here). When something is missing the run ends with
the status CTest takes as skipped, saying what. A ResourceWarning (a pipe or file left
open, a process never waited for) fails the run. No bytecode is written into the
source tree."""

import sys

sys.dont_write_bytecode = True

import gc  # noqa: E402
import importlib  # noqa: E402
import inspect  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import unittest  # noqa: E402
import warnings  # noqa: E402

SKIPPED = 77  # SKIP_RETURN_CODE of the tests


def test_classes(module):
    loader = unittest.TestLoader()
    return [cls for _, cls in inspect.getmembers(module, inspect.isclass)
            if issubclass(cls, unittest.TestCase) and cls.__module__ == module.__name__
            and loader.getTestCaseNames(cls)]


def missing(module, cls):
    """What the class needs and this machine lacks, as one line; empty if nothing."""
    absent = [program for program in getattr(cls, "needs", ())
              if not (os.access(program, os.X_OK) if os.path.isabs(program) else shutil.which(program))]
    if absent:
        return "not installed: " + ", ".join(absent)
    for check in (getattr(cls, "missing_tools", None), getattr(module, "missing_tools", None)):
        reason = check() if check else None
        if reason:
            return reason
    return ""


def main(argv):
    if len(argv) != 2:
        print("usage: run_unittest.py MODULE CLASS | MODULE --list", file=sys.stderr)
        return 2
    sys.path.insert(0, os.getcwd())
    module = importlib.import_module(argv[0])
    if argv[1] == "--list":
        print(";".join(cls.__name__ for cls in test_classes(module)), end="")
        return 0
    cls = getattr(module, argv[1], None)
    if cls is None:
        print("no test class %s in %s" % (argv[1], argv[0]), file=sys.stderr)
        return 2
    reason = missing(module, cls)
    if reason:
        print("SKIP: " + reason)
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
