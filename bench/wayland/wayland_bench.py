"""Benchmarks of the IBus engine in a headless GNOME Shell Wayland session, with native
Wayland GTK text views as the applications (the harness of tests/e2e/wayland).

  latency    key injected -> text changed in the application: a key the engine replaces
             ("b" -> "β", consumed and committed), the same key passed through by the
             engine (mode normal), and the key with no engine at all (the user's own
             input source), interleaved; median and p99 of each
  sustained  random Greek text with its marks, 2,000 keys at 10, 30 and 100 keys/s:
             wrong characters

Usage: wayland_bench.py [latency] [sustained] [--clients gtk3,gtk4,gtk3-ibus,firefox,libreoffice]
                        [--keys N] [--rounds N] [--rates 10,30,100]
The driver and the engine's component come from TOMERIN_IBUS_DRIVER and
TOMERIN_IBUS_COMPONENT_DIR, as for the tests.
"""

import argparse
import os
import random
import statistics
import sys
import time
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "wayland"))
import cases  # noqa: E402
import clients  # noqa: E402
import wayland_session as ws  # noqa: E402

DRIVER = os.environ.get("TOMERIN_IBUS_DRIVER", "")
COMPONENT_DIR = os.environ.get("TOMERIN_IBUS_COMPONENT_DIR", "")
USER_SOURCES = "[('xkb', 'us')]"
SELECTED_SOURCES = "[('ibus', 'tomerin'), ('xkb', 'us')]"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def start_client(desktop, name):
    """gtk3, gtk4 (text-input-v3 through the shell), gtk3-ibus (GTK 3 with its IBus input
    module, straight to the daemon), firefox, libreoffice (sustained only)."""
    if name == "gtk3":
        return ws.TextClient(desktop, 3, "bench-gtk3")
    if name == "gtk3-ibus":
        return ws.TextClient(desktop, 3, "bench-gtk3-ibus", env={"GTK_IM_MODULE": "ibus"})
    if name == "gtk4":
        return ws.TextClient(desktop, 4, "bench-gtk4", env={"GTK_A11Y": "none"})
    if name == "firefox":
        return clients.FirefoxClient(desktop)
    if name == "libreoffice":
        return clients.WriterClient(desktop)
    raise ValueError("no client " + name)


class Engine(ws.Process):
    def __init__(self, desktop, mode):
        super().__init__([DRIVER, mode], desktop.session_environment(), log=desktop.file("bench-driver.log"))
        try:
            self.out.wait_for(lambda line: line == "ready", 20)
            ws.wait_until(lambda: desktop.input_sources() == SELECTED_SOURCES, 20, "the engine's input sources")
            ws.wait_until(lambda: desktop.engine() == "tomerin", 20, "the shell to switch to the engine")
        except BaseException:
            self.stop()
            raise


def served(desktop, client, probe, shown):
    """Until a key typed into the client is seen to reach the engine (see the tests)."""
    for _ in range(10):
        client.clear()
        desktop.keyboard.play(probe, rate=20)
        if client.wait_until(lambda text: len(text) >= len(shown), 3) == shown:
            client.clear()
            return
    raise RuntimeError("the engine never answered the client's keys")


def timed_key(desktop, client, key, wanted, timeout=1.0):
    """Taps `key`; the time (ms) until the client's text ends in `wanted` one character
    longer, or None if it never did."""
    before = client.text()
    start = desktop.keyboard.play([key])[0]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            line = client.out.next(deadline - time.monotonic())
        except TimeoutError:
            break
        if not line.startswith("changed"):
            continue
        words = line.split()
        text = "".join(chr(int(code, 16)) for code in words[2:])
        if len(text) == len(before) + 1 and text.endswith(wanted):
            return (int(words[1]) - start) / 1e6
    return None


def latency(desktop, client_name, rounds):
    client = start_client(desktop, client_name)
    try:
        client.watch()
        results = {"replaced": [], "passed through": [], "no engine": []}
        lost = {name: 0 for name in results}

        def measure(name, wanted):
            value = timed_key(desktop, client, "b", wanted)
            if value is None:
                lost[name] += 1
            else:
                results[name].append(value)
            if len(client.text()) > 40:
                client.clear()

        # No engine: the user's own input source, the shell's IBus holding no engine.
        desktop.set_input_sources(USER_SOURCES)
        ws.wait_until(lambda: desktop.engine() == "xkb:us::eng", 20, "the shell to switch back")
        for _ in range(rounds):
            measure("no engine", "b")
        engine = Engine(desktop, "griego")
        try:
            served(desktop, client, cases.keys("a"), "α")
            for _ in range(rounds):
                # Alt+Y between the two: both go through the same engine and session.
                measure("replaced", "β")
                desktop.keyboard.play(cases.ALT_Y)
                engine.out.wait_for(lambda line: line == "mode normal")
                measure("passed through", "b")
                desktop.keyboard.play(cases.ALT_Y)
                engine.out.wait_for(lambda line: line == "mode griego")
        finally:
            engine.stop()
        for name, values in results.items():
            if not values:
                print("latency %-5s %-15s every key lost (%d)" % (client_name, name, lost[name]), flush=True)
                continue
            print("latency %-5s %-15s median %.2f ms  p99 %.2f ms  (n=%d, lost %d)" % (
                client_name, name, statistics.median(values), percentile(values, 0.99), len(values), lost[name]),
                flush=True)
        for name in ("no engine", "passed through"):
            if not results[name] or not results["replaced"]:
                continue
            print("latency %-5s ratio replaced / %-15s medians %.2f  p99 %.2f" % (
                client_name, name, statistics.median(results["replaced"]) / statistics.median(results[name]),
                percentile(results["replaced"], 0.99) / percentile(results[name], 0.99)), flush=True)
    finally:
        client.stop()


def sustained(desktop, client_name, count, rates):
    client = start_client(desktop, client_name)
    try:
        for rate in rates:
            engine = Engine(desktop, "griego")
            try:
                served(desktop, client, cases.keys("a"), "α")
                steps, expected = cases.random_greek(count, random.Random(rate))
                started = time.monotonic()
                desktop.keyboard.play(steps, rate=rate)
                took = time.monotonic() - started
                seen = client.wait_until(lambda text: unicodedata.normalize("NFD", text) == expected, 20)
                wrong = cases.wrong_characters(unicodedata.normalize("NFD", seen), expected)
                print("sustained %-5s %3d keys/s (%.1f real)  %4d keys  %4d characters  wrong: %d" % (
                    client_name, rate, len(steps) / took, len(steps), len(expected), wrong), flush=True)
            finally:
                engine.stop()
                client.clear()
    finally:
        client.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", nargs="*", default=["latency", "sustained"])
    parser.add_argument("--clients", default="gtk3,gtk4")
    parser.add_argument("--keys", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--rates", default="10,30,100")
    options = parser.parse_args()
    if not DRIVER:
        print("TOMERIN_IBUS_DRIVER is not set (bench/wayland/run.sh sets it)", file=sys.stderr)
        return 2
    desktop = ws.Desktop([COMPONENT_DIR] if COMPONENT_DIR else [])
    try:
        for client_name in options.clients.split(","):
            if "latency" in options.what:
                latency(desktop, client_name, options.rounds)
            if "sustained" in options.what:
                sustained(desktop, client_name, options.keys, [int(rate) for rate in options.rates.split(",")])
    finally:
        desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(ws.run(main))
