"""Today's desktops for the native program's end-to-end cases: hosts from a Debian 13
("trixie") root file system (built once by tools/trixie-root.sh from Debian's packages,
outside the clone) run under bubblewrap, each command of a session in a sandbox whose
root is that file system, read only, with the session's own scratch folder, the X
sockets and the program under test bound in.

The sandbox shares the machine's PID and network namespaces on purpose: the program
tells its host from the process that owns the watcher's name
(GetConnectionUnixProcessID), which a bus in another PID namespace cannot say; and the
X servers (Xvfb on this machine) are reached through their sockets. So a session's
processes inside the root are ordinary processes here, carry the session's tag and end
with it as on Debian 12.

Use: a session class that mixes InRoot in before one of snitray's or desktops' session
classes runs every command from the root; its start_morvaine runs the program bound in
at MORVAINE_IN_ROOT.
"""
import os
import signal
import subprocess
import sys
import time

import wineshell as ws
from wineshell import Failure, check, log, wait_until

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ROOT_SCRIPT = os.path.join(TOP, 'tools', 'trixie-root.sh')
MORVAINE_IN_ROOT = '/usr/local/bin/morvaine'

_root = None


def root_path():
    """The root file system's folder; the test command's install step builds it, so a
    missing one is a failure of the bench, not a reason to skip."""
    global _root
    if _root is None:
        path = subprocess.run(['bash', ROOT_SCRIPT, '--path'], capture_output=True, text=True,
                              check=True).stdout.strip()
        if not os.path.exists(os.path.join(path, '.complete')):
            raise Failure('no Debian 13 root at %s: run bash tools/trixie-root.sh' % path)
        _root = path
    return _root


def sandbox_argv(root, binds=(), ro_binds=(), tmp=None):
    """bwrap's arguments for a command run from root: a private /dev, /proc and /run, a
    writable /dev/shm (wlroots and Mesa allocate their buffers there), tmp (a folder of
    the machine's) bound at /tmp, else an empty /tmp of the command's own, and the given
    folders and files bound in at their own paths (ro_binds as (source, target))."""
    argv = ['bwrap', '--ro-bind', root, '/', '--dev', '/dev', '--perms', '1777', '--tmpfs', '/dev/shm',
            '--proc', '/proc', '--tmpfs', '/run', '--die-with-parent']
    argv += ['--bind', tmp, '/tmp'] if tmp else ['--tmpfs', '/tmp']
    # The machine's id: dbus-daemon and the desktops' settings want one.
    if os.path.exists('/etc/machine-id'):
        argv += ['--ro-bind', '/etc/machine-id', '/etc/machine-id']
    for path in binds:
        argv += ['--bind', path, path]
    for source, target in ro_binds:
        argv += ['--ro-bind', source, target]
    return argv


def inner_pid(proc):
    """The process bwrap started for proc (bwrap stays as its parent), or None."""
    try:
        with open('/proc/%d/task/%d/children' % (proc.pid, proc.pid)) as f:
            children = f.read().split()
    except OSError:
        return None
    return int(children[0]) if children else None


class SandboxedProcess(subprocess.Popen):
    """A bwrap process whose signals go to the command it runs. bwrap passes no signal
    on: a SIGTERM of its own would end it at once, and its child with SIGKILL
    (--die-with-parent), so a program under test could never show how it ends on
    SIGTERM. bwrap exits with its child's status (128 + N for a child ended by signal
    N)."""

    def send_signal(self, sig):
        pid = inner_pid(self) if self.returncode is None else None
        if pid is None:
            # Not started yet, or gone: bwrap itself (its child, if any, dies with it).
            super().send_signal(sig)
        else:
            ws.send_signal(pid, sig)


class InRoot:
    """Runs every command of the session from the Debian 13 root. The session's
    commands share one /tmp, a folder of the scratch folder's (the session bus's
    socket is there, as are sockets and locks the hosts leave for each other); the
    scratch folder itself (home, XDG folders, runtime folder), /tmp/.X11-unix (the X
    servers of this machine) and extra_binds, further folders of the case's own, are
    bound in at their own paths."""

    extra_binds = ()

    def command(self, argv):
        tmp = os.path.join(self.scratch, 'tmp')
        os.makedirs(tmp, mode=0o1777, exist_ok=True)
        os.chmod(tmp, 0o1777)
        binds = [self.scratch]
        if os.path.isdir('/tmp/.X11-unix'):
            binds.append('/tmp/.X11-unix')
        binds += list(self.extra_binds)
        ro = [(self.morvaine_host_path, MORVAINE_IN_ROOT)] if getattr(self, 'morvaine_host_path', None) else []
        return sandbox_argv(root_path(), binds, ro, tmp=tmp) + super().command(argv)

    def start_morvaine(self, *args, tz=None):
        # The program under test, bound in at a path of the root's own: the machine's
        # folders are not there.
        if not getattr(self, 'morvaine_host_path', None):
            self.morvaine_host_path = self.morvaine_path
            self.morvaine_path = MORVAINE_IN_ROOT
        return super().start_morvaine(*args, tz=tz)

    def spawn(self, label, argv, env=None, stdout=None):
        proc = super().spawn(label, argv, env=env, stdout=stdout)
        proc.__class__ = SandboxedProcess  # terminate(), kill(), send_signal() reach the command
        return proc

    def signal_inner(self, proc, sig):
        """Sends sig to the command bwrap runs for proc."""
        pid = inner_pid(proc)
        if pid is None:
            raise Failure('no process inside the sandbox of %d' % proc.pid)
        ws.send_signal(pid, sig)


def self_check():
    """What the sessions rely on, shown on a bare session (an Xvfb of its own and a
    private bus, both from the root but the X server): a command inside sees the
    display and the bus, and is a process of this machine's (the bus names its pid as
    this machine sees it); bwrap exits with the command's status and passes SIGTERM on;
    a process that left the sandbox's tree still ends with the session's tag."""
    import snitray

    class Bare(InRoot, snitray.XSession):
        def __init__(self):
            snitray.NativeSession.__init__(self, 'trixie-check', os.path.join(self_check_dir, 'shots'), None)
            self.start_display()
            self.start_bus()

    self_check_dir = ws.tempfile.mkdtemp(prefix='morvaine-trixie-check-')
    try:
        with Bare() as s:
            def run(*argv):
                return subprocess.run(s.command(list(argv)), env=s.env, capture_output=True, text=True, timeout=30)
            r = run('xdpyinfo')
            check(r.returncode == 0 and 'name of display:    %s' % s.display in r.stdout,
                  'xdpyinfo in the root: %d %s' % (r.returncode, r.stderr.strip()))
            r = run('cat', '/etc/debian_version')
            check(r.stdout.startswith('13.'), 'the sandbox runs Debian %r' % r.stdout.strip())
            got = s.busctl('call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                           'GetConnectionUnixProcessID', 's', 'org.freedesktop.DBus')
            daemon = inner_pid(s.bus)
            check(got and got['data'][0] == daemon and ws.comm(daemon) == 'dbus-daemon',
                  'the bus says its pid is %s; here it runs as %s' % (got, daemon))
            r = run('sh', '-c', 'exit 7')
            check(r.returncode == 7, 'bwrap ended with %d for a command that exited 7' % r.returncode)
            proc = s.spawn('term', ['sh', '-c', 'trap "exit 3" TERM; while :; do sleep 0.1; done'])
            check(wait_until(lambda: inner_pid(proc), 10, 0.05, 'the command in the sandbox'), 'no command in bwrap')
            time.sleep(0.3)  # the trap set
            proc.terminate()
            check(proc.wait(timeout=10) == 3, 'SIGTERM ended the sandbox with %s, not the command\'s 3'
                  % proc.returncode)
            # Out of bwrap's tree (setsid and a second fork): found by its tag alone.
            s.spawn('stray', ['setsid', 'sh', '-c', 'sleep 300 & echo $! > %s/stray.pid' % s.scratch]).wait(10)
            stray = int(open(os.path.join(s.scratch, 'stray.pid')).read())
            check(ws.alive(stray) and stray in ws.tagged_pids(s.scratch), 'the stray sleep %d is not tagged' % stray)
            tag = s.scratch
        check(not [p for p in ws.tagged_pids(tag) if ws.alive(p)], 'the tag left %s alive' % ws.tagged_pids(tag))
        log('trixie self-check passed: display, bus, pids, exit status, SIGTERM, tag')
    finally:
        ws.shutil.rmtree(self_check_dir, ignore_errors=True)


if __name__ == '__main__':
    try:
        self_check()
    except Failure as e:
        log('FAIL', e)
        sys.exit(1)
