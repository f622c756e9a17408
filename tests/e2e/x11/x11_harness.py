"""Xvfb, real X clients and the Tomerin driver for the end-to-end tests.

Every X server here is started with -displayfd (never a fixed display number) and
every process is ended by its own pid. The paths of the programs built for the tests
come from the environment CTest sets: TOMERIN_DRIVER, TOMERIN_INJECT,
TOMERIN_TEXT_TARGET.
"""

import os
import queue
import signal
import subprocess
import threading
import time

DRIVER = os.environ.get("TOMERIN_DRIVER", "")
INJECT = os.environ.get("TOMERIN_INJECT", "")
TEXT_TARGET = os.environ.get("TOMERIN_TEXT_TARGET", "")


def clean_environment(display=None):
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY")}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if display is not None:
        env["DISPLAY"] = display
    return env


class LineReader:
    """Collects a process's output lines on a thread, so that waits have timeouts."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def next(self, timeout=10.0):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("no output within %.1f s" % timeout)
        if line is None:
            raise EOFError("the process closed its output")
        return line

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            line = self.next(max(0.01, deadline - time.monotonic()))
            if predicate(line):
                return line


class Process:
    def __init__(self, args, env, stdin=True, stderr=subprocess.PIPE):
        self.popen = subprocess.Popen(
            args, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=stderr)
        self.out = LineReader(self.popen.stdout)
        self.err = LineReader(self.popen.stderr) if stderr == subprocess.PIPE else None

    @property
    def pid(self):
        return self.popen.pid

    def send(self, line):
        self.popen.stdin.write((line + "\n").encode("utf-8"))
        self.popen.stdin.flush()

    def close_input(self):
        try:
            self.popen.stdin.close()
        except BrokenPipeError:
            pass

    def error_lines(self):
        lines = []
        if self.err is None:
            return lines
        while True:
            try:
                lines.append(self.err.next(timeout=0.5))
            except (TimeoutError, EOFError):
                return lines

    def wait(self, timeout):
        return self.popen.wait(timeout=timeout)

    def stop(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait(timeout=10)


class XServer:
    def __init__(self, options=()):
        read_end, write_end = os.pipe()
        self.popen = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24",
             *options],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.env = clean_environment(self.display)

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, check=check, capture_output=True, text=True)

    def keymap(self):
        return self.run("xmodmap", "-pke").stdout

    def xkb_keymap(self):
        """The whole XKB keymap, types, actions and groups included."""
        return self.run("xkbcomp", "-xkb", self.display, "-").stdout

    def set_layout(self, layout):
        self.run("setxkbmap", layout)

    def kill(self):
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            self.popen.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


class Injector(Process):
    def __init__(self, server):
        super().__init__([INJECT], server.env)
        # The first key through XTEST makes the server announce a new keyboard to
        # every client; on a real desktop that happened long before anyone starts
        # Tomerin, so it happens here before the test begins.
        self.do("key Shift_L")

    def do(self, *lines, timeout=20.0):
        """Sends the commands and waits until the injector has done them all."""
        for line in lines:
            self.send(line)
        self.sync(timeout)

    def focus(self, title, timeout=15.0):
        """Gives the focus to the window titled `title` once it exists (no window
        manager runs under Xvfb to do it)."""
        deadline = time.monotonic() + timeout
        while True:
            self.send("focus " + title)
            self.send("sync")
            answers = [self.out.next(timeout=20)]
            if answers[0] != "ok":
                answers.append(self.out.next(timeout=20))
                if time.monotonic() > deadline:
                    raise AssertionError("no window titled %r appeared" % title)
                time.sleep(0.05)
                continue
            return

    def sync(self, timeout=20.0):
        self.send("sync")
        line = self.out.next(timeout=timeout)
        if line != "ok":
            raise AssertionError("the injector could not do: " + line)


class TkText(Process):
    """A Tk text widget; its content is read back through wish's standard output."""

    def __init__(self, server, env=None):
        super().__init__(["wish", TEXT_TARGET], env if env is not None else server.env)
        self.out.wait_for(lambda line: line == "ready")

    def text(self):
        self.send("get")
        line = self.out.wait_for(lambda line: line.startswith("text"))
        return "".join(chr(int(code, 16)) for code in line.split()[1:])

    def clear(self):
        self.send("clear")
        self.out.wait_for(lambda line: line == "ok")

    def wait_until(self, accept, timeout=5.0):
        """The text once `accept` takes it, or the last text seen at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.text()
            if accept(seen) or time.monotonic() > deadline:
                return seen
            time.sleep(0.02)

    def wait_for_text(self, expected, timeout=10.0):
        return self.wait_until(lambda seen: seen == expected, timeout)


class Driver(Process):
    """The engine and the X11 layer with a mode set, as the main window will set it."""

    def __init__(self, server, mode, env=None, wait_ready=True):
        super().__init__([DRIVER, mode], env if env is not None else server.env)
        if wait_ready:
            self.out.wait_for(lambda line: line == "ready")

    def finish(self, timeout=10):
        self.close_input()
        return self.wait(timeout)


def codepoints(text):
    return " ".join("U+%04X" % ord(c) for c in text)
