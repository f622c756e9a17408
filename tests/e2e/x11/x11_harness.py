"""Xvfb, real X clients and the Tomerin driver for the end-to-end tests.

Every X server here is started by tests/support/start-xvfb.sh (a display number of
its own choosing, never a fixed one) and every process is ended by its own pid, its
pipes closed. The paths of the programs built for the tests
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
START_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "start-xvfb.sh")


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
        try:
            for raw in stream:
                self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        except (OSError, ValueError):  # closed by stop() while a child of the process held it
            pass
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
        """Ends the process if it still runs, and closes its pipes; safe to call twice."""
        if self.popen.poll() is None:
            self.popen.kill()
        self.popen.wait(timeout=10)
        for reader in (self.out, self.err):
            if reader is not None:
                reader.thread.join(timeout=5)
        for pipe in (self.popen.stdin, self.popen.stdout, self.popen.stderr):
            if pipe is not None:
                try:
                    pipe.close()
                except BrokenPipeError:
                    pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class XServer:
    def __init__(self, options=()):
        self.popen = subprocess.Popen(["bash", START_XVFB, "1024x768x24", *options],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        with self.popen.stdout:
            number = self.popen.stdout.readline().decode().strip()
        if not number:
            self.popen.wait(timeout=10)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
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

    stop = kill

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


class Injector(Process):
    def __init__(self, server, device=None):
        """`device`: the XInput id of a keyboard other than XTEST's own to send on."""
        env = dict(server.env)
        if device is not None:
            env["TOMERIN_INJECT_DEVICE"] = str(device)
        super().__init__([INJECT], env)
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

    def pressed(self):
        """The key symbols of the key presses the widget got since the last call."""
        self.send("pressed")
        line = self.out.wait_for(lambda line: line.startswith("pressed"))
        return line.split()[1:]

    def clear(self):
        self.send("clear")
        self.out.wait_for(lambda line: line == "ok")

    def wait_until(self, accept, timeout=5.0):
        """The text once `accept` takes it, or the last text seen at the timeout."""
        return poll_until(self.text, accept, timeout)

    def wait_for_text(self, expected, timeout=10.0):
        return self.wait_until(lambda seen: seen == expected, timeout)


class GtkEntry(Process):
    """A GTK 3 entry, titled "tomerin-gtk", that reports its text on every change."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtk_entry.py")
    # Debian's own Python: the one python3-gi is installed for.
    PYTHON = "/usr/bin/python3"

    def __init__(self, server):
        super().__init__([self.PYTHON, self.SCRIPT], server.env)
        self.out.wait_for(lambda line: line == "ready", timeout=20)
        self.last = ""

    def wait_for_text(self, expected, timeout=10.0):
        """The text once it is `expected`, or the last text seen at the timeout."""
        deadline = time.monotonic() + timeout
        while self.last != expected:
            try:
                line = self.out.wait_for(lambda line: line.startswith("text"),
                                         max(0.01, deadline - time.monotonic()))
            except TimeoutError:
                break
            self.last = "".join(chr(int(code, 16)) for code in line.split()[1:])
        return self.last


def typing_into_tk(started, server):
    """A Tk text holding the focus and an injector on `server`, both stopped when the
    contextlib.ExitStack `started` closes."""
    tk = started.enter_context(TkText(server))
    inject = started.enter_context(Injector(server))
    inject.focus("tomerin-target")
    return tk, inject


class Driver(Process):
    """The engine and the X11 layer with a mode set, as the main window will set it."""

    def __init__(self, server, mode, env=None, wait_ready=True):
        super().__init__([DRIVER, mode], env if env is not None else server.env)
        if wait_ready:
            self.out.wait_for(lambda line: line == "ready")

    def finish(self, timeout=10):
        self.close_input()
        return self.wait(timeout)


def poll_until(read, accept, timeout, interval=0.02):
    """What `read()` returns once `accept` takes it, or its last value at the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        seen = read()
        if accept(seen) or time.monotonic() > deadline:
            return seen
        time.sleep(interval)


def codepoints(text):
    return " ".join("U+%04X" % ord(c) for c in text)
