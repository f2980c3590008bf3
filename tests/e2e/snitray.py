"""Linux panels that host StatusNotifierItems, for end-to-end tests of the native
program: each session has a scratch home (HOME and the XDG_* folders), a private
`dbus-daemon --session` started after them (services it starts on demand, such as
xfconfd, inherit that environment), a display or compositor, a panel with a fresh
configuration and the program under test.

What the panel does is read twice: first from the bus, where `dbus-monitor` records
every message (the watcher's registrations, the host's calls on the items, the items'
signals), then from the screen (pictures found pixel for pixel, tooltips and menus
read with tesseract). Every wait is bounded, and `close()` (also run on SIGTERM and at
exit) stops what the session started in the reverse order, then ends any process that
still carries the session's tag in its environment (a service the bus started, a
panel's helper) and removes the scratch folder.
"""
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time

import paneltray as pt
import trixie
import wineshell as ws
from wineshell import Failure, check, log, wait_until

WATCHER = 'org.kde.StatusNotifierWatcher'
WATCHER_PATH = '/StatusNotifierWatcher'
ITEM_IFACE = 'org.kde.StatusNotifierItem'
ITEM_PATH = '/StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'
MENU_PATH = '/MenuBar'
# Hosts name themselves after either interface's prefix (Budgie: org.freedesktop).
HOST_NAME = re.compile(r'^org\.(kde|freedesktop)\.StatusNotifierHost-')
ROLES = ['spacer', 'weekday', 'month', 'day']
ROLE_IDS = {'morvaine-%d-%s' % (i + 1, r): r for i, r in enumerate(ROLES)}

# The menu's entries as the program labels them, by dbusmenu id.
MENU_NEXT, MENU_BLANK, MENU_REGROUP, MENU_EXIT = 1, 2, 3, 5
MENU_TEXTS = {MENU_NEXT: 'Next quotation', MENU_BLANK: 'Add BLANK to left of date',
              MENU_REGROUP: 'Regroup', MENU_EXIT: 'Exit'}


# --- the bus, as dbus-monitor prints it -----------------------------------------------

# An error's header names it and the call it answers in place of a serial of its own.
_HEADER = re.compile(r'^(method call|method return|signal|error) time=(\S+) sender=(\S+) -> '
                     r'destination=(.*?) (?:error_name=(\S+) reply_)?serial=(\d+)'
                     r'(?: path=(\S+?); interface=(\S+?); member=(\S+))?')
_ARG = re.compile(r'^(\s+)(?:variant\s+)?(string|int32|uint32|int64|uint64|boolean|object path|double) (.*)$')


class Message:
    """One message seen on the bus, with its top-level simple arguments."""

    def __init__(self, kind, sender, dest, path, iface, member, seen, stamp):
        self.kind, self.sender, self.dest = kind, sender, dest
        self.path, self.iface, self.member = path, iface, member
        self.error = None  # an error's name
        self.serial = None  # the sender's serial; for an error, that of the call it answers
        self.args = []  # the top-level simple arguments
        self.flat = []  # (type, value) of every simple value, at any depth
        self.seen = seen  # monotonic time at which this process read it
        # The wall-clock time (seconds since the epoch) at which dbus-monitor received
        # it: on a busy machine this reader may come to a line a second or more later.
        self.stamp = stamp

    def __repr__(self):
        return '%s %s->%s %s.%s%s' % (self.kind, self.sender, self.dest, self.iface, self.member, self.args)


def _arg_value(kind, text):
    if kind in ('string', 'object path'):
        return text[1:-1] if text.startswith('"') and text.endswith('"') else text
    if kind == 'boolean':
        return text == 'true'
    if kind == 'double':
        return float(text)
    return int(text)


class Monitor:
    """dbus-monitor on the session's bus: the messages in arrival order, the owners of
    names as they change, and the Id of every StatusNotifierItem connection (asked once,
    as its first registration goes by: each item registers its object path from its own
    connection)."""

    def __init__(self, session):
        self.session = session
        self.messages = []
        self.ids = {}  # unique connection name -> Id property
        self.owners = {}  # well-known name -> unique name ('' once released)
        self.closed = set()  # unique names of connections that have ended
        self.hosts = set()  # unique names of connections that own a watcher or host name
        self.lock = threading.Lock()
        self.proc = session.spawn('dbus-monitor', ['dbus-monitor', '--session'], stdout=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # dbus-monitor tells itself it lost its name as it becomes a monitor: from then on it
        # sees everything.
        if not wait_until(lambda: self.messages, 10, 0.05, 'dbus-monitor'):
            raise Failure('dbus-monitor printed nothing')

    def _read(self):
        current = None
        # Everything the bus carried, kept beside the screenshots for a failure's reader.
        dump = open(os.path.join(self.session.shots_dir, 'bus.txt'), 'w')
        for raw in self.proc.stdout:
            line = raw.decode('utf-8', errors='replace').rstrip('\n')
            dump.write('%.3f %s\n' % (time.monotonic(), line))
            m = _HEADER.match(line)
            if m:
                if current is not None:
                    self._add(current)
                current = Message(m.group(1), m.group(3), m.group(4), m.group(7), m.group(8), m.group(9),
                                  time.monotonic(), float(m.group(2)))
                current.error, current.serial = m.group(5), int(m.group(6))
                continue
            a = _ARG.match(line)
            if a and current is not None:
                value = _arg_value(a.group(2), a.group(3))
                current.flat.append((a.group(2), value))
                if len(a.group(1)) == 3 and 'variant' not in line[:12]:
                    current.args.append(value)
        if current is not None:
            self._add(current)
        dump.close()

    def _add(self, msg):
        if msg.kind == 'signal' and msg.member == 'NameOwnerChanged' and len(msg.args) == 3:
            name, _old, new = msg.args
            self.owners[name] = new
            if new and (name == WATCHER or HOST_NAME.match(name)):
                self.hosts.add(new)
            if name.startswith(':') and not new:
                self.closed.add(name)
        if msg.kind == 'method call' and msg.member == 'RegisterStatusNotifierItem' and msg.sender not in self.ids:
            self.ids[msg.sender] = self.session.item_property(msg.sender, 'Id')
        # Hosts address items by unique name (xfce4-panel) or by the well-known name
        # (lxqt-panel): the connection is the one owning that name as the call goes by.
        msg.to = msg.dest if msg.dest.startswith(':') else self.owners.get(msg.dest, msg.dest)
        with self.lock:
            self.messages.append(msg)

    def mark(self):
        """A position in the record: later searches can start from it."""
        with self.lock:
            return len(self.messages)

    def since(self, mark=0):
        with self.lock:
            return list(self.messages[mark:])

    def wait(self, predicate, timeout, what, mark=0):
        """The first message from mark on that satisfies predicate, waiting up to timeout."""
        def find():
            return next((m for m in self.since(mark) if predicate(m)), None)
        return wait_until(find, timeout, 0.05, what)

    def role(self, unique):
        """The role of an item connection by its Id, or None for another connection."""
        return ROLE_IDS.get(self.ids.get(unique) or '')

    def host_calls(self, mark=0, member=None, path=None):
        """Method calls that the panel made on the program's item connections."""
        return [m for m in self.since(mark) if m.kind == 'method call' and m.sender in self.hosts
                and self.role(m.to) and (member is None or m.member == member)
                and (path is None or m.path == path)]

    def registrations(self, mark=0):
        """The roles in the order their RegisterStatusNotifierItem calls reached the bus,
        leaving out the calls that the watcher answered with an error (budgie-daemon
        takes the watcher's name a moment before it serves the watcher's object)."""
        got = self.since(mark)
        refused = {(m.dest, m.serial) for m in got if m.kind == 'error'}
        return [self.role(m.sender) for m in got
                if m.kind == 'method call' and m.member == 'RegisterStatusNotifierItem' and self.role(m.sender)
                and (m.sender, m.serial) not in refused]

    def gone(self, mark=0):
        """The roles of the item connections that ended since mark."""
        return {self.role(m.args[0]) for m in self.since(mark)
                if m.member == 'NameOwnerChanged' and len(m.args) == 3 and m.args[0].startswith(':')
                and not m.args[2] and self.role(m.args[0])}

    def item_errors(self, mark=0, interfaces=None):
        """(role, 'path interface.member' of the call it answers, error name) of each
        error reply the program's item connections sent a host since mark; with
        interfaces, only those answering calls on one of them."""
        record = self.since(0)
        calls = {(m.sender, m.serial): m for m in record if m.kind == 'method call'}
        out = []
        for m in record[mark:]:
            if m.kind != 'error' or not self.role(m.sender) or m.dest not in self.hosts:
                continue
            call = calls.get((m.dest, m.serial))
            if interfaces is not None and (call is None or call.iface not in interfaces):
                continue
            out.append((self.role(m.sender), '%s %s.%s' % (call.path, call.iface, call.member) if call else '?',
                        m.error))
        return out

    def most_listed(self, mark=0):
        """The most items a watcher listed at once since mark, by its own signals
        (StatusNotifierItemRegistered once an item is drawn, ...Unregistered once it is
        gone from the bar), each watcher connection counted on its own (a new watcher
        starts with none)."""
        held, most = {}, 0
        for i, m in enumerate(self.since(0)):
            if m.kind != 'signal' or m.iface != WATCHER or not m.args:
                continue
            if m.member == 'StatusNotifierItemRegistered':
                held.setdefault(m.sender, set()).add(m.args[0])
            elif m.member == 'StatusNotifierItemUnregistered':
                held.setdefault(m.sender, set()).discard(m.args[0])
            else:
                continue
            if i >= mark:
                most = max(most, len(held[m.sender]))
        return most

    def item_signals(self, member, mark=0):
        return [m for m in self.since(mark) if m.kind == 'signal' and m.member == member and self.role(m.sender)]


def menu_events(msg):
    """[(id, event name)] that an Event or EventGroup call carries."""
    if msg.member == 'Event':
        return [tuple(msg.args[:2])]
    if msg.member == 'EventGroup':
        return [(a[1], b[1]) for a, b in zip(msg.flat, msg.flat[1:]) if a[0] == 'int32' and b[0] == 'string']
    return []


# --- the session -----------------------------------------------------------------------

class NativeSession(ws.Screenshots):
    """A scratch home, a private session bus with its monitor, and the processes the
    case starts in it. Subclasses add the display and the panel."""

    # Whether the host puts each new item left of those shown, so that the program
    # registers its items backwards to have them read left to right.
    NEWEST_FIRST = False

    def registration_order(self, roles):
        """The order in which the items of roles register with this host."""
        return list(reversed(roles)) if self.NEWEST_FIRST else list(roles)

    def __init__(self, name, shots_dir, morvaine, run_as=None):
        self.name = name
        self.shots_dir = shots_dir
        os.makedirs(shots_dir, exist_ok=True)
        self.shot_count = 0
        self.morvaine_path = morvaine
        self.run_as = run_as  # (uid, gid) for hosts that refuse to run as root
        self.closed = False
        self.procs = []  # (label, process) in start order
        self.morvaine = None
        self.scratch, env = ws.scratch_session(name, run_as)
        # No accessibility bus: it would outlive the session bus as a daemon of its own.
        env['NO_AT_BRIDGE'] = '1'
        env['LANG'] = env['LC_ALL'] = 'C.UTF-8'
        self.env = env
        ws._sessions.append(self)
        self.bus = None
        self.monitor = None

    # processes

    def command(self, argv):
        if self.run_as:
            uid, gid = self.run_as
            return ['setpriv', '--reuid=%d' % uid, '--regid=%d' % gid, '--clear-groups'] + list(argv)
        return list(argv)

    def spawn(self, label, argv, env=None, stdout=None, stdin=None):
        """Starts argv in the session (as its user), its output in a log beside the
        screenshots unless stdout is given; no input unless stdin is given."""
        logf = open(os.path.join(self.shots_dir, '%s.log' % label), 'ab')
        proc = subprocess.Popen(self.command(argv), env=env or self.env, stdin=stdin or subprocess.DEVNULL,
                                stdout=stdout or logf, stderr=logf)
        logf.close()
        self.procs.append((label, proc))
        return proc

    def stop(self, proc, timeout=10):
        ws.stop_process(proc, timeout)
        self.procs = [(l, p) for l, p in self.procs if p is not proc]

    def private_bus(self, label):
        """A dbus-daemon of the session's own (with a session bus's configuration);
        returns (process, address)."""
        proc = self.spawn(label, ['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                          stdout=subprocess.PIPE)
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        line = proc.stdout.readline().decode().strip() if ready else ''
        if not line.startswith('unix:'):
            raise Failure('%s gave no address (%r)' % (label, line))
        log(label, line, 'pid', proc.pid)
        return proc, line

    def start_bus(self):
        """The private session bus; its address goes into the session's environment."""
        self.bus, self.env['DBUS_SESSION_BUS_ADDRESS'] = self.private_bus('dbus-daemon')
        self.monitor = Monitor(self)

    # the bus, asked directly

    def busctl(self, *args, timeout=10):
        """busctl on the session bus; its JSON answer, or None when the call failed."""
        try:
            r = subprocess.run(self.command(['busctl', '--user', '--json=short', '--timeout=%d' % timeout]
                                            + [str(a) for a in args]),
                               env=self.env, capture_output=True, text=True, timeout=timeout + 5)
        except subprocess.TimeoutExpired:
            return None
        if r.returncode != 0:
            return None
        try:
            return json.loads(r.stdout) if r.stdout.strip() else {}
        except ValueError:
            return None

    def item_property(self, name, prop):
        got = self.busctl('get-property', name, ITEM_PATH, ITEM_IFACE, prop)
        return got.get('data') if got else None

    def registered_items(self):
        """The watcher's RegisteredStatusNotifierItems, or None without a watcher."""
        got = self.busctl('get-property', WATCHER, WATCHER_PATH, WATCHER, 'RegisteredStatusNotifierItems')
        return got.get('data') if got else None

    def item_names(self):
        """{role: unique name} of the program's item connections open now."""
        names = {}
        for unique in list(self.monitor.ids):
            role = self.monitor.role(unique)
            if role and unique not in self.monitor.closed:
                names[role] = unique
        return names

    def tips(self):
        """{role: tooltip title} as the items hold them (not as the panel shows them)."""
        out = {}
        for role, name in self.item_names().items():
            tip = self.item_property(name, 'ToolTip')
            out[role] = tip[2] if tip else None
        return out

    def connection_pid(self, name):
        """The process of a bus connection (the bus's GetConnectionUnixProcessID), or
        None once it has gone."""
        got = self.busctl('call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                          'GetConnectionUnixProcessID', 's', name)
        return got['data'][0] if got and got.get('data') else None

    def watcher_owner(self):
        got = self.busctl('call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                          'GetNameOwner', 's', WATCHER)
        return got['data'][0] if got and got.get('data') else None

    def watcher_process(self):
        """(pid, comm, command line) of the process that owns the watcher name, as
        the bus names it, or None."""
        owner = self.watcher_owner()
        pid = self.connection_pid(owner) if owner else None
        if pid is None:
            return None
        try:
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                cmdline = f.read().replace(b'\0', b' ').decode(errors='replace').strip()
        except OSError:
            cmdline = '?'
        return pid, ws.comm(pid), cmdline

    # the program under test

    def start_morvaine(self, *args, tz=None):
        env = dict(self.env)
        if tz is not None:
            env['TZ'] = tz
        self.morvaine = self.spawn('morvaine', [self.morvaine_path] + list(args), env=env)
        self.morvaine_started = time.monotonic()
        log('morvaine %s pid %d%s' % (' '.join(args), self.morvaine.pid, ' TZ=' + tz if tz else ''))
        return self.morvaine

    def morvaine_exit(self, timeout):
        try:
            return self.morvaine.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            log('gave up waiting for morvaine to end after %.1f s' % timeout)
            return None

    def wait_registered(self, roles, mark, timeout, what):
        """Waits until the items of roles (in their places, left to right) have all
        registered since mark (each once, in the host's registration order) and the
        watcher lists exactly that many items; returns the roles in registration order."""
        roles = self.registration_order(roles)
        # A host whose tray registered since mark, on a desktop whose tray lays out
        # what the watcher already lists in an order of its own (REGISTERS_ANEW), gets
        # the set anew once the tray is there: the series that counts is the last,
        # after the tray's registration, once the registrations have stopped.
        anew = getattr(self, 'REGISTERS_ANEW', False) and getattr(self, 'host_mark', -1) >= mark
        since = self.host_mark if anew else mark
        settled = {}

        def done():
            got = self.monitor.registrations(since)
            if len(got) < len(roles) or len(self.registered_items() or []) != len(roles):
                return None
            if anew:
                now = time.monotonic()
                if settled.get('count') != len(got):
                    settled.update(count=len(got), at=now)
                if now - settled['at'] < 1.5:
                    return None
                got = got[-len(roles):]
            return got
        got = wait_until(done, timeout, 0.1, what)
        seen = self.monitor.registrations(since)
        if anew and got is not None:
            log('%s: registered %s, the last %d after the tray came' % (what, seen, len(roles)))
            seen = seen[-len(roles):]
        check(got is not None, '%s: registered %s, watcher lists %s; expected %s' % (
            what, seen, self.registered_items(), roles))
        check(seen == list(roles), '%s: the items registered in the order %s, expected %s' % (what, seen, roles))
        return seen

    def wait_host_read(self, roles, mark, timeout, what):
        """Waits until the panel has read the properties (GetAll, or Get of IconPixmap) of
        the items of each role since mark."""
        def read():
            calls = self.monitor.host_calls(mark, path=ITEM_PATH)
            seen = {self.monitor.role(m.to) for m in calls if m.member in ('GetAll', 'Get')}
            return seen >= set(roles)
        ok = wait_until(read, timeout, 0.1, what)
        check(ok, '%s: the panel read the items %s only' % (
            what, sorted({self.monitor.role(m.to) for m in self.monitor.host_calls(mark, path=ITEM_PATH)})))

    def wait_host_call(self, member, role, mark, timeout, what, path=ITEM_PATH):
        msg = self.monitor.wait(lambda m: m.kind == 'method call' and m.sender in self.monitor.hosts
                                and m.member == member and m.path == path
                                and self.monitor.role(m.to) == role, timeout, what, mark)
        check(msg is not None, '%s: the panel did not call %s on the %s item (it called %s)' % (
            what, member, role, [(self.monitor.role(m.to), m.member, m.args)
                                 for m in self.monitor.host_calls(mark)]))
        return msg

    # Morvaine.exe beside it, under plain wine in a fresh prefix of its own

    def start_wine(self, exe, args):
        """Starts `wine Morvaine.exe args` on the session's display and bus, in the
        session's own prefix (made at the first start; after end_wine, used again)."""
        if not getattr(self, 'prefix', None):
            self.wine_env = dict(self.env, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
            self.prefix = ws.copy_base_prefix(self.wine_env, self.name)
            pt.drop_virtual_desktop(self.prefix)
            self.wine_env['WINEPREFIX'] = self.prefix
            shutil.copyfile(exe, os.path.join(self.prefix, 'drive_c', 'Morvaine.exe'))
        self.wine = self.spawn('wine', ['wine', 'C:\\Morvaine.exe'] + args.split(), env=self.wine_env)
        self.wine_started = time.monotonic()
        log('wine Morvaine.exe %s pid %d' % (args, self.wine.pid))
        return self.wine

    def end_wine(self):
        if getattr(self, 'prefix', None):
            ws.end_prefix(self.wine_env)

    # clean-up

    def close(self):
        if self.closed:
            return
        self.closed = True
        self.end_wine()
        for label, proc in reversed(self.procs):
            ws.stop_process(proc, 5)
        self.procs = []
        ws.end_tagged(self.scratch)
        shutil.rmtree(self.scratch, ignore_errors=True)
        if getattr(self, 'prefix', None):
            shutil.rmtree(self.prefix, ignore_errors=True)
        if self in ws._sessions:
            ws._sessions.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# --- pictures and text on a panel --------------------------------------------------------

# The icon tool, which draws the program's date pictures at every size it offers
# panels; set by the runner (by default beside the program, in its build's tools/).
DRAWICONS = None
_PICTURES = {}


def expected_picture(expect, group, size):
    """The picture of a role group (a date group or the spacer) as a host that draws
    it size x size must show it, one to one: rows of (r, g, b, opaque). At 16 px the
    executable's own image (what the Windows program shows too); at any other size the
    one the program sends for it, drawn by the icon tool from its glyphs."""
    if size == 16:
        return expect.icon(group)
    check(DRAWICONS is not None, 'no icon tool to draw the %d px pictures with (set snitray.DRAWICONS)' % size)
    key = (group, size)
    if key not in _PICTURES:
        drawn = subprocess.run([DRAWICONS, '--picture', str(group), str(size)], capture_output=True, text=True,
                               timeout=30)
        check(drawn.returncode == 0, 'the icon tool draws no %d px picture of group %d: %s' % (
            size, group, drawn.stderr.strip()))
        rows = drawn.stdout.split('\n')[:size]
        colour = {'#': (0, 0, 128, True), '.': (255, 255, 255, True), ' ': (0, 0, 0, False)}
        _PICTURES[key] = [[colour[c] for c in row] for row in rows]
        check(len(rows) == size and all(len(r) == size for r in rows),
              'the icon tool drew no %d px picture of group %d' % (size, group))
    return _PICTURES[key]


def find_icons(shot, rect, expect, groups, size=16, edge_blends=False, blend_share=0):
    """{group: [(x, y), ...]} where each group's picture drawn at size x size stands
    inside rect, pixel for pixel; with edge_blends, a pixel where the picture's ink
    meets its ground may also be a blend of the two (see find_softened); with
    blend_share, that share of its pixels may be off its colour (see find_near)."""
    if edge_blends:
        return {g: find_softened(shot, rect, expected_picture(expect, g, size)) for g in groups}
    if blend_share:
        return {g: find_near(shot, rect, expected_picture(expect, g, size), blend_share) for g in groups}
    return {g: pt.find_in_rect(shot, rect, expected_picture(expect, g, size)) for g in groups}


# A drawn pixel counts as its picture's colour within this much in every channel; one
# further off is a blend (or a fault of shape).
NEAR = 10


def near(p, q, slack=NEAR):
    return all(abs(a - b) <= slack for a, b in zip(p, q))


def off_pixels(shot, x, y, image):
    """How many pixels of the opaque image drawn at (x, y) are more than NEAR off the
    picture's own colour there: blends of ink and ground, or the wrong colour."""
    return sum(1 for dy, row in enumerate(image) for dx, (r, g, b, _o) in enumerate(row)
               if not near(shot.px(x + dx, y + dy), (r, g, b)))


def blended_pixels(shot, x, y, image, ground):
    """How many pixels of the square where the image is drawn at (x, y) are more than
    NEAR from each of the picture's colours and the panel's ground: the blends a host
    draws when it scales a picture made for another size."""
    colours = {(r, g, b) for row in image for r, g, b, _o in row} | {tuple(ground)}
    n = len(image)
    return sum(1 for dy in range(n) for dx in range(n)
               if not any(near(shot.px(x + dx, y + dy), c) for c in colours))


def _deep_pixels(image, count=24):
    """Up to count pixels of the image, spread over it, whose 5x5 neighbourhood is one
    colour: a host that smooths an icon leaves them as they are."""
    n = len(image)

    def deep(x, y):
        return len({image[yy][xx][:3] for yy in range(y - 2, y + 3) for xx in range(x - 2, x + 3)}) == 1
    found = [(dx, dy, image[dy][dx][:3]) for dy in range(2, n - 2) for dx in range(2, n - 2) if deep(dx, dy)]
    by_colour = {}
    for d in found:
        by_colour.setdefault(d[2], []).append(d)
    picked = []
    for ds in by_colour.values():
        step = max(1, len(ds) // (count // max(1, len(by_colour))))
        picked += ds[::step]
    return picked


def find_near(shot, rect, image, share):
    """Every (x, y) in rect where the opaque image stands with at most share of its
    pixels off their colour (off_pixels), none of the pixels deep inside a stroke or
    the ground among them."""
    n = len(image)
    allowed = int(share * n * n)
    deep = _deep_pixels(image)
    x0, y0, w, h = rect
    hits = []
    for y in range(y0, y0 + h - n + 1):
        for x in range(x0, x0 + w - n + 1):
            if all(near(shot.px(x + dx, y + dy), c) for dx, dy, c in deep) and \
                    off_pixels(shot, x, y, image) <= allowed:
                hits.append((x, y))
    return hits


def best_fit(shot, rect, image, step=3):
    """(off pixels, x, y) of the place in rect where the image comes nearest to being
    drawn, by every step-th pixel of it and then all of them: where a host put a
    picture it blurred, for the figures of a failure."""
    n = len(image)
    sparse = [(dx, dy, image[dy][dx][:3]) for dy in range(0, n, step) for dx in range(0, n, step)]
    x0, y0, w, h = rect
    scored = sorted((sum(1 for dx, dy, c in sparse if not near(shot.px(x + dx, y + dy), c)), x, y)
                    for y in range(y0, y0 + h - n + 1) for x in range(x0, x0 + w - n + 1))
    return min((off_pixels(shot, x, y, image), x, y) for _o, x, y in scored[:5])


def _is_blend(p, a, b):
    """True when colour p lies between a and b (each channel, within one unit) at one
    common share of each."""
    shares = [(pc - ac) / (bc - ac) for pc, ac, bc in zip(p, a, b) if bc != ac]
    return (all(min(ac, bc) - 1 <= pc <= max(ac, bc) + 1 for pc, ac, bc in zip(p, a, b))
            and max(shares) - min(shares) <= 0.03)


def find_softened(shot, rect, image):
    """Every (x, y) in rect where an opaque two-colour picture stands as a host draws
    it when it smooths its icons: every pixel whose 3x3 neighbourhood in the picture is
    one colour exactly that colour, every other one that colour, the other, or a blend
    of the two. Neither a picture of another shape nor a smeared one passes: only the
    pixels along the glyphs' edges may differ."""
    n = len(image)
    colours = sorted({(r, g, b) for row in image for r, g, b, _o in row})
    if len(colours) != 2:
        return []
    a, b = colours

    def uniform(x, y):
        return len({image[yy][xx][:3] for yy in range(max(0, y - 1), min(n, y + 2))
                    for xx in range(max(0, x - 1), min(n, x + 2))}) == 1
    exact = [(dx, dy, image[dy][dx][:3]) for dy in range(n) for dx in range(n) if uniform(dx, dy)]
    edge = [(dx, dy) for dy in range(n) for dx in range(n) if not uniform(dx, dy)]
    anchor = next(((dx, dy, c) for dx, dy, c in exact if c != image[0][0][:3]), exact[0])
    x0, y0, w, h = rect
    hits = []
    for y in range(y0, y0 + h - n + 1):
        for x in range(x0, x0 + w - n + 1):
            if shot.px(x + anchor[0], y + anchor[1]) != anchor[2]:
                continue
            if all(shot.px(x + dx, y + dy) == c for dx, dy, c in exact) and \
                    all(_is_blend(shot.px(x + dx, y + dy), a, b) for dx, dy in edge):
                hits.append((x, y))
    return hits


def plain(shot, x, y, w=16, h=16):
    """True when the w x h square at (x, y) is one colour."""
    return len({shot.px(x + dx, y + dy) for dy in range(h) for dx in range(w)}) == 1


def light_ground(shot, box):
    """True when most of box is light: dark text on a light tooltip or menu."""
    l, t, r, b = box
    lum = [sum(shot.px(x, y)) / 3 for y in range(t, b, 2) for x in range(l, r, 2)]
    return sorted(lum)[len(lum) // 2] >= 128


class XSession(pt.XClient, NativeSession):
    """A native session on Xvfb: clicks and hovers with xdotool, screenshots with import."""

    def start_display(self):
        proc, self.display = ws.start_xvfb(self.env)
        self.procs.append(('Xvfb', proc))
        self.env['DISPLAY'] = self.display

    def capture(self, path=None):
        return ws.x_capture(self.display, path)

    def xdo(self, *args):
        subprocess.run(['xdotool'] + [str(a) for a in args], env=self.env, check=True, timeout=30)

    def move(self, x, y):
        self.xdo('mousemove', x, y)

    def move_away(self):
        self.xdo('mousemove', 600, 500)
        time.sleep(0.2)

    def hover(self, x, y):
        # GTK starts a tooltip's timer on motion inside the widget; the single motion
        # event of a jump onto the icon is sometimes taken as the pointer's entry alone.
        self.move(x, y)
        time.sleep(0.1)
        self.move(x + 1, y)

    def click(self, x, y, button=1):
        self.move_away()
        self.xdo('mousemove', x, y, 'click', button)

    def key(self, *names):
        self.xdo('key', *names)


class PanelView:
    """What a session's panel shows: where the items stand, their tooltips and menus.
    Needs panel_rect(), move(), move_away(), click() and the screenshots."""

    def outside_panel_calm(self, shot):
        """True when the screen outside the panel is one plain colour (no tooltip, no
        menu on it): the panels here run without a desktop behind them."""
        l, t, w, h = self.panel_rect()
        first = None
        for y in range(0, ws.SCREEN_H, 6):
            for x in range(0, ws.SCREEN_W, 6):
                if l <= x < l + w and t <= y < t + h:
                    continue
                p = shot.px(x, y)
                if first is None:
                    first = p
                elif p != first:
                    return False
        return True

    def calm(self, timeout=5):
        """A screenshot with nothing drawn outside the panel (waits for a tooltip or a
        menu to go)."""
        self.move_away()
        got = wait_until(lambda: (lambda s: s if self.outside_panel_calm(s) else None)(self.quick_shot()),
                         timeout, 0.1, 'a screen without tooltip or menu')
        if got is None:
            raise Failure('something stays drawn outside the panel (see %s)' % self.shot('not-calm').path)
        return got

    # True where a popup along a bottom panel may reach down over it (Budgie's menus);
    # elsewhere what changes in the panel under a popup is the panel's own (Plasma 5.27
    # lights the hovered icon and the panel under its tooltip, which OCR then read as
    # part of the tooltip).
    POPUPS_OVER_PANEL = False

    def _popup(self, before, act, label, timeout):
        """Runs act() and waits for something new outside the panel; returns (kept shot,
        box) or (None, None)."""
        l, t, w, h = self.panel_rect()
        skip = (l, t, l + w, t + h)
        act()

        def appeared():
            b = ws.changed_box(before, self.quick_shot(), (0, 0, ws.SCREEN_W, ws.SCREEN_H), skip)
            return b if b and b[2] - b[0] > 8 and b[3] - b[1] > 8 else None
        if not wait_until(appeared, timeout, 0.1, label):
            self.shot(label + '-none')
            return None, None
        time.sleep(0.4)  # let it finish drawing, then take the kept picture
        shot = self.shot(label)
        box = ws.changed_box(before, shot, (0, 0, ws.SCREEN_W, ws.SCREEN_H), skip) or appeared()
        if box is None:
            # Gone again before the kept picture (a shell still settling after its
            # start redraws over a first tooltip): as if none had come.
            return None, None
        if box[1] == t + h:
            # A popup that reaches into the panel (waybar's menus do): its part there, in
            # its own columns, belongs to it.
            up = ws.changed_box(before, shot, (box[0], t, box[2], box[1]))
            if up:
                box = (min(box[0], up[0]), up[1], max(box[2], up[2]), box[3])
        elif box and box[3] == t and self.POPUPS_OVER_PANEL:
            # The same over a panel along the bottom (Budgie's menus, with no window
            # manager to keep them off it): a part as wide as the popup from the panel's
            # top row on, not an icon lit under the pointer (Cinnamon's).
            down = ws.changed_box(before, shot, (box[0], box[3], box[2], t + h))
            if down and down[1] == t and down[2] - down[0] >= (box[2] - box[0]) * 4 // 5:
                box = (min(box[0], down[0]), box[1], max(box[2], down[2]), down[3])
        return shot, box

    TIP_PSM = 7  # tesseract's page mode for a tooltip: one line of text

    def read_tip(self, x, y, label, timeout=6):
        """Hovers (x, y) and returns the OCR text of the tooltip that appears, or None."""
        for attempt in range(2):  # a busy machine may miss the hover once
            before = self.calm()
            shot, box = self._popup(before, lambda: self.hover(x, y), '%s%s' % (label, '-again' if attempt else ''),
                                    timeout)
            if shot is not None:
                break
        if shot is None:
            return None
        crop = os.path.join(self.shots_dir, '%02d-%s-tip.png' % (self.shot_count, label))
        text = ws.ocr_crop(shot.path, box, crop, psm=self.TIP_PSM, invert=not light_ground(shot, box))
        log('tooltip', label, 'box', box, 'ocr', repr(text))
        self.move_away()
        return text

    def no_tip(self, x, y, label, wait=3):
        """True when hovering (x, y) shows no tooltip for wait seconds."""
        before = self.calm()
        shot, _box = self._popup(before, lambda: self.hover(x, y), label, wait)
        self.move_away()
        return shot is None

    MENU_BUTTON = 3  # the button that opens an item's menu
    MENU_GAMMA = None  # a gamma under 1 for menus whose greyed entries are too pale to read

    def open_menu(self, x, y, label, timeout=6):
        """Clicks (x, y) with MENU_BUTTON and reads the menu that opens: {menu id: (x, y) of its
        entry's centre}; fails unless every entry is there, in the program's order."""
        for attempt in range(2):
            # Now and then, on a busy machine, xapp-sn-watcher takes Cinnamon's click,
            # tells the item its menu opens and draws none: the click is given again,
            # after Escape for the menu it believes open.
            before = self.calm()
            shot, box = self._popup(before, lambda: self.click(x, y, self.MENU_BUTTON),
                                    '%s%s' % (label, '-again' if attempt else ''), timeout)
            if shot is not None or not hasattr(self, 'key'):
                break
            log('%s: no menu opened on a click of button %d at %d,%d; once more' % (label, self.MENU_BUTTON, x, y))
            self.key('Escape')
        check(shot is not None, '%s: no menu opened on a click of button %d at %d,%d' % (
            label, self.MENU_BUTTON, x, y))
        crop = os.path.join(self.shots_dir, '%02d-%s-menu.png' % (self.shot_count, label))
        self._menu_invert = not light_ground(shot, box)
        lines = ws.ocr_lines(shot.path, box, crop, invert=self._menu_invert, gamma=self.MENU_GAMMA)
        log('menu', label, 'box', box, 'lines', [t for t, _b in lines])
        entries = {}
        for mid, want in MENU_TEXTS.items():
            scored = sorted(((ws.best_line(text, {0: want})[0], b) for text, b in lines), key=lambda s: -s[0])
            check(scored and scored[0][0] >= 0.75, '%s: no menu entry "%s" in %s (see %s)' % (
                label, want, [t for t, _b in lines], shot.path))
            b = scored[0][1]
            entries[mid] = ((b[0] + b[2]) // 2, (b[1] + b[3]) // 2)
        ys = [entries[m][1] for m in sorted(entries)]
        check(ys == sorted(ys), '%s: the menu entries stand in the order %s' % (
            label, sorted(entries, key=lambda m: entries[m][1])))
        self.last_menu = (lines, entries)  # for checks of what stands above the entries
        self._menu_shot = (shot.path, box, crop)
        return entries

    def reread_menu(self):
        """The lines of the menu opened last, read once more from its kept picture as
        one block of text: tesseract's scattered-line reading now and then cuts a
        greyed line into pieces."""
        path, box, crop = self._menu_shot
        return ws.ocr_lines(path, box, crop.replace('-menu.png', '-menu-block.png'),
                            invert=self._menu_invert, gamma=self.MENU_GAMMA, psm=6)

    def menu_click(self, x, y, mid, label):
        """Opens the menu at (x, y) and clicks entry mid in it."""
        entries = self.open_menu(x, y, label)
        ex, ey = entries[mid]
        self.move(ex, ey)
        time.sleep(0.3)  # the entry lights up under the pointer first
        self.click_here()

    ICON_SIZE = 16  # the size the panel draws its icons at, each from a pixmap of that size
    # True for a host that smooths its icons whatever it is given: the glyphs' edges
    # may then be blends (find_softened).
    EDGE_BLENDS = False
    # The share of a drawn picture's pixels that may be off its colours (find_near): 0
    # for a host that draws the pixmap one to one.
    BLEND_SHARE = 0
    # The display's scale (device pixels per logical one) the host runs at.
    scale = 1

    def set_scale(self, scale):
        """Runs the host at scale: it draws its icons that many times their size at 1,
        in device pixels, which the screenshots are in."""
        self.scale = scale
        self.ICON_SIZE = int(round(type(self).ICON_SIZE * scale))

    def find(self, shot, expect, groups):
        """{group: [(x, y), ...]} where each group's picture stands in the panel, drawn
        at the panel's size."""
        return find_icons(shot, self.panel_rect(), expect, groups, self.ICON_SIZE, self.EDGE_BLENDS,
                          self.BLEND_SHARE)

    def empty_square(self, shot, x, y):
        """True when the icon-sized square at (x, y) shows nothing drawn on the panel's
        ground (the spacer's slot)."""
        return plain(shot, x, y, self.ICON_SIZE, self.ICON_SIZE)

    def layout(self, shot, expect, groups):
        """{group: (x, y)} of each date picture in the panel, drawn pixel for pixel at the
        panel's size, when each stands there exactly once, else None."""
        hits = self.find(shot, expect, groups)
        if any(len(v) != 1 for v in hits.values()):
            return None
        return {g: v[0] for g, v in hits.items()}

    def shows_any(self, shot, expect, groups):
        """True when any of the groups' pictures stands in the panel."""
        return any(self.find(shot, expect, groups).values())

    def stuck(self):
        """True when the panel has the items but left no room for them (a host's own
        fault, see XfceSession)."""
        return False

    def wait_layout(self, expect, groups, label, timeout=10):
        """Waits until each date image stands once in the panel; returns ({group: (x, y)},
        kept shot)."""
        self.move_away()
        found = {}
        crowded = []

        def probe(s):
            if not crowded and self.crowded(s, expect, groups):
                crowded.append(s)
            got = self.layout(s, expect, groups)
            if got:
                found['layout'] = got
            return got is not None
        hit, kept = self.wait_for_screen(probe, timeout, label, interval=0.1)
        check(hit is not None, '%s: the panel does not show each of %s once (found %s; see %s)' % (
            label, list(groups), self.find(kept, expect, groups), kept.path))
        if crowded:
            path = os.path.join(self.shots_dir, '%02d-%s-crowded.png' % (self.shot_count, label))
            crowded[0].save(path)
            raise Failure('%s: on the way the panel showed more than the set\'s own items at once (see %s)' % (
                label, path))
        return found['layout'], kept, hit

    def crowded(self, shot, expect, groups):
        """True when a date picture stands in the panel more than once: an old set
        still there beside the new one."""
        return any(len(v) > 1 for v in self.find(shot, expect, groups).values())


class XPanelSession(PanelView, XSession):
    def panel_rect(self):
        # The panel does not move while it runs: asked of the X server once (xdotool's
        # search may come back empty on a busy machine), forgotten when it stops.
        if getattr(self, '_rect', None) is None:
            self._rect = pt.XClient.panel_rect(self)
        return self._rect

    def click_here(self, button=1):
        self.xdo('click', button)


XFCE_PANEL_XML = '''<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
'''


class XfceSession(XPanelSession):
    """xfce4-panel 4.18 with one panel along the top whose only plugin is the systray
    (it hosts StatusNotifierItems and XEmbed icons alike), on Xvfb without a window
    manager. The panel keeps its configuration through xfconfd, which the session bus
    starts in the scratch home."""

    HOST = 'xfce4-panel'
    # The systray scales the largest pixmap to its icon size, 22 on a 32 px panel; the
    # program offers it none larger, and it draws the 22 px pictures one to one.
    ICON_SIZE = 22
    # A fresh configuration's systray puts each new Id first.
    NEWEST_FIRST = True

    def __init__(self, name, shots_dir, morvaine, scale=1):
        super().__init__(name, shots_dir, morvaine)
        if scale != 1:
            # GTK's window scaling, as a user sets it for a high-density screen: the
            # panel and its plugins' wrapper (which inherits it) draw at that many
            # device pixels each, the 32 px panel 64 high at 2. An integer only.
            self.set_scale(scale)
            self.env['GDK_SCALE'] = str(scale)
            self.SLOT = self.SLOT * scale
        self.panel = None
        self.start_display()
        self.write_config()
        self.start_bus()
        self.start_panel()

    def write_config(self):
        conf = os.path.join(self.env['XDG_CONFIG_HOME'], 'xfce4', 'xfconf', 'xfce-perchannel-xml')
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, 'xfce4-panel.xml'), 'w') as f:
            f.write(XFCE_PANEL_XML)

    def start_panel(self):
        mark = self.monitor.mark()
        # Without a window manager the panel would wait five seconds for one.
        self.panel = self.spawn('xfce4-panel', ['xfce4-panel', '--disable-wm-check'])
        got = self.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [WATCHER]
                                and m.args[2], 20, 'the panel taking the watcher name', mark)
        if got is None or self.panel.poll() is not None:
            raise Failure('xfce4-panel did not take %s' % WATCHER)
        rect = wait_until(self.panel_rect, 10, 0.1, 'the panel window')
        if not rect:
            raise Failure('the xfce4-panel window is not mapped')
        # The systray runs in a plugin process of its own, which takes the watcher name
        # before its window is embedded in the panel; items that come in between may
        # be read and never drawn.
        if not wait_until(self.plugin_embedded, 10, 0.1, 'the systray plugin in the panel'):
            raise Failure('the systray plugin window is not embedded in the panel')
        self.panel_started = time.monotonic()
        log('xfce4-panel pid', self.panel.pid, 'watcher', got.args[2], 'panel', rect)

    def stop_panel(self):
        mark = self.monitor.mark()
        self.stop(self.panel)
        self.panel = None
        self._rect = None
        gone = self.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [WATCHER]
                                 and not m.args[2], 10, 'the watcher name released', mark)
        check(gone is not None or self.watcher_owner() is None, 'the watcher outlived the panel')

    SLOT = 22  # the systray's slot for a 16 px icon in a 32 px panel

    def plugin_width(self):
        win = self.panel_window()
        tree = self.xquery('xwininfo', '-id', str(win), '-tree') if win else ''
        m = re.search(r'\("wrapper-2\.0" "Wrapper-2\.0"\)\s+(\d+)x(\d+)', tree)
        return int(m.group(1)) if m else 0

    def stuck(self):
        # Seen here, one start in eight (one in two with every core busy): the systray
        # reads every item, grows by one slot only and draws none of them, the same on
        # the bus as a start that draws them all; a new panel shows them.
        items = len(self.registered_items() or []) + len(self.docked_slots())
        return items > 1 and self.plugin_width() < self.SLOT * items

    def start_afresh(self, attempt):
        """After a start that the systray read and did not draw (stuck()): morvaine
        ended with SIGTERM (status 0), Wine's copy too if one runs, and a fresh panel."""
        log('the panel read the items and draws none of them; a fresh panel and start (%d)' % attempt)
        self.morvaine.send_signal(signal.SIGTERM)
        check(self.morvaine_exit(10) == 0, 'morvaine did not end with status 0 on SIGTERM')
        self.end_wine()
        self.fresh_panel()

    def fresh_panel(self):
        """The panel as on a first start: stopped, its configuration cleared, started
        again."""
        self.stop_panel()
        self.clear_config()
        self.start_panel()

    def clear_config(self):
        """With the panel stopped: its settings daemon ended and the configuration
        written afresh (the bus starts xfconfd anew with the panel)."""
        left = [p for p in ws.tagged_pids(self.scratch) if ws.alive(p) and ws.comm(p) == 'xfconfd']
        for p in left:
            ws.send_signal(p, signal.SIGTERM)
        if not wait_until(lambda: not any(ws.alive(p) for p in left), 10, 0.1, 'xfconfd to end'):
            raise Failure('xfconfd did not end')
        self.write_config()

    def plugin_embedded(self):
        win = self.panel_window()
        tree = self.xquery('xwininfo', '-id', str(win), '-tree') if win else ''
        return any(re.search(r'\("wrapper-2\.0" "Wrapper-2\.0"\)\s+(\d+)x(\d+)', line)
                   and int(re.search(r'\)\s+(\d+)x', line).group(1)) > 1 for line in tree.splitlines())

    def panel_window(self):
        wins = self.visible_windows('--class', '^Xfce4-panel$')
        infos = [(w, self.window_info(w)) for w in wins]
        infos = [(w, i) for w, i in infos if i and i['w'] > 100]
        return infos[0][0] if infos else None


LXQT_PANEL_CONF = '''[General]
panels=panel1

[panel1]
plugins=statusnotifier
position=Top
panelSize=32
iconSize=22
desktop=0
width=100
width-percent=true

[statusnotifier]
type=statusnotifier
'''


class LxqtSession(XPanelSession):
    """lxqt-panel 1.2 with one panel along the top whose only plugin is the
    statusnotifier (it owns the watcher name itself), on Xvfb without a window
    manager; a fresh panel.conf in the scratch home."""

    HOST = 'lxqt-panel'
    # The panel's iconSize: offered a pixmap of that size it draws it as it is.
    ICON_SIZE = 22

    def __init__(self, name, shots_dir, morvaine, scale=1):
        super().__init__(name, shots_dir, morvaine)
        if scale != 1:
            # Qt's own scale: the panel and its icons drawn that many times larger
            # (iconSize 22 at 1.5: 33 device pixels).
            self.set_scale(scale)
            self.env['QT_SCALE_FACTOR'] = str(scale)
        self.panel = None
        self.start_display()
        self.clear_config()
        self.start_bus()
        self.start_panel()

    def clear_config(self):
        """The panel's configuration written afresh (with the panel stopped)."""
        conf = os.path.join(self.env['XDG_CONFIG_HOME'], 'lxqt')
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, 'panel.conf'), 'w') as f:
            f.write(LXQT_PANEL_CONF)

    fresh_panel = XfceSession.fresh_panel

    def start_panel(self):
        mark = self.monitor.mark()
        self.panel = self.spawn('lxqt-panel', ['lxqt-panel'])
        got = self.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [WATCHER]
                                and m.args[2], 20, 'the panel taking the watcher name', mark)
        if got is None or self.panel.poll() is not None:
            raise Failure('lxqt-panel did not take %s' % WATCHER)
        rect = wait_until(self.panel_rect, 10, 0.1, 'the panel window')
        if not rect:
            raise Failure('the lxqt-panel window is not mapped')
        self.panel_started = time.monotonic()
        log('lxqt-panel pid', self.panel.pid, 'watcher', got.args[2], 'panel', rect)

    stop_panel = XfceSession.stop_panel

    def panel_window(self):
        wins = self.visible_windows('--class', '^lxqt-panel$')
        infos = [(w, self.window_info(w)) for w in wins]
        infos = [(w, i) for w, i in infos if i and i['w'] > 100]
        return infos[0][0] if infos else None


class XfceTrixieSession(trixie.InRoot, XfceSession):
    """xfce4-panel 4.20 from the Debian 13 root (trixie.py), otherwise started as 4.18:
    Xvfb on this machine (-screen 0 1024x768x24 -nolisten tcp), then inside the root
    the private session bus (it starts xfconfd from the root on demand) and
    `xfce4-panel --disable-wm-check`, the same xfce4-panel.xml (one panel of size 32
    along the top, the systray its only plugin; 4.20 reads that configuration as it
    is). The systray runs in the plugin wrapper process `wrapper-2.0`, whose command
    line names libsystray.so: that process owns the watcher name.

    4.20 draws each item 22 px from its largest pixmap: offered 16 and 22 (its host
    rule) it draws the 22 px one as it is, with no gap between items (SLOT), and an
    empty systray is one pixel wide. As 4.18, it may read every item and
    grow by fewer slots than it read, drawing only some (stuck())."""

    ICON_SIZE = 22
    SLOT = 22

    def plugin_embedded(self):
        win = self.panel_window()
        tree = self.xquery('xwininfo', '-id', str(win), '-tree') if win else ''
        return '("wrapper-2.0" "Wrapper-2.0")' in tree


class LxqtTrixieSession(trixie.InRoot, LxqtSession):
    """lxqt-panel 2.1 (Qt 6) from the Debian 13 root (trixie.py), otherwise started as
    1.2: Xvfb on this machine, then inside the root the private session bus and
    `lxqt-panel` with the same panel.conf (one panel along the top, the
    statusnotifier its only plugin, iconSize 22). The statusnotifier plugin owns the
    watcher name in lxqt-panel's own process; it keeps the registration order and,
    offered every size, draws the pixmap of its icon size (22) as it is, 30 px apart. Its menu greys the quotation's
    lines to a pale grey (206 of 255) on white that tesseract passes over: darkened
    (MENU_GAMMA) they read."""

    MENU_GAMMA = 0.4


# The output's mode is the screen's size in device pixels at every scale (so grim's
# pictures are that size); at a scale of 2 the desktop is half as wide and high.
SWAY_CONFIG = '''xwayland disable
output HEADLESS-1 resolution %dx%d position 0 0 scale %s
bar {
    swaybar_command waybar
}
'''
# A fixed height: with no item the bar would be a line of a few pixels.
WAYBAR_CONFIG = '{"height": 30, "modules-left": ["tray"], "tray": {"icon-size": 22, "spacing": 8}}\n'
# grim draws the pointer into its pictures: parked in the bar's empty right end and
# pointing at an icon's top row, it stays inside the bar, which the search for tooltips
# and menus leaves out.
CURSOR_PARK = (ws.SCREEN_W - 30, 2)
POINTER_Y = 5


def parse_ppm(data):
    """The RGB bytes of a binary PPM (P6, 8 bits) and its size."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or fields[3] != b'255':
        raise Failure('grim gave a %s image with maximum %s' % (fields[0], fields[3]))
    return data[pos + 1:], int(fields[1]), int(fields[2])


class SwaySession(PanelView, NativeSession):
    """sway 1.7 on its headless backend, its bar being waybar 0.9.17 with the tray
    module alone; sway, the bus, the panel and the program all run as one unprivileged
    user (sway refuses root). The headless seat has no pointer: wayvnc, started on a
    Unix socket with no client, gives it a virtual pointer, which swaymsg moves and
    clicks. Screenshots with grim."""

    HOST = 'waybar'
    ICON_SIZE = 22  # the tray's icon-size: waybar scales the largest pixmap to it

    def __init__(self, name, shots_dir, morvaine, uid=65534, scale=1):
        super().__init__(name, shots_dir, morvaine, run_as=(uid, uid))
        if scale != 1:
            # sway's output scale: waybar draws its bar and icon-size that many
            # times larger, in device pixels.
            self.set_scale(scale)
        self.env.update(WLR_BACKENDS='headless', WLR_RENDERER='pixman', WLR_LIBINPUT_NO_DEVICES='1')
        sway_config = SWAY_CONFIG % (ws.SCREEN_W, ws.SCREEN_H, scale)
        for sub, name_, text in [('sway', 'config', sway_config), ('waybar', 'config', WAYBAR_CONFIG)]:
            d = os.path.join(self.env['XDG_CONFIG_HOME'], sub)
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, name_), 'w') as f:
                f.write(text)
        self._rect = None
        self.start_bus()
        self.start_compositor()

    def start_compositor(self):
        mark = self.monitor.mark()
        self.sway = self.spawn('sway', ['sway', '-c', os.path.join(self.env['XDG_CONFIG_HOME'], 'sway', 'config')])
        run = self.env['XDG_RUNTIME_DIR']

        def sockets():
            names = os.listdir(run)
            ipc = [n for n in names if n.startswith('sway-ipc.') and n.endswith('.sock')]
            way = [n for n in names if n.startswith('wayland-') and not n.endswith('.lock')]
            return (ipc[0], way[0]) if ipc and way else None
        got = wait_until(lambda: self.sway.poll() is not None or sockets(), 20, 0.1, 'sway sockets')
        if not got or self.sway.poll() is not None:
            raise Failure('sway did not start (see %s)' % os.path.join(self.shots_dir, 'sway.log'))
        ipc, way = sockets()
        self.env['SWAYSOCK'] = os.path.join(run, ipc)
        self.env['WAYLAND_DISPLAY'] = way
        log('sway pid', self.sway.pid, 'on', way)
        self.start_pointer()
        self.wait_bar(mark)

    def start_pointer(self):
        """wayvnc on a Unix socket in the runtime folder: its virtual pointer and
        keyboard join the seat. Returns the socket's path."""
        vnc = os.path.join(self.env['XDG_RUNTIME_DIR'], 'vnc.sock')
        if os.path.exists(vnc):
            os.remove(vnc)
        self.vnc = self.spawn('wayvnc', ['wayvnc', '-u', vnc])
        if not wait_until(lambda: self.vnc.poll() is not None or os.path.exists(vnc), 10, 0.1, 'wayvnc'):
            raise Failure('wayvnc did not start')
        if self.vnc.poll() is not None:
            raise Failure('wayvnc ended at once (see %s)' % os.path.join(self.shots_dir, 'wayvnc.log'))
        return vnc

    def wait_bar(self, mark):
        got = self.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [WATCHER]
                                and m.args[2], 20, 'waybar taking the watcher name', mark)
        if got is None:
            raise Failure('waybar did not take %s' % WATCHER)
        self.panel_started = time.monotonic()
        self.move_away()
        rect = wait_until(self.panel_rect, 10, 0.1, 'the bar on the screen')
        if not rect:
            raise Failure('no bar on the screen (see %s)' % self.shot('no-bar').path)
        log('waybar: watcher', got.args[2], 'bar', rect)

    def bar_pid(self):
        owner = self.watcher_owner()
        return self.connection_pid(owner) if owner else None

    def stop_panel(self):
        # sway starts its bar through a double fork: the bar is found as the owner of the
        # watcher name on the bus.
        pid = self.bar_pid()
        check(pid is not None, 'no waybar process owns the watcher name')
        mark = self.monitor.mark()
        ws.send_signal(pid, signal.SIGTERM)
        gone = self.monitor.wait(lambda m: m.member == 'NameOwnerChanged' and m.args[:1] == [WATCHER]
                                 and not m.args[2], 10, 'the watcher name released', mark)
        check(gone is not None, 'the watcher outlived waybar')
        log('waybar pid %d ended' % pid)

    def start_panel(self):
        mark = self.monitor.mark()
        self.swaymsg('reload')  # sway starts its bar again
        self.wait_bar(mark)

    def clear_config(self):
        """Nothing: waybar keeps no state of its own between starts (its configuration
        is the session's file, written once)."""

    fresh_panel = XfceSession.fresh_panel

    def swaymsg(self, *args):
        r = subprocess.run(self.command(['swaymsg'] + [str(a) for a in args]), env=self.env,
                           capture_output=True, text=True, timeout=15)
        if r.returncode != 0:
            raise Failure('swaymsg %s: %s' % (' '.join(map(str, args)), (r.stdout + r.stderr).strip()))
        return r.stdout

    def capture(self, path=None):
        r = subprocess.run(self.command(['grim', '-t', 'ppm', '-']), env=self.env, capture_output=True, timeout=30)
        if r.returncode != 0:
            raise Failure('grim: %s' % r.stderr.decode(errors='replace').strip())
        raw, w, h = parse_ppm(r.stdout)
        if (w, h) != (ws.SCREEN_W, ws.SCREEN_H):
            raise Failure('grim gave a %dx%d picture' % (w, h))
        if path:
            subprocess.run(['convert', '-size', '%dx%d' % (w, h), '-depth', '8', 'rgb:-', path],
                           input=raw, check=True, timeout=30)
        return raw

    def panel_rect(self):
        """The bar along the top: the rows down to where the screen's own ground begins
        (the bar has no window to ask)."""
        if not self._rect:
            self._rect = edge_band(self.quick_shot(), ws.SCREEN_W - 40)
        return self._rect

    # the pointer, through the virtual one that wayvnc adds to the seat

    def move(self, x, y):
        # sway places the cursor in logical pixels; the harness counts device ones.
        self.swaymsg('seat', 'seat0', 'cursor', 'set', int(x / self.scale), int(y / self.scale))

    def move_away(self):
        self.move(*CURSOR_PARK)
        time.sleep(0.2)

    def hover(self, x, y):
        y = self._in_bar(y)
        self.move(x, y)
        time.sleep(0.1)
        self.move(x + 1, y)

    def _in_bar(self, y):
        _l, t, _w, h = self.panel_rect()
        return t + POINTER_Y if t <= y < t + h else y

    def click_here(self, button=1):
        self.swaymsg('seat', 'seat0', 'cursor', 'press', 'button%d' % button)
        self.swaymsg('seat', 'seat0', 'cursor', 'release', 'button%d' % button)

    def click(self, x, y, button=1):
        self.move_away()
        self.move(x, self._in_bar(y))
        time.sleep(0.1)
        self.click_here(button)


def edge_band(shot, x, bottom=False):
    """(x, y, w, h) of a bar drawn along the screen's top (or bottom) edge: the rows,
    read at column x, from that edge to where the screen's own ground (its middle's
    colour) begins; None unless 10 to 99 rows high."""
    ground = shot.px(ws.SCREEN_W // 2, ws.SCREEN_H // 2)
    row = (lambda i: ws.SCREEN_H - 1 - i) if bottom else (lambda i: i)
    h = 0
    while h < 100 and shot.px(x, row(h)) != ground:
        h += 1
    if not 10 <= h < 100:
        return None
    return (0, ws.SCREEN_H - h if bottom else 0, ws.SCREEN_W, h)


class VncViewer:
    """The smallest VNC client that keeps a VNC server's input devices on the seat
    (wayvnc 0.9 adds its virtual pointer and keyboard only while a client is
    connected): the RFB 3.8 handshake with security type None and a shared
    ClientInit, then nothing but reading what the server sends, until close(). It asks
    for no picture; pointer() sends a PointerEvent."""

    def __init__(self, path, timeout=10):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path)
            version = self._read(12)
            if not version.startswith(b'RFB 003.'):
                raise Failure('the VNC server at %s greets with %r' % (path, version))
            self.sock.sendall(b'RFB 003.008\n')
            count = self._read(1)[0]
            if count == 0:  # a refusal, with its reason
                raise Failure('the VNC server refuses: %r' % self._read(struct.unpack('>I', self._read(4))[0]))
            types = self._read(count)
            if 1 not in types:
                raise Failure('the VNC server offers security types %s, not None (1)' % list(types))
            self.sock.sendall(b'\x01')
            if struct.unpack('>I', self._read(4))[0] != 0:
                raise Failure('the VNC server failed the security handshake')
            self.sock.sendall(b'\x01')  # ClientInit: share the desktop
            width, height, _fmt, name_len = struct.unpack('>HH16sI', self._read(24))
            self.size, self.name = (width, height), self._read(name_len).decode(errors='replace')
        except (OSError, EOFError) as e:
            self.sock.close()
            raise Failure('VNC handshake on %s: %s' % (path, e))
        self.sock.settimeout(None)
        # Whatever the server sends (a bell, its clipboard) is read and dropped, so its
        # output never backs up.
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _read(self, n):
        data = b''
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError('the VNC server closed the connection')
            data += chunk
        return data

    def _drain(self):
        try:
            while self.sock.recv(4096):
                pass
        except OSError:
            pass

    def pointer(self, x, y, buttons=0):
        """A PointerEvent: the pointer at (x, y) with the buttons of the mask held."""
        self.sock.sendall(struct.pack('>BBHH', 5, buttons, x, y))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class TrixieSwaySession(trixie.InRoot, SwaySession):
    """sway 1.10 with waybar 0.12 as its bar, from the Debian 13 root; started as on
    Debian 12 (SwaySession), every command of it under bubblewrap:

    - as uid 65534 (setpriv inside the sandbox: sway refuses root), with
      WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1, the
      scratch folder (home, XDG folders, a runtime folder of mode 0700 owned by that
      uid) bound in, a writable /dev/shm (wlroots and grim allocate their buffers
      there) and the session's shared /tmp (the bus's socket);
    - `sway -c CONFIG` (xwayland disable, one 1024x768 HEADLESS-1 output,
      `bar { swaybar_command waybar }`), waybar's config with the tray module alone
      at icon-size 22; sway starts waybar (a double fork: the bar is found as the
      owner of the watcher's name, `GetConnectionUnixProcessID`, whose comm is
      "waybar" and command line `waybar -b bar-0`);
    - `wayvnc -u RUNTIME/vnc.sock`, then a VNC client of the harness's own
      (VncViewer) connected to that socket and kept connected: wayvnc 0.9 adds its
      virtual pointer and keyboard to the seat only while a client is there, and
      without them `swaymsg seat seat0 cursor ...` succeeds and nothing arrives;
    - screenshots with the root's grim (`grim -t ppm -`) on the Wayland socket.

    waybar 0.12 keeps the registration order and, like 0.9, takes the largest pixmap
    and scales it to its icon size: offered 16 and 22 (its host rule) it draws the
    22 px one as it is. Its menus show the greyed quotation lines in a
    light grey, beside the pointer drawn into the picture; darkened by a gamma of 0.4
    tesseract split one such line at the pointer (1 in 5), at 0.6 it read all 35 menus
    tried."""

    MENU_GAMMA = 0.6

    def start_pointer(self):
        vnc = super().start_pointer()
        self.viewer = VncViewer(vnc)

        def on_seat():
            inputs = json.loads(self.swaymsg('-t', 'get_inputs'))
            return {i['type'] for i in inputs} >= {'pointer', 'keyboard'}
        if not wait_until(on_seat, 10, 0.1, "wayvnc's devices on the seat"):
            raise Failure('with a VNC client connected, the seat has %s' % self.swaymsg('-t', 'get_inputs'))
        log('wayvnc: client connected to "%s" %dx%d, virtual pointer on the seat' % (self.viewer.name, *self.viewer.size))
        return vnc

    def close(self):
        viewer = getattr(self, 'viewer', None)
        if viewer is not None:
            viewer.close()
        super().close()


class XfceWineDesktop(pt.PanelDesktop):
    """Morvaine.exe with plain `wine` docked in xfce4-panel 4.20's systray (it hosts
    XEmbed icons beside StatusNotifierItems) from the Debian 13 root, as on a Debian 13
    Xfce desktop: Xvfb and openbox of this machine's, then from the root a private
    session bus (it starts xfconfd on demand) and the panel with XFCE_PANEL_XML (one
    panel of size 32 along the top, the systray its only plugin), and the session's
    Wine (Debian 13's Wine 10 for this desktop). The panel's own processes run in
    sandboxes with this machine's /tmp, where the bus's socket, the scratch home and
    the X sockets are. The systray puts each newly docked icon left of those there
    (NEWEST_FIRST) and gives each a slot of 22 pixels."""

    NEWEST_FIRST = True

    def __init__(self, name, shots_dir, helper_exe, wine=trixie.ROOT_WINE):
        self.bus = None
        super().__init__(name, shots_dir, helper_exe, wine=wine)

    def in_root(self, argv):
        return trixie.sandbox_argv(trixie.root_path(), tmp='/tmp', shm='/dev/shm') + list(argv)

    PANEL = 'xfce4-panel'
    PANEL_START_SECONDS = 30

    def spawn_panel(self):
        if self.bus is None:
            self.bus = trixie.SandboxedProcess(
                self.in_root(['dbus-daemon', '--session', '--nofork', '--print-address=1']),
                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ready, _, _ = select.select([self.bus.stdout], [], [], 20)
            address = self.bus.stdout.readline().decode().strip() if ready else ''
            if not address.startswith('unix:'):
                raise Failure('the session bus gave no address (%r)' % address)
            self.env['DBUS_SESSION_BUS_ADDRESS'] = address
        conf = os.path.join(self.env['XDG_CONFIG_HOME'], 'xfce4', 'xfconf', 'xfce-perchannel-xml')
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, 'xfce4-panel.xml'), 'w') as f:
            f.write(XFCE_PANEL_XML)
        return trixie.SandboxedProcess(self.in_root(['xfce4-panel']), env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop_panel(self):
        ws.stop_process(self.panel)
        self.panel = None
        # The systray runs in a plugin process of its own, which lets the selection go
        # as it ends.
        if not wait_until(lambda: self.tray_owner() is None, 10, 0.1, 'the tray selection released'):
            raise Failure('the tray selection outlived xfce4-panel')

    def close(self):
        if self.closed:
            return
        super().close()
        ws.stop_process(self.bus)

    def panel_window(self):
        wins = self.visible_windows('--class', '^Xfce4-panel$')
        infos = [(w, self.window_info(w)) for w in wins]
        infos = [(w, i) for w, i in infos if i and i['w'] > 100]
        return infos[0][0] if infos else None

    # tooltips: the panel stands along the top, and Wine draws them just below it.

    def tip_band(self):
        _x, top, _w, h = self.panel_rect() or (0, 0, 0, 0)
        return 0, top + h, ws.SCREEN_W, top + h + 80
