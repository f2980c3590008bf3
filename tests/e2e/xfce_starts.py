#!/usr/bin/env python3
"""Counts what xfce4-panel's systray draws over many starts of morvaine --blank, each
on a panel with a fresh configuration: the four items in order, in another order, or
none of them (the systray reads the items and draws nothing). Prints the counts and
how long the registrations and the first drawing took; for measuring, not a test.

    xfce_starts.py --exe Morvaine.exe --morvaine build/native/src/linux/morvaine \
                   --shots DIR [--starts N] [--parallel K]
"""
import argparse
import collections
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_case as rc  # noqa: E402
import snitray as sn  # noqa: E402
import wineshell as ws  # noqa: E402


def one_start(opts, index):
    """One fresh panel, one start: ('in order' | 'other order' | 'none drawn' | reason,
    seconds from the program's start to the last registration, to the drawing)."""
    expect = rc.Expect(opts.exe)
    groups = rc.role_groups()
    want = [groups[r] for r in rc.DATE_ROLES]
    with sn.XfceSession('xfce-start-%d' % index, os.path.join(opts.shots, str(index)), opts.morvaine) as s:
        mark = s.monitor.mark()
        s.start_morvaine('--blank')
        try:
            s.wait_registered(sn.ROLES, mark, 10, 'start')
            s.wait_host_read(sn.ROLES, mark, 10, 'start')
        except ws.Failure as e:
            return str(e), None, None
        regs = [m for m in s.monitor.since(mark) if m.member == 'RegisterStatusNotifierItem']
        registered = regs[-1].stamp - regs[0].stamp if regs else None
        s.move_away()
        hit, _kept = s.wait_for_screen(lambda sh: s.layout(sh, expect, want) is not None, 8, 'drawn',
                                       interval=0.2)
        if hit is None:
            return ('none drawn' if s.stuck() else 'not all drawn'), registered, None
        layout = s.layout(hit, expect, want)
        seen = sorted(rc.DATE_ROLES, key=lambda r: layout[groups[r]][0])
        outcome = 'in order' if seen == rc.DATE_ROLES else 'other order %s' % seen
        s.morvaine.terminate()
        s.morvaine_exit(10)
        return outcome, registered, hit.taken - s.morvaine_started


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', required=True)
    ap.add_argument('--morvaine', required=True)
    ap.add_argument('--shots', required=True)
    ap.add_argument('--starts', type=int, default=24)
    ap.add_argument('--parallel', type=int, default=3)
    opts = ap.parse_args()
    results, lock = [], threading.Lock()
    todo = list(range(opts.starts))

    def worker():
        while True:
            with lock:
                if not todo:
                    return
                i = todo.pop(0)
            try:
                got = one_start(opts, i)
            except Exception as e:  # a session that did not come up counts apart
                got = ('session failed: %s' % e, None, None)
            with lock:
                results.append(got)
                print('start %d: %s (registrations %s s, drawn after %s s)' % (
                    i, got[0], '%.2f' % got[1] if got[1] is not None else '-',
                    '%.2f' % got[2] if got[2] is not None else '-'), flush=True)
    started = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(opts.parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    counts = collections.Counter(r[0] for r in results)
    print('%d starts in %.0f s:' % (len(results), time.monotonic() - started))
    for outcome, n in counts.most_common():
        print('  %3d  %s' % (n, outcome))
    drawn = sorted(r[2] for r in results if r[2] is not None)
    if drawn:
        print('drawn after %.2f s (median), %.2f s (longest)' % (drawn[len(drawn) // 2], drawn[-1]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
