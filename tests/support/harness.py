"""What the Python tests and benchmarks share: processes read line by line on threads,
stopped by their own pid with their pipes closed, an Xvfb of their own, and waits on a
condition with a deadline.

A module elsewhere in tests/ or bench/ finds this one by putting tests/support, from
its own file's place, on sys.path; CTest sets no PYTHONPATH.
"""

import os
import queue
import signal
import subprocess
import threading
import time

START_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "start-xvfb.sh")


def wait_until(condition, timeout, what, interval=0.02):
    """What `condition()` returns once it is true; TimeoutError past the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("%s: not within %.0f s" % (what, timeout))
        time.sleep(interval)


def poll_until(read, accept, timeout, interval=0.02):
    """What `read()` returns once `accept` takes it, or its last value at the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        seen = read()
        if accept(seen) or time.monotonic() > deadline:
            return seen
        time.sleep(interval)


def text_of(codes):
    """The text of hexadecimal code points, as the test programs print them."""
    return "".join(chr(int(code, 16)) for code in codes)


def codepoints(text):
    return " ".join("U+%04X" % ord(c) for c in text)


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
            line = self.lines.get(timeout=max(0.0, timeout))
        except queue.Empty:
            raise TimeoutError("no output within %.1f s" % timeout) from None
        if line is None:
            raise EOFError("the process closed its output")
        return line

    def wait_for(self, accept, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            line = self.next(max(0.01, deadline - time.monotonic()))
            if accept(line):
                return line


class Process:
    """A program fed lines on its standard input, its output read by a LineReader (`out`),
    and its standard error too (`err`) unless `stderr` sends it elsewhere.

    stop() kills it, unless `ends_with_input` says that closing its input ends it: then
    that is tried first, for `timeout` seconds."""

    ends_with_input = False

    def __init__(self, args, env, stdin=True, stderr=subprocess.PIPE, own_group=False):
        """`own_group`: in a process group of its own, in this one's session, which
        the stop signals of a terminal stop (in an orphaned group they would not)."""
        self.popen = subprocess.Popen(
            args, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=stderr, process_group=0 if own_group else None)
        self.out = LineReader(self.popen.stdout)
        self.err = LineReader(self.popen.stderr) if stderr == subprocess.PIPE else None

    @property
    def pid(self):
        return self.popen.pid

    def started(self, wait):
        """Runs `wait()`, the wait for the process to be ready; should it fail, the
        process is stopped before the error goes on (nobody holds it yet)."""
        try:
            wait()
        except BaseException:
            self.stop()
            raise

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

    def stop(self, timeout=10):
        """Ends the process if it still runs and closes its pipes; safe to call twice.
        Returns its exit status."""
        if self.popen.poll() is None:
            if self.ends_with_input:
                try:
                    self.popen.stdin.close()
                    self.popen.wait(timeout=timeout)
                except (BrokenPipeError, subprocess.TimeoutExpired):
                    self.popen.kill()
            else:
                self.popen.kill()
        self.popen.wait(timeout=timeout)
        for reader in (self.out, self.err):
            if reader is not None:
                reader.thread.join(timeout=5)
        for pipe in (self.popen.stdin, self.popen.stdout, self.popen.stderr):
            if pipe is not None:
                try:
                    pipe.close()
                except BrokenPipeError:
                    pass
        return self.popen.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class TextCommands:
    """For a test program that answers "get" with "text" and the code points of its text,
    and "clear" with "ok" once its text is empty. Mixed into a Process."""

    def text(self):
        self.send("get")
        line = self.out.wait_for(lambda line: line.startswith("text"))
        return text_of(line.split()[1:])

    def clear(self):
        self.send("clear")
        self.out.wait_for(lambda line: line == "ok")

    def wait_until(self, accept, timeout=10.0):
        """The text once `accept` takes it, or the last text seen at the timeout."""
        return poll_until(self.text, accept, timeout)


def end(popen, timeout=10.0):
    """Ends a subprocess.Popen by SIGTERM, by SIGKILL if it is still there after `timeout`
    seconds, and waits for it."""
    if popen.poll() is None:
        popen.terminate()
        try:
            popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait(timeout=10)


def clean_environment(display=None):
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY")}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if display is not None:
        env["DISPLAY"] = display
    return env


class XServer:
    """An Xvfb of its own through start-xvfb.sh; `env` is the environment of its clients."""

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
