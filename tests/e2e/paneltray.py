"""A Linux desktop whose panel hosts the system tray, for end-to-end tests: Xvfb,
openbox as window manager, tint2 as the panel, and the program under test run with
plain `wine` (no virtual desktop), so that Wine docks each notification icon into the
panel's tray through the XEmbed system-tray protocol.

The tray is found the way Wine finds it: the window owning the selection
_NET_SYSTEM_TRAY_S0 (asked with tools/tray_owner.py, the probe of the run command).
A docked icon is a window of Wine's explorer.exe that the host has reparented into
its own window, so the slots are read from the panel's window tree (absolute
geometry from xwininfo) and their pictures from screenshots; nothing depends on the
icons' identifiers inside the program. Every wait is bounded, and `close()` ends the
panel, the window manager, the prefix's wineserver and the X server.
"""
import os
import re
import subprocess
import sys
import time

import wineshell as ws
from wineshell import Failure, log, wait_until

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools')
TRAY_OWNER = os.path.join(TOOLS, 'tray_owner.py')
# Debian's stock panel configuration, as a new user of tint2 gets it.
TINT2_CONFIG = '/etc/xdg/tint2/tint2rc'
FALLBACK_TITLE = 'Wine System Tray'
# Wine names the X windows of a process after its executable; the notification
# icons belong to explorer.exe, which runs Wine's shell side.
ICON_CLASS = '"explorer.exe" "explorer.exe"'

_TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) .*\((.*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')


class Slot:
    """One docked icon window: its X id and absolute rectangle."""

    def __init__(self, win, x, y, w, h):
        self.win, self.x, self.y, self.w, self.h = win, x, y, w, h

    def centre(self):
        return self.x + self.w // 2, self.y + self.h // 2

    def __repr__(self):
        return '%s %dx%d+%d+%d' % (self.win, self.w, self.h, self.x, self.y)


def image_at(shot, x, y, image):
    """True when the image stands at (x, y): opaque pixels in their own colour,
    transparent ones all in one colour (whatever the panel shows through, taken from
    the first of them)."""
    clear = next(((dx, dy) for dy, row in enumerate(image) for dx, (*_rgb, o) in enumerate(row) if not o),
                 None)
    background = shot.px(x + clear[0], y + clear[1]) if clear else (0, 0, 0)
    return shot.matches(x, y, image, background)


def slot_offset(shot, slot, image):
    """(dx, dy) of the image inside the slot, the centred place tried first, or
    None when it is not there. An image with no opaque pixel (the spacer) stands
    only in a slot that is one plain colour throughout."""
    if not any(o for row in image for *_rgb, o in row):
        flat = len({shot.px(slot.x + xx, slot.y + yy) for yy in range(slot.h) for xx in range(slot.w)}) == 1
        return ((slot.w - 16) // 2, (slot.h - 16) // 2) if flat else None
    cx, cy = (slot.w - 16) // 2, (slot.h - 16) // 2
    places = [(cx, cy)] + [(dx, dy) for dy in range(slot.h - 15) for dx in range(slot.w - 15)
                           if (dx, dy) != (cx, cy)]
    for dx, dy in places:
        if image_at(shot, slot.x + dx, slot.y + dy, image):
            return dx, dy
    return None


def stale_border(shot, slot, offset):
    """True when the slot shows more than one colour around the image at offset.
    Wine paints an icon centred in the 20x20 window it asks for and, once the host
    has resized the window, centred again without clearing it first; the first
    picture then peeks out beside the second as a one-pixel seam."""
    dx, dy = offset
    return len({shot.px(slot.x + xx, slot.y + yy) for yy in range(slot.h) for xx in range(slot.w)
                if not (dx <= xx < dx + 16 and dy <= yy < dy + 16)}) > 1


def find_in_rect(shot, rect, image):
    """Every (x, y) inside rect (x, y, w, h) where the image stands."""
    x0, y0, w, h = rect
    opaque = [(dx, dy, (r, g, b)) for dy, row in enumerate(image) for dx, (r, g, b, o) in enumerate(row) if o]
    hits = []
    if not opaque:
        return hits
    fx, fy, first = opaque[0]
    for y in range(y0, y0 + h - len(image) + 1):
        for x in range(x0, x0 + w - len(image[0]) + 1):
            if shot.px(x + fx, y + fy) == first and image_at(shot, x, y, image):
                hits.append((x, y))
    return hits


def drop_virtual_desktop(prefix):
    """Makes a copy of the base prefix run programs on the real X desktop."""
    # The shared base prefix makes every program join one virtual desktop; here
    # programs must meet the real X desktop, so that setting goes from this copy
    # (edited as text before any Wine process of the copy reads it).
    reg = os.path.join(prefix, 'user.reg')
    with open(reg, encoding='utf-8', errors='surrogateescape') as f:
        lines = f.read().split('\n')
    kept, section = [], None
    for line in lines:
        if line.startswith('['):
            section = line.split(']')[0] + ']'
        if section == r'[Software\\Wine\\Explorer]' and line.startswith('"Desktop"='):
            continue
        kept.append(line)
    if len(kept) != len(lines) - 1:
        raise Failure('the base prefix has no virtual desktop setting to remove')
    with open(reg, 'w', encoding='utf-8', errors='surrogateescape') as f:
        f.write('\n'.join(kept))


class XClient:
    """X queries on the session's display (self.env carries DISPLAY)."""

    def _run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)

    def xquery(self, *args):
        """The output of an X client program run on this display."""
        return self._run(*args).stdout

    def tray_owner(self):
        """The window owning the tray selection, as hex text, or None."""
        r = self._run(sys.executable, TRAY_OWNER)
        if r.returncode == 2:
            raise Failure('tray_owner.py cannot open %s: %s' % (self.display, r.stderr.strip()))
        return r.stdout.strip() if r.returncode == 0 else None

    def visible_windows(self, *search):
        r = self._run('xdotool', 'search', '--onlyvisible', *search)
        return [int(w) for w in r.stdout.split()]

    def window_info(self, win):
        """{'x','y','w','h','mapped'} of a window (absolute position), or None."""
        r = self._run('xwininfo', '-id', str(win))
        if r.returncode != 0:
            return None
        def num(label):
            m = re.search(r'^\s*%s:\s*(-?\d+)' % label, r.stdout, re.M)
            return int(m.group(1)) if m else 0
        return {'x': num('Absolute upper-left X'), 'y': num('Absolute upper-left Y'),
                'w': num('Width'), 'h': num('Height'), 'mapped': 'IsViewable' in r.stdout}


    def panel_rect(self):
        """(x, y, w, h) of the panel's window (panel_window() of the session), or None
        while it is not mapped."""
        win = self.panel_window()
        info = self.window_info(win) if win else None
        if not info or not info['mapped']:
            return None
        return info['x'], info['y'], info['w'], info['h']

    def docked_slots(self):
        """Wine's icon windows that the panel has embedded and that are viewable,
        left to right."""
        panel = self.panel_window()
        if not panel:
            return []
        r = self._run('xwininfo', '-id', str(panel), '-tree')
        slots = []
        for line in r.stdout.splitlines():
            m = _TREE_LINE.match(line)
            if not m or m.group(2) != ICON_CLASS:
                continue
            info = self.window_info(m.group(1))
            if info and info['mapped']:
                slots.append(Slot(m.group(1), int(m.group(5)), int(m.group(6)), int(m.group(3)), int(m.group(4))))
        return sorted(slots, key=lambda s: s.x)


class PanelDesktop(XClient, ws.WineDesktop):
    """Xvfb + openbox + tint2 + a private prefix in which plain `wine` runs."""

    # tint2 keeps the add order from left to right.
    NEWEST_FIRST = False

    def __init__(self, name, shots_dir, helper_exe, wine=ws.HOST_WINE):
        self.wm = None
        self.panel = None
        self.wine = None
        super().__init__(name, shots_dir, helper_exe, wine=wine)
        self._start_wm()
        self.start_panel()

    # set-up and clean-up

    def _make_prefix(self):
        super()._make_prefix()
        drop_virtual_desktop(self.prefix)

    def _start_wm(self):
        self.wm = subprocess.Popen(['openbox', '--sm-disable'], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        up = wait_until(lambda: self.wm.poll() is not None or b'window id' in subprocess.run(
            ['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'], env=self.env, capture_output=True,
            timeout=30).stdout, 15, 0.1, 'openbox')
        if not up or self.wm.poll() is not None:
            raise Failure('openbox did not start')
        log('openbox pid', self.wm.pid)

    PANEL = 'tint2'
    PANEL_START_SECONDS = 15  # until it owns the tray selection

    def spawn_panel(self):
        """The panel's process, just started."""
        if not os.path.isfile(TINT2_CONFIG):
            raise Failure('no %s (tint2 is not installed)' % TINT2_CONFIG)
        return subprocess.Popen(['tint2', '-c', TINT2_CONFIG], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_panel(self):
        self.panel = self.spawn_panel()
        owner = wait_until(lambda: self.panel.poll() is not None or self.tray_owner(), self.PANEL_START_SECONDS,
                           0.1, 'the tray selection')
        if not owner or self.panel.poll() is not None:
            raise Failure('%s did not take the system tray selection' % self.PANEL)
        rect = wait_until(self.panel_rect, 10, 0.1, 'the panel window')
        if not rect:
            raise Failure('the %s panel window is not mapped' % self.PANEL)
        self.panel_started = time.monotonic()
        log(self.PANEL, 'pid', self.panel.pid, 'tray owner', owner, 'panel', rect)
        return owner

    def stop_panel(self):
        ws.stop_process(self.panel)
        self.panel = None

    def close(self):
        if self.closed:
            return
        # Wine first, so that it does not move its icons about while the panel goes.
        if self.prefix:
            ws.end_prefix(self.env, self.wine_release)
        self.stop_panel()
        ws.stop_process(self.wm)
        super().close()

    # programs

    def launch_plain(self, program, args=''):
        """Starts C:\\program with plain `wine`, which returns the program's exit code."""
        cmd = self.wine_argv('C:\\' + program, *args.split())
        log('launch: wine', 'C:\\' + program, args)
        self.launched_at = time.monotonic()
        self.wine = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The base class waits for this process when it closes the session.
        self.explorer = self.wine

    def exit_code(self, timeout):
        try:
            return self.wine.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            log('gave up waiting for wine to end after %.1f s' % timeout)
            return None

    def panel_window(self):
        wins = self.visible_windows('--class', '^Tint2$')
        return wins[0] if wins else None

    def fallback_mapped(self):
        """True when Wine shows its own tray window (icons that no panel took)."""
        return bool(self.visible_windows('--name', '^%s$' % FALLBACK_TITLE))

    # tooltips: Wine draws them just above the panel, at the pointer.

    def tip_band(self):
        _x, top, _w, _h = self.panel_rect() or (0, ws.SCREEN_H, 0, 0)
        return 0, top - 80, ws.SCREEN_W, top

    def calm_band(self):
        return self.tip_band()
