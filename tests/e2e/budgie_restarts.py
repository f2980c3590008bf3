#!/usr/bin/env python3
"""What Budgie 10.9's tray (from the Debian 13 root) shows of morvaine --blank after
each way its host can come anew: the panel restarted alone (the daemon keeps its list
of items), the daemon restarted under a running panel, both restarted, and the program
started before both. For each: the order the items registered in, the daemon's list
as the panel read it, what the tray drew (the spacer's slot as `_`), and what it drew
after a Regroup (the set registered anew while the panel runs). For measuring, not a
test.

    budgie_restarts.py --exe Morvaine.exe --morvaine build/native/morvaine \
                       --shots DIR [--rounds N]
"""
import argparse
import collections
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktops  # noqa: E402
import run_case as rc  # noqa: E402
import snitray as sn  # noqa: E402
import wineshell as ws  # noqa: E402


def drawn(s, expect, groups):
    """The tray's row left to right, `_` for the spacer's slot, or None when the three
    date pictures do not all stand there within 10 s. The tray packs its items against
    the panel's right end: a spacer right of the date leaves the day a slot short of
    it."""
    inverse = {g: r for r, g in groups.items()}
    s.move_away()
    got = ws.wait_until(lambda: s.layout(s.quick_shot(), expect, list(groups.values())), 10, 0.2,
                        'the date drawn', quiet=True)
    if not got:
        return None
    row = [inverse[g] for g, _xy in sorted(got.items(), key=lambda kv: kv[1][0])]
    xs = sorted(x for x, _y in got.values())
    spacer_right = xs[-1] + 2 * s.ICON_SIZE <= ws.SCREEN_W
    return ' '.join(row + ['_'] if spacer_right else ['_'] + row)


def listed(s, mark):
    """The daemon's list of the program's items, by role, as it last gave it to the
    panel or the daemon's own host since mark (the list's property, or Budgie's own
    call for the same list), or None."""
    roles = {u: r for r, u in s.item_names().items()}
    for m in reversed(s.monitor.since(mark)):
        if m.kind != 'method return' or m.dest not in s.monitor.hosts:
            continue
        seen = []
        for kind, value in m.flat:
            role = roles.get(value.split('/')[0]) if kind == 'string' else None
            if role and role not in seen:
                seen.append(role)
        if len(seen) == len(roles):
            return seen
    return None


def regroup(s):
    """Regroup, as the menu's entry does: the set registered anew."""
    mark = s.monitor.mark()
    s.busctl('call', s.item_names()['weekday'], sn.MENU_PATH, sn.MENU_IFACE, 'Event', 'isvu',
             sn.MENU_REGROUP, 'clicked', 's', '', 0)
    s.wait_registered(sn.ROLES, mark, 10, 'regroup')
    time.sleep(1)


def restart_daemon(s):
    mark = s.monitor.mark()
    s.stop(s.daemon)
    s.daemon = None
    desktops.watcher_released(s, mark, 'budgie-daemon')
    s.start_daemon()


def both_restarted(s):
    s.stop_panel()
    s.start_panel()


EVENTS = [('panel restarted', lambda s: s.restart_tray()),
          ('daemon restarted', restart_daemon),
          ('daemon and panel restarted', both_restarted)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', required=True)
    ap.add_argument('--morvaine', required=True)
    ap.add_argument('--shots', required=True)
    ap.add_argument('--rounds', type=int, default=4)
    opts = ap.parse_args()
    sn.DRAWICONS = os.path.join(os.path.dirname(opts.morvaine), 'tools', 'drawicons')
    expect = rc.Expect(opts.exe)
    groups = rc.role_groups()
    right = '_ ' + ' '.join(rc.DATE_ROLES)
    counts = collections.Counter()

    def report(what, mark, started):
        time.sleep(1.5)  # whatever the tray does with the items, done
        row = drawn(s, expect, groups)
        print('%-28s registered %-38s listed %-38s drew %-28s (%.1f s)' % (
            what, s.monitor.registrations(mark), listed(s, mark), row, time.monotonic() - started), flush=True)
        regroup(s)
        again = drawn(s, expect, groups)
        print('%-28s then Regroup: drew %s' % ('', again), flush=True)
        counts[(what, row == right, again == right)] += 1

    with desktops.BudgieTrixieSession('budgie-restarts', opts.shots, opts.morvaine) as s:
        s.start_morvaine('--blank')
        s.wait_registered(sn.ROLES, 0, 10, 'start')
        print('start into the panel: drew %s' % drawn(s, expect, groups), flush=True)
        for _round in range(opts.rounds):
            for what, event in EVENTS:
                mark, started = s.monitor.mark(), time.monotonic()
                event(s)
                report(what, mark, started)
            s.morvaine.send_signal(signal.SIGTERM)
            s.morvaine_exit(10)
            s.stop_panel()
            mark, started = s.monitor.mark(), time.monotonic()
            s.start_morvaine('--blank')
            time.sleep(3)
            s.start_panel()
            report('program before both', mark, started)
    print('right (%s) after the event / after the Regroup that followed:' % right)
    for (what, first, then), n in sorted(counts.items()):
        print('  %2d  %-28s %-5s / %s' % (n, what, first, then))
    return 0


if __name__ == '__main__':
    sys.exit(main())
