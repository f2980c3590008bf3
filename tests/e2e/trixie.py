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
import time

import wineshell as ws
from wineshell import Failure, log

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


def sandbox_argv(root, binds=(), ro_binds=()):
    """bwrap's arguments for a command run from root: a private /dev, /proc, /tmp and
    /run, a writable /dev/shm (wlroots and Mesa allocate their buffers there), and the
    given folders and files bound in at their own paths (ro_binds as (source, target))."""
    argv = ['bwrap', '--ro-bind', root, '/', '--dev', '/dev', '--perms', '1777', '--tmpfs', '/dev/shm',
            '--proc', '/proc', '--tmpfs', '/tmp', '--tmpfs', '/run', '--die-with-parent']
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


class InRoot:
    """Runs every command of the session from the Debian 13 root. The scratch folder
    (home, XDG folders, runtime folder, logs of its own) and /tmp/.X11-unix are bound
    in; extra_binds are further folders of the case's own."""

    extra_binds = ()

    def command(self, argv):
        binds = [self.scratch]
        if os.path.isdir('/tmp/.X11-unix'):
            binds.append('/tmp/.X11-unix')
        binds += list(self.extra_binds)
        ro = [(self.morvaine_host_path, MORVAINE_IN_ROOT)] if getattr(self, 'morvaine_host_path', None) else []
        return sandbox_argv(root_path(), binds, ro) + super().command(argv)

    def start_morvaine(self, *args, tz=None):
        # The program under test, bound in at a path of the root's own: the machine's
        # folders are not there.
        if not getattr(self, 'morvaine_host_path', None):
            self.morvaine_host_path = self.morvaine_path
            self.morvaine_path = MORVAINE_IN_ROOT
        return super().start_morvaine(*args, tz=tz)

    def stop(self, proc, timeout=10):
        # bwrap does not pass signals on: the command inside gets SIGTERM itself, and
        # bwrap ends with it.
        pid = inner_pid(proc)
        if pid is not None and proc.poll() is None:
            ws.send_signal(pid, signal.SIGTERM)
            try:
                proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                log('%d did not end on SIGTERM within %d s' % (pid, timeout))
        super().stop(proc, timeout)

    def signal_inner(self, proc, sig):
        """Sends sig to the command bwrap runs for proc."""
        pid = inner_pid(proc)
        if pid is None:
            raise Failure('no process inside the sandbox of %d' % proc.pid)
        ws.send_signal(pid, sig)
