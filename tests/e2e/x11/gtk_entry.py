"""A GTK 3 entry to type into, titled "tomerin-gtk": prints "text" and its content as
hexadecimal code points on every change. Run with Debian's Python, whose python3-gi
and gir1.2-gtk-3.0 it needs."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def changed(entry):
    print("text", " ".join("%04X" % ord(c) for c in entry.get_text()), flush=True)


window = Gtk.Window(title="tomerin-gtk")
window.connect("destroy", Gtk.main_quit)
entry = Gtk.Entry()
entry.connect("changed", changed)
window.add(entry)
window.show_all()
print("ready", flush=True)
sys.exit(Gtk.main())
