"""A small desktop for the real-application suite: Xvfb, a private D-Bus session, the
openbox window manager, the XTEST injector, and the applications themselves.

Each application is started once and typed into case after case; its text is read
back from the application itself: select all and copy, then the clipboard through
xclip; Emacs through emacsclient; xterm from the file its `cat` writes. Every process
is started here and ended by its own pid.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
import x11_harness as h  # noqa: E402
from harness import poll_until, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SENTINEL = "tomerin-nothing-copied"


class Unavailable(Exception):
    """The application or a tool it needs is not installed: the suite skips it."""


def require(*programs):
    for program in programs:
        if not shutil.which(program):
            raise Unavailable(program + " is not installed")


class Desktop:
    def __init__(self):
        require("Xvfb", "openbox", "xdotool", "xclip", "setxkbmap", "dbus-daemon")
        self.home = tempfile.mkdtemp(prefix="tomerin-apps-")
        self.processes = []
        self.server = h.XServer()
        try:
            runtime = os.path.join(self.home, "runtime")
            os.mkdir(runtime, 0o700)
            self.env = dict(self.server.env, HOME=self.home, XDG_RUNTIME_DIR=runtime,
                            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                            NO_AT_BRIDGE="1")
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.processes.append(bus)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
            self.server.env = self.env
            self.start(["openbox", "--sm-disable"])
            wait_until(lambda: self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)
                       .stdout.count("window id"), 20, "openbox", 0.05)
            self.inject = h.Injector(self.server)
            self.processes.append(self.inject.popen)
        except BaseException:
            self.close()
            raise

    def start(self, args, env=None, **options):
        process = subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
        self.processes.append(process)
        return process

    def started(self, pid):
        """Whether `pid` is one of the processes started here, or a descendant of one."""
        ours = {process.pid for process in self.processes}
        while pid > 1 and pid not in ours:
            try:
                with open("/proc/%d/stat" % pid) as stat:
                    pid = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                return False
        return pid in ours

    def run(self, *args, check=True, input=None, timeout=30):
        return subprocess.run(list(args), env=self.env, check=check, capture_output=True, text=True,
                              input=input, timeout=timeout)

    def set_layout(self, layout):
        self.run("setxkbmap", layout)
        self.inject.do("reload")

    def window(self, search, timeout=90):
        """The id of the visible window that xdotool's `search` finds, once there is one."""
        def found():
            result = self.run("xdotool", "search", "--onlyvisible", *search, check=False)
            ids = result.stdout.split()
            return ids[0] if ids else None
        return wait_until(found, timeout, "a window (%s)" % " ".join(search), 0.2)

    def activate(self, window):
        self.run("xdotool", "windowactivate", "--sync", window, check=False, timeout=10)
        wait_until(lambda: self.run("xdotool", "getactivewindow", check=False).stdout.strip() == window, 10,
                   "window %s to take the focus" % window, 0.05)

    def clipboard(self):
        try:
            result = self.run("xclip", "-o", "-selection", "clipboard", check=False, timeout=10)
        except subprocess.TimeoutExpired:
            # The application that owns the clipboard did not answer (busy).
            return None
        return result.stdout if result.returncode == 0 else None

    def own_clipboard(self):
        """Puts a text of our own on the clipboard, held by an xclip of ours until an
        application takes the clipboard over: a copy that never happens then reads as
        this text, not as an earlier copy."""
        holder = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(holder)
        holder.stdin.write(SENTINEL.encode())
        holder.stdin.close()
        wait_until(lambda: self.clipboard() == SENTINEL, 10, "our clipboard text", 0.02)
        self.processes = [p for p in self.processes if p.poll() is None]

    def cpu_ticks(self, pids):
        """The processor time the processes `pids` and all their descendants have
        used, in clock ticks (what /proc shows of those still running)."""
        children, ticks = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(entry))
            ticks[int(entry)] = int(fields[11]) + int(fields[12])
        total, todo = 0, list(pids)
        while todo:
            pid = todo.pop()
            total += ticks.get(pid, 0)
            todo.extend(children.get(pid, []))
        return total

    def wait_quiet(self, pids, timeout=60):
        """Waits until the processes `pids` (with their descendants) and the X server
        have used next to no processor time for half a second (a tenth of a core):
        all the keys sent so far handled, by Tomerin and by the application."""
        pids = list(pids) + [self.server.popen.pid] + [p.pid for p in self.processes]
        state = {"ticks": self.cpu_ticks(pids), "at": time.monotonic()}

        def quiet():
            time.sleep(0.1)
            now, ticks = time.monotonic(), self.cpu_ticks(pids)
            if ticks - state["ticks"] > 5:
                state["ticks"], state["at"] = ticks, now
            return now - state["at"] >= 0.5
        wait_until(quiet, timeout, "the keys to be handled", 0)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
        self.processes = []
        self.server.kill()
        shutil.rmtree(self.home, ignore_errors=True)


class App:
    """An application typed into. `shortcut` is the keys of a shortcut that works in it
    while Griego is on, the text they leave after "ab", and whether the clipboard then
    holds the Greek text."""

    name = ""
    search = ()
    programs = ()
    shortcut = ("down Control_L\nkey a c\nup Control_L\nkey g", "γ", "αβ")
    # Whether its text can be read without sending it keys.
    reads_without_keys = False

    def __init__(self, desktop):
        require(*self.programs)
        self.desktop = desktop
        self.window = None

    def launch(self):
        raise NotImplementedError

    def version(self):
        return ""

    def focus(self):
        self.desktop.activate(self.window)

    def start(self):
        self.launch()
        self.window = self.desktop.window(self.search)
        self.focus()
        self.settle()

    def settle(self):
        """Waits until the application takes keys: a probe key must come back."""
        def echoed():
            self.desktop.inject.do("key x")
            try:
                seen = wait_until(lambda: "x" in (self.text() or ""), 5, "the first key", 0.2)
            except TimeoutError:
                return False
            self.clear()
            return seen
        wait_until(echoed, 120, "%s to take keys" % self.name, 0.5)

    # Select all and copy: most applications. An empty text copies nothing, which
    # cannot be told from a copy not made yet but by waiting: up to `copy_within`
    # seconds (a busy application takes its time over the keys).
    def text(self, copy_within=3.0):
        self.desktop.own_clipboard()
        self.desktop.inject.do("down Control_L", "key a c", "up Control_L")
        copied = poll_until(self.desktop.clipboard, lambda text: text not in (None, SENTINEL), copy_within, 0.05)
        return "" if copied == SENTINEL else copied

    def clear(self):
        self.desktop.inject.do("down Control_L", "key a", "up Control_L", "key Delete")
        wait_until(lambda: self.text(copy_within=0.5) in ("", "\n"), 10, "the text to be cleared", 0.1)

    def finish_case(self):
        """Called once the keys of a case are in: what the text must then be read from."""

    # Whether the "read at once" case is typed into it: not where our keys are paced
    # by the application's answers (Writer), which a stopped process cannot give.
    reads_at_once = False

    def stop(self):
        """Stops the process that reads the keys (its window's, all of ours): the
        keys typed meanwhile wait for it, and it reads them all at once when it goes
        on (`resume`)."""
        pid = int(self.desktop.run("xdotool", "getwindowpid", self.window).stdout)
        assert self.desktop.started(pid), "window %s is not of a process of ours" % self.window
        self.stopped = pid
        os.kill(pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.stopped, signal.SIGCONT)


def dpkg_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else "?"


AUTOCORRECT_OFF = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
           xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
%s
</oor:items>
"""


def office_profile(directory):
    """A user profile in which Writer corrects nothing as one types, so that what the
    test reads is what the keys and Tomerin made."""
    items = []
    off = {
        "/org.openoffice.Office.Common/AutoCorrect": [
            "UseReplacementTable", "TwoCapitalsAtStart", "CapitalAtStartSentence", "ChangeUnderlineWeight",
            "SetInetAttribute", "ChangeOrdinalNumber", "ChangeDash", "AddNonBreakingSpace", "TransliterateRTL",
            "ChangeAngleQuotes", "RemoveDoubleSpaces", "CorrectAccidentalCapsLock", "ReplaceSingleQuote",
            "ReplaceDoubleQuote", "SingleQuoteAtStart", "SingleQuoteAtEnd", "DoubleQuoteAtStart",
            "DoubleQuoteAtEnd"],
        "/org.openoffice.Office.Writer/AutoFunction/Format/Option": [
            "UseReplacementTable", "TwoCapitalsAtStart", "CapitalAtStartSentence", "ChangeUnderlineWeight",
            "SetInetAttribute", "ChangeOrdinalNumber", "ChangeDash", "AddNonBreakingSpace", "TransliterateRTL",
            "ChangeAngleQuotes"],
        "/org.openoffice.Office.Writer/AutoFunction/Format/ByInput": ["Enable", "ChangeDash"],
        "/org.openoffice.Office.Writer/AutoFunction/Completion": ["Enable"],
        "/org.openoffice.Office.Common/Misc": ["ShowTipOfTheDay", "FirstRun"],
    }
    for path, names in off.items():
        for name in names:
            items.append('<item oor:path="%s"><prop oor:name="%s" oor:op="fuse"><value>false</value></prop></item>'
                         % (path, name))
    user = os.path.join(directory, "user")
    os.makedirs(user, exist_ok=True)
    with open(os.path.join(user, "registrymodifications.xcu"), "w") as out:
        out.write(AUTOCORRECT_OFF % "\n".join(items))


class Writer(App):
    programs = ("soffice",)
    search = ("--name", "^Untitled 1 - LibreOffice Writer$")
    plugin = ""

    def launch(self):
        profile = os.path.join(self.desktop.home, "office-" + self.plugin)
        office_profile(profile)
        env = dict(self.desktop.env, SAL_USE_VCLPLUGIN=self.plugin)
        self.desktop.start(["soffice", "-env:UserInstallation=file://" + profile, "--norestore", "--nologo",
                            "--writer"], env=env)

    def version(self):
        return "LibreOffice %s (%s plugin)" % (dpkg_version("libreoffice-writer"), self.plugin)


class WriterGtk3(Writer):
    name = "LibreOffice Writer (GTK 3)"
    plugin = "gtk3"

    def __init__(self, desktop):
        super().__init__(desktop)
        if not os.path.exists("/usr/lib/libreoffice/program/libvclplug_gtk3lo.so"):
            raise Unavailable("libreoffice-gtk3 is not installed")


class WriterX11(Writer):
    name = "LibreOffice Writer (X11)"
    plugin = "gen"


PAGE = os.path.join(HERE, "page.html")


class Chromium(App):
    name = "Chromium"
    programs = ("chromium",)
    search = ("--name", "^tomerin-apps - Chromium$")

    def launch(self):
        args = ["chromium", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--password-store=basic", "--ozone-platform=x11",
                "--user-data-dir=" + os.path.join(self.desktop.home, "chromium"), "file://" + PAGE]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.desktop.start(args)

    def version(self):
        return "Chromium " + dpkg_version("chromium")


FIREFOX_PREFS = """
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("app.update.auto", false);
user_pref("extensions.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
"""


class Firefox(App):
    name = "Firefox ESR"
    programs = ("firefox-esr",)
    search = ("--name", "^tomerin-apps .* Mozilla Firefox$")

    def launch(self):
        profile = os.path.join(self.desktop.home, "firefox")
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as out:
            out.write(FIREFOX_PREFS)
        env = dict(self.desktop.env, MOZ_CRASHREPORTER_DISABLE="1")
        self.desktop.start(["firefox-esr", "--no-remote", "--new-instance", "--profile", profile, "file://" + PAGE],
                           env=env)

    def version(self):
        return "Firefox ESR " + dpkg_version("firefox-esr")


class Mousepad(App):
    name = "mousepad (GTK 3)"
    programs = ("mousepad",)
    search = ("--name", "^Untitled 1 - Mousepad$")
    reads_at_once = True

    def launch(self):
        self.desktop.start(["mousepad", "--disable-server"])

    def version(self):
        return "mousepad " + dpkg_version("mousepad")


class FeatherPad(App):
    name = "FeatherPad (Qt 5)"
    programs = ("featherpad",)
    search = ("--class", "^featherpad$")
    reads_at_once = True

    def launch(self):
        self.desktop.start(["featherpad", "--standalone"], env=dict(self.desktop.env, QT_QPA_PLATFORM="xcb"))

    def version(self):
        return "FeatherPad " + dpkg_version("featherpad")


class Emacs(App):
    """Emacs with GTK: read and cleared through emacsclient, as its own select-all
    (C-x h) is a prefix followed by a letter."""

    name = "Emacs (GTK)"
    programs = ("emacs", "emacsclient")
    search = ("--name", "^tomerin-emacs$")
    shortcut = ("down Control_L\nkey a\nup Control_L\nkey g", "γαβ", None)
    reads_without_keys = True
    reads_at_once = True

    def launch(self):
        self.socket = os.path.join(self.desktop.home, "emacs-server")
        self.out = os.path.join(self.desktop.home, "emacs-text")
        setup = ('(progn (setq server-name "%s") (server-start) (switch-to-buffer "tomerin") (fundamental-mode)'
                 ' (setq-default buffer-file-coding-system (quote utf-8-unix)))' % self.socket)
        self.desktop.start(["emacs", "-Q", "-T", "tomerin-emacs", "--eval", setup])

    def eval(self, form):
        return self.desktop.run("emacsclient", "-s", self.socket, "--eval", form, check=False, timeout=10)

    def text(self):
        result = self.eval('(with-current-buffer "tomerin" (let ((coding-system-for-write (quote utf-8-unix)))'
                           ' (write-region nil nil "%s" nil 0)))' % self.out)
        if result.returncode != 0:
            return None
        with open(self.out, encoding="utf-8") as text:
            return text.read()

    def clear(self):
        self.eval('(progn (delete-other-windows) (switch-to-buffer "tomerin") (erase-buffer))')
        wait_until(lambda: self.text() == "", 10, "the text to be cleared", 0.1)

    def split(self, first, second):
        """Two windows in the frame, "tomerin" with `first` above and selected, "other"
        with `second` below, the point at the end of each."""
        form = ('(progn (delete-other-windows) (switch-to-buffer "tomerin") (erase-buffer) (insert "%s")'
                ' (with-current-buffer (get-buffer-create "other") (fundamental-mode) (erase-buffer) (insert "%s"))'
                ' (set-window-buffer (split-window-below) "other")'
                ' (set-window-point (next-window) (with-current-buffer "other" (point-max))) "split")')
        result = self.eval(form % (first, second))
        assert result.returncode == 0 and "split" in result.stdout, "emacsclient: %s" % result.stderr.strip()

    def messages(self):
        """What Emacs has said in *Messages* since the last call."""
        result = self.eval('(with-current-buffer (messages-buffer) (let ((inhibit-read-only t))'
                           ' (prog1 (buffer-string) (erase-buffer))))')
        return result.stdout if result.returncode == 0 else ""

    def texts(self):
        """The text of "tomerin" and "other", and the buffer of the selected window."""
        result = self.eval('(list (with-current-buffer "tomerin" (buffer-string))'
                           ' (with-current-buffer "other" (buffer-string)) (buffer-name (window-buffer)))')
        if result.returncode != 0:
            return None
        return result.stdout.strip()

    def version(self):
        return "Emacs " + dpkg_version("emacs-gtk")


class Xterm(App):
    """xterm running `cat` into a file: each case ends its line with Return, and the
    terminal's own line editing applies the Backspaces."""

    name = "xterm"
    programs = ("xterm",)
    search = ("--name", "^tomerin-xterm$")
    shortcut = ("down Control_L\nkey u\nup Control_L\nkey g", "γ", None)
    reads_at_once = True

    def launch(self):
        self.out = os.path.join(self.desktop.home, "xterm-text")
        open(self.out, "w").close()
        self.read_up_to = 0
        self.desktop.start(["xterm", "-T", "tomerin-xterm", "-u8", "-e", "sh", "-c", 'exec cat > "$0"', self.out])

    def lines(self):
        with open(self.out, encoding="utf-8", errors="replace") as text:
            return text.read()

    def finish_case(self):
        self.desktop.inject.do("key Return")

    def text(self):
        content = self.lines()[self.read_up_to:]
        # Only a whole line is the case's text.
        return content[:-1] if content.endswith("\n") else None

    def clear(self):
        self.read_up_to = len(self.lines())

    def settle(self):
        def echoed():
            self.desktop.inject.do("key x Return")
            try:
                return wait_until(lambda: "x" in (self.text() or ""), 3, "the first key", 0.1)
            except TimeoutError:
                return False
            finally:
                self.clear()
        wait_until(echoed, 60, "xterm to take keys", 0.5)

    def version(self):
        return "xterm " + dpkg_version("xterm")


APPS = {
    "writer-gtk3": WriterGtk3, "writer-x11": WriterX11, "chromium": Chromium, "firefox": Firefox,
    "mousepad": Mousepad, "featherpad": FeatherPad, "emacs": Emacs, "xterm": Xterm,
}
