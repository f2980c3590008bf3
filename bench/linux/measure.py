#!/usr/bin/env python3
"""The native program, morvaine, beside Morvaine.exe under plain Wine, on one
xfce4-panel whose systray hosts StatusNotifierItems and XEmbed icons alike (the
end-to-end harness's XfceSession: Xvfb, a private session bus, a fresh panel).
Prints both programs' figures side by side with each goal and whether it was met;
it asserts nothing. On a kernel that runs no 32-bit program (tools/runs_i386.py),
Wine cannot start: the native figures are measured alone, the Wine column stays
empty and the goals against it are not judged; the rollover model and the binaries
need no Wine and are compared as ever.

    measure.py --morvaine build/linux/morvaine --exe Morvaine.exe --helper trayctl.exe
               --regroup regroupload.exe --busload busload --rollover rollover_year --out DIR
"""
import argparse
import contextlib
import ctypes
import datetime
import importlib.util
import os
import re
import signal
import statistics
import subprocess
import tempfile
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'e2e'))
import paneltray as pt  # noqa: E402
import peres  # noqa: E402
import snitray as sn  # noqa: E402
import wineshell as ws  # noqa: E402

# The Wine tray benchmark's process lookups, by file: its module name would clash
# with this one's.
_spec = importlib.util.spec_from_file_location('traybench', os.path.join(HERE, '..', 'tray', 'measure.py'))
traybench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(traybench)

RUNS_I386 = os.path.join(HERE, '..', '..', 'tools', 'runs_i386.py')
MORVAINE_DAY_KEY = 4  # TRAY_UID_DAY: the exe's day icon, whatever the date


def log(*parts):
    print('[%s]' % time.strftime('%H:%M:%S'), *parts, file=sys.stderr, flush=True)


# The harness's progress lines go to stderr as well: stdout carries the report alone.
ws.log = sn.log = pt.log = log


# --- the panel's pixels, fast ------------------------------------------------------------

class _XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.POINTER(ctypes.c_char)),
                ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class StripGrab:
    """The rows of the screen that the panel covers, read with XGetImage: a few
    milliseconds a picture, where `import` of the whole screen takes a tenth of a
    second and would blur the native program's start-up figure. Gives ws.Shot
    objects of the whole screen (rows outside the panel left black)."""

    def __init__(self, display, rect):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise ws.Failure('cannot open display %s' % display)
        self.root = self.x11.XDefaultRootWindow(self.dpy)
        _x, self.top, _w, self.h = rect
        self.before = b'\0' * (self.top * ws.SCREEN_W * 3)
        self.after = b'\0' * ((ws.SCREEN_H - self.top - self.h) * ws.SCREEN_W * 3)

    def shot(self):
        img = self.x11.XGetImage(self.dpy, self.root, 0, self.top, ws.SCREEN_W, self.h, 0xFFFFFFFF, 2)
        taken = time.monotonic()
        if not img or img.contents.bits_per_pixel != 32:
            raise ws.Failure('XGetImage gave no 32-bit picture of the panel')
        im = img.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        self.x11.XDestroyImage(img)
        rgb = bytearray(ws.SCREEN_W * self.h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]  # BGRX to RGB
        return ws.Shot(self.before + bytes(rgb) + self.after, None, taken)

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None


class Expect:
    """Today's three date pictures as the panel draws them at size x size: at 16 the
    exe's own resources (Wine's icons), larger the native program's pictures for that
    size."""

    def __init__(self, exe, size=16):
        self.size = size
        self.resources = peres.read_resources(exe)
        now = datetime.datetime.now()
        self.groups = [200 + (now.weekday() + 1) % 7, 301 + now.month - 1, 400 + now.day]
        self.icons = {g: peres.group_icon_16(self.resources, g) for g in self.groups}

    def icon(self, group):
        return self.icons[group]


def all_drawn(shot, rect, expect):
    hits = sn.find_icons(shot, rect, expect, expect.groups, expect.size)
    return all(len(v) == 1 for v in hits.values())


def none_drawn(shot, rect, expect):
    hits = sn.find_icons(shot, rect, expect, expect.groups, expect.size)
    return not any(hits.values())


def wait_pictures(grab, rect, expect, want, timeout, what):
    """The first strip picture in which want(shot) holds, polling as fast as the
    pictures come; None after timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        s = grab.shot()
        if want(s, rect, expect):
            return s
    log('gave up waiting for', what)
    return None


# --- processes -------------------------------------------------------------------------

def status_kb(pid, field):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def pss_kb(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def fd_count(pid):
    try:
        return len(os.listdir('/proc/%d/fd' % pid))
    except OSError:
        return None


def prefix_processes(prefix):
    """{pid: role} of the processes of a Wine prefix: 'exe', 'wineserver', 'explorer'
    or the process's own name for the rest (services.exe, winedevice.exe, ...)."""
    found = {}
    for pid in ws.pids_with_env('WINEPREFIX', prefix):
        try:
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                cmd = f.read().replace(b'\0', b' ').decode(errors='replace').strip()
            with open('/proc/%d/comm' % pid) as f:
                comm = f.read().strip()
        except OSError:
            continue
        low = cmd.lower()
        if comm == 'wineserver' or low.startswith('wineserver') or '/wineserver' in low.split(' ')[0]:
            role = 'wineserver'
        elif 'morvaine.exe' in low:
            role = 'exe'
        elif 'explorer.exe' in low:
            role = 'explorer'
        else:
            role = re.split(r'[\\/]', cmd.split(' ')[0])[-1] or comm
        found[pid] = role
    return found


# --- Wine in the native session ----------------------------------------------------------

class PanelWine(pt.PanelDesktop):
    """The panel desktop's prefix (every program on the real X desktop, no virtual
    desktop) on the display, bus and panel of a native session, so that Wine docks its
    icons into the same xfce4-panel. No display, window manager or panel of its own:
    close() ends the prefix's processes and removes its copy."""

    def __init__(self, session):  # pylint: disable=super-init-not-called
        self.name = 'bench'
        self.shots_dir = session.shots_dir
        self.shot_count = 0
        self.xvfb = self.explorer = self.wm = self.panel = self.wine = None
        self.others = []
        self.prefix = None
        self.closed = False
        self.env = dict(session.env, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
        self.display = session.display
        ws._sessions.append(self)
        self._make_prefix()

    def end_all(self):
        ws.end_prefix(self.env)
        if self.wine:
            ws.stop_process(self.wine, 10)


# --- the figures ------------------------------------------------------------------------

class Native:
    name = 'morvaine'

    def __init__(self, session):
        self.s = session

    def start(self):
        self.t0 = time.monotonic()
        self.proc = self.s.start_morvaine()
        return self.t0

    def pid(self):
        return self.proc.pid

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.s.morvaine_exit(10)
        self.s.procs = [(l, p) for l, p in self.s.procs if p is not self.proc]
        ws.wait_until(lambda: self.s.registered_items() == [], 10, 0.05, 'an empty watcher', quiet=True)


class Wine:
    name = 'Morvaine.exe'

    def __init__(self, wine):
        self.w = wine

    def start(self):
        self.t0 = time.monotonic()
        self.w.launch_plain('Morvaine.exe', 'q')
        return self.t0

    def pid(self):
        return traybench.wine_pid(self.w.prefix, 'Morvaine.exe')

    def stop(self):
        self.w.end_all()


def launch_times(prog, grab, rect, expect, runs):
    times = []
    for run in range(runs + 1):  # the first run warms the caches (and Wine's prefix) and is dropped
        t0 = prog.start()
        hit = wait_pictures(grab, rect, expect, all_drawn, 60, '%s icons' % prog.name)
        if hit is None:
            raise ws.Failure('%s: the icons were not drawn within 60 s' % prog.name)
        if run:
            times.append(hit.taken - t0)
        log('%s run %d: %.3f s to every icon drawn%s' % (prog.name, run, hit.taken - t0, ' (dropped)' if not run else ''))
        prog.stop()
        if wait_pictures(grab, rect, expect, none_drawn, 20, '%s icons gone' % prog.name) is None:
            raise ws.Failure('%s: the icons stayed on the panel after the end' % prog.name)
    return times


def table(title, rows, cols=('morvaine', 'Morvaine.exe')):
    print('\n' + title)
    print('  %-50s %16s %16s   %s' % ('', cols[0], cols[1], 'goal'))
    for r in rows:
        label, a, b = r[:3]
        goal = r[3] if len(r) > 3 else ''
        fmt = lambda v: '-' if v is None else ('%.3f' % v if isinstance(v, float) else str(v))
        print('  %-50s %16s %16s   %s' % (label, fmt(a), fmt(b), goal))
    sys.stdout.flush()


def met(ok):
    return 'met' if ok else 'NOT met'


def met_against_wine(ok, wine_value):
    return 'not judged (no Wine figure)' if wine_value is None else met(ok)


def snapshot(pids):
    """{label: (VmRSS, Pss, fds, RssAnon)} of the given {label: pid}."""
    return {k: (status_kb(p, 'VmRSS'), pss_kb(p), fd_count(p), status_kb(p, 'RssAnon')) for k, p in pids.items()}


def load_native(s, busload, clicks, regroups, pid):
    """Activate and Regroup calls from busload, in five batches each after a warm-up;
    {stage: snapshot} plus the seconds they took."""
    env = s.env

    def run(cmd, n):
        r = subprocess.run([busload, str(pid), cmd, str(n)], env=env, capture_output=True, text=True,
                           timeout=1800)
        if r.returncode != 0:
            raise ws.Failure('busload %s %d: %s' % (cmd, n, r.stderr.strip()))
        return float(r.stdout.split('seconds=')[1])
    pids = {'morvaine': pid}
    stages = []
    # Warm-up: one-time work (quotations looked up, the menu's first layout, the
    # panel's first reads) is not growth.
    run('activate', 100)
    run('regroup', 10)
    time.sleep(1)
    stages.append(('after the warm-up', snapshot(pids)))
    secs = {'activate': 0.0, 'regroup': 0.0}
    for cmd, total in (('activate', clicks), ('regroup', regroups)):
        for i in range(5):
            secs[cmd] += run(cmd, total // 5)
            stages.append(('%s: %d done' % (cmd, (i + 1) * (total // 5)), snapshot(pids)))
    time.sleep(1)
    stages.append(('settled, 1 s later', snapshot(pids)))
    return stages, secs


def load_wine(w, clicks, regroups):
    def who():
        procs = prefix_processes(w.prefix)
        return {role: pid for pid, role in procs.items() if role in ('exe', 'wineserver', 'explorer')}

    def run(args, timeout=1800):
        t0 = time.monotonic()
        rc, lines = w.helper(*args, timeout=timeout)
        if rc != 0:
            raise ws.Failure('%s: rc %d %s' % (' '.join(args), rc, lines))
        return time.monotonic() - t0

    def regroup(n):
        t0 = time.monotonic()
        r = subprocess.run(['wine', 'C:\\regroupload.exe', str(n)], env=w.env, capture_output=True,
                           timeout=1800)
        if r.returncode != 0:
            raise ws.Failure('regroupload %d: rc %d' % (n, r.returncode))
        return time.monotonic() - t0
    stages = []
    run(['click', str(MORVAINE_DAY_KEY), '100'])
    regroup(10)
    time.sleep(1)
    pids = who()
    stages.append(('after the warm-up', snapshot(pids)))
    secs = {'activate': 0.0, 'regroup': 0.0}
    for i in range(5):
        secs['activate'] += run(['click', str(MORVAINE_DAY_KEY), str(clicks // 5)])
        stages.append(('activate: %d done' % ((i + 1) * (clicks // 5)), snapshot(pids)))
    for i in range(5):
        secs['regroup'] += regroup(regroups // 5)
        stages.append(('regroup: %d done' % ((i + 1) * (regroups // 5)), snapshot(pids)))
    time.sleep(1)
    stages.append(('settled, 1 s later', snapshot(pids)))
    return stages, secs


def rollover_figures(path):
    """{program: {late: (min, median, max ticks per day, worst delay s)}} from rollover_year."""
    text = subprocess.run([path], capture_output=True, text=True, timeout=600, check=True).stdout
    figures, prog, late = {}, None, None
    for line in text.splitlines():
        if line.startswith('Morvaine.exe'):
            prog = 'Morvaine.exe'
        elif line.startswith('morvaine'):
            prog = 'morvaine'
        m = re.search(r'ticks up to (\d+) ms late', line)
        if m:
            late = int(m.group(1))
        m = re.search(r'ticks per whole day: min (\d+), median (\d+), max (\d+)', line)
        if m:
            figures.setdefault(prog, {})[late] = [int(g) for g in m.groups()]
        m = re.search(r'worst delay after local midnight: ([\d.]+) s', line)
        if m:
            figures[prog][late].append(float(m.group(1)))
    return text.splitlines()[0], figures


def elf_needed(path):
    out = subprocess.run(['readelf', '-d', path], capture_output=True, text=True, timeout=30).stdout
    return re.findall(r'\(NEEDED\).*\[(.*)\]', out)


def pe_imports(path):
    out = subprocess.run(['i686-w64-mingw32-objdump', '-p', path], capture_output=True, text=True,
                         timeout=30).stdout
    return re.findall(r'DLL Name: (\S+)', out)


def main():
    ap = argparse.ArgumentParser()
    for opt in ('--morvaine', '--exe', '--helper', '--regroup', '--busload', '--rollover', '--out'):
        ap.add_argument(opt, required=True)
    ap.add_argument('--drawicons', default='', help="the icon tool (default: the morvaine build's tools/drawicons)")
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--clicks', type=int, default=10000)
    ap.add_argument('--regroups', type=int, default=1000)
    opts = ap.parse_args()
    probe = subprocess.run([sys.executable, RUNS_I386], stdout=subprocess.PIPE, text=True)
    with_wine = probe.returncode != 1

    print('Native and Wine benchmark on xfce4-panel, %s; %s; %s' % (
        datetime.datetime.now().strftime('%Y-%m-%d %H:%M'), ws._wine_version() if with_wine else 'no Wine',
        'xfce4-panel ' + subprocess.run(['dpkg-query', '-W', '-f', '${Version}', 'xfce4-panel'],
                                        capture_output=True, text=True).stdout))
    print('morvaine: %s (%s); Morvaine.exe: %s' % (opts.morvaine, 'MinSizeRel build', opts.exe))
    if not with_wine:
        print('Morvaine.exe under Wine: not run: %s' % probe.stdout.strip())

    # Size and libraries need no session.
    size_rows = [('file size, stripped as installed (bytes)', stripped_size(opts.morvaine),
                  os.path.getsize(opts.exe))]
    needed, imports = elf_needed(opts.morvaine), pe_imports(opts.exe)
    size_rows.append(('shared libraries it names', len(needed), len(imports)))

    shots = os.path.join(opts.out, 'shots')
    results = {}
    sn.DRAWICONS = opts.drawicons or os.path.join(os.path.dirname(opts.morvaine), 'tools', 'drawicons')
    with sn.XfceSession('bench', shots, opts.morvaine) as s:
        # The systray draws morvaine's pictures at its own size, Wine's docked icons at 16.
        expects = {'morvaine': Expect(opts.exe, s.ICON_SIZE), 'Morvaine.exe': Expect(opts.exe)}
        rect = s.panel_rect()
        grab = StripGrab(s.display, rect)
        with contextlib.ExitStack() as stack:
            native = Native(s)
            programs = [native]
            if with_wine:
                w = stack.enter_context(PanelWine(s))
                w.install(opts.exe, 'Morvaine.exe')
                w.install(opts.helper, 'trayctl.exe')
                w.install(opts.regroup, 'regroupload.exe')
                wine = Wine(w)
                programs.append(wine)

            log('start-up runs:', opts.runs, 'each (plus one dropped)')
            results['times'] = {p.name: launch_times(p, grab, rect, expects[p.name], opts.runs) for p in programs}

            # Memory and the loads, each program alone on the panel.
            native.start()
            if wait_pictures(grab, rect, expects['morvaine'], all_drawn, 30, 'morvaine icons') is None:
                raise ws.Failure('morvaine: no icons')
            time.sleep(2)
            results['n_mem'] = snapshot({'morvaine': native.pid()})
            log('morvaine: %d Activate calls, %d Regroups' % (opts.clicks, opts.regroups))
            results['n_load'] = load_native(s, opts.busload, opts.clicks, opts.regroups, native.pid())
            results['n_after'] = wait_pictures(grab, rect, expects['morvaine'], all_drawn, 20, 'morvaine icons after') is not None
            native.stop()
            wait_pictures(grab, rect, expects['morvaine'], none_drawn, 20, 'morvaine icons gone')
            if not with_wine:
                results['w_mem'], results['w_load'], results['w_after'] = {}, None, None
                stack.close()
                grab.close()
                return report(opts, results, size_rows, needed, imports)

            wine.start()
            if wait_pictures(grab, rect, expects['Morvaine.exe'], all_drawn, 60, 'Morvaine.exe icons') is None:
                raise ws.Failure('Morvaine.exe: no icons')
            time.sleep(2)
            procs = prefix_processes(w.prefix)
            results['w_mem'] = snapshot({'%s %d' % (r, p): p for p, r in procs.items()})
            log('Morvaine.exe: %d clicks, %d Regroups' % (opts.clicks, opts.regroups))
            results['w_load'] = load_wine(w, opts.clicks, opts.regroups)
            results['w_after'] = wait_pictures(grab, rect, expects['Morvaine.exe'], all_drawn, 20, 'exe icons after') is not None
            wine.stop()
        grab.close()
    return report(opts, results, size_rows, needed, imports)


def stripped_size(program):
    """The size of program as `cmake --install --strip` and the packages install it:
    the build keeps the symbols for a distribution's debug package."""
    with tempfile.TemporaryDirectory(prefix='morvaine-size-') as scratch:
        copy = os.path.join(scratch, 'morvaine')
        subprocess.run(['strip', '-o', copy, program], check=True)
        return os.path.getsize(copy)


def report(opts, results, size_rows, needed, imports):
    nt, wt = results['times']['morvaine'], results['times'].get('Morvaine.exe')
    nm, wm = statistics.median(nt), statistics.median(wt) if wt else None
    table('Launch to every icon drawn on the panel (seconds; %d runs after a dropped one; Wine: booted '
          'prefix, no Wine process left between runs; pictures polled with XGetImage)' % opts.runs, [
              ('median', nm, wm, '<= 1/5 of Wine (%s)  %s' % ('-' if wm is None else '%.3f' % (wm / 5),
                                                             met_against_wine(wm and nm <= wm / 5, wm))),
              ('fastest', min(nt), min(wt) if wt else None),
              ('slowest', max(nt), max(wt) if wt else None),
              ('ratio Wine / native (median)', None, wm / nm if wm and nm else None)])

    nmem = results['n_mem']['morvaine']
    wmem = results['w_mem']
    if not wmem:
        native_alone(opts, results, nmem)
        common_tables(opts, size_rows, needed, imports)
        return 0
    exe = next(v for k, v in wmem.items() if k.startswith('exe '))
    server = [v for k, v in wmem.items() if k.startswith('wineserver ')]
    explorer = [v for k, v in wmem.items() if k.startswith('explorer ')]
    needs = [exe] + server + explorer
    rows = [('the program\'s own process: VmRSS', nmem[0], exe[0],
             '<= 1/5 of the exe\'s (%d)  %s' % (exe[0] // 5, met(nmem[0] * 5 <= exe[0]))),
            ('the program\'s own process: Pss', nmem[1], exe[1]),
            ('wineserver: VmRSS', None, sum(v[0] for v in server)),
            ('explorer.exe (the shell, its tray icons): VmRSS', None, sum(v[0] for v in explorer)),
            ('everything it needs (exe+wineserver+explorer): VmRSS', nmem[0], sum(v[0] for v in needs)),
            ('everything it needs: Pss', nmem[1], sum(v[1] for v in needs))]
    others = {k: v for k, v in wmem.items() if not k.startswith(('exe ', 'wineserver ', 'explorer '))}
    if others:
        rows.append(('the rest of the prefix (listed below): VmRSS', None, sum(v[0] for v in others.values())))
        rows.append(('all processes of the prefix: VmRSS', nmem[0], sum(v[0] for v in wmem.values())))
    rows.append(('open file descriptors of the program', nmem[2], exe[2]))
    table('Resident memory with the icons shown, settled 2 s (KiB; the bus and the panel are shared and '
          'not counted)', rows)
    if others:
        print('  the rest of the prefix: %s' % ', '.join('%s %d' % (k.split(' ')[0], v[0])
                                                      for k, v in sorted(others.items())))

    print('\nAfter %d left clicks (native: Activate calls; Wine: WM_TRAYNOTIFY from trayctl) and %d '
          'Regroups (native: menu Event 3 "clicked"; Wine: the Regroup button\'s WM_COMMAND)' % (
              opts.clicks, opts.regroups))
    nstages, nsecs = results['n_load']
    wstages, wsecs = results['w_load']
    print('  %-28s %28s | %40s' % ('', 'morvaine: VmRSS KiB / fds', 'Morvaine.exe: exe, wineserver, explorer '
                                   'VmRSS KiB / fds'))
    for (label, n), (_l, wv) in zip(nstages, wstages):
        ws_ = [wv.get(k, (None, None, None, None)) for k in ('exe', 'wineserver', 'explorer')]
        print('  %-28s %28s | %40s' % (label, '%s / %s' % (n['morvaine'][0], n['morvaine'][2]),
                                       ', '.join('%s/%s' % (v[0], v[2]) for v in ws_)))
    n0, n1 = nstages[0][1]['morvaine'], nstages[-1][1]['morvaine']
    w0, w1 = wstages[0][1], wstages[-1][1]

    def grow(a, b, i):
        return None if a[i] is None or b[i] is None else b[i] - a[i]
    rows = [('VmRSS growth of the program (KiB)', grow(n0, n1, 0), grow(w0['exe'], w1['exe'], 0),
             'none  morvaine %s, exe %s' % (met(grow(n0, n1, 0) <= 0), met(grow(w0['exe'], w1['exe'], 0) <= 0))),
            # The heap (and stacks) grow with a leak; pages of the program's libraries
            # read in the first time a rarer path runs are mapped files, not growth.
            ('  of it anonymous memory: heap, stacks (RssAnon)', grow(n0, n1, 3), grow(w0['exe'], w1['exe'], 3)),
            ('  of it pages of mapped files (VmRSS - RssAnon)',
             None if grow(n0, n1, 3) is None else grow(n0, n1, 0) - grow(n0, n1, 3),
             None if grow(w0['exe'], w1['exe'], 3) is None else grow(w0['exe'], w1['exe'], 0) - grow(w0['exe'], w1['exe'], 3)),
            ('open descriptors growth of the program', grow(n0, n1, 2), grow(w0['exe'], w1['exe'], 2),
             'none  morvaine %s, exe %s' % (met(grow(n0, n1, 2) <= 0), met(grow(w0['exe'], w1['exe'], 2) <= 0))),
            # Growth in the first batch and none after it is a heap that settles; growth
            # in every batch is a leak.
            ('  over the clicks', grow(nstages[0][1]['morvaine'], nstages[5][1]['morvaine'], 0),
             grow(wstages[0][1]['exe'], wstages[5][1]['exe'], 0)),
            ('  over the clicks after their first fifth', grow(nstages[1][1]['morvaine'], nstages[5][1]['morvaine'], 0),
             grow(wstages[1][1]['exe'], wstages[5][1]['exe'], 0)),
            ('  over the Regroups', grow(nstages[5][1]['morvaine'], nstages[10][1]['morvaine'], 0),
             grow(wstages[5][1]['exe'], wstages[10][1]['exe'], 0)),
            ('  over the Regroups after their first fifth', grow(nstages[6][1]['morvaine'],
                                                                 nstages[10][1]['morvaine'], 0),
             grow(wstages[6][1]['exe'], wstages[10][1]['exe'], 0)),
            ('VmRSS growth of wineserver + explorer (KiB)', None,
             sum(grow(w0[k], w1[k], 0) for k in ('wineserver', 'explorer') if k in w0)),
            ('descriptor growth of wineserver + explorer', None,
             sum(grow(w0[k], w1[k], 2) for k in ('wineserver', 'explorer') if k in w0)),
            ('seconds for the clicks', nsecs['activate'], wsecs['activate']),
            ('seconds for the Regroups', nsecs['regroup'], wsecs['regroup']),
            ('icons all drawn afterwards', 'yes' if results['n_after'] else 'NO',
             'yes' if results['w_after'] else 'NO')]
    table('Growth from after the warm-up (100 clicks, 10 Regroups) to 1 s after the last call', rows)
    common_tables(opts, size_rows, needed, imports)
    return 0


def native_alone(opts, results, nmem):
    """The memory and growth tables with the native program's figures only."""
    table('Resident memory with the icons shown, settled 2 s (KiB; the bus and the panel are shared and '
          'not counted)', [
              ('the program\'s own process: VmRSS', nmem[0], None,
               '<= 1/5 of the exe\'s  not judged (no Wine figure)'),
              ('the program\'s own process: Pss', nmem[1], None),
              ('open file descriptors of the program', nmem[2], None)])
    stages, secs = results['n_load']
    print('\nAfter %d left clicks (Activate calls) and %d Regroups (menu Event 3 "clicked")' % (
        opts.clicks, opts.regroups))
    print('  %-28s %28s' % ('', 'morvaine: VmRSS KiB / fds'))
    for label, n in stages:
        print('  %-28s %28s' % (label, '%s / %s' % (n['morvaine'][0], n['morvaine'][2])))

    def grow(a, b, i):
        return stages[b][1]['morvaine'][i] - stages[a][1]['morvaine'][i]
    last = len(stages) - 1
    table('Growth from after the warm-up (100 clicks, 10 Regroups) to 1 s after the last call', [
        ('VmRSS growth of the program (KiB)', grow(0, last, 0), None, 'none  %s' % met(grow(0, last, 0) <= 0)),
        ('  of it anonymous memory: heap, stacks (RssAnon)', grow(0, last, 3), None),
        ('  of it pages of mapped files (VmRSS - RssAnon)', grow(0, last, 0) - grow(0, last, 3), None),
        ('open descriptors growth of the program', grow(0, last, 2), None, 'none  %s' % met(grow(0, last, 2) <= 0)),
        ('  over the clicks', grow(0, 5, 0), None),
        ('  over the clicks after their first fifth', grow(1, 5, 0), None),
        ('  over the Regroups', grow(5, 10, 0), None),
        ('  over the Regroups after their first fifth', grow(6, 10, 0), None),
        ('seconds for the clicks', secs['activate'], None),
        ('seconds for the Regroups', secs['regroup'], None),
        ('icons all drawn afterwards', 'yes' if results['n_after'] else 'NO', None)])


def common_tables(opts, size_rows, needed, imports):
    """The rollover model and the binaries: no Wine needed for either."""
    head, roll = rollover_figures(opts.rollover)
    rows = []
    for late in sorted(roll.get('morvaine', {})):
        n, wv = roll['morvaine'][late], roll['Morvaine.exe'][late]
        rows.append(('wake-ups per day, median (ticks up to %d ms late)' % late, n[1], wv[1],
                     '<= Windows  %s' % met(n[1] <= wv[1])))
        rows.append(('wake-ups per day, max (ticks up to %d ms late)' % late, n[2], wv[2],
                     '<= Windows  %s' % met(n[2] <= wv[2])))
        rows.append(('worst date change after midnight, s (%d ms late)' % late, n[3], wv[3],
                     '<= Windows  %s' % met(n[3] <= wv[3])))
    table('Rollover timer over a simulated year (rollover_year: %s)' % head, rows)

    table('Binary', size_rows)
    print('  morvaine needs: %s' % ', '.join(needed))
    print('  Morvaine.exe imports: %s (under Wine: Wine\'s own DLLs and its loader)' % ', '.join(imports))


if __name__ == '__main__':
    try:
        sys.exit(main())
    except ws.Failure as e:
        print('bench failed: %s' % e)
        sys.exit(1)
