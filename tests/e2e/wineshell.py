"""A Windows desktop with a real notification area for end-to-end tests: Xvfb on a
display of its own, a scratch home, a fresh Wine prefix, `wine explorer /desktop=...`
running the program under test, screenshots, pixel comparisons of the tray, mouse and
keyboard through xdotool, tooltip capture and OCR, and the helper trayctl.exe run inside
the same desktop. Every wait is bounded, and `close()` (also run on SIGTERM and at exit)
ends the wineserver of the prefix and the X server that this session started, then
anything left that carries the session's tag in its environment.

Sessions run side by side (the test runner starts several cases at once): nothing here
picks a display number, a folder or a socket by a fixed name, and nothing is ended by
its name; what a session ends is its own by process, by its Wine prefix or by its tag.

Geometry (Wine's explorer, 800x600 desktop at the X screen's origin): the taskbar is
the bottom 20 rows; tray icons are 16x16 with their top at y = 582, the first added
at x = 782 and each later one 20 pixels to its left.
"""
import atexit
import difflib
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# tesseract and ImageMagick spread even a small picture over every core with OpenMP,
# whose threads wait for each other: with cases side by side on busy cores, reading one
# tooltip took over a minute. One thread each, for them and for whatever runs them.
os.environ.update(OMP_THREAD_LIMIT='1', MAGICK_THREAD_LIMIT='1')

DESKTOP_NAME = 'Morvaine'
DESKTOP_W, DESKTOP_H = 800, 600
SCREEN_W, SCREEN_H = 1024, 768
TASKBAR_TOP = 580
ICON_TOP = 582
SLOT0_X = 782
SLOT_STEP = 20
TRAY_LEFT = 480  # the tray never reaches this far left with a handful of icons


def log(*parts):
    print('[%s]' % time.strftime('%H:%M:%S'), *parts, flush=True)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def stop_process(proc, timeout=10):
    """Ends a process this session started: politely, then for good after timeout
    seconds. Nothing for one that is gone already (or never started)."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def pids_with_env(name, value):
    """The processes (other than this one) whose environment has name=value: a Wine
    prefix's (WINEPREFIX), or what a session started (its tag)."""
    want = ('%s=%s' % (name, value)).encode()
    pids = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open('/proc/%s/environ' % entry, 'rb') as f:
                if want in f.read().split(b'\0'):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def wait_until(predicate, timeout, interval=0.25, what='condition', quiet=False):
    """Calls predicate until it returns something truthy; returns it, or None after
    timeout seconds (logged unless quiet: some waits are meant to run out)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            if not quiet:
                    log('gave up waiting for', what, 'after %.1f s' % timeout)
            return None
        time.sleep(interval)


# --- screenshots -------------------------------------------------------------------

class Shot:
    """One screenshot of the X screen as raw RGB bytes: taken is the monotonic time at
    which the capture began, done the time it had the picture (the screen was read
    somewhere between the two; on a busy machine that may be a second or more)."""

    def __init__(self, raw, path, taken, done=None):
        self.raw = raw
        self.path = path
        self.taken = taken
        self.done = taken if done is None else done

    def px(self, x, y):
        i = (y * SCREEN_W + x) * 3
        return self.raw[i], self.raw[i + 1], self.raw[i + 2]

    def save(self, path):
        """Writes the picture to path as PNG (a polled screenshot, kept as evidence)."""
        subprocess.run(['convert', '-size', '%dx%d' % (SCREEN_W, SCREEN_H), '-depth', '8', 'rgb:-', path],
                       input=self.raw, check=True, timeout=30)

    def region(self, x, y, w, h):
        return bytes(b for yy in range(y, y + h)
                     for b in self.raw[(yy * SCREEN_W + x) * 3:(yy * SCREEN_W + x + w) * 3])

    def tray_background(self):
        # The taskbar colour: the commonest pixel of the tray strip left of the icons.
        counts = {}
        for x in range(TRAY_LEFT, TRAY_LEFT + 120):
            p = self.px(x, TASKBAR_TOP + 1)
            counts[p] = counts.get(p, 0) + 1
        return max(counts, key=counts.get)

    def matches(self, x, y, image, background=None):
        """True when the image stands exactly at (x, y): opaque pixels in their
        own colour, transparent ones showing the taskbar."""
        if background is None:
            background = self.tray_background()
        for dy, row in enumerate(image):
            for dx, (r, g, b, opaque) in enumerate(row):
                want = (r, g, b) if opaque else background
                if self.px(x + dx, y + dy) != want:
                    return False
        return True

    def slot_is_empty(self, slot, background=None):
        if background is None:
            background = self.tray_background()
        x = slot_x(slot)
        return all(self.px(x + dx, ICON_TOP + dy) == background
                   for dy in range(16) for dx in range(16))

    def occupied_slots(self):
        """Indices of tray slots whose pixels are not plain taskbar."""
        bg = self.tray_background()
        slots = []
        for slot in range((SLOT0_X - TRAY_LEFT) // SLOT_STEP):
            if not self.slot_is_empty(slot, bg):
                slots.append(slot)
        return slots

    def find_in_tray(self, image):
        """Every x in the tray strip where the image stands at the icon row."""
        bg = self.tray_background()
        return [x for x in range(TRAY_LEFT, DESKTOP_W - 15) if self.matches(x, ICON_TOP, image, bg)]


def slot_x(slot):
    return SLOT0_X - SLOT_STEP * slot


def slot_centre(slot):
    return slot_x(slot) + 8, ICON_TOP + 8


# --- the session ---------------------------------------------------------------------

# Every process that a session starts carries TAG=<its scratch folder> in its
# environment, and so does whatever they start in turn (services the bus starts, Wine's
# own processes): what is left at the end is found by that, never by a program's name,
# which other sessions' programs share.
TAG = 'MORVAINE_E2E_SESSION'
# The desktop these tests run in (a developer's, or none) stays out of a session: its
# bus, display and compositor belong to someone else.
OUTER_PREFIXES = ('XDG_', 'DBUS_', 'WAYLAND_', 'SWAY', 'WLR_', 'QT_', 'GTK_')
OUTER_NAMES = ('DISPLAY', 'SESSION_MANAGER', 'DESKTOP_SESSION')
SCRATCH_DIRS = [('HOME', 'home'), ('XDG_CONFIG_HOME', 'config'), ('XDG_DATA_HOME', 'data'),
                ('XDG_CACHE_HOME', 'cache'), ('XDG_STATE_HOME', 'state'), ('XDG_RUNTIME_DIR', 'run')]


def scratch_session(name, run_as=None):
    """(scratch folder, environment) of a new session: a fresh folder under /tmp with
    the session's home, XDG_* folders and runtime folder (owned by run_as, a (uid, gid),
    when given), and this process's environment without the outer desktop's variables,
    with those folders and the session's tag."""
    scratch = tempfile.mkdtemp(prefix='morvaine-e2e-%s-' % name, dir='/tmp')
    env = {k: v for k, v in os.environ.items() if not k.startswith(OUTER_PREFIXES) and k not in OUTER_NAMES}
    if run_as:
        os.chown(scratch, *run_as)
    for var, sub in SCRATCH_DIRS:
        env[var] = os.path.join(scratch, sub)
        os.makedirs(env[var], mode=0o700)
        if run_as:
            os.chown(env[var], *run_as)
    env[TAG] = scratch
    return scratch, env


def alive(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().split(') ')[-1][:1] != 'Z'
    except OSError:
        return False


def comm(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return '?'


def tagged_pids(tag):
    """Processes whose environment carries TAG=tag: one session's, never another's."""
    return pids_with_env(TAG, tag)


def send_signal(pid, sig):
    try:
        os.kill(pid, sig)
    except OSError:
        pass


def end_pids(pids, grace=5):
    """SIGTERM to each live pid, SIGKILL to what still lives after grace seconds."""
    left = [p for p in pids if alive(p)]
    for p in left:
        send_signal(p, signal.SIGTERM)
    if not wait_until(lambda: not any(alive(p) for p in left), grace, 0.1, 'leftovers', quiet=True):
        for p in left:
            send_signal(p, signal.SIGKILL)


def end_tagged(tag):
    """Ends whatever still carries the session's tag (TAG=tag)."""
    left = [p for p in tagged_pids(tag) if alive(p)]
    if left:
        log('ending what the session left behind:', ', '.join('%d (%s)' % (p, comm(p)) for p in left))
        end_pids(left)


class WineRelease:
    """The Wine a session runs its Wine commands with (wine, wineserver, wineboot):
    by default this machine's own, Debian 12's Wine 8. trixie.py has Debian 13's Wine
    10 from its root file system, each command in a sandbox."""

    name = '8'
    # Whether icons that Wine docks again into a panel that came back answer the mouse.
    REDOCKED_ICONS_ANSWER = True

    def argv(self, argv):
        """The command line that runs argv with this Wine."""
        return list(argv)

    def version(self):
        """What `wine --version` says (asked once), or 'unknown'."""
        if getattr(self, '_version', None) is None:
            try:
                self._version = subprocess.run(self.argv(['wine', '--version']), capture_output=True,
                                               text=True, timeout=60).stdout.strip() or 'unknown'
            except (OSError, subprocess.TimeoutExpired):
                self._version = 'unknown'
        return self._version


HOST_WINE = WineRelease()


def end_prefix(env, wine=HOST_WINE):
    """Ends every process of the Wine prefix env['WINEPREFIX'] and waits for its
    wineserver. `wineserver -k` reaches the server of that one prefix (another
    session's has a prefix, and a server, of its own); a process of the prefix that
    outlives it (a loader that never reached the server) is found by WINEPREFIX."""
    prefix = env['WINEPREFIX']
    for arg in ('-k', '-w'):
        try:
            subprocess.run(wine.argv(['wineserver', arg]), env=env, timeout=30, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            log('wineserver %s did not return in 30 s' % arg)
    end_pids(pids_with_env('WINEPREFIX', prefix), grace=2)


def reg_add(env, key, name, value, wine=HOST_WINE):
    """Sets a value in the registry of the prefix env['WINEPREFIX']: an int as a
    REG_DWORD, anything else as a string."""
    args = ['wine', 'reg', 'add', key, '/v', name, '/f']
    args += ['/t', 'REG_DWORD', '/d', str(value)] if isinstance(value, int) else ['/d', value]
    r = subprocess.run(wine.argv(args), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120, check=False)
    if r.returncode != 0:
        raise Failure('wine reg add %s /v %s failed with %d' % (key, name, r.returncode))


_sessions = []


def _close_all(*_args):
    for s in list(_sessions):
        s.close()


def _on_signal(signum, _frame):
    _close_all()
    sys.exit(128 + signum)


atexit.register(_close_all)
signal.signal(signal.SIGTERM, _on_signal)
signal.signal(signal.SIGINT, _on_signal)


def start_xvfb(env=None):
    """Starts Xvfb (SCREEN_W x SCREEN_H, 24 bits) on a display that the server itself
    picks and locks (-displayfd), so that sessions started side by side never meet on
    one display; returns (process, display name). env (a session's, with its tag)
    goes to the server, so that one left behind is found by the tag."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0',
                                 '%dx%dx24' % (SCREEN_W, SCREEN_H), '-nolisten', 'tcp', '-noreset'],
                                env=env, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    finally:
        os.close(write_end)
    # The server writes the number once it accepts connections; nothing comes (end of
    # file) when it ends first.
    text = b''
    deadline = time.monotonic() + 30
    with os.fdopen(read_end, 'rb', buffering=0) as pipe:
        while not text.endswith(b'\n') and time.monotonic() < deadline:
            ready, _, _ = select.select([pipe], [], [], max(0.0, deadline - time.monotonic()))
            chunk = pipe.read(16) if ready else b''
            if not chunk:
                break
            text += chunk
    if not text.strip().isdigit() or proc.poll() is not None:
        stop_process(proc)
        raise Failure('Xvfb did not start (display %r)' % text)
    display = ':%d' % int(text)
    log('Xvfb on', display, 'pid', proc.pid)
    return proc, display


def _wine_version():
    return HOST_WINE.version()


def _base_prefix(env, wine=HOST_WINE):
    """A booted prefix shared by all sessions of this wine version, made once under a
    lock; each session copies it (much faster than booting a prefix every time)."""
    tag = re.sub(r'[^A-Za-z0-9.]+', '_', wine.version())
    base = '/tmp/morvaine-e2e-base-%d-%s' % (os.getuid(), tag)
    with open(base + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(base, '.ready')):
            return base
        shutil.rmtree(base, ignore_errors=True)
        benv = dict(env, WINEPREFIX=base)
        benv.pop('DISPLAY', None)
        log('booting a base Wine prefix in', base, 'with', wine.version())
        subprocess.run(wine.argv(['wineboot', '-i']), env=benv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180, check=False)
        # Every program joins the one virtual desktop, so the helper sees Morvaine's
        # windows; that desktop has a taskbar (Wine 9 and later open one without it
        # unless the desktop's EnableShell says so; Wine 8 always has it); no crash
        # dialog may ever wait for a click.
        for key, name, value in [
                (r'HKCU\Software\Wine\Explorer', 'Desktop', DESKTOP_NAME),
                (r'HKCU\Software\Wine\Explorer\Desktops', DESKTOP_NAME, '%dx%d' % (DESKTOP_W, DESKTOP_H)),
                (r'HKCU\Software\Wine\Explorer\Desktops\%s' % DESKTOP_NAME, 'EnableShell', 1),
                (r'HKCU\Software\Wine\WineDbg', 'ShowCrashDialog', 0)]:
            reg_add(benv, key, name, value, wine)
        subprocess.run(wine.argv(['wineserver', '-w']), env=benv, timeout=60, check=False)
        if not os.path.isdir(os.path.join(base, 'drive_c', 'windows')):
            raise Failure('wineboot did not create a prefix in ' + base)
        open(os.path.join(base, '.ready'), 'w').close()
        return base


def x_capture(display, path=None):
    """The X screen as raw RGB bytes; also written to path as PNG when given."""
    if path:
        subprocess.run(['import', '-display', display, '-window', 'root', path],
                       check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return subprocess.run(['convert', path, '-depth', '8', 'rgb:-'], check=True, timeout=30,
                              capture_output=True).stdout
    return subprocess.run(['import', '-display', display, '-window', 'root', '-depth', '8', 'rgb:-'],
                          timeout=30, capture_output=True).stdout


class Screenshots:
    """Kept and polling screenshots for a session with shots_dir, shot_count and a
    capture(path=None) method that returns the screen as raw RGB bytes."""

    def shot(self, label):
        self.shot_count += 1
        path = os.path.join(self.shots_dir, '%02d-%s.png' % (self.shot_count, label))
        taken = time.monotonic()
        raw = self.capture(path)
        if len(raw) != SCREEN_W * SCREEN_H * 3:
            raise Failure('screenshot %s has %d bytes' % (path, len(raw)))
        return Shot(raw, path, taken, time.monotonic())

    def quick_shot(self):
        """A screenshot that is not kept: for polling."""
        taken = time.monotonic()
        raw = self.capture()
        if len(raw) != SCREEN_W * SCREEN_H * 3:
            raise Failure('polling screenshot has %d bytes' % len(raw))
        return Shot(raw, None, taken, time.monotonic())

    def wait_for_screen(self, predicate, timeout, label, interval=0.3):
        """Polls screenshots until predicate(shot) holds; keeps the last one as label.
        Returns (the first shot that held, the kept one); last_miss is then the last
        polled shot that did not hold (None when the first did): what changed did so
        after last_miss.taken, whatever the time a capture takes."""
        found = []
        self.last_miss = None

        def probe():
            s = self.quick_shot()
            if predicate(s):
                found.append(s)
                return True
            self.last_miss = s
            return False
        ok = wait_until(probe, timeout, interval, label)
        kept = self.shot(label + ('' if ok else '-timeout'))
        return (found[0] if found else None), kept


def changed_box(before, after, band, skip=None):
    """(left, top, right, bottom) around every pixel of band (l, t, r, b) that differs
    between two shots, leaving out the rectangle skip (l, t, r, b); None when none does."""
    l, t, r, b = band
    xs, ys = [], []
    for yy in range(t, b):
        row = (yy * SCREEN_W) * 3
        if before.raw[row + l * 3:row + r * 3] == after.raw[row + l * 3:row + r * 3]:
            continue
        for xx in range(l, r):
            if skip and skip[0] <= xx < skip[2] and skip[1] <= yy < skip[3]:
                continue
            if after.px(xx, yy) != before.px(xx, yy):
                xs.append(xx)
                ys.append(yy)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def ocr_crop(path, box, out, psm=7, invert=False, tsv=False, threshold=60, gamma=None):
    """Cuts box (l, t, r, b) out of the screenshot at path, scales it 4x, turns it
    grey (negated for light text on a dark ground; then, with gamma under 1, its greys
    darkened, white kept) and, unless threshold is None, black and white at that
    percentage; keeps it as out and returns tesseract's reading (its TSV table when tsv
    is set)."""
    l, t, r, b = box
    args = ['convert', path, '-crop', '%dx%d+%d+%d' % (r - l, b - t, l, t), '+repage',
            '-scale', '400%', '-colorspace', 'gray']
    if invert:
        args.append('-negate')
    if gamma is not None:
        args += ['-gamma', str(gamma)]
    if threshold is not None:
        args += ['-threshold', '%d%%' % threshold]
    subprocess.run(args + [out], check=True, timeout=30)
    cmd = ['tesseract', out, '-', '--psm', str(psm)] + (['tsv'] if tsv else [])
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60).stdout.strip()


def ocr_lines(path, box, out, invert=False, gamma=None, psm=11):
    """The text lines tesseract finds in box of the screenshot at path, each as (text,
    (l, t, r, b) on the screen); gamma as for ocr_crop; psm 11 finds scattered lines,
    psm 6 reads the box as one block."""
    # Menu fonts are small and thin: a threshold loses strokes that tesseract reads in grey.
    table = ocr_crop(path, box, out, psm=psm, invert=invert, tsv=True, threshold=None, gamma=gamma)
    lines = {}
    for row in table.splitlines()[1:]:
        cols = row.split('\t')
        if len(cols) < 12 or not cols[11].strip():
            continue
        key = tuple(int(c) for c in cols[2:5])  # block, paragraph, line
        x, y, w, h = (int(c) // 4 for c in cols[6:10])
        lines.setdefault(key, []).append((cols[11], x, y, w, h))
    found = []
    for words in lines.values():
        text = ' '.join(w[0] for w in words)
        l2 = box[0] + min(w[1] for w in words)
        t2 = box[1] + min(w[2] for w in words)
        r2 = box[0] + max(w[1] + w[3] for w in words)
        b2 = box[1] + max(w[2] + w[4] for w in words)
        found.append((text, (l2, t2, r2, b2)))
    return sorted(found, key=lambda f: (f[1][1], f[1][0]))


def copy_base_prefix(env, name, wine=HOST_WINE):
    """A fresh prefix for one session: a copy of the shared base prefix."""
    base = _base_prefix(env, wine)
    prefix = tempfile.mkdtemp(prefix='morvaine-e2e-%s-' % name, dir='/tmp')
    os.rmdir(prefix)
    subprocess.run(['cp', '-a', base, prefix], check=True, timeout=120)
    return prefix


class WineDesktop(Screenshots):
    """Xvfb + a scratch home + a private Wine prefix + a virtual desktop with a
    taskbar."""

    def __init__(self, name, shots_dir, helper_exe, tz=None, wine=HOST_WINE):
        self.name = name
        self.wine_release = wine
        self.shots_dir = shots_dir
        os.makedirs(shots_dir, exist_ok=True)
        self.shot_count = 0
        self.xvfb = None
        self.explorer = None
        self.others = []  # programs started in the open desktop, waited for at close
        self.prefix = None
        self.closed = False
        self.scratch, self.env = scratch_session(name)
        self.env['WINEDEBUG'] = '-all'
        self.env['WINEDLLOVERRIDES'] = 'mscoree,mshtml='
        if tz is not None:
            self.env['TZ'] = tz
        _sessions.append(self)
        self._start_x()
        self._make_prefix()
        self.install(helper_exe, 'trayctl.exe')

    # set-up and clean-up

    def _start_x(self):
        self.xvfb, self.display = start_xvfb(self.env)
        self.env['DISPLAY'] = self.display

    def _make_prefix(self):
        self.prefix = copy_base_prefix(self.env, self.name, self.wine_release)
        self.env['WINEPREFIX'] = self.prefix
        self.drive_c = os.path.join(self.prefix, 'drive_c')

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self.prefix:
            end_prefix(self.env, self.wine_release)
        for proc in ([self.explorer] if self.explorer else []) + self.others:
            if proc.poll() is None:
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        stop_process(self.xvfb)
        # A session made on another's display and bus (the benchmark's) has no scratch
        # folder of its own: what carries that tag is the other session's to end.
        if getattr(self, 'scratch', None):
            end_tagged(self.scratch)
            shutil.rmtree(self.scratch, ignore_errors=True)
        if self.prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)
        if self in _sessions:
            _sessions.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # programs

    def wine_argv(self, *args):
        """`wine args...` with the session's Wine."""
        return self.wine_release.argv(['wine'] + list(args))

    def set_registry(self, key, name, value):
        """A value in the session's prefix (before the program that reads it starts)."""
        reg_add(self.env, key, name, value, self.wine_release)

    def install(self, path, as_name):
        """Copies path to C:\\as_name, which may name folders (with \\ between them, as
        Windows writes it); missing folders are made."""
        dest = os.path.join(self.drive_c, *as_name.split('\\'))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(path, dest)

    def _command_with_exit_code(self, program, args, rc_file):
        """The cmd line that runs C:\\program with args and writes its exit code to
        C:\\rc_file (removed first, so that a stale one is never read).

        A program whose path has a blank is started by its quoted path, as Explorer
        starts it. Such a line cannot go through wine's own command line, which escapes
        each quotation mark with a backslash that cmd keeps; it goes into a batch file
        beside rc_file instead, with the exit code on a line of its own (a batch expands
        %ERRORLEVEL% a line at a time)."""
        self.rc_path = os.path.join(self.drive_c, rc_file)
        if os.path.exists(self.rc_path):
            os.remove(self.rc_path)
        self.launched_at = time.monotonic()
        arguments = ' ' + args if args else ''
        if ' ' not in program:
            return 'C:\\%s%s & echo %%ERRORLEVEL%% > C:\\%s' % (program, arguments, rc_file)
        batch = os.path.splitext(rc_file)[0] + '.cmd'
        lines = ['@"C:\\%s"%s' % (program, arguments), '@echo %%ERRORLEVEL%% > C:\\%s' % rc_file]
        with open(os.path.join(self.drive_c, batch), 'w', newline='\r\n') as f:
            f.write('\n'.join(lines) + '\n')
        log('%s: %s' % (batch, ' | '.join(lines)))
        return 'C:\\' + batch

    def launch(self, program, args='', rc_file='rc.txt'):
        """Starts C:\\program with the argument text args in the virtual desktop,
        through cmd so that the exit code lands in C:\\rc_file."""
        line = self._command_with_exit_code(program, args, rc_file)
        log('launch:', line)
        self.explorer = subprocess.Popen(
            self.wine_argv('explorer', '/desktop=%s,%dx%d' % (DESKTOP_NAME, DESKTOP_W, DESKTOP_H), 'cmd', '/c', line),
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait_desktop_window()

    def open_desktop(self):
        """The virtual desktop alone, with nothing started in it: programs started
        later with plain `wine` join it."""
        self.explorer = subprocess.Popen(
            self.wine_argv('explorer', '/desktop=%s,%dx%d' % (DESKTOP_NAME, DESKTOP_W, DESKTOP_H)),
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait_desktop_window()

    def start_in_desktop(self, program, args='', rc_file='rc.txt'):
        """Starts C:\\program in the desktop that open_desktop made, through cmd so
        that the exit code lands in C:\\rc_file, as launch does."""
        line = self._command_with_exit_code(program, args, rc_file)
        log('start in the desktop:', line)
        self.others.append(subprocess.Popen(self.wine_argv('cmd', '/c', line), env=self.env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def start_plain_in_desktop(self, program, args=''):
        """Starts C:\\program in the desktop that open_desktop made with plain `wine`,
        which ends with the program's exit code: no console window of cmd's (Wine 10
        shows one) stands beside it. Returns the process."""
        log('start in the desktop: wine C:\\%s %s' % (program, args))
        proc = subprocess.Popen(self.wine_argv('C:\\' + program, *args.split()), env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.others.append(proc)
        return proc

    def background_helper(self, *args):
        """Starts C:\\trayctl.exe with args in the desktop without waiting for it; its
        output lines are collected as they come, each with the time it arrived."""
        proc = subprocess.Popen(self.wine_argv('C:\\trayctl.exe', *args), env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.others.append(proc)
        return BackgroundHelper(proc)

    def _wait_desktop_window(self):
        # The helper must not run before the desktop exists: it would make a desktop of
        # its own and wait on it.
        title = '%s - Wine desktop' % DESKTOP_NAME
        up = wait_until(lambda: subprocess.run(['xdotool', 'search', '--name', '^%s$' % title], env=self.env,
                                               capture_output=True, timeout=30).stdout.strip(),
                        30, 0.2, 'the desktop window')
        if not up:
            raise Failure('the Wine desktop window did not appear')

    def end_wine(self):
        """Ends every process of the prefix and waits for its wineserver, so that the
        next launch starts on a fresh desktop."""
        end_prefix(self.env, self.wine_release)
        if self.explorer:
            try:
                self.explorer.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.explorer.kill()
                self.explorer.wait()

    def exit_code(self, timeout):
        """The exit code written by cmd, or None if the program has not ended in time."""
        def read():
            try:
                with open(self.rc_path) as f:
                    text = f.read().strip()
                return text if text else None
            except OSError:
                return None
        text = wait_until(read, timeout, 0.2, 'exit code')
        if text is None:
            return None
        try:
            return int(text)
        except ValueError:
            raise Failure('unreadable exit code %r' % text)

    def helper(self, *args, timeout=30):
        """Runs C:\\trayctl.exe inside the desktop; returns its output lines."""
        try:
            r = subprocess.run(self.wine_argv('C:\\trayctl.exe', *args), env=self.env,
                               capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure('trayctl %s did not finish in %d s' % (' '.join(args), timeout))
        # Window texts come in the ANSI code page.
        return r.returncode, r.stdout.decode('cp1252', errors='replace').splitlines()

    def dialog_info(self, *target):
        """The helper's view of the target window (Morvaine's dialog by default), or
        None when there is none."""
        rc, lines = self.helper(*(list(target) + ['info']))
        if rc != 0:
            return None
        info = {'children': []}
        for line in lines:
            kind, _, rest = line.partition(' ')
            fields = {}
            text = None
            if ' text=' in ' ' + rest:
                rest, _, text = (' ' + rest).partition(' text=')
            for item in rest.split():
                k, _, v = item.partition('=')
                fields[k] = v
            if text is not None:
                fields['text'] = text.replace('\\n', '\n').replace('\\t', '\t').replace('\\r', '\r')
            if 'rect' in fields:
                fields['rect'] = tuple(int(v) for v in fields['rect'].split(','))
            if kind == 'child':
                info['children'].append(fields)
            else:
                info[kind] = fields
        return info

    # screen

    def capture(self, path=None):
        return x_capture(self.display, path)

    def xdo(self, *args):
        subprocess.run(['xdotool'] + [str(a) for a in args], env=self.env, check=True, timeout=30)

    def move_away(self):
        self.xdo('mousemove', 400, 300)
        time.sleep(0.2)

    def click(self, x, y, button=1, repeat=1):
        self.move_away()
        args = ['mousemove', x, y, 'click']
        if repeat > 1:
            args += ['--repeat', repeat, '--delay', 80]
        self.xdo(*(args + [button]))

    def key(self, name):
        self.xdo('key', name)

    def click_control(self, info, control_id):
        for child in info['children']:
            if child.get('id') == str(control_id):
                l, t, r, b = child['rect']
                self.click((l + r) // 2, (t + b) // 2)
                return
        raise Failure('the dialog has no control %s' % control_id)

    # tooltips

    def tip_band(self):
        """(left, top, right, bottom) of the band where a tray icon's tooltip is drawn:
        the 80 rows above the taskbar."""
        return 0, TASKBAR_TOP - 80, DESKTOP_W, TASKBAR_TOP

    def calm_band(self):
        """The part of the tooltip band that must be one plain colour before a hover:
        above the tray, where the last tooltip stood."""
        return TRAY_LEFT, TASKBAR_TOP - 80, DESKTOP_W, TASKBAR_TOP

    def read_tooltip(self, x, y, label, timeout=5):
        """Hovers (x, y) after jumping away and returns (image bytes, bounding box, OCR
        text) of the tooltip drawn in the tooltip band, or (None, None, '') when none
        appears within timeout, twice: a busy machine may miss the hover once."""
        for attempt in range(2):
            got = self._hover_tooltip(x, y, label + ('-again' if attempt else ''), timeout)
            if got[0] is not None:
                break
        return got

    def _hover_tooltip(self, x, y, label, timeout):
        self.move_away()
        band_l, band_t, band_r, band_b = self.tip_band()
        calm_l, calm_t, calm_r, calm_b = self.calm_band()

        # Start from a clean strip: a tooltip still on its way out would otherwise
        # count as the change looked for.
        def clean():
            s = self.quick_shot()
            first = s.px(calm_l, (calm_t + calm_b) // 2)
            rows = range(calm_t, calm_b, 4)
            return s if all(s.px(xx, yy) == first for yy in rows for xx in range(calm_l, calm_r, 4)) else None
        before = wait_until(clean, 5, 0.2, 'no tooltip') or self.quick_shot()
        self.xdo('mousemove', x, y)

        def tip_box(s):
            # The tooltip is the only change in the band.
            return changed_box(before, s, (band_l, band_t, band_r, band_b))

        boxes = []

        def appeared():
            s = self.quick_shot()
            b = tip_box(s)
            if b and b[2] - b[0] > 8 and b[3] - b[1] > 8:
                boxes.append((s, b))
                return True
            return False
        if not wait_until(appeared, timeout, 0.3, 'tooltip ' + label):
            self.shot(label + '-notip')
            return None, None, ''
        time.sleep(0.4)  # let it finish drawing, then take the kept picture
        s = self.shot(label)
        box = tip_box(s) or boxes[0][1]
        l, t, r, b = box
        image = s.region(l, t, r - l, b - t)
        crop = os.path.join(self.shots_dir, '%02d-%s-tip.png' % (self.shot_count, label))
        ocr = ocr_crop(s.path, box, crop)
        log('tooltip', label, 'box', box, 'ocr', repr(ocr))
        self.move_away()
        return image, box, ocr


class BackgroundHelper:
    """A running trayctl: lines is a list of (monotonic time, text), growing while the
    program runs."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append((time.monotonic(), raw.decode('cp1252', errors='replace').rstrip('\r\n')))

    def line_starting(self, prefix, timeout):
        """(time, text) of the first line that starts with prefix, waiting up to
        timeout seconds; None when it does not come or the program ends without it."""
        def find():
            for item in self.lines:
                if item[1].startswith(prefix):
                    return item
            if self.proc.poll() is not None and not self._reader.is_alive():
                return 'ended'
            return None
        found = wait_until(find, timeout, 0.1, 'trayctl line "%s"' % prefix)
        return None if found in (None, 'ended') else found

    def wait(self, timeout):
        """The exit code once the program has ended and its output is read; None when
        it is still running after timeout seconds."""
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self._reader.join(timeout=10)
        return rc


def best_line(ocr, lines):
    """(ratio, key, margin) of the known line closest to the OCR text, where margin is
    how far the runner-up trails; lines is {key: text}."""
    norm = ' '.join(ocr.split()).lower()
    scored = sorted(((difflib.SequenceMatcher(None, norm, ' '.join(text.split()).lower()).ratio(), key)
                     for key, text in lines.items()), reverse=True)
    if not scored:
        return 0.0, None, 0.0
    second = scored[1][0] if len(scored) > 1 else 0.0
    return scored[0][0], scored[0][1], scored[0][0] - second
