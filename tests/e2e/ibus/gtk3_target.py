#!/usr/bin/python3
"""A GTK 3 text view for the tests, typed into through its input method module. Standard
input: "get" prints "text HEX..." (its code points), "clear" empties it and prints "ok".
It prints "ready" once shown, and with TOMERIN_TARGET_STAMPS=1 "changed MICROSECONDS LENGTH"
(wall clock) each time its text changes, for the benchmarks."""
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "tomerin-gtk3")
window.set_default_size(500, 200)
view = Gtk.TextView()
window.add(view)
buffer = view.get_buffer()


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    line = line.strip()
    if line == "get":
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        answer(" ".join(["text"] + ["%x" % ord(c) for c in text]))
    elif line == "clear":
        buffer.set_text("")
        answer("ok")
    return True


def changed(_buffer):
    answer("changed %d %d" % (time.time_ns() // 1000, buffer.get_char_count()))


if os.environ.get("TOMERIN_TARGET_STAMPS") == "1":
    buffer.connect("changed", changed)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, command)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
GLib.idle_add(lambda: answer("ready") and False)
Gtk.main()
