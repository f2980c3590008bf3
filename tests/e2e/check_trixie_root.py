#!/usr/bin/env python3
"""The Debian 13 sandbox (trixie.py) checked on a bare session: an Xvfb of its own and
a private bus, every command but the X server from the root. A command inside sees the
display and the bus and is a process of this machine's (the bus names its pid as this
machine sees it); the program under test is bound in; bwrap exits with the command's
status and passes SIGTERM on; a
process that left the sandbox's tree still ends with the session's tag. The root's
Wine is Wine 10, and it starts a 32-bit program (TRAYCTL, the cases' own helper) in a
prefix of its own, unless this kernel runs no 32-bit program at all (tools/runs_i386.py).

    check_trixie_root.py [SHOTS_DIR [TRAYCTL]]

Exit code 0 when all of it holds, 1 otherwise.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools')
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import snitray  # noqa: E402
import trixie  # noqa: E402
import wineshell as ws  # noqa: E402
from wineshell import check, log, wait_until  # noqa: E402


class BareSession(trixie.InRoot, snitray.XSession):
    """A display and a bus, nothing on them."""

    def __init__(self, shots_dir):
        super().__init__('trixie-check', shots_dir, None)
        self.start_display()
        self.start_bus()

    def run(self, *argv):
        return subprocess.run(self.command(list(argv)), env=self.env, capture_output=True, text=True, timeout=30)


def check_sandbox(shots_dir):
    with BareSession(shots_dir) as s:
        r = s.run('cat', '/etc/debian_version')
        check(r.stdout.startswith('13.'), 'the sandbox runs Debian %r' % r.stdout.strip())
        r = s.run('xdpyinfo')
        check(r.returncode == 0 and 'name of display:    %s' % s.display in r.stdout,
              'xdpyinfo in the root: status %d, %s' % (r.returncode, r.stderr.strip()))

        # The bus, reached from another sandbox (busctl), names the daemon's pid as this
        # machine knows it.
        got = s.busctl('call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                       'GetConnectionUnixProcessID', 's', 'org.freedesktop.DBus')
        daemon = trixie.inner_pid(s.bus)
        check(got and got['data'][0] == daemon and ws.comm(daemon) == 'dbus-daemon',
              'the bus gives its pid as %s; here it runs as %s (%s)' % (got, daemon, ws.comm(daemon or 0)))

        # The program under test, bound in at a path the root has no file at; bwrap
        # ends with its status.
        program = os.path.join(s.scratch, 'program')
        with open(program, 'w') as f:
            f.write('#!/bin/sh\nexit 7\n')
        os.chmod(program, 0o755)
        s.morvaine_host_path = program
        r = s.run(trixie.MORVAINE_IN_ROOT)
        check(r.returncode == 7, 'bwrap ended with %d for a program that exited 7 (%s)' % (
            r.returncode, r.stderr.strip()))
        proc = s.spawn('term', ['sh', '-c', 'trap "exit 3" TERM; echo ready; while :; do sleep 0.1; done'],
                       stdout=subprocess.PIPE)
        check(proc.stdout.readline() == b'ready\n', 'the trapping shell did not start')
        proc.terminate()
        check(proc.wait(timeout=10) == 3, "SIGTERM ended the sandbox with %s, not the command's 3" % proc.returncode)

        # Out of bwrap's tree (a new session and a second fork): found by its tag alone.
        marker = os.path.join(s.scratch, 'stray.pid')
        s.spawn('stray', ['setsid', 'sh', '-c', 'sleep 300 & echo $! > %s' % marker]).wait(10)
        stray = int(open(marker).read())
        check(ws.alive(stray) and stray in ws.tagged_pids(s.scratch), 'the stray sleep %d is not tagged' % stray)
        tag = s.scratch
    left = [p for p in ws.tagged_pids(tag) if ws.alive(p)]
    check(not left, 'the session left %s alive' % ', '.join('%d (%s)' % (p, ws.comm(p)) for p in left))


def check_wine(shots_dir, trayctl):
    """Wine 10 in the root: its version, and a 32-bit program run to its end."""
    wine = trixie.ROOT_WINE
    version = wine.version()
    check(version.startswith('wine-10.'), 'the root\'s wine says %r' % version)
    log('the root has', version)
    probe = subprocess.run([sys.executable, os.path.join(TOOLS, 'runs_i386.py')], stdout=subprocess.PIPE, text=True)
    if probe.returncode == 1:
        log('no 32-bit program started: %s' % probe.stdout.strip())
        return
    if not trayctl:
        return
    with BareSession(shots_dir) as s:
        env = dict(s.env, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
        env['WINEPREFIX'] = ws.copy_base_prefix(env, 'trixie-wine', wine)
        try:
            shutil.copyfile(trayctl, os.path.join(env['WINEPREFIX'], 'drive_c', 'trayctl.exe'))
            # With no window of Morvaine's to find, the helper says so and ends with 2.
            r = subprocess.run(wine.argv(['wine', 'C:\\trayctl.exe', 'info']), env=env, capture_output=True,
                               timeout=120)
            out = r.stdout.decode('cp1252', errors='replace').strip()
            check(r.returncode == 2 and out == 'no dialog',
                  'the 32-bit trayctl.exe under Wine 10 ended with %d, saying %r' % (r.returncode, out))
            log('a 32-bit program ran under', version)
        finally:
            ws.end_prefix(env, wine)
            shutil.rmtree(env['WINEPREFIX'], ignore_errors=True)


def main():
    shots = sys.argv[1] if len(sys.argv) > 1 else None
    trayctl = sys.argv[2] if len(sys.argv) > 2 else None
    work = None if shots else tempfile.mkdtemp(prefix='morvaine-trixie-check-')
    try:
        check_sandbox(os.path.join(shots or work, 'trixie_root'))
        check_wine(os.path.join(shots or work, 'trixie_root'), trayctl)
    except ws.Failure as e:
        log('FAIL', e)
        return 1
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    log('the sandbox holds: display, bus, pids, exit status, SIGTERM, tag; Wine 10')
    return 0


if __name__ == '__main__':
    sys.exit(main())
