#!/usr/bin/python3
"""Prints the colour of one pixel of an X11 window as #rrggbb, through Xlib (ctypes):
  window_pixel.py <window id | root> <x> <y> [#rrggbb... [within]]
With colours given, exits 0 when the pixel is close to one of them (each channel within 12, or
the number given last: edges and thin lines are blended a little differently from run to run),
else 1. The smoke test waits on it for a screen to show before it clicks there: pages pushed inside
the window log nothing that would say so."""
import ctypes
import ctypes.util
import sys

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XGetPixel.restype = ctypes.c_ulong
xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
xlib.XDestroyImage = None  # a macro; the process ends right after
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("window_pixel: cannot open the display")
window = xlib.XDefaultRootWindow(display) if sys.argv[1] == "root" else int(sys.argv[1], 0)
image = xlib.XGetImage(display, window, int(sys.argv[2]), int(sys.argv[3]), 1, 1, ALL_PLANES, Z_PIXMAP)
if not image:
    sys.exit("window_pixel: no image of that window there")
pixel = xlib.XGetPixel(image, 0, 0) & 0xFFFFFF
xlib.XCloseDisplay(display)
print("#%06x" % pixel)
channels = lambda value: ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)
wanted = [channels(int(c.lstrip("#"), 16)) for c in sys.argv[4:] if c.startswith("#")]
within = int(sys.argv[-1]) if len(sys.argv) > 4 and not sys.argv[-1].startswith("#") else 12
if wanted and not any(all(abs(a - b) <= within for a, b in zip(channels(pixel), w)) for w in wanted):
    sys.exit(1)
