#!/usr/bin/python3
"""A Qt 5 text edit for the tests, typed into through its input method module; the same
commands as gtk3_target.py."""
import sys

from PyQt5.QtCore import QSocketNotifier, QTimer
from PyQt5.QtWidgets import QApplication, QPlainTextEdit

app = QApplication(sys.argv[:1])
edit = QPlainTextEdit()
edit.setWindowTitle(sys.argv[1] if len(sys.argv) > 1 else "tomerin-qt5")
edit.resize(500, 200)


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def command():
    line = sys.stdin.readline()
    if not line:
        app.quit()
        return
    line = line.strip()
    if line == "get":
        answer(" ".join(["text"] + ["%x" % ord(c) for c in edit.toPlainText()]))
    elif line == "clear":
        edit.setPlainText("")
        answer("ok")


notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(command)
edit.show()
edit.setFocus()
QTimer.singleShot(0, lambda: answer("ready"))
sys.exit(app.exec_())
