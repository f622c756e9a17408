#!/usr/bin/python3
"""A native Wayland text view for the tests, in GTK 3 or GTK 4: text_client.py 3|4 TITLE

Commands, one a line on standard input; answers on standard output:
  get     "text <hex code points>"
  clear   empties the text, "ok"
  watch   "ok", then "changed <CLOCK_MONOTONIC ns> <hex code points>" on every change
It prints "ready" once shown, and "active yes|no" whenever its window gains or loses
the keyboard focus. It ends when its standard input closes.
"""

import os
import sys
import time

import gi

VERSION = sys.argv[1]
gi.require_version("Gtk", VERSION + ".0")
from gi.repository import GLib, Gtk  # noqa: E402

watching = False


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def codepoints(text):
    return " ".join("%04X" % ord(c) for c in text)


def text_of(buffer):
    return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)


def on_changed(buffer):
    if watching:
        say(("changed %d %s" % (time.monotonic_ns(), codepoints(text_of(buffer)))).rstrip())


def on_command(channel, condition, buffer, loop):
    global watching
    if condition & GLib.IOCondition.IN:
        status, line, _, _ = channel.read_line()
        if status == GLib.IOStatus.NORMAL:
            command = line.strip()
            if command == "get":
                say(("text " + codepoints(text_of(buffer))).rstrip())
            elif command == "clear":
                buffer.set_text("")
                say("ok")
            elif command == "watch":
                watching = True
                say("ok")
            else:
                say("error unknown command " + command)
            return True
    loop.quit()
    return False


def main():
    loop = GLib.MainLoop()
    window = Gtk.Window(title=sys.argv[2])
    window.set_default_size(640, 320)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.connect("changed", on_changed)
    window.connect("notify::is-active", lambda w, _: say("active " + ("yes" if w.is_active() else "no")))
    if VERSION == "3":
        window.add(view)
        window.connect("destroy", lambda _: loop.quit())
        window.show_all()
    else:
        window.set_child(view)
        window.connect("close-request", lambda _: loop.quit() or False)
        window.present()
    view.grab_focus()
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    channel.set_encoding(None)
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_command, buffer, loop)
    GLib.idle_add(lambda: say("ready") or False)
    loop.run()
    os._exit(0)


main()
