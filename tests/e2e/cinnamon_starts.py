#!/usr/bin/env python3
"""Counts what Cinnamon 6.4's panel (from the Debian 13 root) draws of morvaine --blank
over many starts, and over restarts of the shell together with its watcher while the
program runs, for two builds side by side in one run: the one under test (--morvaine)
and another (--before, e.g. the main branch's), taking turns in every session. Several
Cinnamon sessions run at once (--sessions), and stress-ng's CPU load beside them when
asked (--stress N), as on a busy machine.

A start or restart counts as drawn when the panel shows the weekday, month and day
pictures, each once, in order, the spacer's slot left of them plain, and still so a
second later; otherwise it is bad (a grey placeholder, an icon without its picture or
without a slot, within 8 s of the registrations). Prints each outcome as it comes, then
the counts per build and the time from the program's bus name (a start) or the new
watcher's (a restart) to the last registration; for measuring, not a test.

    cinnamon_starts.py --exe Morvaine.exe --morvaine build/native/morvaine \
                       --before /tmp/main/morvaine --shots DIR \
                       [--sessions K] [--minutes M] [--restart-share 0.4] [--stress N]
                       [--root DIR]

--root runs Cinnamon from another root file system made as tools/trixie-root.sh makes
its own (e.g. Debian 12's Cinnamon 5.6: mmdebstrap --variant=apt --include=cinnamon,
xapp-sn-watcher,... bookworm DIR), with a file .complete in it.
"""
import argparse
import collections
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktops  # noqa: E402
import run_case as rc  # noqa: E402
import snitray as sn  # noqa: E402
import trixie  # noqa: E402
import wineshell as ws  # noqa: E402

PROGRAM_NAME = 'org.morvaine.Morvaine'
DRAWN = 'drawn'
# How long the panel has to draw a set once it is registered, and how long a drawn set
# must stay so (the applet can lose an icon it drew when its view of the watcher is
# rebuilt).
DRAW_WAIT_S = 8
STAYS_S = 1.0


def name_taken(msgs, name):
    """The NameOwnerChanged that gave name an owner, the last one among msgs, or None."""
    got = [m for m in msgs if m.kind == 'signal' and m.member == 'NameOwnerChanged' and len(m.args) == 3
           and m.args[0] == name and m.args[2]]
    return got[-1] if got else None


def what_is_wrong(s, expect, groups, shot):
    """None when the set stands drawn on shot, else what is missing."""
    want = [groups[r] for r in rc.DATE_ROLES]
    hits = sn.find_icons(shot, s.panel_rect(), expect, want, s.ICON_SIZE, s.EDGE_BLENDS)
    wrong = [r for r in rc.DATE_ROLES if len(hits[groups[r]]) != 1]
    if wrong:
        return 'not drawn: %s' % ','.join(wrong)
    pos = {r: hits[groups[r]][0] for r in rc.DATE_ROLES}
    xs = [pos[r][0] for r in rc.DATE_ROLES]
    if xs != sorted(xs) or len({p[1] for p in pos.values()}) != 1:
        return 'out of order'
    step = xs[1] - xs[0]
    if not s.empty_square(shot, xs[0] - step, pos['weekday'][1]):
        return 'spacer slot not plain'
    return None


def check_set(s, expect, groups, mark, origin_name, label):
    """(outcome, seconds from origin_name's new owner to the last registration) for the
    set registered since mark."""
    try:
        s.wait_registered(sn.ROLES, mark, 20, label)
    except ws.Failure:
        return 'not registered', None
    msgs = s.monitor.since(mark)
    regs = [m for m in msgs if m.kind == 'method call' and m.member == 'RegisterStatusNotifierItem']
    origin = name_taken(msgs, origin_name)
    secs = regs[-1].stamp - origin.stamp if regs and origin else None
    deadline = time.monotonic() + DRAW_WAIT_S
    wrong = 'no screenshot'
    while time.monotonic() < deadline:
        wrong = what_is_wrong(s, expect, groups, s.quick_shot())
        if wrong is None:
            break
        time.sleep(0.1)
    if wrong is None:
        time.sleep(STAYS_S)
        wrong = what_is_wrong(s, expect, groups, s.quick_shot())
        if wrong is not None:
            wrong += ' (after being drawn)'
    if wrong is None:
        return DRAWN, secs
    s.shot('%s-bad' % label)
    return wrong, secs


def use_program(s, path):
    """The session's next start runs the program at path (bound into the root)."""
    s.morvaine_host_path = path
    s.morvaine_path = trixie.MORVAINE_IN_ROOT


def end_program(s):
    s.morvaine.terminate()
    s.morvaine_exit(10)
    # The next start comes to an applet that has let the old icons go.
    ws.wait_until(lambda: not s.registered_items(), 10, 0.1, 'the watcher to forget the items')


def session_worker(opts, index, stop_at, record):
    expect = rc.Expect(opts.exe)
    groups = rc.role_groups()
    programs = [('after', opts.morvaine), ('before', opts.before)]
    credit = collections.Counter()
    shots = os.path.join(opts.shots, str(index))
    with desktops.CinnamonTrixieSession('cinnamon-count-%d' % index, shots, opts.morvaine) as s:
        turn = index % 2
        while time.monotonic() < stop_at:
            which, path = programs[turn]
            turn = 1 - turn
            use_program(s, path)
            mark = s.monitor.mark()
            s.start_morvaine('--blank')
            outcome, secs = check_set(s, expect, groups, mark, PROGRAM_NAME, '%s-start' % which)
            record(index, which, 'start', outcome, secs)
            credit[which] += opts.restart_share
            while credit[which] >= 1 and time.monotonic() < stop_at:
                credit[which] -= 1
                mark = s.monitor.mark()
                s.stop_panel()
                s.start_panel()
                outcome, secs = check_set(s, expect, groups, mark, sn.WATCHER, '%s-restart' % which)
                record(index, which, 'restart', outcome, secs)
            end_program(s)


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


def summary(results, seconds):
    print('%d checks in %.0f s' % (len(results), seconds))
    for which in ('after', 'before'):
        for kind in ('start', 'restart'):
            got = [r for r in results if r[1] == which and r[2] == kind]
            bad = [r for r in got if r[3] != DRAWN]
            times = sorted(r[4] for r in got if r[4] is not None)
            line = '%-6s %-7s: %d bad of %d' % (which, kind, len(bad), len(got))
            if times:
                line += '; to the last registration %.3f s median, %.3f s at 90 %%, %.3f s longest' % (
                    median(times), times[int(len(times) * 0.9)], times[-1])
            print(line)
            for outcome, n in collections.Counter(r[3] for r in bad).most_common():
                print('         %3d  %s' % (n, outcome))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', required=True)
    ap.add_argument('--morvaine', required=True, help='the build under test ("after")')
    ap.add_argument('--before', required=True, help='the build it is compared with')
    ap.add_argument('--shots', required=True)
    ap.add_argument('--sessions', type=int, default=1)
    ap.add_argument('--minutes', type=float, default=5)
    ap.add_argument('--restart-share', type=float, default=0.4,
                    help='restarts per start of each build (0.4: two restarts every five starts)')
    ap.add_argument('--stress', type=int, default=0, help='stress-ng --cpu N beside the sessions')
    ap.add_argument('--root', help='the root file system to run Cinnamon from (default: the Debian 13 one)')
    opts = ap.parse_args()
    if opts.root:
        trixie._root = opts.root
    # The icon tool, built beside the program under test, draws the pictures looked for.
    sn.DRAWICONS = os.path.join(os.path.dirname(os.path.abspath(opts.morvaine)), 'tools', 'drawicons')
    results, lock = [], threading.Lock()
    stress = None
    if opts.stress > 0:
        stress = subprocess.Popen(['stress-ng', '--cpu', str(opts.stress), '--quiet'],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    started = time.monotonic()
    stop_at = started + opts.minutes * 60

    def record(index, which, kind, outcome, secs):
        with lock:
            results.append((index, which, kind, outcome, secs))
            print('[%d] %s %s: %s (%s s; load %.1f)' % (
                index, which, kind, outcome, '%.3f' % secs if secs is not None else '-',
                os.getloadavg()[0]), flush=True)

    def worker(index):
        try:
            session_worker(opts, index, stop_at, record)
        except Exception as e:  # a session that fails counts apart
            with lock:
                print('[%d] session failed: %s' % (index, e), flush=True)
    try:
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(opts.sessions)]
        for t in threads:
            t.start()
            time.sleep(2)  # the sessions' start-ups apart
        for t in threads:
            t.join()
    finally:
        if stress is not None:
            os.killpg(stress.pid, signal.SIGTERM)
            stress.wait()
    summary(results, time.monotonic() - started)
    return 0


if __name__ == '__main__':
    sys.exit(main())
