"""The IBus engine's latency and correctness on X11: a private ibus-daemon on an Xvfb of
its own, the driver, and a GTK 3 text view typing through its IBus module.

  latency:   key (XTEST) -> the text view's text changed, for a key the engine replaces
             (Griego: a -> α), a key it passes (Normal) and a key with no input method at all
  sustained: 2,000 keys of Greek with marks at 10, 30 and 100 keys/s (and at full speed),
             characters wrong in the end

Run through bench/ibus/run.sh BUILD."""

import difflib
import os
import random
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e", "ibus"))
import ibus_harness as ih  # noqa: E402
from ibus_harness import h  # noqa: E402

UNITS = {"a": "α", "e": "ε", "<a": "\u1F01", ">o": "\u1F40", "^w": "\u1FF6", "'h": "\u1FC3",
         "`i": "\u1F76", "b": "β", "k": "κ", "s": "σ", " ": " ", ".": ".", "1": "1"}
NAMES = {" ": "space", "<": "less", ">": "greater", "'": "apostrophe", "^": "asciicircum",
         "`": "grave", ".": "period"}


def keys(text):
    return "key " + " ".join(NAMES.get(c, c) for c in text)


def latency(daemon, server, inject, mode, im_module, samples=200):
    target = ih.Target(server, "gtk3", "bench-%s-%s" % (mode, im_module), im_module=im_module,
                       stamps=True)
    driver = ih.Driver(server, mode) if mode else None
    try:
        if driver:
            ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected")
        inject.focus(target.title)
        inject.do("gap 0")
        results = []
        for i in range(samples + 5):
            inject.send("timed a")
            sent = int(inject.out.next(timeout=10))
            inject.sync()
            line = target.out.wait_for(lambda l: l.startswith("changed") and int(l.split()[2]) == i + 1,
                                       timeout=10)
            if i >= 5:  # the first keys set up the input context
                results.append((int(line.split()[1]) - sent) / 1000.0)
        results.sort()
        return statistics.median(results), results[int(len(results) * 0.99) - 1]
    finally:
        if driver:
            driver.finish()
        target.stop()


def ready(daemon, inject, target):
    """The engine selected and serving the view: a first key has come out Greek."""
    ih.wait_until(lambda: daemon.engine() == "tomerin", 20, "the engine selected")
    inject.focus(target.title)
    inject.do("gap 0", "key b")
    ih.wait_until(lambda: target.text() == "β", 10, "the engine serving the view")
    target.clear()


def sustained(daemon, server, inject, gap_ms, count=2000, seed=5):
    rng = random.Random(seed)
    chosen, typed_keys = [], 0
    while typed_keys < count:
        unit = rng.choice(sorted(UNITS))
        chosen.append(unit)
        typed_keys += len(unit)
    typed = "".join(chosen)
    expected = "".join(UNITS[u] for u in chosen)
    target = ih.Target(server, "gtk3", "bench-sustained-%d" % gap_ms)
    driver = ih.Driver(server, "griego")
    try:
        ready(daemon, inject, target)
        inject.do("gap %d" % gap_ms)
        for start in range(0, len(typed), 200):
            inject.do(keys(typed[start:start + 200]), timeout=600)
        seen = target.wait_for_text(expected, timeout=20)
        matcher = difflib.SequenceMatcher(None, seen, expected, autojunk=False)
        same = sum(block.size for block in matcher.get_matching_blocks())
        for tag, i1, i2, j1, j2 in matcher.get_opcodes():
            if tag != "equal":
                print("  at %d: seen %r, wanted %r" % (j1, seen[max(0, i1 - 5):i2 + 5],
                                                       expected[max(0, j1 - 5):j2 + 5]), flush=True)
        return typed_keys, max(len(seen), len(expected)) - same
    finally:
        driver.finish()
        target.stop()


def main():
    reason = ih.missing_tools()
    if reason:
        print("SKIP: " + reason)
        return ih.SKIP
    what = sys.argv[1:] or ["latency", "sustained"]
    server = h.XServer()
    daemon = ih.IbusDaemon(server)
    inject = h.Injector(server)
    try:
        if "latency" in what:
            for name, mode, im in (("engine replaces (Griego a -> α)", "griego", "ibus"),
                                   ("engine passes (Normal a)", "normal", "ibus"),
                                   ("no input method (GTK's own)", None, "gtk-im-context-simple")):
                median, p99 = latency(daemon, server, inject, mode, im)
                print("latency %-34s median %.2f ms  p99 %.2f ms" % (name, median, p99), flush=True)
        if "sustained" in what or any(a.startswith("gap=") for a in what):
            rates = ((10, 100), (30, 33), (100, 10), ("full speed", 0))
            only = [int(a.split("=")[1]) for a in what if a.startswith("gap=")]
            for rate, gap in [r for r in rates if not only or r[1] in only]:
                typed, wrong = sustained(daemon, server, inject, gap)
                print("sustained %s keys/s: %d keys, %d characters wrong" % (rate, typed, wrong),
                      flush=True)
    finally:
        inject.stop()
        daemon.kill()
        server.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
