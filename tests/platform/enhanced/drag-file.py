#!/usr/bin/python3
# A drag source for the tests: a small window whose button offers one file, as a URI list, to
# whatever a drag takes it onto; it ends once the drag has ended. drag-file.py PATH TITLE
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

path, title = sys.argv[1], sys.argv[2]
uri = GLib.filename_to_uri(path, None)
window = Gtk.Window(title=title)
window.set_default_size(120, 120)
window.move(0, 0)
button = Gtk.Button(label="drag")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris([uri]))
button.connect("drag-end", lambda *ignored: GLib.timeout_add(500, Gtk.main_quit))
window.add(button)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
