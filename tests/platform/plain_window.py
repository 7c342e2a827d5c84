#!/usr/bin/python3
"""A plain top-level X11 window for the full-screen tests: shown under the title given, then kept
until the test ends the program. Prints "shown" once the window is mapped."""
import sys

from Xlib import X, display

screen_display = display.Display()
screen = screen_display.screen()
window = screen.root.create_window(
    0, 0, 400, 300, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
    background_pixel=screen.white_pixel, event_mask=X.StructureNotifyMask)
window.set_wm_name(sys.argv[1])
window.change_property(
    screen_display.intern_atom("_NET_WM_NAME"), screen_display.intern_atom("UTF8_STRING"), 8,
    sys.argv[1].encode())
window.map()
while True:
    event = screen_display.next_event()
    if event.type == X.MapNotify:
        print("shown", flush=True)
