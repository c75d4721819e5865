#!/usr/bin/python3
# A file manager stand-in for the desktop tests: a small window at the given place that, when dragged
# from, offers the given files as a text/uri-list. Prints "ready" once it is shown.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(p, None) for p in sys.argv[3:]]

win = Gtk.Window(title="wyk-drag-source")
win.set_default_size(80, 80)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)


def on_get(_w, _ctx, data, _info, _time):
    data.set_uris(uris)


box.connect("drag-data-get", on_get)
win.connect("destroy", Gtk.main_quit)
win.connect("map-event", lambda *_: (print("ready", flush=True), False)[1])
win.show_all()
Gtk.main()
