"""Benchmarks of the X11 layer under Xvfb, with a Tk text as the application.

  latency    key injected -> replacement shown, against the final character injected
             directly (bound to a spare keycode beforehand) and against the best any
             replacement could do, interleaved in one run
  sustained  a Greek text with diacritics (mode griego) and a Latin one (mode latin)
             on the US layout, and a Greek one on the Spanish layout with its dead
             accents, typed at fixed rates, idle and with every core busy: wrong characters
  idle       CPU ticks of the program over 30 s without keys, and resident memory
  long       100,000 keys of Greek text at 200 keys/s, idle or with every core busy:
             wrong characters and where they are, and the program's resident memory
             after every 10,000 keys; with `stalled`, the Tk text is stopped (SIGSTOP)
             for a second every 15 s, as a busy machine now and then stops it

Usage: x11_bench.py [latency] [sustained] [idle] [long [RATE [KEYS]] [loaded] [stalled]]   (the
first three without arguments). Busy cores are those the benchmark may run on: under
taskset, only those it was given.
The programs come from TOMERIN_DRIVER, TOMERIN_INJECT and TOMERIN_TEXT_TARGET, as for
the end-to-end tests.
"""

import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "x11"))
import x11_harness as h  # noqa: E402
# tests/support, where random_text is, is on the path through x11_harness.
from random_text import SPANISH_MARKS, wrong_characters  # noqa: E402
from random_text import random_greek as greek_text, random_latin as latin_text  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def session(server, mode):
    tk = h.TkText(server)
    inject = h.Injector(server)
    inject.focus("tomerin-target")
    driver = h.Driver(server, mode) if mode else None
    return tk, inject, driver


def spare_keycode(server):
    for line in server.keymap().splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "keycode":
            return int(words[1])
    raise RuntimeError("no spare keycode")


def latency(rounds=300):
    """Three cases interleaved: "b" replaced by us; b, BackSpace and β injected at once,
    the best any replacement could do against this target; β injected directly. Each is
    timed to the text's change, and to its redisplay by Tk."""
    cases = (("replacement", "b"), ("ideal", "b BackSpace Greek_beta"), ("direct", "Greek_beta"))
    with h.XServer() as server:
        # The direct case types β from a keycode of its own, bound before timing.
        server.run("xmodmap", "-e", "keycode %d = Greek_beta Greek_beta" % spare_keycode(server))
        tk, inject, driver = session(server, "normal")
        inject.send("reload")
        inject.sync()
        tk.send("watch")
        tk.out.wait_for(lambda line: line == "ok")
        changed = {name: [] for name, _ in cases}
        drawn = {name: [] for name, _ in cases}
        typed_shown = []
        for i in range(rounds):
            for name, keys in cases:
                # Left Alt+Y puts us in Greek mode for the replacement only: there our
                # keys would make a mess of the other cases.
                if name != "direct":
                    inject.do("down Alt_L", "key y", "up Alt_L")
                    driver.out.wait_for(lambda line: line.startswith("mode"))
                tk.clear()
                inject.send("timed " + keys)
                start = int(inject.out.next())
                lines = []
                tk.out.wait_for(lambda line: lines.append(line) or (
                    line.startswith("drawn") and line.split()[2:] == ["03B2"]))
                final_change = [line for line in lines if line.startswith("changed") and line.split()[2:] == ["03B2"]]
                changed[name].append((int(final_change[0].split()[1]) - start) / 1000.0)
                drawn[name].append((int(lines[-1].split()[1]) - start) / 1000.0)
                first = lines[0].split()
                if name == "replacement" and first[0] == "changed" and first[2:] == ["0062"]:
                    typed_shown.append((int(first[1]) - start) / 1000.0)
        driver.finish()
    for what, table in (("changed", changed), ("drawn", drawn)):
        for name, _ in cases:
            values = table[name]
            print("latency to text %-7s %-11s median %.3f ms  p99 %.3f ms  (n=%d)" % (
                what, name, statistics.median(values), percentile(values, 0.99), len(values)))
        for name in ("replacement", "ideal"):
            print("latency to text %-7s ratio %-11s / direct: medians %.2f  p99 %.2f" % (
                what, name, statistics.median(table[name]) / statistics.median(table["direct"]),
                percentile(table[name], 0.99) / percentile(table["direct"], 0.99)))
    if typed_shown:
        print("latency of the user's own key in the same runs: median %.3f ms" % statistics.median(typed_shown))


def differences(seen, expected):
    """Each place where the text differs, as "expected→seen" (precomposed)."""
    import difflib
    matcher = difflib.SequenceMatcher(None, seen, expected, autojunk=False)
    nfc = lambda text: unicodedata.normalize("NFC", text)
    return ["%s→%s" % (nfc(expected[j1:j2]) or "∅", nfc(seen[i1:i2]) or "∅")
            for tag, i1, i2, j1, j2 in matcher.get_opcodes() if tag != "equal"]


def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def typed_at(rate, keys, expected, mode, layout="us"):
    with h.XServer() as server:
        if layout != "us":
            server.set_layout(layout)
        tk, inject, driver = session(server, mode)
        ticks = cpu_ticks(driver.pid)
        inject.do("gapus %d" % int(1e6 / rate), "key " + " ".join(keys), timeout=20 + len(keys) / rate)
        seen = tk.wait_until(lambda text: unicodedata.normalize("NFD", text) == expected, 10)
        used = cpu_ticks(driver.pid) - ticks
        driver.finish()
        return wrong_characters(unicodedata.normalize("NFD", seen), expected), used


def busy_cores():
    """One busy loop per core this process may run on (all of them, unless taskset
    keeps the benchmark to a few)."""
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in os.sched_getaffinity(0)]


def sustained(full=False):
    rng = random.Random(2024)
    plan = [(10, 2000 if full else 300), (30, 2000 if full else 600), (100, 2000), (200, 2000), (300, 2000)]
    for loaded in (False, True):
        hogs = busy_cores() if loaded else []
        try:
            for rate, count in plan:
                greek_keys, greek_expected = greek_text(count // 2, rng)
                latin_keys, latin_expected = latin_text(count // 2, rng)
                wrong_greek, ticks_greek = typed_at(rate, greek_keys, greek_expected, "griego")
                wrong_latin, ticks_latin = typed_at(rate, latin_keys, latin_expected, "latin")
                keys = len(greek_keys) + len(latin_keys)
                print("sustained %-6s %3d keys/s  %4d keys  wrong characters: Greek %d, Latin %d  "
                      "(CPU %.2f ms/key)" % ("loaded" if loaded else "idle", rate, keys, wrong_greek, wrong_latin,
                                            (ticks_greek + ticks_latin) * 10.0 / keys))
                spanish_keys, spanish_expected = greek_text(count // 2, rng, SPANISH_MARKS)
                wrong_spanish, ticks_spanish = typed_at(rate, spanish_keys, spanish_expected, "griego", "es")
                print("sustained %-6s %3d keys/s  %4d keys  wrong characters: Greek on the Spanish layout %d  "
                      "(CPU %.2f ms/key)" % ("loaded" if loaded else "idle", rate, len(spanish_keys), wrong_spanish,
                                            ticks_spanish * 10.0 / len(spanish_keys)))
        finally:
            for hog in hogs:
                hog.kill()
                hog.wait()


def resident_kb(pid):
    return int([line for line in open("/proc/%d/status" % pid) if line.startswith("VmRSS")][0].split()[1])


def stopping_now_and_then(pid, every=15.0, stopped_for=1.0):
    """A thread that stops process `pid` for `stopped_for` seconds every `every`
    seconds until the event it returns is set (and the thread joined)."""
    done = threading.Event()

    def stop_and_continue():
        while not done.wait(every):
            os.kill(pid, signal.SIGSTOP)
            try:
                done.wait(stopped_for)
            finally:
                os.kill(pid, signal.SIGCONT)

    thread = threading.Thread(target=stop_and_continue, daemon=True)
    thread.start()
    return done, thread


def long_run(rate=200, count=100000, report_every=10000, loaded=False, stalled=False):
    """One program typing `count` keys at `rate`: wrong characters and resident memory
    after every `report_every` keys, and where the text went wrong. The text widget is
    checked and emptied every 2,000 keys, as Tk slows down on a line of thousands of
    characters and would measure itself. `loaded`: with every core busy; `stalled`:
    Tk stopped for a second every 15 s."""
    rng = random.Random(1100)
    hogs = busy_cores() if loaded else []
    try:
        long_run_typing(rate, count, report_every, rng, loaded, stalled)
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()


def long_run_typing(rate, count, report_every, rng, loaded, stalled):
    state = ("loaded" if loaded else "idle") + (", Tk stopped 1 s in 15" if stalled else "")
    with h.XServer() as server:
        tk, inject, driver = session(server, "griego")
        inject.send("gapus %d" % int(1e6 / rate))
        started = time.monotonic()
        ticks = cpu_ticks(driver.pid)
        stopping = stopping_now_and_then(tk.pid) if stalled else None
        try:
            typed, total_wrong = typed_for_long(rate, count, report_every, rng, state, tk, inject, driver, started)
        finally:
            if stopping:
                stopping[0].set()
                stopping[1].join()
        used = cpu_ticks(driver.pid) - ticks
        driver.finish()
    print("long %3d keys/s  %s  %d keys: wrong characters %d in all  (CPU %.2f ms/key)" % (
        rate, state, typed, total_wrong, used * 10.0 / typed))


def typed_for_long(rate, count, report_every, rng, state, tk, inject, driver, started):
    """The keys typed and the wrong characters in all."""
    total_wrong = typed = wrong = 0
    while typed < count:
        keys, expected = greek_text(min(2000, count - typed), rng)
        inject.do("key " + " ".join(keys), timeout=60 + len(keys) / rate)
        seen = unicodedata.normalize("NFD", tk.wait_until(
            lambda text: unicodedata.normalize("NFD", text) == expected, 10))
        if seen != expected:
            wrong += wrong_characters(seen, expected)
            print("long %3d keys/s  %s  keys %d-%d: %s" % (
                rate, state, typed, typed + len(keys), "  ".join(differences(seen, expected))), flush=True)
            for line in driver.error_lines():
                print("long %3d keys/s  %s  the program said: %s" % (rate, state, line), flush=True)
        tk.clear()
        before = typed
        typed += len(keys)
        if typed // report_every != before // report_every or typed >= count:
            print("long %3d keys/s  %s  after %6d keys: wrong characters %d  resident memory %d kB  (%.0f s)" % (
                rate, state, typed, wrong, resident_kb(driver.pid), time.monotonic() - started), flush=True)
            total_wrong += wrong
            wrong = 0
    return typed, total_wrong


def idle(seconds=30):
    with h.XServer() as server:
        tk, inject, driver = session(server, "griego")
        inject.do("gap 20", "key a b less a space")
        tk.wait_for_text("αβ\u1F01 ")
        time.sleep(1)
        before = cpu_ticks(driver.pid)
        time.sleep(seconds)
        after = cpu_ticks(driver.pid)
        rss = [line for line in open("/proc/%d/status" % driver.pid) if line.startswith("VmRSS")][0].split()[1]
        driver.finish()
    print("idle CPU over %d s: %d ticks; resident memory %s kB" % (seconds, after - before, rss))


if __name__ == "__main__":
    wanted = sys.argv[1:] or ["latency", "sustained", "idle"]
    if wanted[0] == "long":
        numbers = [int(word) for word in wanted[1:] if word.isdigit()]
        long_run(*numbers, loaded="loaded" in wanted, stalled="stalled" in wanted)
        wanted = []
    for name in wanted:
        if name == "latency":
            latency()
        elif name == "sustained":
            sustained(full="--full" in sys.argv)
        elif name == "idle":
            idle()
