#!/usr/bin/env python3
"""Reads a region of the X screen through libX11 (ctypes) and prints the
bounding box of the pixels that differ from the region's most common colour,
and how many colours they hold, as "X Y W H COLOURS", or nothing when the
region is plain.
  screen_region.py X Y W H"""
import collections
import ctypes
import ctypes.util
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]

x, y, w, h = (int(v) for v in sys.argv[1:5])
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
if not image:
    sys.exit("cannot read the screen")
pixels = [[x11.XGetPixel(image, i, j) for i in range(w)] for j in range(h)]
background = collections.Counter(p for row in pixels for p in row).most_common(1)[0][0]
marked = [(i, j) for j in range(h) for i in range(w) if pixels[j][i] != background]
if marked:
    xs = [i for i, _ in marked]
    ys = [j for _, j in marked]
    print(x + min(xs), y + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1, len(set(pixels[j][i] for i, j in marked)))
