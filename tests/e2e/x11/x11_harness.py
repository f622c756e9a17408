"""Xvfb, real X clients and the Tomerin driver for the end-to-end tests.

Every X server here is started by tests/support/start-xvfb.sh (a display number of
its own choosing, never a fixed one) and every process is ended by its own pid, its
pipes closed. The paths of the programs built for the tests
come from the environment CTest sets: TOMERIN_DRIVER, TOMERIN_INJECT,
TOMERIN_TEXT_TARGET.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness import Process, TextCommands, XServer, clean_environment, codepoints, poll_until, text_of  # noqa: E402,F401
from harness import wait_until  # noqa: E402
from random_text import key_names  # noqa: E402

DRIVER = os.environ.get("TOMERIN_DRIVER", "")
INJECT = os.environ.get("TOMERIN_INJECT", "")
TEXT_TARGET = os.environ.get("TOMERIN_TEXT_TARGET", "")


def keys_of(text):
    """The injector's command that types plain ASCII text."""
    return "key " + " ".join(key_names(text))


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
        self.started(lambda: self.do("key Shift_L"))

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

    def recorded(self):
        """The words "record" has noted since it started or the last call: the other
        clients' XTEST key presses ("press:KEYCODE") and keymap changes ("keymap")."""
        self.send("recorded")
        line = self.out.wait_for(lambda line: line.startswith("recorded"))
        return line.split()[1:]

    def sync(self, timeout=20.0):
        self.send("sync")
        line = self.out.next(timeout=timeout)
        if line != "ok":
            raise AssertionError("the injector could not do: " + line)


class TkText(TextCommands, Process):
    """A Tk text widget; its content is read back through wish's standard output."""

    def __init__(self, server, env=None):
        super().__init__(["wish", TEXT_TARGET], env if env is not None else server.env)
        self.started(lambda: self.out.wait_for(lambda line: line == "ready"))

    def pressed(self):
        """The key symbols of the key presses the widget got since the last call."""
        self.send("pressed")
        line = self.out.wait_for(lambda line: line.startswith("pressed"))
        return line.split()[1:]

    def wait_for_text(self, expected, timeout=10.0):
        return self.wait_until(lambda seen: seen == expected, timeout)


class GtkEntry(Process):
    """A GTK 3 entry, titled "tomerin-gtk", that reports its text on every change."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtk_entry.py")
    # Debian's own Python: the one python3-gi is installed for.
    PYTHON = "/usr/bin/python3"

    def __init__(self, server):
        super().__init__([self.PYTHON, self.SCRIPT], server.env)
        self.started(lambda: self.out.wait_for(lambda line: line == "ready", timeout=20))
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
            self.last = text_of(line.split()[1:])
        return self.last


def typing_into_tk(started, server):
    """A Tk text holding the focus and an injector on `server`, both stopped when the
    contextlib.ExitStack `started` closes."""
    tk = started.enter_context(TkText(server))
    inject = started.enter_context(Injector(server))
    inject.focus("tomerin-target")
    return tk, inject


class RawXterm(Process):
    """An xterm titled "tomerin-xterm" whose terminal is raw, so that its `cat` writes
    every byte to `received` as it comes: what a program in the terminal is sent,
    Backspaces included."""

    def __init__(self, env, received):
        # The shell creates the file only once the terminal is raw: a key typed before
        # that goes through the line discipline, which takes a Backspace as an edit of
        # its line and drops the line when the mode changes.
        if os.path.exists(received):
            raise ValueError("%s must not exist yet" % received)
        super().__init__(["xterm", "-u8", "-T", "tomerin-xterm", "-e", "sh", "-c",
                          'stty raw -echo && exec cat > "$0"', received], env, stdin=False)
        self.received = received
        self.started(lambda: wait_until(lambda: os.path.exists(received), 20, "xterm's terminal to be raw"))

    def bytes(self):
        with open(self.received, "rb") as typed:
            return typed.read()


class Driver(Process):
    """The engine and the X11 layer with a mode set, as the main window will set it."""

    def __init__(self, server, mode, env=None, wait_ready=True, own_group=False):
        super().__init__([DRIVER, mode], env if env is not None else server.env, own_group=own_group)
        if wait_ready:
            self.started(lambda: self.out.wait_for(lambda line: line == "ready"))

    def finish(self, timeout=10):
        self.close_input()
        return self.wait(timeout)

