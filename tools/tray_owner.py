#!/usr/bin/env python3
"""Tells whether an X display has a system tray, the way Wine decides where to put
notification icons: a tray host (a panel's notification area) owns the selection
_NET_SYSTEM_TRAY_S<screen> of the display's screen. A selection owner is not a
property of the root window, so `xprop -root` cannot show it; this asks the X server
through libX11 with ctypes (no Python package needed).

    python3 tools/tray_owner.py [DISPLAY]

Prints the owner's window id (e.g. 0x40002a) and exits 0 when there is a tray; exits
1 when the screen has none, and 2 when the display cannot be opened.
"""
import ctypes
import ctypes.util
import os
import sys


def _libx11():
    for name in ('libX11.so.6', ctypes.util.find_library('X11')):
        if not name:
            continue
        try:
            return ctypes.CDLL(name)
        except OSError:
            pass
    return None


def tray_owner(display_name=None):
    """(window id or 0, screen number); raises OSError when the display or libX11 is
    not there."""
    x11 = _libx11()
    if x11 is None:
        raise OSError('libX11 is not installed')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultScreen.restype = ctypes.c_int
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    name = display_name if display_name is not None else os.environ.get('DISPLAY', '')
    dpy = x11.XOpenDisplay(name.encode() if name else None)
    if not dpy:
        raise OSError('cannot open display %r' % name)
    try:
        # The screen comes from the display name (":0.1" is screen 1); the tray
        # selection is per screen.
        screen = x11.XDefaultScreen(dpy)
        atom = x11.XInternAtom(dpy, b'_NET_SYSTEM_TRAY_S%d' % screen, 0)
        return x11.XGetSelectionOwner(dpy, atom), screen
    finally:
        x11.XCloseDisplay(dpy)


def main(argv):
    display_name = argv[1] if len(argv) > 1 else None
    try:
        owner, screen = tray_owner(display_name)
    except OSError as e:
        print('tray_owner: %s' % e, file=sys.stderr)
        return 2
    if not owner:
        print('tray_owner: no window owns _NET_SYSTEM_TRAY_S%d' % screen, file=sys.stderr)
        return 1
    print('0x%x' % owner)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
