"""A private headless GNOME Shell Wayland session for the end-to-end tests and benchmarks.

A program using it calls `run(main)`. Outside a session, `run` makes a private HOME and
XDG_RUNTIME_DIR, runs the same program again inside `dbus-run-session` with them, and
afterwards ends every process started below it, by pid (it is their subreaper, so even
daemons that detach themselves stay below it), whatever the result. Inside, `Desktop`
starts an empty D-Bus daemon as the system bus, then GNOME Shell with a virtual monitor
and its Xwayland, and types through the compositor's RemoteDesktop D-Bus API.

Every wait here is for a condition (a D-Bus name, a process, a line of output, a text
read back), with a deadline.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import harness  # noqa: E402
from harness import end, poll_until, wait_until  # noqa: E402,F401

SKIP_RETURN_CODE = 77
# The names the shell and its IBus daemon hold on the session bus.
SHELL_NAMES = ("org.gnome.Mutter.RemoteDesktop", "org.gnome.Shell", "org.freedesktop.IBus")
ROOT_VARIABLE = "TOMERIN_WAYLAND_ROOT"
STDERR_VARIABLE = "TOMERIN_WAYLAND_STDERR"
TEXT_CLIENT = os.path.join(HERE, "text_client.py")
# Debian's interpreter, which has the gi bindings, whatever python3 comes first in PATH.
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


# ---------------------------------------------------------------- outside the session

def missing_requirements():
    """What this machine lacks for the session, as words a person can act on."""
    missing = ["%s (Debian: %s)" % (tool, package) for tool, package in (
        ("gnome-shell", "gnome-shell"), ("Xwayland", "xwayland"), ("dbus-run-session", "dbus-daemon"),
        ("dbus-daemon", "dbus-daemon"), ("ibus-daemon", "ibus"), ("gsettings", "libglib2.0-bin"),
        ("xdotool", "xdotool"))
        if shutil.which(tool) is None]
    for version, package in (("3.0", "gir1.2-gtk-3.0"), ("4.0", "gir1.2-gtk-4.0")):
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Gtk', '%s')" % version],
                               capture_output=True)
        if probe.returncode != 0:
            missing.append("GTK %s for Python (Debian: python3-gi %s)" % (version[0], package))
    return missing


def _children_by_parent():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    return children


def descendants(pid):
    children, found, pending = _children_by_parent(), [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def stop_descendants(timeout=10.0):
    """Ends every process below this one: SIGTERM, then SIGKILL for those still there."""
    for number in (signal.SIGTERM, signal.SIGKILL):
        if not _signal_and_wait(descendants(os.getpid()), number, timeout):
            return


def end_pids(pids, timeout=10.0):
    """Ends the processes `pids`, ours or not: SIGTERM, then SIGKILL for those still there."""
    for number in (signal.SIGTERM, signal.SIGKILL):
        pids = _signal_and_wait(pids, number, timeout)
        if not pids:
            return


def _signal_and_wait(pids, number, timeout):
    """Sends `number` to `pids`; those still running after `timeout` seconds."""
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + timeout
    while pids and time.monotonic() < deadline:
        # Reap the ones that were ours to reap; the rest go when their parent goes.
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        pids = [pid for pid in pids if os.path.exists("/proc/%d" % pid) and not _is_zombie(pid)]
        if pids:
            time.sleep(0.02)
    return pids


def _is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def private_environment(root):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("DBUS_", "XDG_", "WAYLAND_", "GNOME_", "IBUS_", "GTK_IM", "QT_IM", "XMODIFIERS"))
           and key not in ("DISPLAY", "XAUTHORITY", "DESKTOP_SESSION", "SESSION_MANAGER")}
    home = os.path.join(root, "home")
    env.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(root, "run"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_STATE_HOME=os.path.join(home, ".local", "state"), LANG="C.UTF-8", LC_ALL="C.UTF-8",
               NO_AT_BRIDGE="1", GSETTINGS_BACKEND="dconf")
    env[ROOT_VARIABLE] = root
    return env


def run(main):
    """Runs `main()` inside a private session (see the module's text); returns its exit code."""
    if os.environ.get(ROOT_VARIABLE):
        # The session bus and the services it starts write to the standard error they
        # inherit, a log file; the program's own messages go to the caller's.
        os.dup2(int(os.environ.pop(STDERR_VARIABLE)), 2)
        return main()
    missing = missing_requirements()
    if missing:
        print("skipped: the headless GNOME Shell session needs " + ", ".join(missing), flush=True)
        return SKIP_RETURN_CODE
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    # Short, so that socket paths below it stay within the limit of 108 bytes.
    root = tempfile.mkdtemp(prefix="tomerin-wl-")
    os.makedirs(os.path.join(root, "home"))
    os.mkdir(os.path.join(root, "run"), 0o700)
    ended = {}

    def end(number, _frame):
        ended["signal"] = number
        raise KeyboardInterrupt

    previous = {number: signal.signal(number, end) for number in (signal.SIGTERM, signal.SIGHUP)}
    inner = None
    try:
        env = private_environment(root)
        caller_stderr = os.dup(2)
        env[STDERR_VARIABLE] = str(caller_stderr)
        with open(os.path.join(root, "session-bus.log"), "wb") as bus_log:
            inner = subprocess.Popen(["dbus-run-session", "--", SYSTEM_PYTHON, *sys.argv], env=env,
                                     stderr=bus_log, pass_fds=(caller_stderr,))
        os.close(caller_stderr)
        code = inner.wait()
    except KeyboardInterrupt:
        code = 128 + ended.get("signal", signal.SIGINT)
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
        if inner is not None and inner.poll() is None:
            inner.terminate()
            try:
                inner.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
        stop_descendants()
        if os.environ.get("TOMERIN_KEEP_SESSION_FILES"):
            print("session files kept in " + root, file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
    return code


# ---------------------------------------------------------------- inside the session

class Layout:
    """Where each key name (as in X11: a, A, greater, Alt_L) is on a keyboard layout:
    its evdev key code and whether Shift is held for it, by libxkbcommon."""

    def __init__(self, layout="us"):
        xkb = ctypes.CDLL("libxkbcommon.so.0")
        xkb.xkb_context_new.restype = ctypes.c_void_p
        xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
        xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        for name in ("xkb_keymap_min_keycode", "xkb_keymap_max_keycode"):
            getattr(xkb, name).argtypes = [ctypes.c_void_p]
            getattr(xkb, name).restype = ctypes.c_uint32
        xkb.xkb_keymap_key_get_syms_by_level.argtypes = [
            ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
            ctypes.POINTER(ctypes.POINTER(ctypes.c_uint32))]
        xkb.xkb_keysym_from_name.restype = ctypes.c_uint32
        xkb.xkb_keysym_from_name.argtypes = [ctypes.c_char_p, ctypes.c_int]
        xkb.xkb_keymap_unref.argtypes = [ctypes.c_void_p]
        xkb.xkb_context_unref.argtypes = [ctypes.c_void_p]

        class RuleNames(ctypes.Structure):
            _fields_ = [(field, ctypes.c_char_p) for field in ("rules", "model", "layout", "variant", "options")]

        self.xkb = xkb
        context = xkb.xkb_context_new(0)
        names = RuleNames(b"evdev", b"pc105", layout.encode(), b"", b"")
        keymap = xkb.xkb_keymap_new_from_names(context, ctypes.byref(names), 0)
        if not keymap:
            xkb.xkb_context_unref(context)
            raise RuntimeError("no keyboard layout %r (Debian: xkb-data)" % layout)
        self.keys = {}
        for keycode in range(xkb.xkb_keymap_min_keycode(keymap), xkb.xkb_keymap_max_keycode(keymap) + 1):
            for level in (0, 1):
                syms = ctypes.POINTER(ctypes.c_uint32)()
                for index in range(xkb.xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level,
                                                                         ctypes.byref(syms))):
                    # The first key wins: the main block comes before the keypad, and
                    # level 0 of a key before level 1 of another.
                    self.keys.setdefault(syms[index], (keycode - 8, level == 1))
        xkb.xkb_keymap_unref(keymap)
        xkb.xkb_context_unref(context)

    def key(self, name):
        keysym = self.xkb.xkb_keysym_from_name(name.encode(), 0)
        if keysym not in self.keys:
            raise ValueError("no key %r on this layout" % name)
        return self.keys[keysym]


# A key that IBus passes on reaches the application with the modifiers held when the
# shell hands it on, not when it was pressed: Control or Shift let go within the
# engine's round trip (about 1 ms idle, far more on two busy cores) was seen lost in
# GTK 3 and 4 (Ctrl+C typed "c", Shift+8 typed "8"). A hand holds them 50 ms and more.
MODIFIER_HOLD = 0.02


class Keyboard:
    """Keys through org.gnome.Mutter.RemoteDesktop, by key code as a physical keyboard
    sends them: left to pick the key for a symbol, the compositor was seen to lose the
    Shift of "^" in GTK 4. The session lasts while our bus connection does."""

    SERVICE = "org.gnome.Mutter.RemoteDesktop"

    def __init__(self, bus, layout="us", shell=None):
        from gi.repository import GLib
        self.GLib, self.bus, self.layout, self.shell = GLib, bus, Layout(layout), shell
        self.shift = self.layout.key("Shift_L")[0]
        self.held = set()
        reply = bus.call_sync(self.SERVICE, "/org/gnome/Mutter/RemoteDesktop", self.SERVICE, "CreateSession",
                              None, GLib.VariantType("(o)"), 0, 10000, None)
        self.path = reply.unpack()[0]
        self._call("Start")
        # The first key of a new session comes with a focus change and is lost.
        self.tap("Shift_L")

    # On one busy core the shell was seen not to answer a key for more than 10 s while
    # an engine started (the input sources written, Xwayland's keymap compiled anew).
    CALL_TIMEOUT_MS = 30000

    def _call(self, method, arguments=None):
        try:
            return self.bus.call_sync(self.SERVICE, self.path, self.SERVICE + ".Session", method, arguments,
                                      None, 0, self.CALL_TIMEOUT_MS, None)
        except self.GLib.Error as error:
            # GNOME Shell 43 was seen to crash now and then (a segmentation fault in gjs,
            # the kernel's log says where).
            if self.shell is not None and self.shell.poll() is not None:
                raise RuntimeError("GNOME Shell ended (%s) before the key could be typed" % self.shell.returncode) from error
            raise

    def _key(self, code, down):
        # A press is held from the moment it is sent: one whose call timed out reached
        # the shell all the same, and a key left down has its next press ignored (an
        # "x" lost in the next round of a test).
        if down:
            self.held.add(code)
        self._call("NotifyKeyboardKeycode", self.GLib.Variant("(ub)", (code, down)))
        if not down:
            self.held.discard(code)

    def release_all(self):
        """Lets go every key still held, such as the Alt of a sequence that failed
        half way, which would turn every later key into a shortcut."""
        for code in list(self.held):
            self._key(code, False)

    def press(self, name, down):
        """One key pressed or let go, as it is (no Shift added)."""
        self._key(self.layout.key(name)[0], down)

    def tap(self, name, hold=0.0):
        """A key pressed and let go; a symbol of the shifted level with Shift around it,
        held `hold` seconds before and after the key."""
        code, shifted = self.layout.key(name)
        if shifted:
            self._key(self.shift, True)
            time.sleep(hold)
        self._key(code, True)
        self._key(code, False)
        if shifted:
            time.sleep(hold)
            self._key(self.shift, False)

    def play(self, steps, rate=None, hold=MODIFIER_HOLD):
        """Plays steps: a key name is tapped, "+name" pressed, "-name" released. At
        `rate` keys a second the taps start on a fixed schedule; returns the
        CLOCK_MONOTONIC time (ns) at which each tap started. A modifier is held
        `hold` seconds before the key it modifies and after it, as a hand does."""
        started = []
        gap = 1e9 / rate if rate else 0
        if gap:
            # Within the key's share of the schedule: held before and after it.
            hold = min(hold, gap / 4e9)
        start = time.monotonic_ns()
        for step in steps:
            if step[0] in "+-" and len(step) > 1:
                if step[0] == "-":
                    time.sleep(hold)
                self.press(step[1:], step[0] == "+")
                if step[0] == "+":
                    time.sleep(hold)
                continue
            if gap:
                due = start + len(started) * gap
                delay = (due - time.monotonic_ns()) / 1e9
                if delay > 0:
                    time.sleep(delay)
            started.append(time.monotonic_ns())
            self.tap(step, hold)
        return started

    def stop(self):
        try:
            self._call("Stop")
        except Exception:  # the shell may be gone already
            pass


class Process(harness.Process):
    """Its standard error in the file `log`; stop() closes its input first, as the
    programs here end when it closes."""

    ends_with_input = True

    def __init__(self, args, env, log=None):
        self.log = log
        with open(log or os.devnull, "wb") as errors:
            super().__init__(args, env, stderr=errors)

    def errors(self):
        if not self.log or not os.path.exists(self.log):
            return ""
        with open(self.log, errors="replace") as log:
            return log.read()


class TextClient(harness.TextCommands, Process):
    """A GTK 3 or GTK 4 text view (text_client.py) on the Wayland display, focused."""

    def __init__(self, desktop, gtk, title, env=None):
        self.gtk, self.title = gtk, title
        environment = desktop.wayland_environment()
        environment.update(env or {})
        super().__init__([SYSTEM_PYTHON, TEXT_CLIENT, str(gtk), title], environment,
                         log=desktop.file(title + ".log"))
        self.out.wait_for(lambda line: line == "ready", 30)
        # A new window is given the focus unless something holds it; then nothing
        # typed would reach us.
        self.out.wait_for(lambda line: line == "active yes", 15)

    def watch(self):
        self.send("watch")
        self.out.wait_for(lambda line: line == "ok")

    def wait_settled(self, quiet=0.5, timeout=30.0):
        """The text once it has not changed for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last, since = self.text(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            seen = self.text()
            if seen != last:
                last, since = seen, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return last


# The signals with which a fault in the shell ends it (a failed assertion in GLib or gjs
# is SIGTRAP or SIGABRT), as opposed to ours that stop it.
CRASH_SIGNALS = (signal.SIGSEGV, signal.SIGBUS, signal.SIGABRT, signal.SIGTRAP, signal.SIGILL, signal.SIGFPE)
CRASH_FRAMES = 8


def _allow_core_file():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def core_frames(program, folder, written_in):
    """The top frames of the stack in the core file that `program` left in the folder
    `written_in` (its working folder when it crashed), or why there are none. The core
    file is moved to `folder`, and the whole stack kept beside it in backtrace.txt."""
    cores = sorted(name for name in os.listdir(written_in) if name == "core" or name.startswith("core."))
    if not cores:
        try:
            with open("/proc/sys/kernel/core_pattern") as pattern:
                where = pattern.read().strip()
        except OSError:
            where = "unknown"
        return ["no core file in %s (kernel.core_pattern is %r)" % (written_in, where)]
    core = os.path.join(folder, cores[0])
    os.replace(os.path.join(written_in, cores[0]), core)
    if shutil.which("gdb") is None:
        return ["its core file is %s; gdb (Debian: gdb) would read its stack" % core]
    try:
        read = subprocess.run(
            ["gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off", "-ex", "set pagination off",
             "-ex", "bt", shutil.which(program) or program, core],
            capture_output=True, text=True, timeout=180, env=dict(os.environ, DEBUGINFOD_URLS=""))
    except subprocess.TimeoutExpired:
        return ["gdb did not read the stack in %s within 180 s" % core]
    with open(os.path.join(folder, "backtrace.txt"), "w") as kept:
        kept.write(read.stdout + read.stderr)
    # The frames of "bt", after the line where the program stopped, from the fault on:
    # those of a handler that raised the signal again come before it.
    frames = [line for line in read.stdout.splitlines() if line.startswith("#")][1:]
    handlers = [index for index, frame in enumerate(frames) if "<signal handler called>" in frame]
    if handlers:
        frames = frames[handlers[-1] + 1:]
    return frames[:CRASH_FRAMES] or ["gdb found no stack in %s: %s" % (core, read.stderr.strip()[-300:])]


class ShellCrashed(RuntimeError):
    """GNOME Shell died of a fault of its own (Desktop.crash() says which and where)."""


class ShellStalled(TimeoutError):
    """GNOME Shell 43 stopped in its start-up before it started IBus (its log ends before
    "GNOME Shell started"), seen in about one session in ten on a busy machine."""


def start_desktop(component_folders=(), attempts=2):
    """A Desktop, started afresh once if the shell stalled or crashed in its start-up."""
    for attempt in range(attempts):
        try:
            return Desktop(component_folders)
        except (ShellStalled, ShellCrashed) as failed:
            if attempt + 1 == attempts:
                raise
            if isinstance(failed, ShellStalled):
                print("GNOME Shell stalled in its start-up; starting it again (%s)" % str(failed).split(";")[0],
                      file=sys.stderr, flush=True)
            else:
                print("%s\nin its start-up; starting it again" % failed, file=sys.stderr, flush=True)


class Desktop:
    """GNOME Shell, headless on Wayland with Xwayland, in the session run() made."""

    def __init__(self, component_folders=()):
        from gi.repository import Gio
        self.Gio = Gio
        if component_folders:
            # The shell's IBus daemon looks for engines' component files there too.
            os.environ["IBUS_COMPONENT_PATH"] = ":".join(["/usr/share/ibus/component", *component_folders])
        self.root = os.environ[ROOT_VARIABLE]
        # Each shell in a folder of its own: a crash's core file is this shell's.
        self.shell_folder = tempfile.mkdtemp(prefix="shell-", dir=self.root)
        self.processes = []
        self.keyboard = None
        self.wayland_display = "tomerin-%d" % os.getpid()
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def file(self, name):
        return os.path.join(self.root, name)

    def _start(self):
        system_bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1",
             "--address=unix:path=" + self.file("run/system_bus")], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.processes.append(system_bus)
        # Without a system bus the shell gives up in its login manager code.
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.stdout.readline().decode().strip()
        system_bus.stdout.close()
        self.set_input_sources("[('xkb', 'us')]")
        # No key repeat: a release held up on a busy machine had the compositor repeat
        # the key ("." came 500 times in Writer); every key of the tests is a tap.
        subprocess.run(["gsettings", "set", "org.gnome.desktop.peripherals.keyboard", "repeat", "false"], check=True)
        self.bus = self.Gio.bus_get_sync(self.Gio.BusType.SESSION)
        self.shell_log = os.path.join(self.shell_folder, "gnome-shell.log")
        with open(self.shell_log, "wb") as log:
            # With no limit on its core file, which it writes in HOME (its working folder
            # once it runs): a crash is told by the stack gdb reads from it (crash()).
            self.shell = subprocess.Popen(
                ["gnome-shell", "--headless", "--wayland", "--wayland-display", self.wayland_display,
                 "--virtual-monitor", "1280x800"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, preexec_fn=_allow_core_file)
        self.processes.append(self.shell)
        for name in ("org.gnome.Mutter.RemoteDesktop", "org.gnome.Shell"):
            self.wait_alive(lambda: self.has_name(name), 90, "GNOME Shell's " + name)
        self.xwayland = self.wait_alive(self._xwayland, 60, "Xwayland")
        try:
            self.wait_alive(lambda: self.ibus("engine").returncode == 0, 60, "GNOME Shell's IBus daemon")
        except TimeoutError as late:
            daemons = [" ".join(self._command_line(pid)) for pid in descendants(self.shell.pid)
                       if "ibus-daemon" in " ".join(self._command_line(pid))]
            raise ShellStalled("%s; ibus-daemon below the shell: %s; `ibus engine` says %r; the shell's log:\n%s"
                               % (late, daemons or "none", self.ibus("engine").stderr.strip(),
                                  self.shell_errors())) from None
        # What the shell started (Xwayland, IBus), to be ended with it even once a crash
        # has given them to our subreaper.
        self.started_by_shell = [(pid, self._command_line(pid)) for pid in descendants(self.shell.pid)]
        self.keyboard = Keyboard(self.bus, shell=self.shell)
        # The shell starts in the overview, whose search field would take our keys.
        self.wait_alive(lambda: self._overview_active() is not None, 30, "the overview's state")
        if self._overview_active():
            self.keyboard.tap("Escape")
            self.wait_alive(lambda: self._overview_active() is False, 30, "the overview to close")

    def wait_alive(self, condition, timeout, what):
        def alive_and(condition=condition):
            if self.shell.poll() is not None:
                if self.crash() is not None:
                    raise ShellCrashed(self.crash())
                raise RuntimeError("GNOME Shell ended (%s); its log:\n%s" % (self.shell.returncode, self.shell_errors()))
            return condition()
        return wait_until(alive_and, timeout, what)

    def crash(self):
        """What the shell died of and the top frames of its stack, if a fault ended it;
        None while it runs or if it ended otherwise. Read once: a core file is big."""
        if getattr(self, "_crash", None) is None:
            code = self.shell.poll()
            if code is None or -code not in CRASH_SIGNALS:
                return None
            self._crash = "GNOME Shell crashed (%s); the top of its stack:\n  %s\nthe end of its log:\n%s" % (
                signal.Signals(-code).name,
                "\n  ".join(core_frames("gnome-shell", self.shell_folder, os.environ["HOME"])),
                self.shell_errors(15))
        return self._crash

    def answers(self, timeout):
        """Whether the shell answers on the bus within `timeout` seconds."""
        from gi.repository import GLib
        try:
            self.bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Peer", "Ping",
                               None, None, 0, int(timeout * 1000), None)
        except GLib.Error:
            return False
        return True

    def crash_behind_failure(self, answer_within=10, end_within=90):
        """After a failed test: the report of the crash (crash()) if the shell crashed, else
        None. A shell still running but not answering is waited for: writing its core file
        takes it seconds."""
        if self.shell.poll() is None:
            if self.answers(answer_within):
                return None
            try:
                self.shell.wait(end_within)
            except subprocess.TimeoutExpired:
                return None
        return self.crash()

    def shell_errors(self, lines=40):
        with open(self.shell_log, errors="replace") as log:
            return "".join(log.readlines()[-lines:])

    def has_name(self, name):
        from gi.repository import GLib
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (name,)), None, 0, 5000, None)
        return reply.unpack()[0]

    def _overview_active(self):
        from gi.repository import GLib
        try:
            reply = self.bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                                       "Get", GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")),
                                       None, 0, 5000, None)
        except GLib.Error:
            return None
        return bool(reply.unpack()[0])

    @staticmethod
    def _command_line(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                return cmdline.read().decode(errors="replace").split("\0")
        except OSError:
            return []

    def _xwayland(self):
        """The display and authority file of the shell's Xwayland, from its command line."""
        for pid in descendants(self.shell.pid):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                    args = cmdline.read().decode().split("\0")
            except OSError:
                continue
            if os.path.basename(args[0]) == "Xwayland" and "-auth" in args:
                display = next(arg for arg in args[1:] if arg.startswith(":"))
                return {"DISPLAY": display, "XAUTHORITY": args[args.index("-auth") + 1]}
        return None

    def wayland_environment(self):
        """For a native Wayland program: no X display to fall back on."""
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "XAUTHORITY")}
        env.update(WAYLAND_DISPLAY=self.wayland_display, GDK_BACKEND="wayland", XDG_SESSION_TYPE="wayland")
        return env

    def session_environment(self):
        """As a program started from the desktop sees it: Wayland and Xwayland both."""
        env = dict(os.environ, WAYLAND_DISPLAY=self.wayland_display, XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP="GNOME")
        env.update(self.xwayland)
        return env

    def x11_window(self, title):
        """The id of a shown Xwayland window titled `title`, or None."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=self.session_environment(), capture_output=True, text=True, timeout=30)
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    def ibus(self, *args):
        return subprocess.run(["ibus", *args], env=self.session_environment(), capture_output=True, text=True,
                              timeout=30)

    def engine(self):
        result = self.ibus("engine")
        return result.stdout.strip() if result.returncode == 0 else None

    @staticmethod
    def set_input_sources(sources):
        subprocess.run(["gsettings", "set", "org.gnome.desktop.input-sources", "sources", sources], check=True)

    @staticmethod
    def input_sources():
        return subprocess.run(["gsettings", "get", "org.gnome.desktop.input-sources", "sources"], check=True,
                              capture_output=True, text=True).stdout.strip()

    def stop(self):
        if self.keyboard is not None:
            self.keyboard.stop()
        # What the shell started (Xwayland, its IBus daemon) outlives it, and so do its
        # names on the session bus for a moment: a shell started again after a stall
        # found "org.gnome.Shell already exists on bus" and ended.
        shell = getattr(self, "shell", None)
        started_by_shell = descendants(shell.pid) if shell is not None and shell.poll() is None else []
        for pid, command_line in getattr(self, "started_by_shell", []):
            if pid not in started_by_shell and self._command_line(pid) == command_line:
                started_by_shell += [pid, *descendants(pid)]
        for process in reversed(self.processes):
            end(process)
        end_pids(started_by_shell)
        if getattr(self, "bus", None) is not None:
            poll_until(lambda: any(self.has_name(name) for name in SHELL_NAMES), lambda held: not held, 10)
