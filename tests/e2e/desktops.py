"""The big Linux desktops as StatusNotifierItem hosts, for end-to-end tests of the
native program: MATE's panel, KDE Plasma's plasmashell and GNOME Shell with its
AppIndicator extension, each on Xvfb with a scratch home and a private session bus
(snitray's sessions). Each desktop's variables are set before the bus starts: the
services it starts on demand (dconf, kded5) take its environment, and kded5 without a
KDE session's variables never loads its StatusNotifierWatcher.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import threading
import time

import fakeinput
import snitray as sn
import trixie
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


def start_desktop_session(session, desktop, session_type='x11'):
    """The display and the buses of a desktop session: XDG_SESSION_TYPE and
    XDG_CURRENT_DESKTOP set first (the services the buses start take them), the
    display, a second private bus standing in for the system bus (GNOME Shell ends at
    its start without one; Cinnamon and Budgie ask it for logind, UPower and more),
    then the session bus."""
    session.env.update(XDG_SESSION_TYPE=session_type, XDG_CURRENT_DESKTOP=desktop)
    session.start_display()
    session.system_bus, session.env['DBUS_SYSTEM_BUS_ADDRESS'] = session.private_bus('system-bus')
    session.start_bus()


def watcher_released(session, mark, what):
    """Checks that the watcher's name was released since mark."""
    gone = session.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [sn.WATCHER]
                                and not m.args[2], 10, 'the watcher name released', mark)
    check(gone is not None, 'the watcher outlived %s' % what)


def stop_with_watcher(session, proc, what):
    """Ends proc (a shell or panel) and then the watcher's process, which outlives it
    (what names it), until its name is released and it has ended."""
    mark = session.monitor.mark()
    watcher = own_pid(session, session.watcher_pid())
    check(watcher is not None, 'the watcher is not a process of this session')
    session.stop(proc)
    session._rect = None
    ws.send_signal(watcher, signal.SIGTERM)
    watcher_released(session, mark, what)
    check(wait_until(lambda: not ws.alive(watcher), 10, 0.1, what + ' to end'), '%s did not end' % what)


def log_count(session, name, text):
    """How many times text stands in the log name beside the session's screenshots."""
    try:
        with open(os.path.join(session.shots_dir, name), errors='replace') as f:
            return f.read().count(text)
    except OSError:
        return 0


def shell_replaced(session, old):
    """After a shell started with --replace: the one it replaced (old, if any) has
    ended and is no longer among the session's processes; the panel is found anew."""
    if old is not None:
        check(wait_until(lambda: old.poll() is not None, 20, 0.1, 'the old shell to end'),
              'the replaced shell did not end')
        session.procs = [(l, p) for l, p in session.procs if p is not old]
    session._rect = None


def own_pid(session, pid):
    """pid when that process belongs to this session (carries its tag), else None."""
    return pid if pid in ws.tagged_pids(session.scratch) else None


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
    watcher_pid = sn.SwaySession.bar_pid
    ENV = PLASMA_ENV
    KDED = 'kded5'

    def __init__(self, name, shots_dir, morvaine, scale=1):
        super().__init__(name, shots_dir, morvaine)
        self.env.update(self.ENV)
        if scale != 1:
            self.apply_scale(scale)
        self.panel = None
        self.ground = None
        self.start_display()
        self.start_bus()
        self.start_compositor()
        self.start_panel()

    def apply_scale(self, scale):
        """Qt's own scale, as a user sets it for a high-density screen: the tray
        draws its icons at 22 * scale. It picks the pixmap closest to 22, not to what
        it draws, and Qt enlarges that with smoothing: offered only a 44 px pixmap it
        shrinks it to 22 first and gives the same screen, pixel for pixel. So the
        glyphs' edges are blends here whatever the program sends; the shape must be
        the 44 px picture's (the 22 px one doubled)."""
        self.set_scale(scale)
        self.env['QT_SCALE_FACTOR'] = str(scale)
        self.EDGE_BLENDS = True

    def start_compositor(self):
        """Nothing on X11: the panel needs no window manager."""

    def start_panel(self):
        mark = self.monitor.mark()
        self.panel = self.spawn('plasmashell', ['plasmashell', '--no-respawn'])
        got = watcher_taken(self, mark, 60, '%s taking the watcher name' % self.KDED)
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
        stop_with_watcher(self, self.panel, self.KDED)
        self.panel = None

    def clear_config(self):
        """Nothing: the shell keeps the layout of its first start, as a user's desktop
        does from one login to the next."""

    def panel_window(self):
        wins = self.visible_windows('--class', '^plasmashell$')
        infos = [(w, self.window_info(w)) for w in wins]
        infos = [(w, i) for w, i in infos if i and i['w'] > 500 and 20 < i['h'] < 100]
        return infos[0][0] if infos else None

    def outside_panel_calm(self, shot):
        l, t, w, h = self.panel_rect()
        return all(shot.px(x, y) == self.ground.px(x, y) for y in range(0, ws.SCREEN_H, 6)
                   for x in range(0, ws.SCREEN_W, 6) if not (l <= x < l + w and t <= y < t + h))



# QT_LINUX_ACCESSIBILITY_ALWAYS_ON: Qt's programs put their accessible objects on the
# accessibility bus without a screen reader asking first, as in a screen reader's session.
PLASMA6_ENV = dict(XDG_CURRENT_DESKTOP='KDE', KDE_FULL_SESSION='true', KDE_SESSION_VERSION='6',
                   XDG_SESSION_TYPE='wayland', WAYLAND_DISPLAY='wayland-0', QT_QPA_PLATFORM='wayland',
                   KWIN_WAYLAND_NO_PERMISSION_CHECKS='1', QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1')
ATSPI_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'trixie', 'atspi_read.py')


def panel_grey(p):
    """A pixel of Breeze's light panel: near white and nearly grey (the panel is a
    little translucent, so the wallpaper tints it)."""
    return min(p) >= 200 and max(p) - min(p) <= 40


def floating_panel(shot):
    """(x, y, w, h) of the light panel along the bottom of the screen, found in its
    pixels (it is a Wayland surface: the X server knows no window of it), else None.
    Plasma 6 floats it a few pixels off the screen's edges."""
    mid = ws.SCREEN_W // 2
    rows = [y for y in range(ws.SCREEN_H - 1, ws.SCREEN_H - 120, -1) if panel_grey(shot.px(mid, y))]
    if not rows:
        return None
    bottom = top = rows[0]
    while top - 1 in rows:
        top -= 1
    if not 20 <= bottom - top + 1 <= 100:
        return None
    y = (top + bottom) // 2
    xs = [x for x in range(ws.SCREEN_W) if panel_grey(shot.px(x, y))]
    return xs[0], top, xs[-1] - xs[0] + 1, bottom - top + 1


class Plasma6Session(trixie.InRoot, PlasmaSession):
    """KDE Plasma 6.3 on Wayland from the Debian 13 root: kwin_wayland in a window on an
    Xvfb of the session's own, plasmashell on it with its default layout.

    Started so (every command but Xvfb under bubblewrap from the root, trixie.InRoot):
    - the session's variables before the session bus starts, as on Plasma 5 (kded6,
      which the bus starts, loads its StatusNotifierWatcher only in a KDE session):
      KDE_SESSION_VERSION=6 KDE_FULL_SESSION=true XDG_CURRENT_DESKTOP=KDE
      XDG_SESSION_TYPE=wayland, and WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland
      for every Qt program of the session;
    - Xvfb 1024x768, then `kwin_wayland --x11-display :N --width 1024 --height 768
      --no-lockscreen --socket wayland-0` with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (and
      without QT_QPA_PLATFORM: the compositor picks its own): its output is one X window
      of the Xvfb's size at 0,0, so `import -window root` of that Xvfb is a screenshot
      of the Wayland desktop (KWin's own ScreenShot2 fails without a GPU);
    - `plasmashell --no-respawn`: the wallpaper and a floating panel along the bottom
      after 15-20 s; kded6, started by the bus, owns the watcher name. The panel is a
      Wayland surface, found in the screenshot's pixels (floating_panel).
    - The pointer: xdotool on the Xvfb moves KWin's pointer (hover, tooltips) but its
      clicks do not arrive; a Wayland client of the harness's own speaks KWin's
      org_kde_kwin_fake_input protocol on wayland-0 (fakeinput.FakePointer; the
      variable above lets any client bind it) for motion and buttons.

    The system tray sorts by Category, then Title, draws each item at 22 px from the
    closest pixmap and shows the title as the tooltip; its calls on an item come from
    plasmashell, which hands the item an activation token (ProvideXdgActivationToken)
    before each Activate and menu event. Offered every size it draws the 22 px
    pictures as they are, matched pixel for pixel as on Plasma 5. Its restart is
    plasmashell's and kded6's, as on Plasma 5; KWin runs on. Its menu is read
    darkened (MENU_GAMMA), which kept greyed entries readable too.

    Accessibility: with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 plasmashell puts its objects
    on the accessibility bus (at-spi-bus-launcher, started by the session bus on
    demand), where accessible() reads them as a screen reader does; the keyboard comes
    through the same fake input protocol (key())."""

    ENV = PLASMA6_ENV
    KDED = 'kded6'
    MENU_GAMMA = 0.5  # a greyed entry is a light grey

    def apply_scale(self, scale):
        """KWin's own output scale (scale_output): every Wayland client of it, the
        shell among them, draws at that many device pixels each; Qt's scale stays 1."""
        self.set_scale(scale)

    def start_kwin(self, label):
        """kwin_wayland in its window on the Xvfb, until its Wayland socket is there.
        The window is the screen's size (--width and --height, in device pixels
        whatever the output's scale: at 2 the desktop is 512x384)."""
        env = {k: v for k, v in self.env.items() if k != 'QT_QPA_PLATFORM'}
        kwin = self.spawn(label, ['kwin_wayland', '--x11-display', self.display,
                                  '--width', str(ws.SCREEN_W), '--height', str(ws.SCREEN_H),
                                  '--no-lockscreen', '--socket', self.env['WAYLAND_DISPLAY']], env=env)
        path = fakeinput.socket_path(self.env)
        if not wait_until(lambda: kwin.poll() is not None or os.path.exists(path), 30, 0.1, 'KWin\'s socket') \
                or kwin.poll() is not None:
            raise Failure('kwin_wayland did not start (see %s)' % os.path.join(self.shots_dir, label + '.log'))
        return kwin

    def scale_output(self):
        """KWin takes its output's scale from the configuration it keeps
        (kwinoutputconfig.json), not from its command line (--scale only enlarges
        its window): a first KWin writes it for its output at scale 1 as it ends, its
        output's scale is set there, and the next KWin starts at that scale."""
        config = os.path.join(self.env['XDG_CONFIG_HOME'], 'kwinoutputconfig.json')
        self.stop(self.start_kwin('kwin_wayland-first'))
        path = fakeinput.socket_path(self.env)
        for stale in (path, path + '.lock'):
            if os.path.exists(stale):
                os.remove(stale)
        try:
            with open(config) as f:
                kept = json.load(f)
            outputs = next(part for part in kept if part.get('name') == 'outputs')
            outputs['data'][0]['scale'] = self.scale
        except (OSError, ValueError, StopIteration, KeyError, IndexError) as e:
            raise Failure('KWin left no output configuration to scale in %s: %s' % (config, e))
        with open(config, 'w') as f:
            json.dump(kept, f, indent=4)
        log('KWin\'s output configuration at scale', self.scale)

    def start_compositor(self):
        if self.scale != 1:
            self.scale_output()
        self.kwin = self.start_kwin('kwin_wayland')
        self.pointer = fakeinput.FakePointer(fakeinput.socket_path(self.env))
        log('kwin_wayland pid', self.kwin.pid, 'on', self.env['WAYLAND_DISPLAY'], 'fake input bound')

    def start_panel(self):
        # The panel slides into place after it first shows: its rectangle is taken
        # again from the settled desktop.
        self.ground = None
        super().start_panel()
        self._rect = None
        if self.panel_rect() is None:
            # The desktop held still for a second before the panel had slid in (seen
            # at a scale of 1.5): the ground is taken again once it shows the panel.
            def settled_panel():
                a = self.quick_shot()
                time.sleep(1)
                b = self.quick_shot()
                return b if a.raw == b.raw and floating_panel(b) else None
            self.ground = wait_until(settled_panel, 30, 0.2, 'the panel in place')
            if self.ground is None:
                raise Failure('the Plasma panel does not settle in place (see %s)' % self.shot('no-panel').path)
            self._rect = None
        log('panel settled at', self.panel_rect())

    def panel_rect(self):
        if getattr(self, '_rect', None) is None:
            self._rect = floating_panel(self.ground or self.quick_shot())
        return self._rect

    def empty_square(self, shot, x, y):
        # The panel is a little translucent: the wallpaper's gradient shows through it
        # by a unit or two across a 22 px square, by up to ten across a larger one
        # (Plasma 6.7's wallpaper at 1.5), never by more than a unit or two from a
        # pixel to the next, as anything drawn there would.
        n = self.ICON_SIZE
        first = shot.px(x, y)
        if all(max(abs(a - b) for a, b in zip(shot.px(x + dx, y + dy), first)) <= 6
               for dy in range(n) for dx in range(n)):
            return True
        step = lambda p, q: max(abs(a - b) for a, b in zip(p, q))
        return all(step(shot.px(x + dx, y + dy), first) <= 16 and
                   step(shot.px(x + dx, y + dy), shot.px(x + dx + 1, y + dy)) <= 2 and
                   step(shot.px(x + dx, y + dy), shot.px(x + dx, y + dy + 1)) <= 2
                   for dy in range(n) for dx in range(n))

    def move(self, x, y):
        self.pointer.move(x, y)

    def move_away(self):
        self.move(600, 500)
        time.sleep(0.2)

    def click_here(self, button=1):
        self.pointer.button(button, True)
        self.pointer.button(button, False)

    def click(self, x, y, button=1):
        self.move_away()
        self.move(x, y)
        time.sleep(0.1)  # the pointer's entry reaches the panel before the button
        self.click_here(button)

    def key(self, *names):
        for name in names:
            self.pointer.key(name, True)
            self.pointer.key(name, False)

    def accessible(self, what):
        """What a screen reader finds of plasmashell on the accessibility bus (what: a
        prefix of the objects' names, or '--menu' for its menus' entries), read by
        trixie/atspi_read.py in the root: a list of dicts (name, description, role,
        states, x, y, w, h)."""
        script = os.path.join(self.scratch, os.path.basename(ATSPI_READER))
        shutil.copyfile(ATSPI_READER, script)
        r = subprocess.run(self.command(['python3', script, 'plasmashell', what]), env=self.env,
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise Failure('reading the accessibility bus: %s' % r.stderr.strip()[-800:])
        return json.loads(r.stdout)

    def close(self):
        pointer = getattr(self, 'pointer', None)
        if pointer is not None:
            pointer.close()
        super().close()

class Plasma6ForkySession(Plasma6Session):
    """KDE Plasma 6.7 on Wayland from a root of Debian testing ("forky"), started as
    Plasma6Session says (tools/trixie-root.sh --suite forky builds the root). At a
    scale of 1.25 or 1.5 its tray draws 28 or 33 device pixels from the smallest
    pixmap at least that size."""

    SUITE = 'forky'


# GNOME Shell draws an indicator's pixmap at 16 px through its icon opacity: each
# colour channel as c * 240/255 over the bar's ground, rounded (white is 240 on the
# black bar; measured exact to the unit here).
GNOME_ICON_OPACITY = 240
GNOME_EXTENSION = 'ubuntu-appindicators@ubuntu.com'


def gnome_drawn(image, ground, opacity=GNOME_ICON_OPACITY):
    """[(dx, dy, (r, g, b))] of a 16x16 image as GNOME Shell draws it over ground, at
    the extension's icon opacity (of 255)."""
    a = opacity / 255.0
    return [(dx, dy, tuple(int(round(c * a + k * (1 - a))) for c, k in zip((r, g, b), ground)) if o else ground)
            for dy, row in enumerate(image) for dx, (r, g, b, o) in enumerate(row)]


def find_drawn(shot, rect, drawn, slack=1, size=16):
    """Every (x, y) in rect where the drawn pixels of a size x size picture stand, each
    channel within slack."""
    x0, y0, w, h = rect
    near = lambda p, q: all(abs(u - v) <= slack for u, v in zip(p, q))
    fx, fy, first = next((d for d in drawn if d[2] != drawn[0][2]), drawn[0])
    return [(x, y) for y in range(y0, y0 + h - size + 1) for x in range(x0, x0 + w - size + 1)
            if near(shot.px(x + fx, y + fy), first)
            and all(near(shot.px(x + dx, y + dy), c) for dx, dy, c in drawn)]


class GnomeSession(sn.XPanelSession):
    """GNOME Shell 43 as an X11 compositing window manager on Xvfb, with Ubuntu's
    AppIndicator extension switched on in dconf before it starts. The shell wants a
    system bus: a second private dbus-daemon stands in for it. The extension is the
    watcher and the host, inside the shell's own process; its indicators stand at the
    right of the top bar, each new one left of those already shown. It shows no
    tooltips; a left click opens the menu (after the double-click time), a double click
    is Activate. The bar has no window of its own: it is the rows at the top that differ
    from the screen's plain ground."""

    HOST = 'gnome-shell'
    NEWEST_FIRST = True
    MENU_BUTTON = 1
    SESSION_TYPE = 'x11'
    ICON_OPACITY = GNOME_ICON_OPACITY
    panel_rect = sn.SwaySession.panel_rect

    def __init__(self, name, shots_dir, morvaine):
        super().__init__(name, shots_dir, morvaine)
        self.shell = None
        start_desktop_session(self, 'GNOME', self.SESSION_TYPE)
        for args in self.settings():
            gsettings(self, *args)
        self.start_shell()

    def settings(self):
        """(schema, key, value) for dconf before the shell starts: the extensions on."""
        return [('org.gnome.shell', 'disable-user-extensions', 'false'),
                ('org.gnome.shell', 'enabled-extensions', "['%s']" % GNOME_EXTENSION)]

    # The shell replaces the one that runs, if any, as X11's window manager.
    SHELL_ARGS = ['--x11', '--replace', '--sm-disable']
    watcher_pid = sn.SwaySession.bar_pid

    def start_shell(self):
        """Starts the shell and waits for its watcher and its top bar; the shell opens
        in the overview, which Escape leaves. Returns the watcher's unique name."""
        mark = self.monitor.mark()
        old = self.shell
        starts = self.shell_starts()
        self.shell = self.spawn('gnome-shell', ['gnome-shell'] + self.SHELL_ARGS)
        got = watcher_taken(self, mark, 60, 'the shell taking the watcher name')
        # The shell takes the name before its start-up animation has run, which ends in
        # the overview; it says so in its log when that is over.
        if not wait_until(lambda: self.shell_starts() > starts or self.shell.poll() is not None, 60, 0.2,
                          'the shell\'s start-up') or self.shell.poll() is not None:
            raise Failure('gnome-shell did not finish its start-up (see %s)' % self.shell_log())
        shell_replaced(self, old)
        self.shell_started()
        self.move_away()

        # A busy machine may still be opening the overview as the first Escape comes,
        # and it stays; on the desktop Escape does nothing.
        def left_overview():
            self.key('Escape')
            return wait_until(self.bar_alone, 3, 0.2, 'the top bar', quiet=True)
        rect = wait_until(left_overview, 60, 0.5, 'the overview left')
        if not rect or self.shell.poll() is not None:
            raise Failure('gnome-shell shows no top bar (see %s)' % self.shot('no-bar').path)
        self.panel_started = time.monotonic()
        log('gnome-shell pid', self.watcher_pid(), 'watcher', got.args[2], 'bar', rect)
        return got.args[2]

    def shell_started(self):
        """Called once a new shell has logged the end of its start-up."""

    def restart_shell(self):
        """A new shell in place of the one that runs (a new owner of the watcher's
        name); returns its connection's unique name."""
        return self.start_shell()

    def shell_log(self):
        return os.path.join(self.shots_dir, 'gnome-shell.log')

    def shell_starts(self):
        """How many shells of this session have logged the end of their start-up."""
        return log_count(self, 'gnome-shell.log', 'GNOME Shell started at')

    def bar_alone(self):
        """The top bar's rectangle once the screen below it is its plain ground (the
        overview gone), else None."""
        rect = self.panel_rect()
        if rect and self.outside_panel_calm(self.quick_shot()):
            return rect
        self._rect = None
        return None

    def double_click(self, x, y):
        self.move_away()
        self.xdo('mousemove', x, y, 'click', '--repeat', '2', '--delay', '120', '1')

    def bar_ground(self, shot):
        l, t, w, h = self.panel_rect()
        return shot.px(l + w // 2 - 150, t + 2)

    def _drawn(self, expect, group, ground):
        key = (group, ground)
        cache = self.__dict__.setdefault('_drawn_cache', {})
        if key not in cache:
            cache[key] = gnome_drawn(sn.expected_picture(expect, group, self.ICON_SIZE), ground, self.ICON_OPACITY)
        return cache[key]

    def find(self, shot, expect, groups):
        ground = self.bar_ground(shot)
        return {g: find_drawn(shot, self.panel_rect(), self._drawn(expect, g, ground), size=self.ICON_SIZE)
                for g in groups}

    def layout(self, shot, expect, groups):
        hits = self.find(shot, expect, groups)
        if any(len(v) != 1 for v in hits.values()):
            return None
        return {g: v[0] for g, v in hits.items()}

    def shows_any(self, shot, expect, groups):
        return any(self.find(shot, expect, groups).values())

    def crowded(self, shot, expect, groups):
        return any(len(v) > 1 for v in self.find(shot, expect, groups).values())


E2E_DIR = os.path.dirname(os.path.abspath(__file__))
# The case's own extension: a virtual pointer and keyboard driven over the bus.
GNOME_INPUT_EXTENSION = 'e2e-input@morvaine.test'
GNOME_DRIVER = os.path.join(E2E_DIR, 'trixie', 'gnome_driver.js')
KEYSYMS = {'Escape': 0xff1b, 'Down': 0xff54, 'Up': 0xff52, 'Return': 0xff0d}


class GnomeWaylandSession(trixie.InRoot, GnomeSession):
    """GNOME Shell 48 with the AppIndicator extension 59, from the Debian 13 root: a
    headless Wayland compositor with one virtual monitor, no X server at all.

    Start (every command in the root, see trixie.InRoot): a scratch home and runtime
    folder; a second private dbus-daemon as DBUS_SYSTEM_BUS_ADDRESS (the shell dies at
    start without a system bus); XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME set
    before the session bus starts; `gsettings set org.gnome.shell
    disable-user-extensions false` and `enabled-extensions` naming the AppIndicator
    extension (ubuntu-appindicators@ubuntu.com) and the case's input extension (copied
    into $XDG_DATA_HOME/gnome-shell/extensions); then
    `gnome-shell --headless --wayland --no-x11 --virtual-monitor 1024x768`. It takes
    the watcher's name, logs "GNOME Shell started at" and opens in the overview, which
    Escape leaves. The root's wallpaper is swapped for a plain colour
    (org.gnome.desktop.background picture-options none). A restart is the shell ended
    (SIGTERM) and started again: one Wayland compositor cannot replace another.

    Screenshots: org.gnome.Shell.Screenshot.Screenshot(false, false, PATH), which the
    shell answers only for a caller owning a name on its allow list; the driver
    (trixie/gnome_driver.js, run with the shell's own gjs) owns
    org.gnome.SettingsDaemon.MediaKeys and takes them on request. Pointer and keys: the
    headless seat has no device; the input extension (trixie/e2e-input@morvaine.test)
    makes a virtual pointer and keyboard (seat.create_virtual_device) and exports
    Move(x, y), Button(n, pressed) and Key(keysym, pressed) on the shell's connection,
    which the driver calls. The extension draws each indicator's 16 px pixmap as it is
    (its icon opacity is 255 unless the user sets one)."""

    SESSION_TYPE = 'wayland'
    SHELL_ARGS = ['--headless', '--wayland', '--no-x11', '--virtual-monitor', '%dx%d' % (ws.SCREEN_W, ws.SCREEN_H)]
    ICON_OPACITY = 255

    def __init__(self, name, shots_dir, morvaine, scale=1):
        self.driver = None
        self.driving = threading.Lock()  # one request at a time, from any thread
        if scale != 1:
            # The shell offers a scale of 2 only on a monitor at least 1600x960
            # (logical 800x480 at least): the virtual monitor is the screen's size
            # times the scale, the same desktop in logical pixels, and each
            # screenshot the screen's size of its top right, where the indicators
            # stand, one to one.
            self.set_scale(scale)
            self.SHELL_ARGS = ['--headless', '--wayland', '--no-x11', '--virtual-monitor',
                               '%dx%d' % (ws.SCREEN_W * scale, ws.SCREEN_H * scale)]
        super().__init__(name, shots_dir, morvaine)

    def start_display(self):
        pass  # the shell is the display: its virtual monitor

    def settings(self):
        target = os.path.join(self.env['XDG_DATA_HOME'], 'gnome-shell', 'extensions', GNOME_INPUT_EXTENSION)
        shutil.copytree(os.path.join(E2E_DIR, 'trixie', GNOME_INPUT_EXTENSION), target)
        # A plain ground instead of the root's wallpaper: a menu shows as a change
        # outside the bar.
        return [('org.gnome.shell', 'disable-user-extensions', 'false'),
                ('org.gnome.shell', 'enabled-extensions', repr([GNOME_EXTENSION, GNOME_INPUT_EXTENSION])),
                ('org.gnome.desktop.background', 'picture-options', 'none'),
                ('org.gnome.desktop.background', 'primary-color', '#204a87')]

    def shell_started(self):
        if self.driver is None:
            self.start_driver()
        if self.scale != 1:
            # The virtual monitor's scale, set by the shell's display configuration
            # (for this run of the shell only), as the display settings do: the bar
            # and its icons drawn that many device pixels each.
            self.drive('scale', self.scale)
            self._rect = None
            log('the monitor at scale', self.scale)

    def stop_shell(self):
        mark = self.monitor.mark()
        self.stop(self.shell)
        self.shell = None
        self._rect = None
        watcher_released(self, mark, 'the shell')

    def restart_shell(self):
        self.stop_shell()
        return self.start_shell()

    # the driver: screenshots and input

    def start_driver(self):
        # Copied into the scratch folder, which the sandbox shares.
        script = os.path.join(self.scratch, os.path.basename(GNOME_DRIVER))
        shutil.copyfile(GNOME_DRIVER, script)
        self.driver = self.spawn('gnome-driver', ['gjs', '-m', script], stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        first = self._answer(10)
        if first != 'ready':
            raise Failure('the screenshot driver: %s' % first)

    def _answer(self, timeout):
        ready, _, _ = select.select([self.driver.stdout], [], [], timeout)
        line = self.driver.stdout.readline().decode(errors='replace').strip() if ready else ''
        if not line:
            raise Failure('the GNOME driver gave no answer within %d s (see %s)' % (
                timeout, os.path.join(self.shots_dir, 'gnome-driver.log')))
        return line

    def drive(self, *words):
        with self.driving:
            self.driver.stdin.write((' '.join(str(w) for w in words) + '\n').encode())
            self.driver.stdin.flush()
            answer = self._answer(30)
        if answer != 'ok' and not answer.startswith('json '):
            raise Failure('%s: %s' % (' '.join(str(w) for w in words), answer))
        return answer

    def indicators(self):
        """The shell's AppIndicator icons left to right, as the input extension reads
        them from the top bar: dicts with the item's id, the accessible name the shell
        gives the icon (name), role, visible, x, y."""
        return json.loads(self.drive('indicators')[len('json '):])

    def key_focus(self):
        """The actor with the keyboard's focus (name: its accessible name, text: its
        label's, type, reactive, canFocus, inMenu), None when none has it."""
        return json.loads(self.drive('focus')[len('json '):])

    def capture(self, path=None):
        # The shell writes the picture; only the scratch folder is shared with it.
        inside = os.path.join(self.scratch, 'shot-%d.png' % threading.get_ident())
        self.drive('shot', inside)
        crop = []
        if self.scale != 1:
            right = int(ws.SCREEN_W * (self.scale - 1))
            crop = ['-crop', '%dx%d+%d+0' % (ws.SCREEN_W, ws.SCREEN_H, right), '+repage']
            subprocess.run(['convert', inside] + crop + [inside], check=True, timeout=30)
        raw = subprocess.run(['convert', inside, '-depth', '8', 'rgb:-'], check=True, timeout=30,
                             capture_output=True).stdout
        if path:
            shutil.move(inside, path)
        return raw

    def move(self, x, y):
        self.drive('move', x, y)

    def move_away(self):
        self.move(600, 500)
        time.sleep(0.2)

    def click_here(self, button=1):
        self.drive('button', button, 1)
        self.drive('button', button, 0)

    def click(self, x, y, button=1):
        self.move_away()
        self.move(x, y)
        time.sleep(0.1)
        self.click_here(button)

    def double_click(self, x, y):
        self.move_away()
        self.move(x, y)
        time.sleep(0.1)
        self.click_here()
        time.sleep(0.12)
        self.click_here()

    def key(self, *names):
        for name in names:
            self.drive('key', KEYSYMS[name], 1)
            self.drive('key', KEYSYMS[name], 0)


# Cinnamon's panel with the one applet that shows StatusNotifierItems (through XApp's
# status icons): no clock, menu or window list beside it.
CINNAMON_APPLETS = "['panel1:right:0:xapp-status@cinnamon.org']"


class CinnamonSession(sn.XPanelSession):
    """Cinnamon (Linux Mint's desktop) on Xvfb: `cinnamon --replace`, its own window
    manager and compositor, with XDG_CURRENT_DESKTOP=X-Cinnamon and a second private
    bus as the system bus (as for GNOME Shell) set before the session bus starts. Its
    panel along the bottom holds the xapp-status applet alone (dconf, before the
    start); it is drawn inside the shell's own stage, so it is found by its rows.

    The applet's XApp status icon monitor (libxapp, inside the shell) spawns
    xapp-sn-watcher, a process of its own once detached from the shell, which takes
    the watcher name, reads each item and shows it to the applet as an XApp status
    icon (its picture a PNG file in /dev/shm). The applet sorts the icons by their
    lowercased Id and draws the largest pixmap at 24 px (offered none larger, the 24 px
    one as it is), in a 36 px box; the tooltips show the title; the menu is
    xapp-sn-watcher's GTK one (AboutToShowGroup, sent with no reply expected, then
    EventGroup); a left click is Activate at the icon box's corner. A restart of the
    shell alone (`cinnamon --replace`, as its own menu does) keeps the watcher and its
    list; a watcher ended alone is not started again until the shell restarts;
    stop_panel ends both, and the next shell spawns a new watcher, with which the
    items must register again."""

    HOST = 'cinnamon'
    ICON_SIZE = 24
    watcher_pid = sn.SwaySession.bar_pid

    def __init__(self, name, shots_dir, morvaine, scale=1):
        super().__init__(name, shots_dir, morvaine)
        self.shell = None
        self._rect = None
        start_desktop_session(self, 'X-Cinnamon')
        gsettings(self, 'org.cinnamon', 'enabled-applets', CINNAMON_APPLETS)
        if scale != 1:
            # The desktop's own scaling factor (an integer), read as the shell
            # starts: panel, applet and icons that many times larger.
            self.set_scale(scale)
            gsettings(self, 'org.cinnamon.desktop.interface', 'scaling-factor', str(scale))
        self.start_panel()

    def start_panel(self):
        """Starts the shell, waits for the watcher (a new one unless one runs) and for
        the panel drawn and still."""
        mark = self.monitor.mark()
        kept = self.watcher_owner()
        self.replace_shell()
        if kept is None:
            got = watcher_taken(self, mark, 60, 'xapp-sn-watcher taking the watcher name')
            pid = self.watcher_pid()
            log('watcher', got.args[2], 'pid', pid, ws.comm(pid) if pid else '?')

    def replace_shell(self):
        """A new `cinnamon --replace` (the old one, if any, ends), its panel drawn."""
        old = self.shell
        starts = self.shell_starts()
        self.shell = self.spawn('cinnamon', ['cinnamon', '--replace'])
        if not wait_until(lambda: self.shell_starts() > starts or self.shell.poll() is not None, 60, 0.2,
                          'Cinnamon\'s start-up') or self.shell.poll() is not None:
            raise Failure('cinnamon did not start (see %s)' % self.shell_log())
        shell_replaced(self, old)
        self.move_away()

        def settled():
            a = self.quick_shot()
            time.sleep(0.5)
            b = self.quick_shot()
            return b if a.raw == b.raw and self.panel_rect() else None
        if not wait_until(settled, 60, 0.2, 'the panel drawn and still'):
            raise Failure('Cinnamon shows no settled panel (see %s)' % self.shot('no-panel').path)
        self.panel_started = time.monotonic()
        log('cinnamon pid', self.shell.pid, 'panel', self.panel_rect())

    def shell_log(self):
        return os.path.join(self.shots_dir, 'cinnamon.log')

    def shell_starts(self):
        """How many shells of this session have logged the end of their start-up."""
        return log_count(self, 'cinnamon.log', 'Cinnamon started at')

    def stop_panel(self):
        stop_with_watcher(self, self.shell, 'xapp-sn-watcher')
        self.shell = None

    def panel_rect(self):
        if not self._rect:
            self._rect = sn.edge_band(self.quick_shot(), ws.SCREEN_W // 2, bottom=True)
        return self._rect

    def clear_config(self):
        """Nothing to clear: the applet keeps no list of items (it sorts them)."""


# Budgie's panel with its System Tray alone (no clock or status icons beside it),
# written into dconf as the panel keeps its own: one panel, one applet, each under an
# id of its own, and the migration level that tells the panel this configuration needs
# no applets added.
BUDGIE_PANEL_ID = '4d6f7276-0000-4000-8000-000000000001'
BUDGIE_TRAY_ID = '4d6f7276-0000-4000-8000-000000000002'
# The panel keeps each one's settings under its id in braces.
BUDGIE_PANEL = 'com.solus-project.budgie-panel.panel:/com/solus-project/budgie-panel/panels/{%s}/' % BUDGIE_PANEL_ID
BUDGIE_APPLET = 'com.solus-project.budgie-panel.applet:/com/solus-project/budgie-panel/applets/{%s}/' % BUDGIE_TRAY_ID
BUDGIE_LAYOUT = [
    (BUDGIE_APPLET, 'name', 'System Tray'), (BUDGIE_APPLET, 'alignment', 'end'), (BUDGIE_APPLET, 'position', '0'),
    (BUDGIE_PANEL, 'location', 'bottom'), (BUDGIE_PANEL, 'applets', "['%s']" % BUDGIE_TRAY_ID),
    ('com.solus-project.budgie-panel', 'panels', "['%s']" % BUDGIE_PANEL_ID),
    ('com.solus-project.budgie-panel', 'migration-level', '1')]


class BudgieSession(sn.XPanelSession):
    """Budgie 10.9 (an X11 desktop) on Xvfb with the least of its session: no window
    manager (budgie-wm), no session manager, no budgie-desktop; budgie-daemon first
    (it takes the watcher name), then budgie-panel with a configuration written into
    dconf before it starts (BUDGIE_LAYOUT): one panel along the bottom holding the
    System Tray alone, which registers as the host. XDG_CURRENT_DESKTOP
    is Budgie:GNOME, as its session sets it, before the session bus starts; a second
    private bus stands in for the system bus. budgie-daemon takes the watcher's name a
    moment before it serves the watcher's object (a registration that early is
    refused). The running tray puts each item that registers first; a tray that
    starts, or a daemon that restarts, while items are registered lays them out in the
    reverse of the daemon's list, which is in its hash table's order (keyed by the
    items' connections), not in the order they registered. Each picture is drawn at
    24 px, the 24 px pixmap as it is; the tooltips show the title; the menu is GTK's
    (Event, no AboutToShow). The panel alone can be restarted (restart_tray: the
    daemon keeps its list); stop_panel ends both, and the items must register again
    with the next daemon. A tray that registers as host while the items are listed
    gets them registered anew, each arriving in turn."""

    HOST = 'budgie-panel'
    NEWEST_FIRST = True
    POPUPS_OVER_PANEL = True
    # A tray that starts while items are listed lays them out in the daemon's order:
    # the program registers its set anew when the tray's host registers.
    REGISTERS_ANEW = True
    ICON_SIZE = 24
    watcher_pid = sn.SwaySession.bar_pid

    def __init__(self, name, shots_dir, morvaine):
        super().__init__(name, shots_dir, morvaine)
        self.daemon = self.panel = None
        self._rect = None
        start_desktop_session(self, 'Budgie:GNOME')
        for args in BUDGIE_LAYOUT:
            gsettings(self, *args)
        self.start_panel()

    def start_panel(self):
        self.start_daemon()
        self.start_tray()

    def start_daemon(self):
        mark = self.monitor.mark()
        self.daemon = self.spawn('budgie-daemon', ['budgie-daemon'])
        got = watcher_taken(self, mark, 30, 'budgie-daemon taking the watcher name')
        pid = self.watcher_pid()
        log('budgie-daemon: watcher', got.args[2], 'pid', pid, ws.comm(pid) if pid else '?')

    def start_tray(self):
        """budgie-panel, until its tray has registered as the host and the panel stands
        on the screen."""
        mark = self.monitor.mark()
        self.panel = self.spawn('budgie-panel', ['budgie-panel'])
        self.host_mark = mark  # the registrations anew come after this
        got = self.monitor.wait(lambda m: m.kind == 'method call' and m.member == 'RegisterStatusNotifierHost',
                                30, 'the tray registering as the host', mark)
        if got is None or self.panel.poll() is not None:
            raise Failure('budgie-panel registered no host (see %s)' % os.path.join(self.shots_dir, 'budgie-panel.log'))
        rect = wait_until(lambda: on_screen(self), 20, 0.1, 'the panel window')
        if not rect:
            raise Failure('the budgie-panel window is not mapped (see %s)' % self.shot('no-panel').path)
        self.panel_started = time.monotonic()
        log('budgie-panel pid', self.panel.pid, 'host', got.args, 'panel', rect)

    def stop_tray(self):
        """Ends the panel alone; the daemon keeps the watcher and its list."""
        mark = self.monitor.mark()
        self.stop(self.panel)
        self.panel = None
        self._rect = None
        check(self.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and sn.HOST_NAME.match(m.args[0] or '')
                                and not m.args[2], 10, 'the host name released', mark) is not None,
              'the tray\'s host name outlived budgie-panel')

    def restart_tray(self):
        """The panel ended and started again, the daemon left running."""
        self.stop_tray()
        self.start_tray()

    def clear_config(self):
        """Nothing to clear: the panel keeps no list of items (the daemon does, until
        it ends)."""

    def stop_panel(self):
        self.stop_tray()
        mark = self.monitor.mark()
        self.stop(self.daemon)
        self.daemon = None
        watcher_released(self, mark, 'budgie-daemon')

    def panel_window(self):
        wins = self.visible_windows('--class', '^Budgie-panel$')
        infos = [(w, self.window_info(w)) for w in wins]
        infos = [(w, i) for w, i in infos if i and i['w'] > 500 and 20 < i['h'] < 100]
        return infos[0][0] if infos else None


class CinnamonTrixieSession(trixie.InRoot, CinnamonSession):
    """Cinnamon 6.4 from the Debian 13 root (trixie.py), started as CinnamonSession
    says."""


class BudgieTrixieSession(trixie.InRoot, BudgieSession):
    """Budgie 10.9 from the Debian 13 root (trixie.py), started as BudgieSession says."""
