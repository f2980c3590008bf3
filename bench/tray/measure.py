#!/usr/bin/env python3
"""Tray benchmarks of Morvaine.exe side by side with the minimal reference tray program
(reftray.exe: one hidden window, three icons, nothing else), on Wine's desktop under
Xvfb. Prints each figure, its ratio to the reference and the target beside it; it
asserts nothing.

    measure.py --exe Morvaine.exe --reftray reftray.exe --helper trayctl.exe --out DIR
"""
import argparse
import datetime
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'e2e'))
import peres  # noqa: E402
import wineshell as ws  # noqa: E402

REF_TARGET = ('-c', 'RefTray', '-t', 'reftray')
MORVAINE_DAY_KEY = 4


def row(label, value, ref=None, unit='', target=''):
    ratio = ''
    if ref not in (None, 0) and isinstance(value, (int, float)) and isinstance(ref, (int, float)):
        ratio = '%.2f x ref' % (value / ref)
    fmt = lambda v: ('%.3f' % v if isinstance(v, float) else str(v)) if v is not None else '-'
    print('  %-44s %14s %14s %12s   %s' % (label, fmt(value) + unit, fmt(ref) + unit, ratio, target), flush=True)


def header(title):
    print('\n%s\n  %-44s %14s %14s %12s   %s' % (title, '', 'Morvaine', 'reference', 'ratio', 'target'))


# --- size ---------------------------------------------------------------------------

def size_figures(exe, reftray):
    res = peres.read_resources(exe)
    data = sum(len(b) for b in res.values())
    rsrc = peres.resource_directory_size(exe)
    size = os.path.getsize(exe)
    ref_size = os.path.getsize(reftray)
    header('Size (bytes)')
    row('executable', size, ref_size)
    row('resource data (sum of the entries)', data, sum(len(b) for b in peres.read_resources(reftray).values()))
    row('resource section (directory + data)', rsrc, peres.resource_directory_size(reftray))
    row('code and the rest (exe - resource section)', size - rsrc, ref_size - peres.resource_directory_size(reftray))
    print('  %-44s %14.2f %14s %12s   %s' % ('executable / resource data', size / data, '-', '',
                                           '<= 1.30  ' + ('met' if size / data <= 1.3 else 'NOT met')))


# --- running programs ---------------------------------------------------------------

def wine_pid(prefix, exe_name):
    """The unix process that runs C:\\exe_name in this prefix."""
    for pid in ws.pids_with_env('WINEPREFIX', prefix):
        try:
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                cmd = f.read().lower()
        except OSError:
            continue
        if exe_name.lower().encode() in cmd and b'explorer' not in cmd:
            return pid
    return None


def vm_rss_kb(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return None


def probe_slots(desk):
    rc, lines = desk.helper('probe')
    return int(lines[0].split('user_slot_high=')[1].split()[0]) if rc == 0 else None


class Program:
    def __init__(self, name, exe_name, args, target, icons_shown, click_id):
        self.name = name
        self.exe_name = exe_name
        self.args = args
        self.target = target
        self.icons_shown = icons_shown
        self.click_id = click_id


def start_program(desk, prog, timeout=30):
    """Starts the program in the running desktop; returns (seconds to icons, process)."""
    t0 = time.monotonic()
    proc = subprocess.Popen(['wine', 'C:\\' + prog.exe_name] + prog.args, env=desk.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = ws.wait_until(lambda: (lambda s: s if prog.icons_shown(s) else None)(desk.quick_shot()),
                         timeout, 0.0, prog.name + ' icons')
    if seen is None:
        raise ws.Failure('%s: no icons within %d s' % (prog.name, timeout))
    return seen.taken - t0, proc


def stop_program(desk, prog, proc):
    desk.helper(*(list(prog.target) + ['close']))
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise ws.Failure('%s did not end on WM_CLOSE' % prog.name)
    ws.wait_until(lambda: not desk.quick_shot().occupied_slots(), 10, 0.2, 'an empty tray')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', required=True)
    ap.add_argument('--reftray', required=True)
    ap.add_argument('--helper', required=True)
    ap.add_argument('--control', default='', help='clickload.exe: the shell work of a click, nothing else')
    ap.add_argument('--out', required=True)
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--clicks', type=int, default=10000)
    opts = ap.parse_args()

    print('Tray benchmark, %s, %s' % (datetime.datetime.now().strftime('%Y-%m-%d %H:%M'), ws._wine_version()))
    size_figures(opts.exe, opts.reftray)

    resources = peres.read_resources(opts.exe)
    now = datetime.datetime.now()
    groups = (200 + (now.weekday() + 1) % 7, 301 + now.month - 1, 400 + now.day)
    images = [peres.group_icon_16(resources, g) for g in groups]
    ref_images = [[[(0, 0, 0, True) if x in (0, 15) or y in (0, 15) else c + (True,) for x in range(16)]
                   for y in range(16)] for c in [(255, 0, 0), (0, 255, 0), (0, 0, 255)]]

    def shows(imgs):
        return lambda s: all(s.matches(ws.slot_x(i), ws.ICON_TOP, imgs[i]) for i in range(3))

    # The click goes to an icon by its key: Morvaine's day icon has the fixed uID 4
    # (TRAY_UID_DAY), whatever the date; the control program keys its icons by their
    # resource identifiers, the reference by 1 to 3.
    morvaine = Program('Morvaine', 'Morvaine.exe', ['q'], (), shows(images), MORVAINE_DAY_KEY)
    reference = Program('reference', 'reftray.exe', [], REF_TARGET, shows(ref_images), 1)
    control = Program('control', 'clickload.exe', [], ('-c', 'ClickLoad', '-t', 'clickload'), shows(images),
                      groups[2])
    clicked = (reference, morvaine) + ((control,) if opts.control else ())

    with ws.WineDesktop('bench', os.path.join(opts.out, 'shots'), opts.helper) as desk:
        desk.install(opts.exe, 'Morvaine.exe')
        desk.install(opts.reftray, 'reftray.exe')
        if opts.control:
            desk.install(opts.control, 'clickload.exe')
        # An empty desktop that stays up between the runs; the programs join it.
        desk.open_desktop()
        time.sleep(2)

        times = {morvaine.name: [], reference.name: []}
        for run in range(opts.runs + 1):  # the first round warms the caches and is dropped
            for prog in (reference, morvaine):
                seconds, proc = start_program(desk, prog)
                if run > 0:
                    times[prog.name].append(seconds)
                stop_program(desk, prog, proc)
        header('Start to icons in the tray (seconds, median of %d; screenshot polling, ~0.1 s steps)' % opts.runs)
        m_t, r_t = statistics.median(times['Morvaine']), statistics.median(times['reference'])
        row('median', m_t, r_t, target='<= 1.2 x ref  ' + ('met' if m_t <= 1.2 * r_t else 'NOT met'))
        row('fastest', min(times['Morvaine']), min(times['reference']))
        row('slowest', max(times['Morvaine']), max(times['reference']))

        figures = {}
        for prog in clicked:
            _s, proc = start_program(desk, prog)
            time.sleep(3)
            pid = wine_pid(desk.prefix, prog.exe_name)
            if pid is None:
                raise ws.Failure('no unix process for ' + prog.exe_name)
            f = {'rss0': vm_rss_kb(pid), 'slots0': probe_slots(desk)}
            # A few clicks first, so that one-time work (strings and icon resources
            # loaded on first use) does not count as growth.
            desk.helper(*(list(prog.target) + ['click', str(prog.click_id), '100']))
            time.sleep(1)
            f['rss1'] = vm_rss_kb(pid)
            f['slots1'] = probe_slots(desk)
            # In five batches, to tell a steady leak (growth in every batch) from a
            # heap that settles.
            f['batches'] = []
            t0 = time.monotonic()
            batch = opts.clicks // 5
            for _ in range(5):
                desk.helper(*(list(prog.target) + ['click', str(prog.click_id), str(batch)]), timeout=900)
                f['batches'].append((vm_rss_kb(pid), probe_slots(desk)))
            f['click_s'] = time.monotonic() - t0
            time.sleep(1)
            f['rss2'] = vm_rss_kb(pid)
            f['slots2'] = probe_slots(desk)
            rc, lines = desk.helper(*(list(prog.target) + ['gui']))
            f['gui'] = lines[0] if lines else 'no answer'
            f['still_shown'] = prog.icons_shown(desk.shot(prog.name + '-after-clicks'))
            figures[prog.name] = f
            stop_program(desk, prog, proc)

    m, r = figures['Morvaine'], figures['reference']
    header('Resident memory of the running process (VmRSS, KiB)')
    row('icons shown, settled', m['rss0'], r['rss0'],
        target='<= 1.2 x ref  ' + ('met' if m['rss0'] <= 1.2 * r['rss0'] else 'NOT met'))
    c = figures.get('control')
    print('\n%d left clicks on a date icon (WM_TRAYNOTIFY sent straight to the window by trayctl)' % opts.clicks)
    print('  "control" is the reference doing only the shell work of a Morvaine click: three')
    print('  LoadImageA from the same resources, NIM_MODIFY with a string-table tip, DestroyIcon.')
    print('  %-44s %14s %14s %14s   %s' % ('', 'Morvaine', 'reference', 'control', 'target'))

    def row3(label, key_fn, target=''):
        vals = [key_fn(f) if f else None for f in (m, r, c)]
        print('  %-44s %14s %14s %14s   %s' % ((label,) + tuple('-' if v is None else
                                                               ('%.1f' % v if isinstance(v, float) else str(v))
                                                               for v in vals) + (target,)), flush=True)
    row3('VmRSS after 100 warm-up clicks (KiB)', lambda f: f['rss1'])
    for i in range(5):
        row3('VmRSS after %d more (KiB)' % ((i + 1) * (opts.clicks // 5)), lambda f, i=i: f['batches'][i][0])
    grew = m['rss2'] - m['rss1']
    row3('VmRSS growth (KiB)', lambda f: f['rss2'] - f['rss1'],
         'no growth  ' + ('met' if grew <= 0 else 'grew'))
    row3('VmRSS growth per click (bytes)', lambda f: (f['rss2'] - f['rss1']) * 1024.0 / opts.clicks)
    if c:
        beyond = grew - (c['rss2'] - c['rss1'])
        print('  %-44s %14d %14s %14s   %s' % ('Morvaine growth beyond the control (KiB)', beyond, '', '',
                                             'no growth  ' + ('met' if beyond <= 0 else 'grew')))
    row3('USER handle table, highest slot, before', lambda f: f['slots1'])
    for i in range(5):
        row3('USER table highest slot after %d more' % ((i + 1) * (opts.clicks // 5)),
             lambda f, i=i: f['batches'][i][1])
    slots = m['slots2'] - m['slots1']
    row3('USER handle table growth (slots)', lambda f: f['slots2'] - f['slots1'],
         'no growth  ' + ('met' if slots <= 0 else 'grew'))
    row3('time for the clicks (s)', lambda f: f['click_s'])
    row3('icons still right after the clicks', lambda f: 'yes' if f['still_shown'] else 'NO')
    print('  GetGuiResources (GDI and USER object counts): %s' % m['gui'])
    if 'error=120' in m['gui']:
        print('    Wine does not implement GetGuiResources (ERROR_CALL_NOT_IMPLEMENTED, 120), so no')
        print('    object counts; the USER handle table figure above stands in for them (every icon')
        print('    handle Morvaine failed to destroy would keep a slot), and VmRSS covers GDI memory.')
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except ws.Failure as e:
        print('bench failed: %s' % e)
        sys.exit(1)
