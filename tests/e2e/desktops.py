"""The big Linux desktops as StatusNotifierItem hosts, for end-to-end tests of the
native program: MATE's panel, KDE Plasma's plasmashell and GNOME Shell with its
AppIndicator extension, each on Xvfb with a scratch home and a private session bus
(snitray's sessions). Each desktop's variables are set before the bus starts: the
services it starts on demand (dconf, kded5) take its environment, and kded5 without a
KDE session's variables never loads its StatusNotifierWatcher.
"""
import signal
import subprocess
import time

import snitray as sn
import wineshell as ws
from wineshell import Failure, check, log, wait_until


def gsettings(session, *args):
    """gsettings set on the session's bus (dconf writes into the scratch home)."""
    r = subprocess.run(session.command(['gsettings', 'set'] + list(args)), env=session.env,
                       capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise Failure('gsettings set %s: %s' % (' '.join(args), r.stderr.strip()))


def watcher_taken(session, mark, timeout, what):
    """The NameOwnerChanged that gave the watcher's name a new owner since mark."""
    got = session.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [sn.WATCHER]
                               and m.args[2], timeout, what, mark)
    if got is None:
        raise Failure('%s: no process took %s' % (what, sn.WATCHER))
    return got


def own_pid(session, pid):
    """pid when that process belongs to this session (carries its tag), else None."""
    return pid if pid in sn._tagged_pids(session.scratch) else None


def on_screen(session):
    """The panel's rectangle once it stands wholly on the screen (a panel slides in
    from beyond the edge as it maps), else None."""
    session._rect = None
    rect = session.panel_rect()
    if rect and rect[0] >= 0 and rect[1] >= 0 and rect[0] + rect[2] <= ws.SCREEN_W and rect[1] + rect[3] <= ws.SCREEN_H:
        return rect
    session._rect = None
    return None


# One panel along the top whose only applet is the notification area, instead of the
# default layout's two panels with menus, clock and window list.
MATE_TOPLEVEL = 'org.mate.panel.toplevel:/org/mate/panel/toplevels/top/'
MATE_TRAY = 'org.mate.panel.object:/org/mate/panel/objects/tray/'
MATE_LAYOUT = [
    (MATE_TOPLEVEL, 'orientation', 'top'), (MATE_TOPLEVEL, 'size', '32'), (MATE_TOPLEVEL, 'expand', 'true'),
    (MATE_TRAY, 'object-type', 'applet'), (MATE_TRAY, 'applet-iid', 'NotificationAreaAppletFactory::NotificationArea'),
    (MATE_TRAY, 'toplevel-id', 'top'), (MATE_TRAY, 'position', '0'), (MATE_TRAY, 'locked', 'true'),
    ('org.mate.panel', 'toplevel-id-list', "['top']"), ('org.mate.panel', 'object-id-list', "['tray']")]


class MateSession(sn.XPanelSession):
    """mate-panel 1.27 on Xvfb without a window manager: one 32 px panel along the top
    holding the notification area alone, written into dconf (in the scratch home)
    before the panel starts. The applet runs in a process of its own, which the bus
    starts for the panel, and owns the watcher name; it draws the 16 px pixmaps as they
    are, sorted by Id."""

    HOST = 'mate-panel'

    def __init__(self, name, shots_dir, morvaine):
        super().__init__(name, shots_dir, morvaine)
        self.env['XDG_CURRENT_DESKTOP'] = 'MATE'
        self.panel = None
        self.start_display()
        self.start_bus()
        for args in MATE_LAYOUT:
            gsettings(self, *args)
        self.start_panel()

    def start_panel(self):
        mark = self.monitor.mark()
        self.panel = self.spawn('mate-panel', ['mate-panel'])
        got = watcher_taken(self, mark, 30, 'the notification area taking the watcher name')
        rect = wait_until(lambda: on_screen(self), 10, 0.1, 'the panel window')
        if not rect or self.panel.poll() is not None:
            raise Failure('the mate-panel window is not mapped')
        self.panel_started = time.monotonic()
        log('mate-panel pid', self.panel.pid, 'watcher', got.args[2], 'panel', rect)

    def stop_panel(self):
        # The applet's process ends with the panel it was plugged into, and its
        # watcher name with it.
        sn.XfceSession.stop_panel(self)

    def panel_window(self):
        wins = self.visible_windows('--class', '^Mate-panel$')
        infos = [(w, self.window_info(w)) for w in wins]
        infos = [(w, i) for w, i in infos if i and i['w'] > 100]
        return infos[0][0] if infos else None


PLASMA_ENV = dict(XDG_CURRENT_DESKTOP='KDE', KDE_FULL_SESSION='true', KDE_SESSION_VERSION='5', QT_QPA_PLATFORM='xcb')


class PlasmaSession(sn.XPanelSession):
    """KDE Plasma 5.27's plasmashell on Xvfb without a window manager, with its default
    layout: one panel along the bottom whose system tray draws each item scaled to
    22 px, sorted by Category, then Title. The watcher is kded5, which the bus starts;
    a restart of the desktop's shell ends both (the items must register again with the
    new watcher). The wallpaper is a picture: a screen counts as calm when it is as it
    was once the panel had drawn itself."""

    HOST = 'plasmashell'
    ICON_SIZE = 22
    TIP_PSM = 6  # a long line is wrapped: the tooltip is a block of lines
    _scaled = sn.SwaySession._scaled
    layout = sn.SwaySession.layout
    shows_any = sn.SwaySession.shows_any
    watcher_pid = sn.SwaySession.bar_pid

    def __init__(self, name, shots_dir, morvaine):
        super().__init__(name, shots_dir, morvaine)
        self.env.update(PLASMA_ENV)
        self.panel = None
        self.ground = None
        self.start_display()
        self.start_bus()
        self.start_panel()

    def start_panel(self):
        mark = self.monitor.mark()
        self.panel = self.spawn('plasmashell', ['plasmashell', '--no-respawn'])
        got = watcher_taken(self, mark, 60, 'kded5 taking the watcher name')
        rect = wait_until(lambda: on_screen(self), 60, 0.2, 'the panel window')
        if not rect or self.panel.poll() is not None:
            raise Failure('plasmashell shows no panel (see %s)' % self.shot('no-panel').path)
        # The panel fills in for several seconds after its window maps: the ground is
        # taken once two screenshots a second apart agree.
        self.move_away()

        def settled():
            a = self.quick_shot()
            time.sleep(1)
            b = self.quick_shot()
            return b if a.raw == b.raw else None
        self.ground = wait_until(settled, 60, 0.2, 'a settled desktop')
        if self.ground is None:
            raise Failure('the Plasma desktop keeps changing (see %s)' % self.shot('unsettled').path)
        self.panel_started = time.monotonic()
        log('plasmashell pid', self.panel.pid, 'watcher', got.args[2], 'panel', rect)

    def stop_panel(self):
        mark = self.monitor.mark()
        kded = own_pid(self, self.watcher_pid())
        check(kded is not None, 'the watcher is not a process of this session')
        self.stop(self.panel)
        self.panel = None
        self._rect = None
        sn._signal(kded, signal.SIGTERM)
        gone = self.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [sn.WATCHER]
                                 and not m.args[2], 10, 'the watcher name released', mark)
        check(gone is not None, 'the watcher outlived kded5')
        check(wait_until(lambda: not sn._alive(kded), 10, 0.1, 'kded5 to end'), 'kded5 did not end')

    def panel_window(self):
        wins = self.visible_windows('--class', '^plasmashell$')
        infos = [(w, self.window_info(w)) for w in wins]
        infos = [(w, i) for w, i in infos if i and i['w'] > 500 and 20 < i['h'] < 100]
        return infos[0][0] if infos else None

    def outside_panel_calm(self, shot):
        l, t, w, h = self.panel_rect()
        return all(shot.px(x, y) == self.ground.px(x, y) for y in range(0, ws.SCREEN_H, 6)
                   for x in range(0, ws.SCREEN_W, 6) if not (l <= x < l + w and t <= y < t + h))
