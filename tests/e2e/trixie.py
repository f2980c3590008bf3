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
at MORVAINE_IN_ROOT. A process it spawns is bwrap's, and its terminate(), kill() and
send_signal() reach the command inside (see SandboxedProcess). check_trixie_root.py
shows all of this on a bare session.
"""
import os
import subprocess

import wineshell as ws
from wineshell import Failure

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ROOT_SCRIPT = os.path.join(TOP, 'tools', 'trixie-root.sh')
MORVAINE_IN_ROOT = '/usr/local/bin/morvaine'

_roots = {}


def root_path(suite='trixie'):
    """The folder of the root file system of a Debian suite (13, "trixie", unless
    told); the test command's install step builds it, so a missing one is a failure
    of the bench, not a reason to skip."""
    if suite not in _roots:
        path = subprocess.run(['bash', ROOT_SCRIPT, '--suite', suite, '--path'], capture_output=True, text=True,
                              check=True).stdout.strip()
        if not os.path.exists(os.path.join(path, '.complete')):
            raise Failure('no %s root at %s: run bash tools/trixie-root.sh --suite %s' % (suite, path, suite))
        _roots[suite] = path
    return _roots[suite]


def sandbox_argv(root, binds=(), ro_binds=(), tmp=None, shm=None):
    """bwrap's arguments for a command run from root: a private /dev, /proc and /run, a
    writable /dev/shm (wlroots and Mesa allocate their buffers there; shm, a folder of
    the machine's, bound there, else an empty one of the command's own), tmp (a folder
    of the machine's) bound at /tmp, else an empty /tmp of the command's own, and the given
    folders and files bound in at their own paths (ro_binds as (source, target), each
    target in a folder that the root leaves empty or where it has that file already)."""
    argv = ['bwrap', '--ro-bind', root, '/', '--dev', '/dev', '--proc', '/proc', '--tmpfs', '/run',
            '--die-with-parent']
    argv += ['--bind', shm, '/dev/shm'] if shm else ['--perms', '1777', '--tmpfs', '/dev/shm']
    argv += ['--bind', tmp, '/tmp'] if tmp else ['--tmpfs', '/tmp']
    # The machine's id: dbus-daemon and the desktops' settings want one.
    if os.path.exists('/etc/machine-id'):
        argv += ['--ro-bind', '/etc/machine-id', '/etc/machine-id']
    for path in binds:
        argv += ['--bind', path, path]
    # A file bound where the root has none needs a mount point, and the root is read
    # only: its (empty) folder is covered with a tmpfs first.
    for folder in sorted({os.path.dirname(t) for _s, t in ro_binds
                          if not os.path.lexists(os.path.join(root, t.lstrip('/')))}):
        argv += ['--tmpfs', folder]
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


class RootWine(ws.WineRelease):
    """Debian 13's Wine 10 (wine, wine64, wine32:i386 in the root): each Wine command
    in a sandbox of its own with this machine's /tmp and /dev/shm bound in. A prefix's
    wineserver keeps its socket under /tmp (named after the prefix folder's device and
    inode, so it meets no other prefix's), and Wine's processes share memory through
    /dev/shm: with both bound in, the commands of a session find each other's server
    however many sandboxes they come from, and the prefixes, homes, program files and X
    sockets that the sessions keep under /tmp are where they are on this machine."""

    name = '10'
    # Wine 10 docks the icons again in new windows when a panel comes back, and no
    # pointer event reaches those, for any program: a fault of Wine's (docs/wine10.md).
    REDOCKED_ICONS_ANSWER = False

    def argv(self, argv):
        return sandbox_argv(root_path(), tmp='/tmp', shm='/dev/shm') + list(argv)


ROOT_WINE = RootWine()


class InRoot:
    """Runs every command of the session from the Debian 13 root. The session's
    commands share one /tmp, a folder of the scratch folder's (the session bus's
    socket is there, as are sockets and locks the hosts leave for each other), and one
    /dev/shm, another (xapp-sn-watcher hands Cinnamon each icon as a file there); the
    scratch folder itself (home, XDG folders, runtime folder), /tmp/.X11-unix (the X
    servers of this machine) and extra_binds, further folders of the case's own, are
    bound in at their own paths."""

    extra_binds = ()
    SUITE = 'trixie'  # the Debian suite whose root the commands run from

    def command(self, argv):
        tmp, shm = os.path.join(self.scratch, 'tmp'), os.path.join(self.scratch, 'shm')
        for folder in (tmp, shm):
            os.makedirs(folder, mode=0o1777, exist_ok=True)
            os.chmod(folder, 0o1777)
        binds = [self.scratch]
        if os.path.isdir('/tmp/.X11-unix'):
            binds.append('/tmp/.X11-unix')
        binds += list(self.extra_binds)
        ro = [(self.morvaine_host_path, MORVAINE_IN_ROOT)] if getattr(self, 'morvaine_host_path', None) else []
        return sandbox_argv(root_path(self.SUITE), binds, ro, tmp=tmp, shm=shm) + super().command(argv)

    def start_morvaine(self, *args, tz=None):
        # The program under test, bound in at a path of the root's own: the machine's
        # folders are not there.
        if not getattr(self, 'morvaine_host_path', None):
            self.morvaine_host_path = self.morvaine_path
            self.morvaine_path = MORVAINE_IN_ROOT
        return super().start_morvaine(*args, tz=tz)

    def spawn(self, label, argv, **kw):
        proc = super().spawn(label, argv, **kw)
        proc.__class__ = SandboxedProcess  # terminate(), kill(), send_signal() reach the command
        return proc
