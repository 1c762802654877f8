#!/usr/bin/python3
# A small window of another program that offers a link to drag: the
# outside drag the application's window must refuse. It sits at the given
# place and prints "ready" once shown, then what became of each drag.
# Usage: drag-source.py X Y URL
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y, url = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
win = Gtk.Window(title="drag-source")
win.set_default_size(80, 80)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="link"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.drag_source_add_uri_targets()
box.drag_source_add_text_targets()


def give(_w, _ctx, data, _info, _time):
    data.set_uris([url])
    data.set_text(url, -1)


box.connect("drag-data-get", give)
# What became of the drag, for the test to read: it began, and it ended
# with GTK's result when nobody took it.
box.connect("drag-begin", lambda *_: print("begin", flush=True))
box.connect("drag-failed", lambda _w, _ctx, result: print(f"failed {result.value_nick}", flush=True) and False)
box.connect("drag-end", lambda *_: print("end", flush=True))
win.connect("destroy", Gtk.main_quit)
win.show_all()
GLib.idle_add(lambda: print("ready", flush=True) and False)
Gtk.main()
