"""Real applications as native Wayland clients of the test session, each with a way to
read its text back: Firefox ESR (a text area whose page posts its text to us) and
LibreOffice Writer on its GTK 3 back end (its document read through UNO).

Each has text(), clear(), wait_until() and stop(), as TextClient has.
"""

import glob
import http.server
import os
import queue
import shutil
import subprocess
import threading

import wayland_session as ws


class Client:
    def wait_until(self, accept, timeout=10.0):
        """The text once `accept` takes it, or the last text seen at the deadline."""
        return ws.poll_until(self.text, accept, timeout)

    def stop(self):
        ws.end(self.popen, timeout=20)


PAGE = b"""<!doctype html><meta charset="utf-8"><title>tomerin-firefox</title>
<textarea id="text" autofocus rows="10" cols="60"></textarea>
<script>
const text = document.getElementById("text");
// Each text is numbered: the requests may reach the server in any order.
let count = 0;
const post = (path, body) => fetch(path + "?" + count++, {method: "POST", body: body});
text.addEventListener("input", () => post("/text", text.value));
async function commands() {
  for (;;) {
    const command = await (await fetch("/command")).text();
    if (command === "clear") { text.value = ""; post("/text", ""); }
  }
}
window.addEventListener("focus", () => post("/focus", String(document.hasFocus())));
text.focus();
post("/text", text.value);
if (document.hasFocus()) post("/focus", "true");
commands();
</script>
"""


class FirefoxClient(Client):
    """A text area in Firefox ESR on Wayland (MOZ_ENABLE_WAYLAND=1, no X display)."""

    name = "firefox"
    # The cases are about the marks, the random texts about the rates. (Characters
    # Firefox seemed to lose at 40 keys a second were seen while its texts could still
    # arrive out of order, see text(); that rate has not been tried since.)
    table_rate = 20
    # The first random text only (10 keys a second): the big programs are slow to
    # serve on two cores, and the rates are measured in the GTK views and the bench.
    random_cases = 1

    @staticmethod
    def missing():
        return None if shutil.which("firefox-esr") else "firefox-esr is not installed (Debian: firefox-esr)"

    def __init__(self, desktop):
        self.texts, self.commands, self.focused = queue.Queue(), queue.Queue(), threading.Event()
        # (number, text): the text the page posted last.
        self.latest = (-1, None)
        client = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/command":
                    body = client.commands.get().encode()
                else:
                    body = PAGE
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"] or 0)).decode("utf-8")
                path, _, number = self.path.partition("?")
                if path == "/text":
                    client.texts.put((int(number), body))
                elif path == "/focus" and body == "true":
                    client.focused.set()
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        profile = desktop.file("firefox-profile")
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as prefs:
            for name, value in (("browser.shell.checkDefaultBrowser", "false"),
                                ("browser.aboutwelcome.enabled", "false"),
                                ("browser.startup.homepage_override.mstone", '"ignore"'),
                                ("datareporting.policy.dataSubmissionEnabled", "false"),
                                ("toolkit.telemetry.reportingpolicy.firstRun", "false"),
                                ("browser.sessionstore.resume_from_crash", "false")):
                prefs.write("user_pref(%r, %s);\n" % (name, value))
        env = desktop.wayland_environment()
        env.update(MOZ_ENABLE_WAYLAND="1")
        with open(desktop.file("firefox.log"), "wb") as log:
            self.popen = subprocess.Popen(
                ["firefox-esr", "--no-remote", "--new-instance", "--profile", profile,
                 "http://127.0.0.1:%d/" % self.server.server_port],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            self.latest = self.texts.get(timeout=90)
            if not self.focused.wait(30):
                raise TimeoutError("Firefox's page never had the keyboard focus")
        except BaseException:
            self.stop()
            raise

    def text(self):
        try:
            while True:
                # Requests overtake one another (Firefox sends them on several
                # connections, the server answers each on a thread of its own): an
                # earlier text arriving last was read as text lost.
                self.latest = max(self.latest, self.texts.get(timeout=0.02))
        except queue.Empty:
            return self.latest[1]

    def clear(self):
        self.commands.put("clear")
        self.wait_until(lambda text: text == "", 10)

    def stop(self):
        # The page's waiting request would hold the server's shutdown.
        self.commands.put("")
        super().stop()
        self.server.shutdown()
        self.server.server_close()


# LibreOffice corrects what is typed unless told not to; a test must see what arrived.
WRITER_SETTINGS = {
    "/org.openoffice.Office.Common/AutoCorrect": [
        "CapitalAtStartSentence", "TwoCapitalsAtStart", "ReplaceSingleQuote", "ReplaceDoubleQuote",
        "UseReplacementTable", "ChangeDash", "CorrectAccidentalCapsLock", "ChangeUnderlineWeight",
        "SetInetAttribute", "ChangeOrdinalNumber", "AddNonBreakingSpace", "SetDOIAttribute"],
    "/org.openoffice.Office.Writer/AutoFunction/Completion": ["Enable"],
    "/org.openoffice.Office.Common/Misc": ["ShowTipOfTheDay", "FirstRun"],
}


class WriterClient(Client):
    """LibreOffice Writer on GTK 3 as a Wayland client (SAL_USE_VCLPLUGIN=gtk3)."""

    name = "libreoffice"
    # As for Firefox.
    table_rate = 20
    random_cases = 1

    @staticmethod
    def missing():
        if not shutil.which("soffice"):
            return "LibreOffice is not installed (Debian: libreoffice-writer libreoffice-gtk3 python3-uno)"
        try:
            import uno  # noqa: F401
        except ImportError:
            return "LibreOffice's Python bridge is missing (Debian: python3-uno)"
        return None

    def __init__(self, desktop):
        import uno
        profile = desktop.file("libreoffice-profile")
        os.makedirs(os.path.join(profile, "user"), exist_ok=True)
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as settings:
            settings.write('<?xml version="1.0" encoding="UTF-8"?>\n<oor:items '
                           'xmlns:oor="http://openoffice.org/2001/registry" '
                           'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                           'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n')
            for path, names in WRITER_SETTINGS.items():
                for name in names:
                    settings.write('<item oor:path="%s"><prop oor:name="%s" oor:op="fuse">'
                                   '<value>false</value></prop></item>\n' % (path, name))
            settings.write("</oor:items>\n")
        pipe = self.pipe = "tomerin-wl-%d" % os.getpid()
        env = desktop.wayland_environment()
        env.update(SAL_USE_VCLPLUGIN="gtk3")
        with open(desktop.file("libreoffice.log"), "wb") as log:
            self.popen = subprocess.Popen(
                ["soffice", "-env:UserInstallation=file://" + profile, "--norestore", "--nologo", "--writer",
                 "--accept=pipe,name=%s;urp;" % pipe],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            local = uno.getComponentContext()
            resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)

            def connect():
                if self.popen.poll() is not None:
                    raise RuntimeError("LibreOffice ended at start (%d)" % self.popen.returncode)
                try:
                    return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                except Exception:  # not listening yet
                    return None

            context = ws.wait_until(connect, 120, "LibreOffice's UNO connection")
            self.desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
            self.document = ws.wait_until(self._writer_document, 60, "a Writer document")
            window = self.document.getCurrentController().getFrame().getContainerWindow()
            ws.wait_until(lambda: window.isActive(), 30, "Writer's window to have the keyboard focus")
        except BaseException:
            self.stop()
            raise

    def _writer_document(self):
        document = self.desktop.getCurrentComponent()
        return document if document is not None and hasattr(document, "getText") else None

    def text(self):
        return self.document.getText().getString()

    def clear(self):
        self.document.getText().setString("")
        self.wait_until(lambda text: text == "", 10)

    def stop(self):
        try:
            if getattr(self, "document", None) is not None:
                self.document.setModified(False)
                self.desktop.terminate()
        except Exception:  # the bridge may be gone already
            pass
        super().stop()
        # LibreOffice leaves its pipe's file in /tmp.
        for leftover in glob.glob("/tmp/OSL_PIPE_*_" + self.pipe):
            os.remove(leftover)
