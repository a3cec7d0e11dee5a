#!/usr/bin/python3
# A picture of one top-level window as a person sees it, its frame included, read from the
# screen (Xvfb has no compositor: what the screen holds is what is shown).
# capture-window.py WINDOW_ID PATH
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

xid, path = int(sys.argv[1], 0), sys.argv[2]
display = Gdk.Display.get_default()
if display is None:
    sys.exit("no display")
window = GdkX11.X11Window.foreign_new_for_display(display, xid)
if window is None:
    sys.exit(f"no window {xid:#x}")
area = window.get_frame_extents()
pixels = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), area.x, area.y, area.width, area.height)
if pixels is None:
    sys.exit("the window is not on the screen")
pixels.savev(path, "png", [], [])
