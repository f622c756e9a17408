"""An IBus daemon on an Xvfb of the test's own, the engine's driver, and GTK 3 and Qt 5
programs typed into through their IBus input modules. Runs inside in_private_session.sh,
so the session bus, HOME and the IBus settings are the test's alone. Every process is
ended by its own pid."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "x11"))
import x11_harness as h  # noqa: E402
from harness import Process, TextCommands, end, wait_until  # noqa: E402,F401

DRIVER = os.environ.get("TOMERIN_IBUS_DRIVER", "")
PROGRAM = os.environ.get("TOMERIN_PROGRAM", "")
# Holds tomerin.xml, whose exec line starts the program of the build tree.
COMPONENT_DIR = os.environ.get("TOMERIN_IBUS_COMPONENT_DIR", "")
PYTHON = "/usr/bin/python3"  # the system's, which has gi and PyQt5
SKIP = 77


def missing_tools():
    """Why the tests cannot run here, or None."""
    for tool in ("ibus-daemon", "ibus", "Xvfb", "dbus-send"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    for module, package in (("gi", "python3-gi"), ("PyQt5.QtWidgets", "python3-pyqt5")):
        if subprocess.run([PYTHON, "-c", "import " + module], capture_output=True).returncode:
            return "%s is not installed" % package
    gtk = subprocess.run([PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                         capture_output=True)
    if gtk.returncode:
        return "gir1.2-gtk-3.0 is not installed"
    found = subprocess.run(["sh", "-c", "ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so"],
                           capture_output=True)
    if found.returncode:
        return "ibus-gtk3 is not installed"
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        return "not inside a private session bus (run through in_private_session.sh)"
    return None


class IbusDaemon:
    def __init__(self, server, component_path=None):
        self.env = dict(server.env)
        if component_path:
            self.env["IBUS_COMPONENT_PATH"] = "/usr/share/ibus/component:" + component_path
        self.popen = subprocess.Popen(
            ["ibus-daemon", "--panel", "disable", "--xim", "--replace"], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.answers(), 20, "the IBus daemon")

    def ibus(self, *args):
        return subprocess.run(["ibus", *args], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def answers(self):
        if self.popen.poll() is not None:
            raise AssertionError("ibus-daemon ended with %s" % self.popen.returncode)
        return self.ibus("list-engine").returncode == 0

    def engine(self):
        return self.ibus("engine").stdout.strip()

    def kill(self):
        end(self.popen)


class Target(TextCommands, Process):
    """A GTK 3 or Qt 5 text whose content is read back through its standard output."""

    def __init__(self, server, toolkit, title, im_module="ibus", stamps=False):
        env = dict(server.env)
        if stamps:
            env["TOMERIN_TARGET_STAMPS"] = "1"
        if toolkit == "gtk3":
            env["GTK_IM_MODULE"] = im_module
        else:
            env["QT_IM_MODULE"] = "ibus"
        script = os.path.join(HERE, toolkit + "_target.py")
        super().__init__([PYTHON, script, title], env)
        self.title = title
        self.out.wait_for(lambda line: line == "ready", timeout=30)

    def wait_for_text(self, expected, timeout=10.0):
        return self.wait_until(lambda seen: seen == expected, timeout)


class Driver(Process):
    """The keyboard engine over the IBus engine, with a mode set."""

    def __init__(self, server, mode, wait_ready=True):
        super().__init__([DRIVER, mode], dict(server.env, TOMERIN_DRIVER_NOTICES="1"))
        if wait_ready:
            self.expect("ready")

    def expect(self, prefix, timeout=20.0):
        return self.out.wait_for(lambda line: line.startswith(prefix), timeout=timeout)

    def finish(self, timeout=15):
        self.close_input()
        return self.wait(timeout)
