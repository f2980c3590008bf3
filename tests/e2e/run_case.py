#!/usr/bin/env python3
"""End-to-end cases: Morvaine.exe (or the reference tray program) on Wine's desktop
under Xvfb, or with plain wine in a Linux panel's tray, driven with xdotool and
checked on screenshots.

    run_case.py --exe Morvaine.exe --helper trayctl.exe --shots DIR CASE

Exit code 0 when the case passes, 1 when it fails (a missing executable fails too),
77 when the case needs 32-bit Wine and this kernel does not run 32-bit programs at all
(tools/runs_i386.py tells; CTest counts the case as skipped, not passed).
"""
import argparse
import collections
import contextlib
import datetime
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import paneltray as pt  # noqa: E402
import desktops  # noqa: E402
import peres  # noqa: E402
import snitray as sn  # noqa: E402
import trixie  # noqa: E402
import wineshell as ws  # noqa: E402
from wineshell import check, log  # noqa: E402

IDI_WEEKDAY_BASE, IDI_MONTH_BASE, IDI_DAY_BASE, IDI_BLANK = 200, 301, 400, 432
IDS_QUOTE_BASE = 60000
IDC_OK_BUTTON, IDCANCEL, IDC_REGROUP, IDC_ADD_BLANK = 1019, 2, 3, 1020
DIALOG_TITLE = 'Morvaine V1.2'
# The keys (uIDs) of Morvaine's icons with its dialog window, one per role and the
# same every day: the spacer, the weekday, the month, the day.
KEY_SPACER, KEY_WEEKDAY, KEY_MONTH, KEY_DAY = 1, 2, 3, 4
BLANK_TIP_TEXT = 'Morvaine V1.2 - RightClick to get to the control dialog.'
# The native program's spacer tip: it speaks of the menu (there is no dialog).
LINUX_SPACER_TIP = "Morvaine V1.2 - the controls are in this icon's menu."

CASES = {}
NATIVE_CASES = set()  # the cases that run the native program as well
# The Wines that Morvaine.exe's cases run on (--wine): this machine's Wine 8, and
# Debian 13's Wine 10 from the root (trixie.py), for the cases listed here.
WINES = {'8': ws.HOST_WINE, '10': trixie.ROOT_WINE}
WINE10_CASES = {'smoke', 'normal_ok', 'quiet_clicks', 'midnight_rollover', 'panel_tray', 'dpi_144', 'run_command'}
WINE_BESIDE_CASES = {'xfce_wine_beside'}  # native cases that run Morvaine.exe under Wine too
SKIPPED = 77
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools')
RUNS_I386 = os.path.join(TOOLS, 'runs_i386.py')
RUN_COMMAND = os.path.join(TOOLS, 'run-morvaine.sh')


def case(fn):
    CASES[fn.__name__.replace('case_', '')] = fn
    return fn


def native_case(fn):
    NATIVE_CASES.add(fn.__name__.replace('case_', ''))
    return case(fn)


# --- what the executable carries --------------------------------------------------

class Expect:
    """Expected pictures and texts, taken from the executable's own resources."""

    def __init__(self, exe):
        self.resources = peres.read_resources(exe)
        self.strings = peres.strings(self.resources)
        self._icons = {}

    def icon(self, group):
        if group not in self._icons:
            self._icons[group] = peres.group_icon_16(self.resources, group)
        return self._icons[group]

    def quote_lines(self):
        """{(quotation, line): text} for every quotation line in the string table."""
        lines = {}
        for sid, text in self.strings.items():
            k, j = divmod(sid - IDS_QUOTE_BASE, 10)
            if sid >= IDS_QUOTE_BASE and 0 <= j <= 2 and text.strip():
                lines[(k, j)] = text[:63]
        return lines


def date_ids(local):
    """Weekday, month and day icon groups for a local datetime."""
    weekday = (local.weekday() + 1) % 7  # Sunday first, as tm_wday counts
    return IDI_WEEKDAY_BASE + weekday, IDI_MONTH_BASE + local.month - 1, IDI_DAY_BASE + local.day


def today_ids(offset=None):
    if offset is None:
        return date_ids(datetime.datetime.now())
    return date_ids(datetime.datetime.utcnow() + offset)


# --- tray checks --------------------------------------------------------------------

def tray_shows(shot, expect, groups, spacer):
    """True when the tray holds exactly these date groups, in add order from the right
    (after the spacer's empty slot when spacer is set), and nothing else."""
    first = 1 if spacer else 0
    bg = shot.tray_background()
    for i, group in enumerate(groups):
        if not shot.matches(ws.slot_x(first + i), ws.ICON_TOP, expect.icon(group), bg):
            return False
    if spacer and not shot.slot_is_empty(0, bg):
        return False
    return shot.occupied_slots() == list(range(first, first + len(groups)))


def wait_for_date_icons(desk, expect, spacer, label, timeout=20, groups=None):
    groups = groups or today_ids()
    hit, kept = desk.wait_for_screen(lambda s: tray_shows(s, expect, groups, spacer), timeout, label)
    check(hit is not None, '%s: the tray does not show %s%s (occupied slots %s; see %s)' % (
        label, groups, ' after the spacer' if spacer else '', kept.occupied_slots(), kept.path))
    return hit


def wait_for_empty_tray(desk, label, timeout=15):
    hit, kept = desk.wait_for_screen(lambda s: not s.occupied_slots(), timeout, label)
    check(hit is not None, '%s: icons are still in the tray (slots %s; see %s)' % (
        label, kept.occupied_slots(), kept.path))


def dialog_state(desk):
    info = desk.dialog_info()
    check(info is not None, 'the helper finds no window "%s"' % DIALOG_TITLE)
    return info


def wait_dialog_visible(desk, visible, timeout=10):
    want = '1' if visible else '0'

    def state():
        info = desk.dialog_info()
        return info if info and info['dialog']['visible'] == want else None
    got = ws.wait_until(state, timeout, 0.5, 'dialog visible=%s' % want)
    check(got is not None, 'the dialog did not become %s' % ('visible' if visible else 'hidden'))
    return got


def check_dialog_raised(desk, label):
    info = ws.wait_until(lambda: (lambda i: i if i['dialog']['visible'] == '1'
                                  and i['foreground']['is_dialog'] == '1' else None)(dialog_state(desk)),
                         10, 0.5, 'dialog shown and raised')
    desk.shot(label)
    check(info is not None, '%s: the dialog is not shown in the foreground' % label)
    return info


def end_and_check(desk, label, how):
    """Ends the program with how() and checks it ended like "Exit": no icon left, the
    process gone with exit code 0."""
    how()
    wait_for_empty_tray(desk, label + '-tray-empty')
    rc = desk.exit_code(20)
    check(rc is not None, '%s: the program did not end' % label)
    check(rc == 0, '%s: exit code %s, expected 0' % (label, rc))
    rc_after, _ = desk.helper('info')
    check(rc_after == 2, '%s: the dialog window still exists after the end' % label)


def start(desk, args, exe):
    desk.install(exe, 'Morvaine.exe')
    desk.launch('Morvaine.exe', args)


# --- cases ----------------------------------------------------------------------------

REFTRAY_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]


def reftray_icon(colour):
    return [[(0, 0, 0, True) if x in (0, 15) or y in (0, 15) else colour + (True,)
             for x in range(16)] for y in range(16)]


@case
def case_harness_reference(opts):
    """The harness proves itself on the reference tray program: three icons located by
    pixels in add order from the right, tooltips read by OCR, a clean end."""
    with ws.WineDesktop('reference', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        desk.install(opts.reftray, 'reftray.exe')
        desk.launch('reftray.exe')
        icons = [reftray_icon(c) for c in REFTRAY_COLOURS]
        hit, kept = desk.wait_for_screen(
            lambda s: all(s.matches(ws.slot_x(i), ws.ICON_TOP, icons[i]) for i in range(3))
            and s.occupied_slots() == [0, 1, 2], 30, 'reference-icons')
        check(hit is not None, 'reference icons not found (slots %s; see %s)' % (kept.occupied_slots(), kept.path))
        check(kept.find_in_tray(icons[1]) == [ws.slot_x(1)], 'the second icon stands elsewhere as well')
        tips = {i: 'reftray %d' % (i + 1) for i in range(3)}
        for i in range(3):
            image, _box, text = desk.read_tooltip(*ws.slot_centre(i), label='reference-tip%d' % (i + 1))
            check(image is not None, 'no tooltip over reference icon %d' % (i + 1))
            ratio, key, _margin = ws.best_line(text, tips)
            check(key == i and ratio > 0.8, 'tooltip %d read as %r' % (i + 1, text))
        rc, out = desk.helper('-c', 'RefTray', '-t', 'reftray', 'close')
        check(rc == 0, 'helper could not reach the reference window: %s' % out)
        wait_for_empty_tray(desk, 'reference-closed')
        check(desk.exit_code(15) == 0, 'reference program did not end with code 0')


@case
def case_smoke(opts):
    """Quiet start with the spacer: today's weekday, month and day in the tray,
    right-click shows the dialog, Escape removes every icon, exit code 0."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('smoke', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        start(desk, 'qb', opts.exe)
        wait_for_date_icons(desk, expect, spacer=True, label='quiet-qb-icons')
        info = dialog_state(desk)
        check(info['dialog']['visible'] == '0', 'a quiet start shows the dialog')
        desk.click(*ws.slot_centre(3), button=3)  # the day icon, left of weekday and month
        info = check_dialog_raised(desk, 'right-click-dialog')
        end_and_check(desk, 'escape', lambda: desk.key('Escape'))


def check_dialog_layout(info):
    work = info['workarea']['rect']
    l, t, r, b = info['dialog']['rect']
    wl, wt, wr, wb = work
    dx = (l + r) - (wl + wr)
    dy = (t + b) - (wt + wb)
    check(abs(dx) <= 2 and abs(dy) <= 2, 'dialog %s is not centred in the work area %s' % ((l, t, r, b), work))
    by_text = {}
    for c in info['children']:
        check(c['visible'] == '1', 'control %s is hidden' % c)
        by_text.setdefault(c.get('text', ''), c)
    wanted = [('Ok', '1019', 'Button'), ('Exit', '2', 'Button'), ('Add BLANK to left of date', '1020', 'Button'),
              ('Regroup', '3', 'Button'), ('Setup', '-1', 'Button')]
    for text, cid, cls in wanted:
        c = by_text.get(text)
        check(c is not None, 'no control "%s" in %s' % (text, [x.get('text') for x in info['children']]))
        check(c['id'] == cid and c['class'].lower() == cls.lower(),
              'control "%s" is %s %s, expected %s %s' % (text, c['class'], c['id'], cls, cid))
        cl, ct, cr, cb = c['rect']
        check(l <= cl < cr <= r and t <= ct < cb <= b, 'control "%s" lies outside the dialog' % text)
    check(len(info['children']) == 8, 'the dialog has %d controls, expected 8' % len(info['children']))
    check(any(c['text'] == '_' * 49 for c in info['children']), 'no separator line of 49 underscores')
    check(any('Display the date in the icon tray.' in c['text'] for c in info['children']), 'no description text')
    check(sum(1 for c in info['children'] if c['class'].lower() == 'static') == 3, 'expected three statics')


@case
def case_normal_ok(opts):
    """Normal start: the dialog centred with its controls and no icons; "Ok" hides it
    and adds the icons at once; right-click on an icon brings the dialog back; the box
    and "Ok" add the spacer; right-click on the spacer raises the dialog; "Exit" ends."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('normal-ok', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        start(desk, '', opts.exe)
        info = wait_dialog_visible(desk, True, 20)
        desk.shot('normal-dialog')
        check_dialog_layout(info)
        check(info['foreground']['is_dialog'] == '1', 'the dialog is not in the foreground at start')
        shot = desk.shot('normal-no-icons-yet')
        check(shot.occupied_slots() == [], 'icons are shown before "Ok" (slots %s)' % shot.occupied_slots())
        box = [c for c in info['children'] if c['id'] == str(IDC_ADD_BLANK)][0]
        check(box['checked'] == '0', 'the spacer box is checked without B')

        t0 = time.monotonic()
        desk.click_control(info, IDC_OK_BUTTON)
        wait_for_date_icons(desk, expect, spacer=False, label='ok-icons', timeout=10)
        check(time.monotonic() - t0 < 10, '"Ok" did not add the icons at once')
        wait_dialog_visible(desk, False)

        desk.click(*ws.slot_centre(1), button=3)  # the month icon
        info = check_dialog_raised(desk, 'right-click-month')
        desk.click_control(info, IDC_ADD_BLANK)
        info = dialog_state(desk)
        check([c for c in info['children'] if c['id'] == str(IDC_ADD_BLANK)][0]['checked'] == '1',
              'clicking the box did not check it')
        shot = desk.shot('box-checked-no-change')
        check(tray_shows(shot, expect, today_ids(), spacer=False), 'checking the box alone changed the tray')
        desk.click_control(info, IDC_OK_BUTTON)
        wait_for_date_icons(desk, expect, spacer=True, label='ok-with-spacer')
        wait_dialog_visible(desk, False)

        desk.click(*ws.slot_centre(0), button=3)  # the spacer
        info = check_dialog_raised(desk, 'right-click-spacer')
        end_and_check(desk, 'exit-button', lambda: desk.click_control(info, IDCANCEL))


@case
def case_normal_left_open(opts):
    """Normal start left alone: the icons appear 60 seconds after start while the
    dialog stays open; the close box then ends the program like "Exit"."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('left-open', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        start(desk, '', opts.exe)
        launched = desk.launched_at
        wait_dialog_visible(desk, True, 20)
        shown = time.monotonic()
        groups = today_ids()
        early = ws.wait_until(lambda: desk.quick_shot().occupied_slots(), 50 - (shown - launched), 1.0,
                              'icons before the first tick', quiet=True)
        check(not early, 'icons appeared %.0f s after start, before the first tick' % (time.monotonic() - launched))
        hit = wait_for_date_icons(desk, expect, spacer=False, label='first-tick-icons', timeout=25, groups=groups)
        # The icons came after the last capture without them began and before this one
        # ended: bounds that hold however long captures take on a busy machine.
        earliest = (desk.last_miss or hit).taken - launched
        latest = hit.done - launched
        log('icons appeared %.1f to %.1f s after launch (dialog shown %.1f s after launch)' % (
            earliest, latest, shown - launched))
        check(latest >= 55 and earliest <= 60 + (shown - launched) + 5,
              'icons appeared %.1f to %.1f s after launch' % (earliest, latest))
        info = dialog_state(desk)
        check(info['dialog']['visible'] == '1', 'the first tick hid the dialog')
        rc, lines = desk.helper('closebox')
        pos = [l for l in lines if l.startswith('closebox ')]
        check(rc == 0 and pos, 'the helper found no close box: %s' % lines)
        x, y = (int(v) for v in pos[0].split('=')[1].split(','))
        end_and_check(desk, 'close-box', lambda: desk.click(x, y))


# argument text, quiet start, spacer at start
OPTION_TABLE = [
    ('q', True, False),
    ('/Q', True, False),
    ('quiet', True, False),
    ('-q -B', True, True),
    ('Q about', True, True),
    ('b', False, True),
    ('-x', False, False),
]


def check_start_options(desk, expect, program, args, quiet, spacer, tag, what):
    """Starts C:\\program with the argument text args and checks the options it took:
    a quiet start shows the icons, after the spacer exactly when spacer is set, and no
    dialog; any other start shows the dialog with the box as spacer says, and no icons.
    Each start ends with Escape like "Exit", with code 0. what names the start in the
    messages."""
    log('%s: quiet=%s spacer=%s' % (what, quiet, spacer))
    desk.launch(program, args)
    if quiet:
        # Today's icons with the spacer or without it: a wrong spacer fails at once, and
        # says so.
        groups = today_ids()
        hit, kept = desk.wait_for_screen(lambda s: tray_shows(s, expect, groups, spacer)
                                         or tray_shows(s, expect, groups, not spacer), 20, tag + '-icons')
        check(hit is not None, '%s: the tray does not show %s (occupied slots %s; see %s)' % (
            what, groups, kept.occupied_slots(), kept.path))
        check(tray_shows(hit, expect, groups, spacer), '%s: the tray shows the date icons %s the spacer (see %s)' % (
            what, 'without' if spacer else 'after', kept.path))
        info = dialog_state(desk)
        check(info['dialog']['visible'] == '0', '%s: a quiet start shows the dialog' % what)
        desk.click(*ws.slot_centre(1), button=3)
        info = check_dialog_raised(desk, tag + '-dialog')
    else:
        info = ws.wait_until(lambda: (lambda i: i if i and i['dialog']['visible'] == '1' else None)(
            desk.dialog_info()), 20, 0.5, 'the dialog shown')
        shot = desk.shot(tag + '-dialog')
        check(info is not None, '%s: no dialog shown, as after a quiet start (tray slots %s; see %s)' % (
            what, shot.occupied_slots(), shot.path))
        check(shot.occupied_slots() == [], '%s: icons before "Ok"' % what)
    box = [c for c in info['children'] if c['id'] == str(IDC_ADD_BLANK)][0]
    check(box['checked'] == ('1' if spacer else '0'),
          '%s: the spacer box is %s' % (what, 'clear' if spacer else 'checked'))
    end_and_check(desk, tag + '-escape', lambda: desk.key('Escape'))
    desk.end_wine()


@case
def case_quiet_options(opts):
    """The option letters on a table of argument texts: quiet starts show the icons and
    no dialog, with the spacer exactly when a B is present; other starts show the dialog
    with the box as B says and no icons; each start ends with code 0."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('options', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        desk.install(opts.exe, 'Morvaine.exe')
        for n, (args, quiet, spacer) in enumerate(OPTION_TABLE):
            check_start_options(desk, expect, 'Morvaine.exe', args, quiet, spacer, 'args%d' % n,
                                'argument text %r' % args)


# A folder whose name holds both option letters; the program is started by its quoted
# path, as Explorer and a shortcut start it. Argument text, quiet start, spacer at start.
QUOTED_PATH = 'Quiet Bob\\Morvaine.exe'
QUOTED_PATH_TABLE = [
    ('', False, False),
    ('q', True, False),
]


@case
def case_quoted_path(opts):
    """Started by the quoted path "C:\\Quiet Bob\\Morvaine.exe": the Q and the B of the
    folder's name are the program's name, not options. With no argument text it shows
    its dialog with the spacer box clear and no icons; with q it starts quietly, the date
    icons without the spacer; each start ends with code 0."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('quoted-path', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        desk.install(opts.exe, QUOTED_PATH)
        for n, (args, quiet, spacer) in enumerate(QUOTED_PATH_TABLE):
            what = '"C:\\%s" with %s' % (QUOTED_PATH, 'argument text %r' % args if args else 'no argument text')
            check_start_options(desk, expect, QUOTED_PATH, args, quiet, spacer, 'quoted%d' % n, what)


def read_date_tips(desk, expect, label, first=0, centres=None):
    """Tooltips of the weekday, month and day icons (slots first to first + 2 of Wine's
    desktop unless centres gives where they stand): a list of (image, OCR text, (ratio,
    (quotation, line)))."""
    lines = expect.quote_lines()
    if centres is None:
        centres = [ws.slot_centre(slot) for slot in range(first, first + 3)]
    tips = []
    for slot, centre in enumerate(centres, first):
        image, _box, text = desk.read_tooltip(*centre, label='%s-tip%d' % (label, slot))
        check(image is not None, '%s: no tooltip over icon %d' % (label, slot))
        tips.append((image, text, ws.best_line(text, lines)))
    return tips


# A reading counts only when it is close to one known line and clearly closer to it
# than to any other: OCR of the small tooltip font is rough.
OCR_RELIABLE = 0.75
OCR_MARGIN = 0.15


def ocr_reads_line(ratio, margin):
    """Whether a tooltip's OCR text reads as the known line it is closest to: close
    enough by itself, or, for a short line where one misread letter weighs heavily
    (tesseract reads "Well done..." as "ivell dome..."), still close and far ahead of
    every other line."""
    return ratio >= OCR_RELIABLE or (ratio >= 0.6 and margin >= OCR_MARGIN)


def quotation_of(tips, label):
    """The quotation the three tooltips read as, when OCR is reliable enough; checks
    that the lines stand on the right icons."""
    matched = [m[:2] for _img, _t, m in tips if m[0] >= OCR_RELIABLE and m[2] >= OCR_MARGIN]
    if len(matched) < 2:
        log('%s: OCR not reliable enough (%s); comparing tooltip images only' % (label, [t for _i, t, _m in tips]))
        return None
    quotes = {key[0] for _r, key in matched}
    check(len(quotes) == 1, '%s: the tooltips read as lines of different quotations: %s' % (label, matched))
    for slot, (_img, text, (ratio, key, margin)) in enumerate(tips):
        if ratio >= OCR_RELIABLE and margin >= OCR_MARGIN:
            check(key[1] == slot, '%s: icon %d shows line %d (%r)' % (label, slot, key[1], text))
    quote = quotes.pop()
    log('%s: the tooltips read as quotation %d (%d of 3 lines matched)' % (label, quote, len(matched)))
    return quote


@case
def case_quiet_clicks(opts):
    """Quiet start: a left click on a date icon shows the next quotation in the
    tooltips, and so does a double click; "Regroup" rebuilds the set with a new quotation while the dialog stays
    open, and with the spacer once the box is checked; "Exit" ends."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('clicks', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        start(desk, 'q', opts.exe)
        wait_for_date_icons(desk, expect, spacer=False, label='quiet-icons')
        first = read_date_tips(desk, expect, 'start')
        q1 = quotation_of(first, 'start')

        desk.click(*ws.slot_centre(2))  # the day icon
        wait_for_date_icons(desk, expect, spacer=False, label='after-left-click')
        second = read_date_tips(desk, expect, 'clicked')
        q2 = quotation_of(second, 'clicked')
        check(first[0][0] != second[0][0], 'the weekday tooltip looks the same after a left click')
        if q1 is not None and q2 is not None:
            check(q1 != q2, 'a left click kept quotation %d' % q1)

        # A double click rebuilds the set and shows yet another quotation.
        desk.click(*ws.slot_centre(1), repeat=2)
        wait_for_date_icons(desk, expect, spacer=False, label='after-double-click')
        doubled = read_date_tips(desk, expect, 'double-clicked')
        q_d = quotation_of(doubled, 'double-clicked')
        check(doubled[0][0] != second[0][0], 'the weekday tooltip looks the same after a double click')
        if q_d is not None and q2 is not None:
            check(q_d != q2, 'a double click kept quotation %d' % q2)
        second = doubled
        q2 = q_d

        desk.click(*ws.slot_centre(0), button=3)
        info = check_dialog_raised(desk, 'dialog-for-regroup')
        desk.click_control(info, IDC_REGROUP)
        wait_for_date_icons(desk, expect, spacer=False, label='regrouped')
        check(dialog_state(desk)['dialog']['visible'] == '1', '"Regroup" hid the dialog')
        third = read_date_tips(desk, expect, 'regrouped')
        q3 = quotation_of(third, 'regrouped')
        check(third[0][0] != second[0][0], 'the weekday tooltip looks the same after "Regroup"')
        if q3 is not None and q2 is not None:
            check(q3 != q2, '"Regroup" kept quotation %d' % q2)

        info = dialog_state(desk)
        desk.click_control(info, IDC_ADD_BLANK)
        desk.click_control(info, IDC_REGROUP)
        wait_for_date_icons(desk, expect, spacer=True, label='regrouped-with-spacer')
        info = dialog_state(desk)
        check(info['dialog']['visible'] == '1', '"Regroup" hid the dialog')

        # The spacer keeps its fixed tip, and a left click on it changes no date tip.
        weekday_before, _b, _t = desk.read_tooltip(*ws.slot_centre(1), label='weekday-before-spacer-click')
        image, _box, text = desk.read_tooltip(*ws.slot_centre(0), label='spacer-tip')
        check(image is not None, 'no tooltip over the spacer')
        ratio, _key, _m = ws.best_line(text, {'blank': BLANK_TIP_TEXT})
        log('spacer tip read as %r (%.2f)' % (text, ratio))
        check(ratio >= OCR_RELIABLE, 'the spacer tip reads %r' % text)
        desk.click(*ws.slot_centre(0))
        time.sleep(1)
        weekday_after, _b, _t = desk.read_tooltip(*ws.slot_centre(1), label='weekday-after-spacer-click')
        check(weekday_before is not None and weekday_before == weekday_after,
              'a left click on the spacer changed the weekday tooltip')
        end_and_check(desk, 'exit', lambda: desk.click_control(info, IDCANCEL))


@case
def case_taskbar_recreated(opts):
    """A restarted shell has lost our icons and says "TaskbarCreated": the set comes
    back as it was, spacer included, and still answers a right-click."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('taskbar', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        start(desk, 'qb', opts.exe)
        wait_for_date_icons(desk, expect, spacer=True, label='before')
        rc, lines = desk.helper('recreate')
        log('helper:', lines)
        check(rc == 0 and lines and 'removed=4 ' in lines[0] + ' ',
              'the helper did not remove our four icons: %s' % lines)
        check('broadcast=1' in lines[0], 'the broadcast failed: %s' % lines)
        wait_for_date_icons(desk, expect, spacer=True, label='after', timeout=10)
        # Once more: the program keeps answering the message, not only the first time.
        rc, lines = desk.helper('recreate')
        check(rc == 0 and 'removed=4 ' in lines[0] + ' ', 'second removal: %s' % lines)
        wait_for_date_icons(desk, expect, spacer=True, label='after-second', timeout=10)
        desk.click(*ws.slot_centre(0), button=3)
        check_dialog_raised(desk, 'dialog')
        end_and_check(desk, 'escape', lambda: desk.key('Escape'))


def held_keys(desk, label):
    """(keys, old ids): the keys among Morvaine's and among the resource identifiers
    200..432 that the shell holds for the dialog window, each a sorted list."""
    rc, lines = desk.helper('held')
    check(rc == 0 and lines and lines[0].startswith('held '), '%s: the helper could not ask the shell: %s'
          % (label, lines))
    fields = dict(item.split('=', 1) for item in lines[0].split()[1:])
    keys, old = ([] if fields[k] == 'none' else [int(v) for v in fields[k].split(',')] for k in ('keys', 'old'))
    log('%s: the shell holds keys %s, old ids %s' % (label, keys, old or 'none'))
    return keys, old


def check_held(desk, label, want):
    keys, old = held_keys(desk, label)
    check(keys == want and not old, '%s: the shell holds keys %s and old ids %s, expected exactly %s'
          % (label, keys, old, want))


# What the shell must answer to the helper's own window, in this order: an add, the same
# add again, a modify with uFlags 0 on the key it holds, the same modify on a key never
# added, a delete, the modify on the deleted key. Morvaine tells a repeated add (the
# icon is there) from a refused one (it must be tried again) by that modify.
KEY_PROBES = [('add1', '1'), ('add1_again', '0'), ('modify0_held', '1'), ('modify0_never_added', '0'),
              ('delete1', '1'), ('modify0_deleted', '0')]


def weekday_tip_changed(desk, before, label):
    """Waits (two hovers at most) for the weekday tooltip (slot 1, after the spacer) to
    differ from before; returns the new image."""
    for attempt in range(2):
        image, _box, _text = desk.read_tooltip(*ws.slot_centre(1), label='%s-weekday%d' % (label, attempt))
        if image is not None and image != before:
            return image
    check(False, '%s: the weekday tooltip did not change' % label)


@case
def case_shell_keys(opts):
    """On Wine's own taskbar: a repeated add is refused, a modify with uFlags 0 answers
    TRUE exactly for a key the shell holds; a quiet start with the spacer holds exactly
    the keys 1 to 4 and no resource identifier, and so it stays after a left click on a
    date icon and after "Regroup"; without the spacer "Regroup" leaves keys 2 to 4."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('keys', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        start(desk, 'qb', opts.exe)
        wait_for_date_icons(desk, expect, spacer=True, label='quiet-qb-icons')

        rc, lines = desk.helper('keys')
        log('helper:', lines)
        got = [tuple(l.split()[1].split('=', 1)) for l in lines if l.startswith('keys ')]
        check(rc == 0 and got == KEY_PROBES, 'the shell answered %s, expected %s' % (got, KEY_PROBES))
        # The helper's key 1 belongs to its own window: Morvaine's set is untouched.
        wait_for_date_icons(desk, expect, spacer=True, label='after-probes', timeout=5)
        check_held(desk, 'quiet start', [KEY_SPACER, KEY_WEEKDAY, KEY_MONTH, KEY_DAY])

        tip, _b, _t = desk.read_tooltip(*ws.slot_centre(1), label='weekday-at-start')
        check(tip is not None, 'no tooltip over the weekday icon')
        desk.click(*ws.slot_centre(3))  # a left click on the day icon: the next quotation
        tip = weekday_tip_changed(desk, tip, 'left-click')
        wait_for_date_icons(desk, expect, spacer=True, label='after-left-click', timeout=5)
        check_held(desk, 'after a left click', [KEY_SPACER, KEY_WEEKDAY, KEY_MONTH, KEY_DAY])

        desk.click(*ws.slot_centre(0), button=3)
        info = check_dialog_raised(desk, 'dialog-for-regroup')
        desk.click_control(info, IDC_REGROUP)
        tip = weekday_tip_changed(desk, tip, 'regroup')
        wait_for_date_icons(desk, expect, spacer=True, label='regrouped', timeout=5)
        check_held(desk, 'after "Regroup"', [KEY_SPACER, KEY_WEEKDAY, KEY_MONTH, KEY_DAY])

        info = dialog_state(desk)
        desk.click_control(info, IDC_ADD_BLANK)  # clear the box: the next set has no spacer
        desk.click_control(info, IDC_REGROUP)
        wait_for_date_icons(desk, expect, spacer=False, label='regrouped-without-spacer')
        check_held(desk, 'after "Regroup" without the spacer', [KEY_WEEKDAY, KEY_MONTH, KEY_DAY])
        end_and_check(desk, 'exit', lambda: desk.click_control(dialog_state(desk), IDCANCEL))


BUSY_SECONDS = 12


def refusal_bursts(refused):
    """The calls the stand-in taskbar refused, split where more than half a second
    passed between two calls: a list of bursts, each a list of (ms, message, key)."""
    bursts = []
    for call in refused:
        if not bursts or call[0] - bursts[-1][-1][0] > 500:
            bursts.append([])
        bursts[-1].append(call)
    return bursts


@case
def case_busy_taskbar(opts):
    """Started quietly with the spacer while the taskbar refuses every call: no icon
    while it refuses, the adds tried again at growing intervals, each time the whole set
    in the add order, and once the taskbar answers the four icons appear by themselves
    with today's images, exactly keys 1 to 4, with tooltips; Escape ends it with 0."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('busy', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        desk.install(opts.exe, 'Morvaine.exe')
        desk.open_desktop()
        busy = desk.background_helper('busy', str(BUSY_SECONDS))
        up = busy.line_starting('busy up', 30)
        check(up is not None, 'the stand-in taskbar did not start: %s' % busy.lines)
        log('stand-in taskbar:', up[1])
        check('found_ours=1' in up[1] and 'shell_taskbar=1' in up[1],
              'FindWindow does not find the stand-in before the explorer\'s taskbar: %s' % up[1])
        desk.start_in_desktop('Morvaine.exe', 'qb')

        info = ws.wait_until(desk.dialog_info, 20, 0.5, 'the dialog window')
        check(info is not None, 'Morvaine did not start')
        check(info['dialog']['visible'] == '0', 'a quiet start shows the dialog')
        polled = 0
        while busy.proc.poll() is None and time.monotonic() < up[0] + BUSY_SECONDS - 1:
            s = desk.quick_shot()
            check(not s.occupied_slots(), 'icons in the tray while the taskbar refuses every call (slots %s)'
                  % s.occupied_slots())
            polled += 1
            time.sleep(0.5)
        last = desk.shot('while-refused')
        check(not last.occupied_slots(), 'icons in the tray while the taskbar refuses every call (see %s)'
              % last.path)
        check(busy.wait(BUSY_SECONDS + 30) == 0, 'the stand-in taskbar failed: %s' % busy.lines)
        end = busy.line_starting('busy end', 1)
        check(end is not None, 'the stand-in taskbar did not say it ended: %s' % busy.lines)
        ended = end[0]
        log('stand-in taskbar:', end[1], '(%d empty screenshots while it refused)' % polled)

        refused = []
        for _t, line in busy.lines:
            if line.startswith('refused '):
                f = dict(item.split('=', 1) for item in line.split()[1:])
                refused.append((int(f['at_ms']), int(f['message']), int(f['key'])))
        bursts = refusal_bursts(refused)
        starts = [b[0][0] / 1000.0 for b in bursts]
        gaps = [b - a for a, b in zip(starts, starts[1:])]
        log('refused calls at %s s after the stand-in went up; %s s apart'
            % (['%.2f' % t for t in starts], ['%.2f' % g for g in gaps]))
        check(len(bursts) >= 2, 'Morvaine did not try again while the taskbar refused: %s' % refused)
        # Each attempt: add, then the modify that asks whether the shell holds the key,
        # for the spacer, the weekday, the month and the day, in that order.
        whole_set = [(m, k) for k in (KEY_SPACER, KEY_WEEKDAY, KEY_MONTH, KEY_DAY) for m in (0, 1)]
        end_ms = int(end[1].split('at_ms=')[1].split()[0])
        for n, burst in enumerate(bursts):
            calls = [(m, k) for _ms, m, k in burst]
            # An attempt under way as the stand-in went away sent the rest to the explorer.
            cut = n == len(bursts) - 1 and end_ms - burst[-1][0] < 200
            check(calls == whole_set or (cut and calls == whole_set[:len(calls)]),
                  'attempt %d sent %s, expected %s' % (n, calls, whole_set))
        # The waits double from one second, never shorter than that (a late timer only
        # lengthens them, so there is no upper bound here).
        for n, gap in enumerate(gaps):
            check(gap >= 0.9 * min(2 ** n, 30), 'retry %d came %.2f s after the last attempt' % (n + 1, gap))

        hit, kept = desk.wait_for_screen(lambda s: tray_shows(s, expect, today_ids(), spacer=True), 40,
                                         'icons-after-busy')
        check(hit is not None, 'the icons did not appear after the taskbar answered (slots %s; see %s)'
              % (kept.occupied_slots(), kept.path))
        log('the icons appeared %.1f s after the stand-in taskbar ended' % (hit.taken - ended))
        check_held(desk, 'after the busy taskbar', [KEY_SPACER, KEY_WEEKDAY, KEY_MONTH, KEY_DAY])
        tips = read_date_tips(desk, expect, 'after-busy', first=1)
        quotation_of(tips, 'after-busy')
        desk.click(*ws.slot_centre(0), button=3)
        check_dialog_raised(desk, 'dialog')
        end_and_check(desk, 'escape', lambda: desk.key('Escape'))
# --- a panel's own tray on a Linux desktop ---------------------------------------------

def panel_contents(expect, shot, slots, groups):
    """For each docked slot, the group among groups whose image stands in it, or None."""
    seen = []
    for slot in slots:
        seen.append(next((g for g in groups if pt.slot_offset(shot, slot, expect.icon(g)) is not None), None))
    return seen


def only_unpainted(seen, groups):
    """True when the tray differs from groups only by date slots that are plain."""
    return len(seen) == len(groups) and seen != list(groups) and all(
        s == g or (s == IDI_BLANK and g != IDI_BLANK) for s, g in zip(seen, groups))


def wait_for_panel_icons(desk, expect, groups, label, timeout, panel_restarts=2):
    """Waits until the panel's tray holds exactly one docked icon per group, left to
    right in that order, each showing its group's image; then checks on the kept
    screenshot that every date image stands once in the whole panel, in its own slot.
    Returns (slots, kept screenshot).

    Wine has a race in docking, seen on a starved machine (one core, or every core
    busy) with the reference tray program as well: the icon's window is docked and
    mapped but never painted, and deaf to the mouse, until a tray host docks it
    afresh. When every slot is right but for such plain date slots, the panel is
    restarted (at most panel_restarts times) and the wait begins again; any other
    difference fails at once, and so does a slot still plain after the restarts."""
    desk.move_away()
    last = {}

    def probe():
        slots = desk.docked_slots()
        shot = desk.quick_shot()
        last['slots'], last['seen'] = slots, panel_contents(expect, shot, slots, groups)
        return last['seen'] == list(groups)
    ok = ws.wait_until(probe, timeout, 0.3, label)
    kept = desk.shot(label + ('' if ok else '-timeout'))
    if not ok and panel_restarts > 0 and only_unpainted(last.get('seen', []), groups):
        log('%s: Wine left date icons unpainted in %s (%s); restarting the panel' % (
            label, last['slots'], last['seen']))
        desk.stop_panel()
        desk.start_panel()
        return wait_for_panel_icons(desk, expect, groups, label + '-panel-restarted', timeout, panel_restarts - 1)
    check(ok, '%s: the panel tray has %d docked icons %s showing %s, expected %s (see %s)' % (
        label, len(last.get('slots', [])), last.get('slots'), last.get('seen'), list(groups), kept.path))
    slots = desk.docked_slots()
    seen = panel_contents(expect, kept, slots, groups)
    check(seen == list(groups), '%s: the tray changed to %s in %s (see %s)' % (label, seen, slots, kept.path))
    rect = desk.panel_rect()
    for slot, group in zip(slots, groups):
        image = expect.icon(group)
        if not any(o for row in image for *_rgb, o in row):
            continue  # the spacer: a plain slot, checked above
        offset = pt.slot_offset(kept, slot, image)
        if offset != ((slot.w - 16) // 2, (slot.h - 16) // 2) or pt.stale_border(kept, slot, offset):
            log('%s: icon %d stands at %s in slot %s%s' % (label, group, offset, slot,
                                                           ', beside a stale seam' if pt.stale_border(kept, slot, offset) else ''))
        hits = pt.find_in_rect(kept, rect, image)
        check(len(hits) == 1, '%s: icon %d stands %d times in the panel %s (see %s)' % (
            label, group, len(hits), rect, kept.path))
        x, y = hits[0]
        check(slot.x <= x and x + 16 <= slot.x + slot.w and slot.y <= y and y + 16 <= slot.y + slot.h,
              '%s: icon %d at %s lies outside its slot %s' % (label, group, hits[0], slot))
    return slots, kept


def wait_dialog_window(desk, label, timeout=10):
    """The dialog as a top-level X window: mapped, managed by the window manager
    (WM_STATE Normal) and holding the focus, so that keys reach it."""
    title = '^%s$' % re.escape(DIALOG_TITLE)

    def focused():
        active = desk.xquery('xdotool', 'getactivewindow').strip()
        return [w for w in desk.visible_windows('--name', title) if str(w) == active]
    got = ws.wait_until(focused, timeout, 0.3, 'the dialog window in the foreground')
    desk.shot(label)
    check(got, '%s: no focused window "%s" (mapped: %s)' % (
        label, DIALOG_TITLE, desk.visible_windows('--name', title)))
    win = got[0]
    state = desk.xquery('xprop', '-id', str(win), 'WM_STATE')
    check('window state: Normal' in state, '%s: the dialog is not a managed top-level window: %r' % (label, state))
    info = desk.window_info(win)
    panel = desk.panel_rect()
    check(info['y'] + info['h'] <= panel[1] or info['y'] >= panel[1] + panel[3],
          '%s: the dialog %s overlaps the panel %s' % (label, info, panel))
    log('%s: dialog window 0x%x %dx%d+%d+%d' % (label, win, info['w'], info['h'], info['x'], info['y']))
    return win


def panel_desktop(opts):
    """The Linux desktop for Morvaine.exe under plain wine: openbox and tint2 on this
    machine with Wine 8; xfce4-panel 4.20 from the Debian 13 root with Wine 10."""
    if opts.wine == '8':
        return pt.PanelDesktop('panel', opts.shots, opts.helper)
    return sn.XfceWineDesktop('panel', opts.shots, opts.helper, wine=opts.wine_release)


@case
def case_panel_tray(opts):
    """Plain `wine Morvaine.exe qb` on a Linux desktop (openbox, and tint2 with Debian's
    stock panel or xfce4-panel 4.20's systray): the spacer and today's icons dock into
    the panel's own tray in its order (tint2: the add order, left to right; xfce4-panel:
    the newest first), each with its tooltip; a left click on a date icon shows the next
    quotation; a right click opens the dialog as a focused top-level window; a restarted
    panel gets the four icons back, and only those; Escape ends the program: no icon
    left anywhere, exit code 0 from wine."""
    expect = Expect(opts.exe)
    added = [IDI_BLANK] + list(today_ids())
    with panel_desktop(opts) as desk:
        order = list(reversed(added)) if desk.NEWEST_FIRST else added

        def placed(slots):
            """{group: slot}, and the slots of the weekday, month and day icons."""
            at = dict(zip(order, slots))
            return at, [at[g] for g in added[1:]]
        desk.install(opts.exe, 'Morvaine.exe')
        desk.launch_plain('Morvaine.exe', 'qb')
        slots, _shot = wait_for_panel_icons(desk, expect, order, 'docked', timeout=40)
        log('docked %.1f s after launch in slots %s' % (time.monotonic() - desk.launched_at, slots))
        check(not desk.visible_windows('--name', '^%s - Wine desktop$' % ws.DESKTOP_NAME),
              'plain wine opened a virtual desktop')
        check(not desk.visible_windows('--name', '^%s$' % re.escape(DIALOG_TITLE)), 'a quiet start shows the dialog')
        check(not desk.fallback_mapped(), "Wine shows its own tray window although the panel has one")
        at, dates = placed(slots)

        image, _box, text = desk.read_tooltip(*at[IDI_BLANK].centre(), label='spacer-tip')
        if image is None:
            # Wine's docking race (see wait_for_panel_icons) on the spacer: its window is
            # plain whether painted or not, so only its deafness shows it; a panel that
            # docks it afresh gets one that answers.
            log('no tooltip over the spacer; Wine may have docked a deaf window: restarting the panel')
            desk.stop_panel()
            desk.start_panel()
            slots, _shot = wait_for_panel_icons(desk, expect, order, 'docked-again', timeout=40)
            at, dates = placed(slots)
            image, _box, text = desk.read_tooltip(*at[IDI_BLANK].centre(), label='spacer-tip-redocked')
        check(image is not None, 'no tooltip over the spacer')
        ratio, _key, _m = ws.best_line(text, {'blank': BLANK_TIP_TEXT})
        log('spacer tip read as %r (%.2f)' % (text, ratio))
        check(ratio >= OCR_RELIABLE, 'the spacer tip reads %r' % text)
        first = read_date_tips(desk, expect, 'start', centres=[s.centre() for s in dates])
        q1 = quotation_of(first, 'start')

        desk.click(*dates[2].centre())  # a left click on the day icon
        slots, _shot = wait_for_panel_icons(desk, expect, order, 'after-left-click', timeout=10)
        at, dates = placed(slots)
        second = read_date_tips(desk, expect, 'clicked', centres=[s.centre() for s in dates])
        q2 = quotation_of(second, 'clicked')
        check(first[0][0] != second[0][0], 'the weekday tooltip looks the same after a left click')
        if q1 is not None and q2 is not None:
            check(q1 != q2, 'a left click kept quotation %d' % q1)

        desk.click(*dates[0].centre(), button=3)  # the weekday icon
        wait_dialog_window(desk, 'right-click-dialog')
        # "Ok" hides it again (the set stays as it is), so that only a right click on a
        # re-docked icon can bring it back.
        desk.click_control(dialog_state(desk), IDC_OK_BUTTON)
        wait_dialog_visible(desk, False)

        # The panel goes away and comes back (a crash, a restart after a settings change).
        desk.stop_panel()
        check(desk.tray_owner() is None, 'the tray selection outlived the panel')
        moved = ws.wait_until(desk.fallback_mapped, 10, 0.2, "Wine's own tray window", quiet=True)
        desk.shot('panel-gone')
        log('panel gone; Wine %s its own tray window' % ('shows' if moved else 'does not show'))
        desk.start_panel()
        slots, _shot = wait_for_panel_icons(desk, expect, order, 'redocked', timeout=20)
        log('re-docked %.1f s after the new panel took the tray' % (time.monotonic() - desk.panel_started))
        # Nothing docks late (a second copy of an icon would) and nothing stays behind.
        time.sleep(3)
        slots, _shot = wait_for_panel_icons(desk, expect, order, 'redocked-settled', timeout=5)
        check(not desk.fallback_mapped(), "icons were left in Wine's own tray window")
        at, dates = placed(slots)

        desk.click(*dates[2].centre(), button=3)  # the re-docked day icon answers too
        if desk.wine_release.REDOCKED_ICONS_ANSWER:
            wait_dialog_window(desk, 'right-click-redocked')
            desk.key('Escape')
        else:
            # Wine 10 docks the icons again but sends no "TaskbarCreated", and the windows
            # it re-docks take no mouse input (docs/wine10.md): the user's click is lost
            # there through no doing of the program's. Not asserted either way; where a
            # later Wine answers, the dialog comes and ends the program as on Wine 8.
            shown = ws.wait_until(lambda: desk.visible_windows('--name', '^%s$' % re.escape(DIALOG_TITLE)), 5, 0.3,
                                  'the dialog', quiet=True)
            desk.shot('right-click-redocked')
            if shown:
                log('Wine %s answered a right click on a re-docked icon' % desk.wine_release.name)
                desk.key('Escape')
            else:
                log('Wine %s: the re-docked icons do not answer (its known fault); the program ends by its '
                    'close box (WM_CLOSE)' % desk.wine_release.name)
                rc, lines = desk.helper('close')
                check(rc == 0, 'the helper could not reach the dialog: %s' % lines)
        rc = desk.exit_code(20)
        check(rc is not None, 'Morvaine did not end on Escape')
        check(rc == 0, 'wine returned %s, expected 0' % rc)
        gone = ws.wait_until(lambda: not desk.docked_slots() and not desk.fallback_mapped(), 10, 0.3, 'no icon left')
        shot = desk.shot('ended')
        check(gone, 'icons are left after the end: docked %s, Wine tray window %s (see %s)' % (
            desk.docked_slots(), desk.fallback_mapped(), shot.path))
        rect = desk.panel_rect()
        for group in added[1:]:
            check(not pt.find_in_rect(shot, rect, expect.icon(group)), 'icon %d still shows in the panel' % group)
        check(not desk.visible_windows('--name', '^%s$' % re.escape(DIALOG_TITLE)), 'the dialog is still shown')


def enlarged(image, size):
    """The picture image (rows of (r, g, b, opaque)) enlarged to size x size by nearest
    neighbour, each target pixel taking the source pixel its left or top edge falls in."""
    n = len(image)
    return [[image[y * n // size][x * n // size] for x in range(size)] for y in range(size)]


def find_on_desktop(shot, image, band):
    """Every (x, y) inside band (l, t, r, b) where the picture stands, opaque pixels in
    their colour, transparent ones showing the ground beside it."""
    l, t, r, b = band
    size = len(image)
    opaque = [(dx, dy, (pr, pg, pb)) for dy, row in enumerate(image) for dx, (pr, pg, pb, o) in enumerate(row) if o]
    fx, fy, first = opaque[0]
    return [(x, y) for y in range(t, b - size + 1) for x in range(l, r - size + 1)
            if shot.px(x + fx, y + fy) == first and pt.image_at(shot, x, y, image)]


def dialog_on_screen(desk, label, scale):
    """(physical size on the screen, size the program's windows report) of the dialog of
    a normal start, which "Ok" then hides, adding the icons. The program's coordinates
    are those of 96 DPI: "Ok" is clicked where they stand scale times as far from the
    desktop's corner. On the screen the dialog is what changes as it goes: its box and
    nothing else."""
    info = wait_dialog_visible(desk, True, 20)
    check(info['foreground']['is_dialog'] == '1', '%s: the dialog is not in the foreground' % label)
    shown = desk.shot(label + '-dialog')
    ok = next(c['rect'] for c in info['children'] if c['id'] == str(IDC_OK_BUTTON))
    desk.click(int((ok[0] + ok[2]) / 2 * scale), int((ok[1] + ok[3]) / 2 * scale))
    wait_dialog_visible(desk, False)
    hidden = desk.shot(label + '-hidden')
    box = ws.changed_box(shown, hidden, (0, 0, ws.DESKTOP_W, ws.DESKTOP_H - 60))
    check(box is not None, '%s: nothing on the screen changed as the dialog went' % label)
    l, t, r, b = info['dialog']['rect']
    log('%s: the dialog covers %s on the screen; the program sees it as %s' % (label, box, (l, t, r, b)))
    # Each control's id, size and place within the dialog, as the program sees them.
    desk.dialog_layout = sorted((c['id'], c['rect'][0] - l, c['rect'][1] - t, c['rect'][2] - l, c['rect'][3] - t)
                                for c in info['children'])
    return (box[2] - box[0], box[3] - box[1]), (r - l, b - t), hidden


def dpi_start(desk, label, scale):
    """A normal start of Morvaine.exe alone in the desktop (no console beside it): what
    dialog_on_screen finds, and the process."""
    desk.open_desktop()
    proc = desk.start_plain_in_desktop('Morvaine.exe')
    return dialog_on_screen(desk, label, scale) + (proc,)


def dpi_end(desk, proc, at, label):
    """A right click at (x, y) on an icon shows the dialog, Escape ends the program with
    0 and no icon left in the band of the tray."""
    desk.click(*at, button=3)
    wait_dialog_visible(desk, True)
    desk.key('Escape')
    try:
        rc = proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        rc = None
    check(rc == 0, '%s: wine ended with %s, expected 0' % (label, rc))
    gone, kept = desk.wait_for_screen(lambda s: not desk.dialog_info(), 10, label + '-ended')
    check(gone is not None, '%s: the dialog is still there' % label)
    desk.end_wine()
    return kept


@case
def case_dpi_144(opts):
    """Wine 10 on a desktop of 144 DPI (LogPixels 144 in the prefix), against the same
    desktop at 96: Morvaine.exe declares no DPI awareness, so, as on Windows, it is given
    the metrics of 96 DPI and Wine stretches what it draws. Its dialog stands on the
    screen 1.5 times as wide and as high as its windows say they are, which is as wide
    as at 96 DPI and 13 rows higher (Wine measures the frame at 144), the controls where
    they are at 96; the taskbar, Wine's explorer's, is drawn as at 96 DPI: today's three
    icons are the 16 px pictures as they are, in the usual slots, with their tooltips,
    and no 24 px enlargement of them stands there. Escape ends it with 0."""
    expect = Expect(opts.exe)
    groups = today_ids()
    band = (ws.TRAY_LEFT, ws.DESKTOP_H - 60, ws.DESKTOP_W, ws.DESKTOP_H)
    with ws.WineDesktop('dpi', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        desk.install(opts.exe, 'Morvaine.exe')
        screen96, program96, shot96, proc = dpi_start(desk, 'dpi96', 1)
        check(screen96 == program96, 'at 96 DPI the dialog is %s on the screen and %s to the program' % (
            screen96, program96))
        layout96 = desk.dialog_layout
        hit = wait_for_date_icons(desk, expect, spacer=False, label='dpi96-icons')
        kept = dpi_end(desk, proc, ws.slot_centre(0), 'dpi96')
        check(not kept.occupied_slots(), 'at 96 DPI icons are left in the tray (see %s)' % kept.path)

        desk.set_registry(r'HKCU\Control Panel\Desktop', 'LogPixels', 144)
        screen144, program144, _shot, proc = dpi_start(desk, 'dpi144', 1.5)
        layout144 = desk.dialog_layout
        check(layout144 == layout96, 'at 144 DPI the program sees its controls at %s, at 96 at %s' % (
            layout144, layout96))
        # The program's own view of its window: as wide as at 96 DPI, and Wine 10 gives
        # it 13 more rows below the controls (its frame measured at 144 DPI).
        check(program144[0] == program96[0] and program96[1] <= program144[1] <= program96[1] + 20,
              'at 144 DPI the program sees its dialog as %s, at 96 as %s' % (program144, program96))
        want = tuple(v * 3 // 2 for v in program144)
        check(all(abs(a - b) <= 1 for a, b in zip(screen144, want)),
              'at 144 DPI the dialog is %s on the screen, expected 1.5 x %s = %s' % (screen144, program144, want))
        log('at 144 DPI the dialog is %s on the screen: %.2f x %.2f its size at 96 DPI' % (
            screen144, screen144[0] / screen96[0], screen144[1] / screen96[1]))

        # The taskbar is the explorer's, drawn as at 96 DPI: each icon is the program's
        # 16 px picture as it is, in the usual slots, and no enlargement of it stands
        # anywhere in the tray.
        hit = wait_for_date_icons(desk, expect, spacer=False, label='dpi144-icons')
        for g in groups:
            check(not find_on_desktop(hit, enlarged(expect.icon(g), 24), band),
                  'a 24 px enlargement of %d stands in the tray (see %s)' % (g, hit.path))
        tips = read_date_tips(desk, expect, 'dpi144')
        quotation_of(tips, 'dpi144')
        kept = dpi_end(desk, proc, ws.slot_centre(0), 'dpi144')
        check(not kept.occupied_slots(), 'at 144 DPI icons are left in the tray (see %s)' % kept.path)


class CommandScreen(ws.Screenshots):
    """Screenshots of the bottom-right corner of a virtual desktop the run command
    opened on a display, the size of the harness's desktop (DESKTOP_W x DESKTOP_H, its
    taskbar along the bottom), placed at the corner of a screen of the harness's size:
    the tray is then read as on the harness's own desktop. at(x, y) is where a point of
    that picture stands on the display."""

    def __init__(self, shots_dir, env, rect):
        self.shots_dir, self.env, self.shot_count = shots_dir, env, 0
        x, y, w, h = rect
        self.left, self.top = x + w - ws.DESKTOP_W, y + h - ws.DESKTOP_H

    def at(self, x, y):
        return self.left + x, self.top + y

    def capture(self, path=None):
        full = ws.x_capture(self.env['DISPLAY'])
        if len(full) != ws.SCREEN_W * ws.SCREEN_H * 3:
            return b''
        pad = bytes(3 * (ws.SCREEN_W - ws.DESKTOP_W))
        rows = [full[((self.top + y) * ws.SCREEN_W + self.left) * 3:((self.top + y) * ws.SCREEN_W + self.left
                                                                       + ws.DESKTOP_W) * 3] + pad
                for y in range(ws.DESKTOP_H)]
        raw = b''.join(rows) + bytes(3 * ws.SCREEN_W * (ws.SCREEN_H - ws.DESKTOP_H))
        if path:
            ws.Shot(raw, path, 0).save(path)
        return raw


def wine_on_path(wine, folder):
    """A folder of commands named wine, wineboot, wineserver and winepath that run
    those of the given Wine: put first on PATH, the run command uses that Wine as a
    user's own. Inside, PATH is the system's alone (Wine's scripts call wine again,
    which must not find these)."""
    os.makedirs(folder)
    for name in ('wine', 'wineboot', 'wineserver', 'winepath'):
        path = os.path.join(folder, name)
        argv = wine.argv(['env', 'PATH=/usr/local/bin:/usr/bin:/bin', name])
        with open(path, 'w') as f:
            f.write('#!/bin/sh\nexec %s "$@"\n' % ' '.join(shlex.quote(a) for a in argv))
        os.chmod(path, 0o755)


def desktop_window(env):
    """The id and geometry (x, y, w, h) of the virtual desktop's window, or None."""
    r = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s - Wine desktop$' % ws.DESKTOP_NAME,
                        'getwindowgeometry', '--shell'], env=env, capture_output=True, text=True, timeout=30)
    got = dict(line.split('=', 1) for line in r.stdout.split() if '=' in line)
    if 'WINDOW' not in got:
        return None
    return got['WINDOW'], tuple(int(got[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))


@case
def case_run_command(opts):
    """The run command, `bash tools/run-morvaine.sh q`, as a user runs it, the case's
    Wine being the user's own (first on PATH), the program built by it. With no display it makes a private
    prefix and Xvfb, and its screenshot shows today's three icons exactly, at the
    right of the virtual desktop's taskbar, and it ends with 0. On a display without a
    system tray, in a prefix that does not exist yet, it opens the virtual desktop
    "Morvaine" at the screen's corner with today's icons at the right of its taskbar;
    a right click on one shows the dialog, Escape ends the program, the desktop and
    the command."""
    expect = Expect(opts.exe)
    scratch, env = ws.scratch_session('run-command')
    # The command builds Morvaine.exe (a few seconds) and starts it where it built it:
    # a build folder of the case's own, where every Wine sees it (the root's under /tmp).
    env.update(MORVAINE_BUILD_DIR=os.path.join(scratch, 'build'))
    if opts.wine_release is not ws.HOST_WINE:
        wine_on_path(opts.wine_release, os.path.join(scratch, 'bin'))
        env['PATH'] = os.path.join(scratch, 'bin') + os.pathsep + env['PATH']
    xvfb = proc = None
    try:
        r = subprocess.run(['bash', RUN_COMMAND, 'q'], env=env, capture_output=True, text=True, timeout=240)
        log('run command, no display: status %d\n%s%s' % (r.returncode, r.stdout, r.stderr))
        check(r.returncode == 0, 'with no display the run command ended with %d: %s' % (r.returncode, r.stderr))
        found = re.search(r'screenshot of the desktop: (\S+)', r.stdout)
        check(found, 'the run command named no screenshot: %r' % r.stdout)
        kept = os.path.join(opts.shots, '01-no-display.png')
        shutil.copyfile(found.group(1), kept)
        # Its screen is the 800x600 desktop alone: placed on a screen of the harness's
        # size at the same corner, it is read as the harness reads a desktop.
        raw = subprocess.run(['convert', kept, '-background', 'black', '-extent', '%dx%d' % (ws.SCREEN_W, ws.SCREEN_H),
                              '-depth', '8', 'rgb:-'], capture_output=True, check=True, timeout=30).stdout
        shot = ws.Shot(raw, kept, time.monotonic())
        check(tray_shows(shot, expect, today_ids(), spacer=False),
              'the run command\'s screenshot does not show %s at the right of the taskbar (slots %s; see %s)' % (
                  today_ids(), shot.occupied_slots(), kept))

        xvfb, display = ws.start_xvfb(env)
        env.update(DISPLAY=display, WINEPREFIX=os.path.join(scratch, 'prefix'))
        proc = subprocess.Popen(['bash', RUN_COMMAND, 'q'], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        desk = ws.wait_until(lambda: desktop_window(env), 150, 1.0, 'the virtual desktop')
        check(desk is not None, 'the run command opened no virtual desktop on a display without a tray')
        log('the virtual desktop: window %s at %s' % desk)
        # Wine 8 opens it at the size /desktop gives; Wine 10 as large as the screen.
        want = (0, 0, ws.DESKTOP_W, ws.DESKTOP_H) if opts.wine == '8' else (0, 0, ws.SCREEN_W, ws.SCREEN_H)
        check(desk[1] == want, 'the virtual desktop stands at %s, expected %s' % (desk[1], want))
        screen = CommandScreen(opts.shots, env, desk[1])
        wait_for_date_icons(screen, expect, spacer=False, label='display-icons', timeout=60)
        before = screen.shot('display-before-right-click')
        subprocess.run(['xdotool', 'mousemove'] + [str(v) for v in screen.at(*ws.slot_centre(0))] + ['click', '3'],
                       env=env, check=True, timeout=30)
        dialog, kept = screen.wait_for_screen(lambda s: ws.changed_box(before, s, (0, 0, ws.DESKTOP_W, ws.TASKBAR_TOP)),
                                              10, 'display-dialog')
        check(dialog is not None, 'a right click on an icon showed nothing (see %s)' % kept.path)
        subprocess.run(['xdotool', 'key', 'Escape'], env=env, check=True, timeout=30)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            check(False, 'the run command did not end after Escape')
        log('run command, display without a tray:\n%s' % proc.stdout.read())
        check(desktop_window(env) is None, 'the virtual desktop is still open')
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
        if 'WINEPREFIX' in env:
            ws.end_prefix(env, opts.wine_release)
        ws.stop_process(xvfb)
        ws.end_tagged(scratch)
        shutil.rmtree(scratch, ignore_errors=True)


def tz_for_local(target_seconds, lead):
    """A POSIX TZ value (whole minutes) that makes local time about target_seconds past
    local midnight lead seconds from now; returns (TZ, offset)."""
    now = datetime.datetime.utcnow() + datetime.timedelta(seconds=lead)
    utc_seconds = now.hour * 3600 + now.minute * 60 + now.second
    minutes = round((target_seconds - utc_seconds) / 60.0) % 1440
    if minutes > 720:
        minutes -= 1440
    sign = '-' if minutes >= 0 else '+'  # POSIX counts west of Greenwich as positive
    tz = 'MRV%s%02d:%02d' % (sign, abs(minutes) // 60, abs(minutes) % 60)
    return tz, datetime.timedelta(minutes=minutes)


@case
def case_midnight_rollover(opts):
    """Started at about 23:57:30 local time (by TZ): today's icons until midnight, the
    next day's weekday and day icons within 5 seconds after it."""
    expect = Expect(opts.exe)
    with ws.WineDesktop('midnight', opts.shots, opts.helper, wine=opts.wine_release) as desk:
        desk.install(opts.exe, 'Morvaine.exe')
        tz, offset = tz_for_local(23 * 3600 + 57 * 60 + 30, lead=1.0)
        desk.env['TZ'] = tz
        desk.launch('Morvaine.exe', 'q')
        local = datetime.datetime.utcnow() + offset
        log('TZ=%s: local time at launch %s' % (tz, local.strftime('%Y-%m-%d %H:%M:%S')))
        check(local.hour == 23 and 56 <= local.minute <= 58, 'local time %s is not near 23:57:30' % local)
        before = date_ids(local)
        after = date_ids(local + datetime.timedelta(days=1))
        wait_for_date_icons(desk, expect, spacer=False, label='before-midnight', groups=before)
        midnight = datetime.datetime(local.year, local.month, local.day) + datetime.timedelta(days=1)
        to_midnight = (midnight - (datetime.datetime.utcnow() + offset)).total_seconds()
        mono_midnight = time.monotonic() + to_midnight
        log('%.1f s to local midnight' % to_midnight)
        time.sleep(max(0.0, to_midnight - 6))
        last_old = desk.shot('last-seconds-before')
        check(tray_shows(last_old, expect, before, spacer=False) and last_old.taken < mono_midnight,
              'the icons changed before midnight (see %s)' % last_old.path)
        old_seen = [last_old.taken]

        def turned(s):
            if tray_shows(s, expect, before, spacer=False):
                old_seen.append(s.taken)
            return tray_shows(s, expect, after, spacer=False)
        hit, kept = desk.wait_for_screen(turned, max(0.0, mono_midnight - time.monotonic()) + 30, 'after-midnight',
                                         interval=0.2)
        check(hit is not None, 'the icons did not turn to %s (see %s)' % (after, kept.path))
        # The icons turned after the last capture that still showed the old day began
        # and before the first one that shows the new day ended: the first bound holds
        # on a busy machine, where one capture may take seconds; the second, the whole
        # way to the screen, has room for that.
        turned_after, turned_by = old_seen[-1] - mono_midnight, hit.done - mono_midnight
        log('next day shown %.2f to %.2f s after local midnight' % (turned_after, turned_by))
        check(turned_after <= 5.5, 'the old day still showed %.2f s after midnight' % turned_after)
        check(turned_by <= 20, 'the next day showed only %.2f s after midnight' % turned_by)
        end_and_check(desk, 'escape-after', lambda: (desk.click(*ws.slot_centre(0), button=3),
                                                     check_dialog_raised(desk, 'dialog'), desk.key('Escape')))


# --- the native program on panels that host StatusNotifierItems ------------------------

DATE_ROLES = ['weekday', 'month', 'day']


def role_groups(local=None):
    """{role: icon group} of the date icons for a local datetime (today by default)."""
    return dict(zip(DATE_ROLES, today_ids() if local is None else date_ids(local)))


WEEKDAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday']
MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
               'October', 'November', 'December']
SPACER_NAME = 'Morvaine, the controls are in its menu'
SPACER_TITLE = 'Morvaine 1: the controls are in its menu'


def ordinal(n):
    return '%d%s' % (n, 'th' if 10 <= n % 100 <= 19 else {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th'))


def item_names(groups):
    """{role: what the item says in words} for the date of groups (role_groups()): the
    accessible name GNOME gives each icon (the items' plain Title there)."""
    names = {'spacer': SPACER_NAME, 'weekday': WEEKDAY_NAMES[groups['weekday'] - IDI_WEEKDAY_BASE],
             'month': MONTH_NAMES[groups['month'] - IDI_MONTH_BASE],
             'day': ordinal(groups['day'] - IDI_DAY_BASE)}
    return names


def item_titles(groups):
    """{role: Title}: Plasma's accessible name for each item, which its sort by Title
    also reads ("Morvaine 2: Saturday"...)."""
    names = item_names(groups)
    return {r: SPACER_TITLE if r == 'spacer' else 'Morvaine %d: %s' % (sn.ROLES.index(r) + 1, names[r])
            for r in sn.ROLES}


def item_quotation(s, expect, label):
    """The quotation whose lines the three date items hold as their tooltip titles,
    each on its own icon (weekday the first line, day the last); checks the spacer's."""
    tips = s.tips()
    lines = expect.quote_lines()
    check(tips.get('spacer') in (None, LINUX_SPACER_TIP), '%s: the spacer item holds the tip %r' % (
        label, tips.get('spacer')))
    fits = {k for (k, j), text in lines.items() if j == 0 and (tips.get('weekday') or '')[:63] == text}
    for j, role in enumerate(DATE_ROLES[1:], 1):
        fits = {k for k in fits if (tips.get(role) or '')[:63] == lines.get((k, j))}
    check(len(fits) >= 1, '%s: the items hold tips %s, not the lines of one quotation in order' % (label, tips))
    return min(fits)


def native_layout(s, expect, groups, order, label, spacer=True, timeout=10):
    """Waits until the panel shows the three date pictures, each once, in the host's
    order (order: roles left to right, the spacer among them); the spacer's slot is the
    plain square one step further along the row. Returns ({role: centre}, first shot
    that showed it)."""
    want_groups = [groups[r] for r in DATE_ROLES]
    layout, kept, hit = s.wait_layout(expect, want_groups, label, timeout)
    pos = {r: layout[groups[r]] for r in DATE_ROLES}
    seen = sorted(DATE_ROLES, key=lambda r: pos[r][0])
    dates = [r for r in order if r != 'spacer']
    check(seen == dates, '%s: the date icons stand %s from left to right, expected %s (see %s)' % (
        label, seen, dates, kept.path))
    check(len({p[1] for p in pos.values()}) == 1, '%s: the date icons are not on one row: %s' % (label, pos))
    xs = [pos[r][0] for r in dates]
    steps = {b - a for a, b in zip(xs, xs[1:])}
    # At a fractional scale a host lays its slots out in logical pixels, and each
    # icon starts at the device pixel its slot's edge rounds to: one more or less.
    rounding = 0 if float(s.scale).is_integer() else 1
    check(max(steps) - min(steps) <= rounding, '%s: the date icons stand %s apart' % (label, sorted(steps)))
    step = min(steps)
    half = s.ICON_SIZE // 2
    centres = {r: (x + half, y + half) for r, (x, y) in pos.items()}
    if spacer:
        sx = xs[0] - step if order[0] == 'spacer' else xs[-1] + step
        sy = pos[dates[0]][1]
        check(s.empty_square(kept, sx, sy), '%s: the spacer square at %d,%d is not plain (see %s)' % (
            label, sx, sy, kept.path))
        centres['spacer'] = (sx + half, sy + half)
    log('%s: %s at %s, %d px apart' % (label, order, {r: centres[r] for r in order if r in centres}, step))
    return centres, hit


def native_tips(s, expect, centres, label, spacer=False):
    """Reads the date icons' tooltips on the screen; returns the quotation they show
    (each line on its own icon), after checking it is the one the items hold."""
    lines = expect.quote_lines()
    tips = []
    for role in DATE_ROLES:
        text = s.read_tip(*centres[role], label='%s-tip-%s' % (label, role))
        check(text is not None, '%s: no tooltip over the %s icon' % (label, role))
        tips.append((None, text, ws.best_line(text, lines)))
    shown = quotation_of(tips, label)
    check(shown is not None, '%s: the tooltips read as %s, no quotation' % (label, [t for _i, t, _m in tips]))
    held = item_quotation(s, expect, label)
    check(shown == held, '%s: the panel shows quotation %d, the items hold %d' % (label, shown, held))
    if spacer:
        text = s.read_tip(*centres['spacer'], label='%s-tip-spacer' % label)
        check(text is not None, '%s: no tooltip over the spacer' % label)
        ratio, _k, _m = ws.best_line(text, {'blank': LINUX_SPACER_TIP})
        check(ratio >= OCR_RELIABLE, '%s: the spacer tip reads %r' % (label, text))
    return shown


def menu_event(s, centre, role, mid, label):
    """Clicks menu entry mid in the menu of the item of role (at centre); returns the
    monitor mark taken before the click, after checking the panel sent the entry's
    "clicked" event to that item's menu."""
    mark = s.monitor.mark()
    s.menu_click(centre[0], centre[1], mid, label)
    def clicks():
        return [e for m in s.monitor.host_calls(mark, path=sn.MENU_PATH) if s.monitor.role(m.to) == role
                for e in sn.menu_events(m) if e[1] == 'clicked']
    # Hosts send Event or, through libdbusmenu, EventGroup; "opened" and "closed" may come
    # for the menu's root as well. Exactly one click, for the entry under the pointer.
    got = ws.wait_until(clicks, 5, 0.05, label)
    time.sleep(0.3)  # a second click would come at once
    check(got, '%s: the panel sent no click to the %s item\'s menu (it called %s)' % (
        label, role, [(s.monitor.role(m.to), m.member, m.args) for m in s.monitor.host_calls(mark)]))
    check(clicks() == [(mid, 'clicked')], '%s: the panel sent %s, expected one click on entry %d' % (
        label, clicks(), mid))
    log('%s: %s' % (label, [(m.member, sn.menu_events(m)) for m in s.monitor.host_calls(mark, path=sn.MENU_PATH)
                            if sn.menu_events(m)]))
    return mark


def wait_new_tips(s, mark, label, timeout=5):
    """Waits for NewToolTip from each of the three date items since mark."""
    def all_three():
        return {s.monitor.role(m.sender) for m in s.monitor.item_signals('NewToolTip', mark)} >= set(DATE_ROLES)
    check(ws.wait_until(all_three, timeout, 0.05, label), '%s: NewToolTip came from %s only' % (
        label, sorted({s.monitor.role(m.sender) for m in s.monitor.item_signals('NewToolTip', mark)})))


def start_on_panel(s, expect, groups, order, args, roles, tz=None):
    """Starts morvaine with args and waits for its items on the panel, in order; returns
    native_layout's answer. A start that the panel read and drew nothing of fails as
    such (the fault xfce4-panel 4.18 showed with the items coming too fast)."""
    mark = s.monitor.mark()
    s.start_morvaine(*args, tz=tz)
    s.wait_registered(roles, mark, 10, 'start')
    s.wait_host_read(roles, mark, 10, 'start')
    try:
        return native_layout(s, expect, groups, order, 'start', spacer='spacer' in roles)
    except ws.Failure:
        check(not s.stuck(), 'start: the panel read the items and drew none of them')
        raise


def fresh_starts(s, expect, starts):
    """morvaine --blank started `starts` times, each on a panel with a fresh
    configuration, as every new user's first login: counts the starts whose items were
    not all drawn in order (those drawn in another order, and those the panel read and
    drew nothing of) and fails unless every start drew them right. Each start ends with
    SIGTERM (status 0)."""
    groups = role_groups()
    wrong, blank, drawn = [], [], []
    for i in range(starts):
        label = 'fresh-start-%d' % (i + 1)
        if i > 0:
            s.fresh_panel()
        mark = s.monitor.mark()
        s.start_morvaine('--blank')
        s.wait_registered(sn.ROLES, mark, 10, label)
        s.wait_host_read(sn.ROLES, mark, 10, label)
        try:
            _centres, hit = native_layout(s, expect, groups, list(sn.ROLES), label)
            drawn.append(hit.taken - s.morvaine_started)
        except ws.Failure as e:
            (blank if s.stuck() else wrong).append(i + 1)
            log('%s: %s' % (label, 'the panel read the items and drew none' if s.stuck() else e))
        s.morvaine.send_signal(signal.SIGTERM)
        check(s.morvaine_exit(10) == 0, '%s: morvaine did not end with status 0 on SIGTERM' % label)
    log('%d fresh starts: %d drew the items in order (start to drawn by %s s), %d drew nothing, %d drew them '
        'otherwise' % (starts, starts - len(wrong) - len(blank), ', '.join('%.2f' % d for d in drawn), len(blank),
                       len(wrong)))
    check(not blank and not wrong, 'of %d fresh starts, %s drew nothing and %s drew the items out of order' % (
        starts, blank or 'none', wrong or 'none'))
    s.fresh_panel()


def menu_quotation(s, expect, want, label):
    """Checks that the menu opened last begins with the lines of quotation want, each
    read once by OCR and in order, above "Next quotation"."""
    lines, entries = s.last_menu
    top = entries[sn.MENU_NEXT][1]
    known = expect.quote_lines()
    wanted = [(want, j) for j in range(3) if (want, j) in known]

    def lines_read(lines):
        read = []
        for text, box in lines:
            ratio, key, margin = ws.best_line(text, known)
            if (box[1] + box[3]) // 2 < top - 6 and ocr_reads_line(ratio, margin):
                read.append(key)
        return read
    read = lines_read(lines)
    if read != wanted:
        # A second reading of the same picture, as one block of text: what it finds
        # must still be exactly the quotation's lines in order.
        lines = s.reread_menu()
        read = lines_read(lines)
    check(read == wanted, '%s: above the entries the menu reads as lines %s (%s), expected %s' % (
        label, read, [t for t, _b in lines], wanted))
    log('%s: the menu shows quotation %d, %d lines' % (label, want, len(read)))


def check_ended(s, expect, groups, how, label):
    """morvaine ends with status 0, the watcher lists no item and no date picture is
    left on the panel."""
    rc = s.morvaine_exit(10)
    check(rc == 0, 'morvaine ended with %s %s, expected 0' % (rc, how))
    check(ws.wait_until(lambda: s.registered_items() == [], 5, 0.1, 'an empty watcher'),
          '%s: the watcher still lists %s' % (label, s.registered_items()))
    s.move_away()
    hit, kept = s.wait_for_screen(lambda sh: not s.shows_any(sh, expect, list(groups.values())), 5, label)
    check(hit is not None, 'date pictures are left on the panel %s (see %s)' % (how, kept.path))


def check_native_panel(s, opts, expect, order, activate_near, menu_quote=False):
    """The common course on a real panel: morvaine --blank shows four items in the
    host's order with today's pictures and one quotation on the tips; a left click
    shows the next quotation; the menu's entries; the spacer entry takes the spacer
    away and back; Regroup; Next quotation; the panel restarted; Exit.

    order: the roles left to right as this host places them; activate_near(args,
    centre): True when Activate's coordinates fit a click at centre; menu_quote: the
    menu shows the quotation the tips hold above its entries, updated after a click,
    Regroup and "Next quotation"."""
    groups = role_groups()
    centres, hit = start_on_panel(s, expect, groups, order, ['--blank'], sn.ROLES)
    log('drawn %.2f s after morvaine started' % (hit.taken - s.morvaine_started))
    q = native_tips(s, expect, centres, 'start', spacer=True)

    # A left click on the day icon: Activate on that item, new tips on all three.
    mark = s.monitor.mark()
    s.click(*centres['day'])
    msg = s.wait_host_call('Activate', 'day', mark, 5, 'left click')
    check(len(msg.args) == 2 and activate_near(msg.args, centres['day']),
          'left click at %s: Activate%s' % (centres['day'], tuple(msg.args)))
    log('left click at %s: Activate%s' % (centres['day'], tuple(msg.args)))
    wait_new_tips(s, mark, 'left click')
    q2 = native_tips(s, expect, centres, 'clicked')
    check(q2 != q, 'a left click kept quotation %d' % q)

    # The spacer entry: the spacer goes, the date items come back after it; again: back.
    mark = menu_event(s, centres['month'], 'month', sn.MENU_BLANK, 'menu-blank-off')
    if menu_quote:
        menu_quotation(s, expect, q2, 'menu-blank-off')
    s.wait_registered(DATE_ROLES, mark, 10, 'spacer taken away')
    without, _hit = native_layout(s, expect, groups, [r for r in order if r != 'spacer'], 'no-spacer',
                                  spacer=False)
    if all(without[r] == centres[r] for r in DATE_ROLES):
        check(s.no_tip(*centres['spacer'], label='no-spacer-tip'), 'a tooltip shows where the spacer stood')
    else:
        shift = {(without[r][0] - centres[r][0], without[r][1] - centres[r][1]) for r in DATE_ROLES}
        check(len(shift) == 1, 'without the spacer the date icons moved unevenly: %s' % without)
    mark = menu_event(s, without['month'], 'month', sn.MENU_BLANK, 'menu-blank-on')
    s.wait_registered(sn.ROLES, mark, 10, 'spacer back')
    back, _hit = native_layout(s, expect, groups, order, 'spacer-back')
    check(back == centres, 'with the spacer back the icons stand at %s, before at %s' % (back, centres))
    q3 = native_tips(s, expect, centres, 'spacer-back', spacer=True)

    # Regroup: all four removed and registered again in order.
    mark = menu_event(s, centres['weekday'], 'weekday', sn.MENU_REGROUP, 'menu-regroup')
    s.wait_registered(sn.ROLES, mark, 10, 'regroup')
    gone = s.monitor.gone(mark)
    check(gone >= set(sn.ROLES), 'Regroup removed only %s' % sorted(gone))
    regrouped, _hit = native_layout(s, expect, groups, order, 'regrouped')
    check(regrouped == centres, 'after Regroup the icons stand at %s, before at %s' % (regrouped, centres))
    q4 = native_tips(s, expect, centres, 'regrouped')
    log('quotations: start %d, clicked %d, spacer back %d, regrouped %d' % (q, q2, q3, q4))
    check(q4 != q3, 'Regroup kept quotation %d' % q3)

    # "Next quotation" from the menu.
    mark = menu_event(s, centres['day'], 'day', sn.MENU_NEXT, 'menu-next')
    if menu_quote:
        menu_quotation(s, expect, q4, 'menu-next')
    wait_new_tips(s, mark, 'menu next')
    q5 = native_tips(s, expect, centres, 'menu-next')
    check(q5 != q4, '"Next quotation" kept quotation %d' % q4)

    # The panel killed and started again: the same four items in the same places.
    s.stop_panel()
    s.shot('panel-gone')
    mark = s.monitor.mark()
    s.start_panel()
    s.wait_registered(sn.ROLES, mark, 10, 'panel restarted')
    s.wait_host_read(sn.ROLES, mark, 10, 'panel restarted')
    again, _hit = native_layout(s, expect, groups, order, 'panel-restarted')
    check(again == centres, 'after the panel restart the icons stand at %s, before at %s' % (again, centres))
    q6 = native_tips(s, expect, again, 'panel-restarted', spacer=True)
    check(q6 == q5, 'the panel restart changed quotation %d to %d' % (q5, q6))

    # Exit: every item leaves, status 0, nothing of it left on the panel.
    menu_event(s, again['spacer'], 'spacer', sn.MENU_EXIT, 'menu-exit')
    if menu_quote:
        menu_quotation(s, expect, q6, 'menu-exit')
    check_ended(s, expect, groups, 'after "Exit"', 'after-exit')


XFCE_FRESH_STARTS = 8


@native_case
def case_xfce_panel(opts):
    """xfce4-panel 4.18 (systray plugin) on Xvfb: morvaine --blank, first started 8
    times on a panel with a fresh configuration, every start drawing the four items,
    spacer, weekday, month, day from left to right (the panel puts each new Id first:
    the items register backwards, each once the panel has read the one before); then
    the common course. The systray takes the largest pixmap and scales it to 22 px:
    offered none larger, it draws the 22 px picture as it is, pixel for pixel. Left
    clicks call Activate with screen coordinates."""
    expect = Expect(opts.exe)
    with sn.XfceSession('xfce', opts.shots, opts.morvaine) as s:
        fresh_starts(s, expect, XFCE_FRESH_STARTS)
        check_native_panel(s, opts, expect, list(sn.ROLES), screen_coordinates, menu_quote=True)


def screen_coordinates(args, centre):
    """Activate's x, y within the clicked icon's slot, as screen coordinates."""
    return abs(args[0] - centre[0]) <= 16 and abs(args[1] - centre[1]) <= 16



@native_case
def case_xfce_midnight(opts):
    """morvaine (no spacer) on xfce4-panel, started about 75 s before local midnight
    (by TZ): today's pictures and quotation until midnight; within 5 s after it the
    items are rebuilt with the next day's pictures in the same slots and a new
    quotation, on the bus and on the screen; SIGTERM then ends it with status 0."""
    expect = Expect(opts.exe)
    order = DATE_ROLES
    with sn.XfceSession('xfce-midnight', opts.shots, opts.morvaine) as s:
        tz, offset = tz_for_local(23 * 3600 + 58 * 60 + 45, lead=0.5)
        local = datetime.datetime.utcnow() + offset
        log('TZ=%s: local time at start %s' % (tz, local.strftime('%Y-%m-%d %H:%M:%S')))
        check(local.hour == 23 and 58 <= local.minute <= 59, 'local time %s is not near 23:58:45' % local)
        midnight = datetime.datetime(local.year, local.month, local.day) + datetime.timedelta(days=1)
        mono_midnight = time.monotonic() + (midnight - (datetime.datetime.utcnow() + offset)).total_seconds()
        before, after = role_groups(local), role_groups(midnight)
        centres, _hit = start_on_panel(s, expect, before, order, [], DATE_ROLES, tz=tz)
        q1 = native_tips(s, expect, centres, 'before-midnight')
        log('%.1f s to local midnight' % (mono_midnight - time.monotonic()))
        check(mono_midnight - time.monotonic() > 5, 'the checks before midnight ran past it')

        mark = s.monitor.mark()
        early, old_seen = [], []

        def turned(shot):
            # A picture read in full before midnight shows today.
            if s.layout(shot, expect, list(before.values())) is not None:
                old_seen.append(shot.taken)
            elif shot.done < mono_midnight:
                early.append(shot)
            return s.layout(shot, expect, list(after.values())) is not None
        s.move_away()
        hit, kept = s.wait_for_screen(turned, mono_midnight - time.monotonic() + 30, 'after-midnight',
                                      interval=0.1)
        check(not early, 'the pictures changed %.1f s before midnight' % (
            mono_midnight - early[0].done if early else 0))
        check(hit is not None, 'the pictures did not turn to %s (see %s)' % (after, kept.path))
        # The program looks at the date every 5 s near midnight. On the bus, by
        # dbus-monitor's own clock (a busy machine delays this reader, not its stamps):
        # the items of the new day registered within that, after midnight.
        regs = [m for m in s.monitor.since(mark) if m.member == 'RegisterStatusNotifierItem'
                and s.monitor.role(m.sender)]
        check([s.monitor.role(m.sender) for m in regs] == s.registration_order(DATE_ROLES),
              'at midnight the items registered as %s' % [s.monitor.role(m.sender) for m in regs])
        stamp_midnight = (midnight - offset - datetime.datetime(1970, 1, 1)).total_seconds()
        late = ['%.2f' % (m.stamp - stamp_midnight) for m in regs]
        check(all(stamp_midnight <= m.stamp <= stamp_midnight + 5.25 for m in regs),
              'the items registered %s s after midnight' % late)
        log('registered again %s s after midnight' % late)
        # On the screen: today's pictures gone after the last capture that showed them
        # began, the next day's there before the first one that shows them ended. The
        # panel draws the rebuilt items a moment after they register; the second bound
        # has room for a busy machine's slow captures.
        gone_after = (old_seen[-1] if old_seen else mono_midnight) - mono_midnight
        drawn_by = hit.done - mono_midnight
        log('next day drawn %.2f to %.2f s after local midnight' % (gone_after, drawn_by))
        check(gone_after <= 5.5, "today's pictures still showed %.2f s after midnight" % gone_after)
        check(drawn_by <= 20, 'the next day was drawn only %.2f s after midnight' % drawn_by)
        moved, _hit = native_layout(s, expect, after, order, 'next-day', spacer=False)
        check(moved == centres, 'the next day stands at %s, today stood at %s' % (moved, centres))
        q2 = native_tips(s, expect, centres, 'next-day')
        check(q2 != q1, 'midnight kept quotation %d' % q1)

        s.morvaine.send_signal(signal.SIGTERM)
        rc = s.morvaine_exit(10)
        check(rc == 0, 'morvaine ended with %s on SIGTERM, expected 0' % rc)
        check(ws.wait_until(lambda: s.registered_items() == [], 5, 0.1, 'an empty watcher'),
              'the watcher still lists %s' % s.registered_items())



@native_case
def case_xfce_wine_beside(opts):
    """xfce4-panel's systray hosts both protocols at once: morvaine --blank through
    StatusNotifierItems and `wine Morvaine.exe qb` through XEmbed (Wine's icon windows
    docked in the plugin), each set with today's pictures and its own tooltips; the
    native set ends on SIGTERM while Wine's stays docked."""
    expect = Expect(opts.exe)
    groups = role_groups()
    dates = [groups[r] for r in DATE_ROLES]
    with sn.XfceSession('xfce-wine', opts.shots, opts.morvaine) as s:
        # Wine first: its spacer is a window that nothing ever paints, so it keeps
        # whatever stood where it is mapped; docked into a tray that still moves other
        # icons about, it would show a stale piece of one of them.
        state = {}

        def docked(shot):
            slots = s.docked_slots()
            state.update(slots=slots, seen=panel_contents(expect, shot, slots, dates + [IDI_BLANK]))
            # A slot whose picture is not recognised yet reads as None.
            return collections.Counter(state['seen']) == collections.Counter(dates + [IDI_BLANK])

        def start_wine(label):
            s.start_wine(opts.exe, 'qb')
            s.move_away()
            hit, kept = s.wait_for_screen(docked, 40, label, interval=0.3)
            check(hit is not None, 'Wine docked slots %s showing %s, expected the spacer and %s (see %s)' % (
                state.get('slots'), state.get('seen'), dates, kept.path))
            log('Wine docked %.1f s after its start: slots %s showing %s' % (
                hit.taken - s.wine_started, state['slots'], state['seen']))
        start_wine('wine-docked')

        def both_sizes(shot):
            """Wine's 16 px pictures and morvaine's, at the systray's size."""
            wine = sn.find_icons(shot, s.panel_rect(), expect, dates)
            native = sn.find_icons(shot, s.panel_rect(), expect, dates, s.ICON_SIZE)
            return {g: wine[g] + native[g] for g in dates}

        def both(shot):
            slots = s.docked_slots()
            seen = panel_contents(expect, shot, slots, dates + [IDI_BLANK])
            hits = both_sizes(shot)
            state.update(slots=slots, seen=seen, hits=hits)
            return collections.Counter(seen) == collections.Counter(dates + [IDI_BLANK]) and all(len(h) == 2 for h in hits.values())

        mark = s.monitor.mark()
        s.start_morvaine('--blank')
        s.wait_registered(sn.ROLES, mark, 10, 'morvaine')
        s.wait_host_read(sn.ROLES, mark, 10, 'morvaine')
        s.move_away()
        hit, kept = s.wait_for_screen(both, 10, 'both-sets', interval=0.3)
        check(hit is not None or not s.stuck(), 'the panel read the native items and drew none of them (see %s)' % (
            kept.path))
        check(hit is not None, 'the panel shows Wine slots %s with %s and date pictures at %s, expected four '
              'docked icons and each date picture twice (see %s)' % (
                  state.get('slots'), state.get('seen'), state.get('hits'), kept.path))
        log('both sets %.1f s after morvaine started: Wine\'s slots %s showing %s' % (
            hit.taken - s.morvaine_started, state['slots'], state['seen']))

        def in_slot(pos):
            return next((sl for sl in state['slots'] if sl.x <= pos[0] and pos[0] + 16 <= sl.x + sl.w
                         and sl.y <= pos[1] and pos[1] + 16 <= sl.y + sl.h), None)
        native = {}
        for role in DATE_ROLES:
            places = state['hits'][groups[role]]
            docked = [p for p in places if in_slot(p)]
            check(len(docked) == 1, 'the %s picture stands in %d of Wine\'s docked slots' % (role, len(docked)))
            native[role] = next(p for p in places if not in_slot(p))
        log('native date pictures at %s; Wine\'s in %s' % (native, state['slots']))
        # The native set reads weekday, month, day on one row, its spacer's plain slot
        # to their left.
        xs = [native[r][0] for r in DATE_ROLES]
        check(xs == sorted(xs) and len({native[r][1] for r in DATE_ROLES}) == 1,
              'the native date pictures stand %s from left to right' % sorted(DATE_ROLES, key=lambda r: native[r][0]))
        step = xs[1] - xs[0]
        check(xs[2] - xs[1] == step, 'the native date pictures stand %s apart' % [xs[1] - xs[0], xs[2] - xs[1]])
        spacer_x = xs[0] - step
        check(not in_slot((spacer_x, native['weekday'][1])) and
              sn.plain(hit, spacer_x, native['weekday'][1], 16, 16),
              'no plain native spacer slot at %d,%d left of the weekday (see %s)' % (
                  spacer_x, native['weekday'][1], hit.path))

        lines = expect.quote_lines()
        held = item_quotation(s, expect, 'beside')
        wine_quotes = set()
        for role, j in zip(DATE_ROLES, range(3)):
            x, y = native[role]
            text = s.read_tip(x + s.ICON_SIZE // 2, y + s.ICON_SIZE // 2, 'native-tip-%s' % role)
            check(text is not None, 'no tooltip over the native %s icon' % role)
            ratio, key, margin = ws.best_line(text, lines)
            check(ocr_reads_line(ratio, margin) and key == (held, j), 'the native %s tip reads %r (%s), the item holds '
                  'line %d of quotation %d' % (role, text, key, j, held))
            slot = state['slots'][state['seen'].index(groups[role])]
            text = s.read_tip(*slot.centre(), label='wine-tip-%s' % role)
            check(text is not None, 'no tooltip over Wine\'s %s icon' % role)
            ratio, key, margin = ws.best_line(text, lines)
            check(ocr_reads_line(ratio, margin) and key[1] == j, 'Wine\'s %s tip reads %r (%s)' % (role, text, key))
            wine_quotes.add(key[0])
        check(len(wine_quotes) == 1, 'Wine\'s tips read as lines of quotations %s' % sorted(wine_quotes))

        s.morvaine.send_signal(signal.SIGTERM)
        rc = s.morvaine_exit(10)
        check(rc == 0, 'morvaine ended with %s on SIGTERM, expected 0' % rc)

        def wine_only(shot):
            hits = both_sizes(shot)
            state['hits'] = hits
            return all(len(h) == 1 and in_slot(h[0]) for h in hits.values())
        hit, kept = s.wait_for_screen(wine_only, 5, 'wine-only')
        check(hit is not None, 'after morvaine ended the date pictures stand at %s (see %s)' % (
            state['hits'], kept.path))
        check(s.wine.poll() is None, 'Wine\'s Morvaine ended with the native one')



@native_case
def case_lxqt_panel(opts):
    """lxqt-panel 1.2 (statusnotifier plugin) on Xvfb: morvaine --blank. The panel
    keeps the registration order: spacer, weekday, month, day from left to right, each
    drawn from the pixmap of its icon size (22), pixel for pixel; its
    tooltips show the title alone, which carries the quotation's line; the menu is
    drawn by Qt. The same course as on xfce4-panel, Exit last."""
    expect = Expect(opts.exe)
    with sn.LxqtSession('lxqt', opts.shots, opts.morvaine) as s:
        check_native_panel(s, opts, expect, list(sn.ROLES), screen_coordinates)


def icon_relative(args, centre):
    """Activate's x, y inside the icon: waybar gives the pointer's place relative to
    the icon, not to the screen."""
    return 0 <= args[0] < sn.SwaySession.ICON_SIZE and 0 <= args[1] < sn.SwaySession.ICON_SIZE


@native_case
def case_waybar(opts):
    """waybar 0.9.17 as the bar of a headless sway 1.7 (Wayland; pointer through
    wayvnc's virtual one): morvaine --blank. waybar keeps the registration order:
    spacer, weekday, month, day from left to right, and scales each 16 px pixmap to its
    icon size (22), so the pictures are matched against the resources' images scaled
    alike; Activate comes with coordinates relative to the icon. The same course as on
    xfce4-panel, the bar killed and brought back by sway, Exit last."""
    expect = Expect(opts.exe)
    with sn.SwaySession('waybar', opts.shots, opts.morvaine) as s:
        check_native_panel(s, opts, expect, list(sn.ROLES), icon_relative)


def below_in_applet(args, centre):
    """Activate's x, y as MATE's notification area gives them: the clicked icon's left
    edge counted from the applet's own left edge (the panel's handle comes first), and
    the panel's bottom edge (32), where a popup of the item's would open."""
    return 0 <= args[0] <= centre[0] - 8 and args[1] == 32


@native_case
def case_mate_panel(opts):
    """mate-panel 1.27's notification area on Xvfb: morvaine --blank. The applet sorts
    the items by Id: spacer, weekday, month, day from left to right, each 16x16 picture
    drawn as it is; its tooltips show the title; the menu shows the quotation above
    its entries. The same course as on xfce4-panel, Exit last."""
    expect = Expect(opts.exe)
    with desktops.MateSession('mate', opts.shots, opts.morvaine) as s:
        check_native_panel(s, opts, expect, list(sn.ROLES), below_in_applet, menu_quote=True)


@native_case
def case_plasma_panel(opts):
    """KDE Plasma 5.27's plasmashell on Xvfb: morvaine --blank. Its system tray sorts
    by Category, then Title: spacer, weekday, month, day from left to right, each
    pixmap scaled to 22 px (matched against the resources' images scaled alike); the
    tooltips show the title; the menu shows the quotation above its entries. The same
    course as on xfce4-panel, the restart being the shell's and its watcher's (kded5),
    Exit last."""
    expect = Expect(opts.exe)
    with desktops.PlasmaSession('plasma', opts.shots, opts.morvaine) as s:
        check_native_panel(s, opts, expect, list(sn.ROLES), screen_coordinates, menu_quote=True)


@native_case
def case_plasma_scaled(opts):
    """Plasma 5.27 at a scale of 2 (QT_SCALE_FACTOR=2), as on a high-density screen:
    the system tray draws each item at 44 px and picks the pixmap of the closest size,
    so the 44 px pictures (the 22 px ones doubled) stand pixel for pixel, spacer,
    weekday, month, day from left to right, with one quotation on the tooltips; the
    items end with the program."""
    expect = Expect(opts.exe)
    with desktops.PlasmaSession('plasma-scaled', opts.shots, opts.morvaine, scale=2) as s:
        groups = role_groups()
        centres, hit = start_on_panel(s, expect, groups, list(sn.ROLES), ['--blank'], sn.ROLES)
        log('drawn %.2f s after morvaine started' % (hit.taken - s.morvaine_started))
        native_tips(s, expect, centres, 'start', spacer=True)
        s.morvaine.send_signal(signal.SIGTERM)
        rc = s.morvaine_exit(10)
        check(rc == 0, 'morvaine ended with %s on SIGTERM, expected 0' % rc)
        gone, kept = s.wait_for_screen(lambda shot: not s.shows_any(shot, expect, [groups[r] for r in DATE_ROLES]),
                                       10, 'after-exit')
        check(gone is not None, 'the date pictures stay after morvaine ended (see %s)' % kept.path)


# --- today's panels, from the Debian 13 root ----------------------------------------

TRIXIE_FRESH_STARTS = 5  # starts on a fresh configuration of the panel
TRIXIE_STARTS = 5  # starts into a running host, each drawn in order


def log_watcher(s, label):
    """Logs the process that owns the watcher name: what the program tells its host
    from."""
    got = s.watcher_process()
    log('%s: the watcher is owned by %s' % (label, 'pid %d, %s, %r' % got if got else 'no process the bus names'))


def check_start_before_panel(s, expect, delay=3, spacer_tip=False):
    """morvaine --blank started with no panel running, the panel started delay seconds
    later on a fresh configuration, as at a login where autostart wins the race: the
    spacer's slot, weekday, month, day left to right (spacer_tip: the spacer's tooltip
    shown in its slot); SIGTERM then ends the program with status 0 and the watcher
    lists nothing."""
    groups = role_groups()
    s.stop_panel()
    s.clear_config()
    mark = s.monitor.mark()
    s.start_morvaine('--blank')
    time.sleep(delay)
    check(s.morvaine.poll() is None, 'morvaine ended (%s) with no panel to register with' % s.morvaine.poll())
    check(not s.monitor.registrations(mark), 'with no panel the items registered as %s' % s.monitor.registrations(mark))
    s.start_panel()
    log_watcher(s, 'panel started later')
    s.wait_registered(sn.ROLES, mark, 10, 'panel started later')
    registered = s.monitor.since(mark)
    last = max(m.stamp for m in registered if m.member == 'RegisterStatusNotifierItem')
    s.wait_host_read(sn.ROLES, mark, 10, 'panel started later')
    centres, hit = native_layout(s, expect, groups, list(sn.ROLES), 'panel-later')
    # dbus-monitor's stamps are wall-clock time, the shots' monotonic.
    log('panel started later: drawn %.2f s after the panel took the watcher name, %.2f s after the last '
        'registration' % (hit.done - s.panel_started, hit.done - (last - time.time() + time.monotonic())))
    if spacer_tip:
        spacer_shown(s, centres, 'panel-later')
    s.morvaine.send_signal(signal.SIGTERM)
    rc = s.morvaine_exit(10)
    check(rc == 0, 'morvaine ended with %s on SIGTERM, expected 0' % rc)
    check(ws.wait_until(lambda: s.registered_items() == [], 5, 0.1, 'an empty watcher'),
          'the watcher still lists %s' % s.registered_items())


def log_host_calls(s, mark=0):
    """Logs which of the item's and the menu's methods the host called since mark, and
    how often."""
    calls = collections.Counter('%s.%s' % (m.iface.rsplit('.', 1)[-1], m.member) for m in s.monitor.host_calls(mark))
    log('the host called: %s' % ', '.join('%s %d' % kv for kv in sorted(calls.items())))


def check_trixie_panel(s, opts, expect, activate_near, menu_quote):
    """On a panel from the Debian 13 root: the counted fresh starts and the start
    before the panel, then the whole course (morvaine --blank into a fresh panel:
    tips, a click, the spacer entry, Regroup, the panel restarted, Exit), always the
    spacer's slot, weekday, month, day from left to right."""
    log_watcher(s, 'first panel')
    fresh_starts(s, expect, TRIXIE_FRESH_STARTS)
    check_start_before_panel(s, expect)
    s.fresh_panel()
    check_native_panel(s, opts, expect, list(sn.ROLES), activate_near, menu_quote=menu_quote)
    log_host_calls(s)


@native_case
def case_trixie_xfce_panel(opts):
    """xfce4-panel 4.20 (systray plugin) from the Debian 13 root on Xvfb: every start on
    a fresh configuration (and one before the panel) shows the spacer's slot, weekday,
    month, day from left to right, each 22 px picture drawn as it is; then the whole course,
    the menu showing the quotation above its entries. Left clicks call Activate with
    screen coordinates."""
    expect = Expect(opts.exe)
    with sn.XfceTrixieSession('trixie-xfce', opts.shots, opts.morvaine) as s:
        check_trixie_panel(s, opts, expect, screen_coordinates, menu_quote=True)


@native_case
def case_trixie_lxqt_panel(opts):
    """lxqt-panel 2.1 (statusnotifier plugin) from the Debian 13 root on Xvfb: every
    start (and one before the panel) shows the spacer's slot, weekday, month, day from
    left to right, each picture drawn pixel for pixel at the size it draws; then the whole course, its
    tooltips showing the title alone, its menu the quotation above the entries."""
    expect = Expect(opts.exe)
    with sn.LxqtTrixieSession('trixie-lxqt', opts.shots, opts.morvaine) as s:
        check_trixie_panel(s, opts, expect, screen_coordinates, menu_quote=True)


@native_case
def case_trixie_waybar(opts):
    """waybar 0.12 as the bar of a headless sway 1.10, both from the Debian 13 root
    (a VNC client of the case's own keeps wayvnc's virtual pointer on the seat): the
    starts, each into a bar started afresh, and the start before the bar, then the
    whole course, always spacer's slot, weekday, month, day left to right (waybar
    keeps the registration order and draws the 22 px pictures as they are). Unlike 0.9,
    Activate comes with the pointer's place in the bar (here the screen's: the bar
    stands at 0,0); the menu shows the quotation above its entries. No call of the
    bar's is answered with an error."""
    expect = Expect(opts.exe)
    with sn.TrixieSwaySession('trixie-waybar', opts.shots, opts.morvaine) as s:
        check_trixie_panel(s, opts, expect, screen_coordinates, menu_quote=True)
        errors = s.monitor.item_errors()
        check(not errors, 'the items answered waybar with errors: %s' % collections.Counter(errors))


def check_middle_click(s, expect, groups, order):
    """morvaine --blank started, a middle click on the weekday icon: SecondaryActivate
    on that item with the click's screen coordinates, and the next quotation on the
    tooltips; the program then ended on SIGTERM."""
    centres, _hit = start_on_panel(s, expect, groups, order, ['--blank'], sn.ROLES)
    q = item_quotation(s, expect, 'before the middle click')
    mark = s.monitor.mark()
    s.click(*centres['weekday'], button=2)
    msg = s.wait_host_call('SecondaryActivate', 'weekday', mark, 5, 'middle click')
    check(len(msg.args) == 2 and screen_coordinates(msg.args, centres['weekday']),
          'middle click at %s: SecondaryActivate%s' % (centres['weekday'], tuple(msg.args)))
    log('middle click at %s: %s' % (centres['weekday'], [(m.member, m.args) for m in s.monitor.host_calls(
        mark, path=sn.ITEM_PATH) if m.member not in ('Get', 'GetAll')]))
    wait_new_tips(s, mark, 'middle click')
    q2 = native_tips(s, expect, centres, 'middle-clicked')
    check(q2 != q, 'a middle click kept quotation %d' % q)
    s.morvaine.send_signal(signal.SIGTERM)
    check_ended(s, expect, groups, 'on SIGTERM after the middle click', 'middle-gone')


def plasma_accessible(s, expect, groups, order):
    """morvaine --blank started on Plasma 6, then what a screen reader finds on the
    accessibility bus: the tray's four buttons of the program, left to right, named by
    the items' Titles (the spacer's, then the weekday, month and day in words, after
    the part the tray's sort needs), with no description (the tip's empty text); then
    the weekday's menu (right click) by the keyboard (menu_keys_by_choice); SIGTERM then
    ends the program."""
    centres, _hit = start_on_panel(s, expect, groups, order, ['--blank'], sn.ROLES)
    titles = item_titles(groups)

    def buttons():
        found = [o for o in s.accessible('Morvaine') if o['role'] == 'button']
        return found if len(found) >= len(sn.ROLES) else None
    found = ws.wait_until(buttons, 30, 0.5, 'the items on the accessibility bus')
    check(found, 'the accessibility bus has of the program only %s' % s.accessible('Morvaine'))
    log('on the accessibility bus: %s' % found)
    shown = sorted(found, key=lambda o: o['x'])
    got = {r: o['name'] for r, o in zip(sn.ROLES, shown)}
    check(got == titles, 'Plasma names the items %s, expected %s' % (got, titles))
    check(all(o['description'] == '' for o in shown), 'Plasma describes the items as %s' % (
        [o['description'] for o in shown]))
    quote = item_quotation(s, expect, 'accessible')

    # Plasma's menus (Qt widgets shown by plasmashell) are not on the accessibility bus
    # here: the keyboard's way through them is read from the clicks it sends; whether
    # the menu is still open, from the screen outside the panel.
    def menu_open():
        s.move_away()
        return not ws.wait_until(lambda: s.outside_panel_calm(s.quick_shot()), 3, 0.2, 'the menu closed')
    menu_keys_by_choice(s, expect, centres['weekday'], 3, quote, menu_open, 'plasma-menu-keys')
    s.morvaine.send_signal(signal.SIGTERM)
    check_ended(s, expect, groups, 'on SIGTERM after the menu by keyboard', 'accessible-gone')


@native_case
def case_trixie_plasma(opts):
    """KDE Plasma 6.3 on Wayland from the Debian 13 root (kwin_wayland in a window on
    an Xvfb of the case's own, plasmashell on it; the pointer through KWin's fake
    input protocol): morvaine --blank started five times, each drawn left to right
    spacer, weekday, month, day (the tray sorts by Category, then Title, and draws
    22 px from the closest pixmap); the program started three seconds before the
    shell; the items' names as a screen reader finds them on the accessibility bus
    (the Titles: "Morvaine 2: Saturday"...), and the menu's quotation lines reached by
    the keyboard, one chosen changing nothing; a middle click (SecondaryActivate, the
    next quotation); then the course of
    the Debian 12 case: the tooltips (the title), a left click (Activate with screen
    coordinates), the menu with the quotation above its entries, the spacer entry,
    Regroup, "Next quotation", the shell and its watcher (kded6) restarted, Exit.
    Plasma on Wayland hands the item an activation token (ProvideXdgActivationToken)
    before each click and menu: no call of the host's is answered with an error, and
    the watcher never lists more than the set's four items."""
    expect = Expect(opts.exe)
    groups = role_groups()
    order = list(sn.ROLES)
    with desktops.Plasma6Session('trixie-plasma', opts.shots, opts.morvaine) as s:
        log_watcher(s, 'first shell')
        got = s.watcher_process()
        check(got is not None and got[1] == s.KDED, 'the watcher\'s owner is %s, not %s' % (
            got[1] if got else 'no process', s.KDED))
        # Right after the shell's start its wallpaper may still change under a first
        # tooltip: the spacer's tip is read in the course below, on a settled desktop.
        starts_in_order(s, expect, TRIXIE_STARTS, spacer_tip=False)
        check_start_before_panel(s, expect)
        plasma_accessible(s, expect, groups, order)
        mark = s.monitor.mark()
        check_middle_click(s, expect, groups, order)
        check_native_panel(s, opts, expect, order, screen_coordinates, menu_quote=True)
        callers = {m.sender for m in s.monitor.host_calls(mark)}
        log('Plasma called on the items from %s' % ', '.join(
            '%s (%s)' % (c, ws.comm(s.connection_pid(c) or 0)) for c in sorted(callers)))
        log_host_calls(s, mark)
        most = s.monitor.most_listed()
        check(most <= len(sn.ROLES), 'the watcher listed %d of the program\'s items at once' % most)
        errors = s.monitor.item_errors()
        check(not errors, 'the items answered Plasma with errors: %s' % dict(collections.Counter(errors)))




def spacer_shown(s, centres, label):
    """Checks that the plain slot that native_layout took for the spacer's is the
    spacer's: its tooltip shows there (an empty slot on the other side of the date
    looks the same)."""
    text = s.read_tip(*centres['spacer'], label='%s-tip-spacer' % label)
    ratio = ws.best_line(text, {'blank': LINUX_SPACER_TIP})[0] if text else 0
    check(ratio >= OCR_RELIABLE, '%s: the slot left of the date shows the tip %r, not the spacer\'s' % (label, text))


def starts_in_order(s, expect, starts, spacer_tip=True):
    """morvaine --blank started `starts` times into the running host: counts the starts
    that did not draw every item in order (with spacer_tip, the spacer's tooltip shown
    in its slot) and fails unless each did; each start ends with SIGTERM (status 0, no
    item or picture left). Returns the times from start to drawn."""
    groups = role_groups()
    misses, times = [], []
    for n in range(1, starts + 1):
        label = 'start%d' % n
        try:
            centres, hit = start_on_panel(s, expect, groups, list(sn.ROLES), ['--blank'], sn.ROLES)
            times.append(hit.taken - s.morvaine_started)
            if spacer_tip:
                spacer_shown(s, centres, label)
        except ws.Failure as e:
            misses.append((n, str(e)))
            log('%s: %s' % (label, e))
        s.morvaine.send_signal(signal.SIGTERM)
        check_ended(s, expect, groups, 'on SIGTERM after start %d' % n, label + '-gone')
    log('%d of %d starts drew every item in order; start to drawn %s s' % (
        starts - len(misses), starts, ['%.2f' % t for t in times]))
    check(not misses, '%d of %d starts missed an item or the order: %s' % (len(misses), starts, misses))
    return times


def trixie_course(s, opts, expect, activate_near, menu_quote=True, own_restart=None):
    """What every case on a Debian 13 host runs: TRIXIE_STARTS starts into the running
    host, the common course on a panel (its host restart a new watcher), the program
    started before the host, and own_restart(s), when given: the host's own restart
    that keeps its watcher, the items left registered as they are."""
    log_watcher(s, 'first host')
    times = starts_in_order(s, expect, TRIXIE_STARTS)
    check_native_panel(s, opts, expect, list(sn.ROLES), activate_near, menu_quote=menu_quote)
    log_host_calls(s)
    check_start_before_panel(s, expect, spacer_tip=True)
    if own_restart:
        groups = role_groups()
        centres, _hit = start_on_panel(s, expect, groups, list(sn.ROLES), ['--blank'], sn.ROLES)
        quote = native_tips(s, expect, centres, 'before-own-restart')
        mark = s.monitor.mark()
        own_restart(s)
        if getattr(s, 'REGISTERS_ANEW', False):
            # A host that lays out what the watcher already lists in an order of its
            # own gets the set anew: it must end drawn in order, with its quotation.
            s.wait_registered(sn.ROLES, mark, 15, 'own restart')
        again, hit = native_layout(s, expect, groups, list(sn.ROLES), 'own-restart')
        check(again == centres, 'after the host\'s own restart the icons stand at %s, before at %s' % (
            again, centres))
        if not getattr(s, 'REGISTERS_ANEW', False):
            check(not s.monitor.registrations(mark), 'the items registered again, though the watcher stayed')
        check(native_tips(s, expect, again, 'own-restart') == quote,
              'the host\'s own restart brought another quotation')
        log('host\'s own restart: drawn again %.2f s after its panel' % (hit.taken - s.panel_started))
        s.morvaine.send_signal(signal.SIGTERM)
        check_ended(s, expect, groups, 'on SIGTERM after the host\'s own restart', 'own-restart-gone')
    log('start to drawn over %d starts: %s s' % (len(times), ['%.2f' % t for t in times]))


def icon_corner(args, centre):
    """Activate's x, y as Cinnamon's applet gives them: the clicked icon's box's left
    edge and the panel's top edge, where a popup of the item's would open (18 and 20 px
    up and left of a 24 px icon's centre here)."""
    return 0 < centre[0] - args[0] <= 24 and 0 < centre[1] - args[1] <= 24


@native_case
def case_trixie_cinnamon(opts):
    """Cinnamon 6.4 (Debian 13) on Xvfb: morvaine --blank started 5 times, each start
    drawing spacer (an empty slot), weekday, month, day from left to right (the applet
    sorts by Id), each 24 px picture drawn as it is; the common course, the restart being
    the shell's and its watcher's; started before the shell; the shell replaced as its
    own restart does (the watcher stays: the items stay, in order)."""
    expect = Expect(opts.exe)
    with desktops.CinnamonTrixieSession('trixie-cinnamon', opts.shots, opts.morvaine) as s:
        trixie_course(s, opts, expect, icon_corner, own_restart=desktops.CinnamonSession.replace_shell)


@native_case
def case_trixie_budgie(opts):
    """Budgie 10.9 (Debian 13, X11) on Xvfb: morvaine --blank started 5 times, each
    start drawing spacer (an empty slot), weekday, month, day from left to right (the
    tray puts each new item first, so the items register backwards), each 24 px
    picture drawn as it is; the common course, the restart being the panel's and the daemon's; started
    before the desktop; the panel restarted alone (the daemon keeps its list: the
    items stay, in order)."""
    expect = Expect(opts.exe)
    with desktops.BudgieTrixieSession('trixie-budgie', opts.shots, opts.morvaine) as s:
        trixie_course(s, opts, expect, screen_coordinates, own_restart=desktops.BudgieSession.restart_tray)


# --- today's panels at a display scale ------------------------------------------------

# A host at a scale draws the picture made for its size one to one where every pixel
# stands as it is (SHARP), or with at most this share of blends on top (a host that
# smooths whatever it scales, or draws through a stage of its own).
SHARP = 0
FEW_BLENDS = 0.03

# name: (session class, scale, share of blended pixels allowed). The size each host
# draws comes from its session: its size at 1 times the scale.
SCALED_CASES = {
    # GTK's window scaling 2 (GDK_SCALE): 44 px, one to one.
    'trixie_xfce_scaled': (sn.XfceTrixieSession, 2, SHARP),
    # The scaling factor 2: 48 px.
    'trixie_cinnamon_scaled': (desktops.CinnamonTrixieSession, 2, FEW_BLENDS),
    # sway's output at scale 2: 44 px.
    'trixie_waybar_scaled': (sn.TrixieSwaySession, 2, FEW_BLENDS),
    # KWin's output at scale 2: 44 px.
    'trixie_plasma_scaled': (desktops.Plasma6Session, 2, FEW_BLENDS),
    # The virtual monitor at scale 2: 32 px.
    'trixie_gnome_scaled': (desktops.GnomeWaylandSession, 2, FEW_BLENDS),
    # Qt's scale 1.5: 33 px.
    'trixie_lxqt_scaled': (sn.LxqtTrixieSession, 1.5, FEW_BLENDS),
    # Plasma 6.7 (Debian testing) with KWin's output at 1.25 and 1.5: 28 and 33 px.
    'forky_plasma_125': (desktops.Plasma6ForkySession, 1.25, FEW_BLENDS),
    'forky_plasma_150': (desktops.Plasma6ForkySession, 1.5, FEW_BLENDS),
}


def picture_figures(s, expect, groups, centres, shot):
    """{role: (pixels off the expected picture, blended pixels)} as shares of a
    square, for the date pictures standing at centres in shot; blended: more than
    NEAR from ink, ground and the panel (read in the spacer's empty slot)."""
    size, half = s.ICON_SIZE, s.ICON_SIZE // 2
    ground = shot.px(*centres['spacer'])
    figures = {}
    for role in DATE_ROLES:
        image = sn.expected_picture(expect, groups[role], size)
        x, y = centres[role][0] - half, centres[role][1] - half
        figures[role] = (sn.off_pixels(shot, x, y, image) / size ** 2,
                         sn.blended_pixels(shot, x, y, image, ground) / size ** 2)
    return figures


def log_best_fits(s, expect, groups):
    """After a start whose pictures were not found: where each date picture comes
    nearest on the panel, and how many of its pixels are off there."""
    shot = s.shot('best-fit')
    l, t, w, h = s.panel_rect()
    ground = collections.Counter(shot.px(x, t + h // 2) for x in range(l, l + w)).most_common(1)[0][0]
    for role in DATE_ROLES:
        image = sn.expected_picture(expect, groups[role], s.ICON_SIZE)
        off, x, y = sn.best_fit(shot, s.panel_rect(), image)
        log('%s picture at %d px: nearest at %d,%d with %.1f %% of its pixels off, %.1f %% blended' % (
            role, s.ICON_SIZE, x, y, 100.0 * off / s.ICON_SIZE ** 2,
            100.0 * sn.blended_pixels(shot, x, y, image, ground) / s.ICON_SIZE ** 2))


def scaled_start(opts, session_class, scale, blend_share):
    """morvaine --blank on a host at a display scale: the spacer's empty slot, weekday,
    month, day from left to right as at scale 1, each date picture the one made for
    the size the host draws there (its size at 1 times the scale), at most
    blend_share of its pixels off; SIGTERM then ends the program with status 0,
    nothing of it left on the watcher or the panel."""
    expect = Expect(opts.exe)
    groups = role_groups()
    name = os.path.basename(opts.shots)
    with session_class(name, opts.shots, opts.morvaine, scale=scale) as s:
        s.BLEND_SHARE = blend_share
        log('%s at scale %s: pictures of %d px expected, at most %.0f %% of their pixels off' % (
            s.HOST, scale, s.ICON_SIZE, 100 * blend_share))
        try:
            centres, hit = start_on_panel(s, expect, groups, list(sn.ROLES), ['--blank'], sn.ROLES)
        except ws.Failure:
            log_best_fits(s, expect, groups)
            raise
        log('drawn %.2f s after morvaine started' % (hit.taken - s.morvaine_started))
        figures = picture_figures(s, expect, groups, centres, hit)
        log('pixels off the %d px pictures / blended: %s' % (s.ICON_SIZE, ', '.join(
            '%s %.1f / %.1f %%' % (r, 100 * off, 100 * blend) for r, (off, blend) in figures.items())))
        s.morvaine.send_signal(signal.SIGTERM)
        check_ended(s, expect, groups, 'on SIGTERM', 'gone')


def register_scaled_cases():
    for name, args in SCALED_CASES.items():
        CASES[name] = lambda opts, args=args: scaled_start(opts, *args)
        NATIVE_CASES.add(name)


register_scaled_cases()


GNOME_STARTS = 20


def gnome_start(s, expect, groups, label):
    """Starts morvaine --blank on GNOME and waits for its four items drawn left to
    right spacer, weekday, month, day; returns native_layout's answer."""
    mark = s.monitor.mark()
    s.start_morvaine('--blank')
    s.wait_registered(sn.ROLES, mark, 10, label)
    s.wait_host_read(sn.ROLES, mark, 10, label)
    return native_layout(s, expect, groups, list(sn.ROLES), label)


def gnome_rebuilt(s, expect, groups, mark, label, spacer=True):
    """After an event that registers the items again since mark: every item drawn, in
    order; returns their centres."""
    roles = sn.ROLES if spacer else DATE_ROLES
    s.wait_registered(roles, mark, 10, label)
    s.wait_host_read(roles, mark, 10, label)
    centres, _hit = native_layout(s, expect, groups, list(roles), label, spacer=spacer)
    return centres


def gnome_starts(s, expect, groups, count):
    """morvaine --blank started count times, each start with all four items drawn in
    order, each ended by SIGTERM with nothing left; every miss is listed."""
    misses, times = [], []
    for n in range(1, count + 1):
        try:
            _centres, hit = gnome_start(s, expect, groups, 'start%d' % n)
            times.append(hit.taken - s.morvaine_started)
        except ws.Failure as e:
            misses.append((n, str(e)))
            log('start %d: %s' % (n, e))
        s.morvaine.send_signal(signal.SIGTERM)
        check_ended(s, expect, groups, 'on SIGTERM after start %d' % n, 'start%d-gone' % n)
    log('%d of %d starts drew every item in order; start to drawn %s s' % (
        count - len(misses), count, ['%.2f' % t for t in times]))
    check(not misses, '%d of %d starts missed an item or the order: %s' % (len(misses), count, misses))


def gnome_course(s, expect, groups, replacing):
    """The course on GNOME after the repeated starts: no tooltip; a double click is
    Activate and gives the next quotation; a left click opens the menu, which shows the
    quotation's lines above its entries; the spacer entry off and on, Regroup, "Next
    quotation"; the shell restarted (a new owner of the watcher's name), every item
    back in order. replacing(label) is a context manager around each menu click that
    replaces the set. Returns (centres, quotation) as they stand at the end."""
    centres, _hit = gnome_start(s, expect, groups, 'start')
    q = item_quotation(s, expect, 'start')
    check(s.no_tip(*centres['weekday'], label='no-tip'), 'GNOME showed a tooltip over the weekday')

    # A double click on the day: Activate on that item, new tips on all three.
    mark = s.monitor.mark()
    s.double_click(*centres['day'])
    s.wait_host_call('Activate', 'day', mark, 5, 'double click')
    wait_new_tips(s, mark, 'double click')
    q2 = item_quotation(s, expect, 'double click')
    check(q2 != q, 'a double click kept quotation %d' % q)
    s.calm()

    # The menu by a left click shows the new quotation; the spacer entry off and on.
    with replacing('menu-blank-off'):
        mark = menu_event(s, centres['month'], 'month', sn.MENU_BLANK, 'menu-blank-off')
        menu_quotation(s, expect, q2, 'menu-blank-off')
        without = gnome_rebuilt(s, expect, groups, mark, 'no-spacer', spacer=False)
    with replacing('menu-blank-on'):
        mark = menu_event(s, without['month'], 'month', sn.MENU_BLANK, 'menu-blank-on')
        back = gnome_rebuilt(s, expect, groups, mark, 'spacer-back')
    check(back == centres, 'with the spacer back the icons stand at %s, before at %s' % (back, centres))
    q3 = item_quotation(s, expect, 'spacer back')

    # Regroup: a new quotation, in the next menu opened.
    with replacing('menu-regroup'):
        mark = menu_event(s, centres['weekday'], 'weekday', sn.MENU_REGROUP, 'menu-regroup')
        regrouped = gnome_rebuilt(s, expect, groups, mark, 'regrouped')
    check(regrouped == centres, 'after Regroup the icons stand at %s, before at %s' % (regrouped, centres))
    q4 = item_quotation(s, expect, 'regrouped')
    check(q4 != q3, 'Regroup kept quotation %d' % q3)
    mark = menu_event(s, centres['day'], 'day', sn.MENU_NEXT, 'menu-next')
    menu_quotation(s, expect, q4, 'menu-next')
    wait_new_tips(s, mark, 'menu next')
    q5 = item_quotation(s, expect, 'menu next')
    check(q5 != q4, '"Next quotation" kept quotation %d' % q4)

    # A new shell in place of the old one: a new watcher, every item back in order.
    owner = s.watcher_owner()
    mark = s.monitor.mark()
    check(s.restart_shell() != owner, 'the new shell took the watcher name on the old connection')
    again = gnome_rebuilt(s, expect, groups, mark, 'shell-replaced')
    check(again == centres, 'after the shell restart the icons stand at %s, before at %s' % (again, centres))
    q6 = item_quotation(s, expect, 'shell replaced')
    check(q6 == q5, 'the shell restart changed quotation %d to %d' % (q5, q6))
    return again, q6


def gnome_exit(s, expect, groups, centres, quotation, replacing):
    """Exit from the spacer's menu: every item leaves, status 0, nothing of it left on
    the bar."""
    with replacing('menu-exit'):
        menu_event(s, centres['spacer'], 'spacer', sn.MENU_EXIT, 'menu-exit')
        menu_quotation(s, expect, quotation, 'menu-exit')
        check_ended(s, expect, groups, 'after "Exit"', 'after-exit')


MENU_QUOTE_LINES = [6, 7, 8]  # the menu's ids of the quotation's three lines


def gnome_names(s, groups, label):
    """The accessible names the shell gives the program's four icons (what a screen
    reader says on each), read from the top bar by the case's input extension: left to
    right the spacer's, then the weekday, month and day in words."""
    shown = [i for i in s.indicators() if i['id'].startswith('morvaine-')]
    log('%s: the shell names the icons %s' % (label, [(i['id'], i['name'], i['role']) for i in shown]))
    ids = [i['id'] for i in shown]
    check(ids == ['morvaine-%d-%s' % (n + 1, r) for n, r in enumerate(sn.ROLES)],
          '%s: the top bar holds the icons %s from left to right' % (label, ids))
    want = item_names(groups)
    got = {r: i['name'] for r, i in zip(sn.ROLES, shown)}
    check(got == want, '%s: the shell names the icons %s, expected %s' % (label, got, want))


def check_line_chosen(s, expect, quote, mark, chosen, entry, menu_open, label):
    """After a key chose a line of the quotation (since monitor mark chosen; the menu
    opened since mark): the host sent that entry's click to the item's menu and closed
    the menu, and nothing else happened: no new quotation, no item registered again,
    the program running. menu_open(): whether a menu is still open."""
    def clicks():
        # The monitor takes a message in once the next one begins, and the program
        # answers a line's click with nothing more: a call of the harness's own (the
        # watcher's list) follows it.
        s.registered_items()
        return [e for m in s.monitor.host_calls(chosen, path=sn.MENU_PATH) for e in sn.menu_events(m)
                if e[1] == 'clicked']
    check(ws.wait_until(clicks, 5, 0.1, label), '%s: Return on line %d sent no click' % (label, entry))
    time.sleep(1.0)
    check(clicks() == [(entry, 'clicked')], '%s: Return on entry %d sent %s' % (label, entry, clicks()))
    check(not menu_open(), '%s: the menu stayed open after the choice' % label)
    check(s.morvaine.poll() is None, '%s: morvaine ended (%s) after a line was chosen' % (label, s.morvaine.poll()))
    check(not s.monitor.registrations(mark), '%s: choosing a line registered %s' % (
        label, s.monitor.registrations(mark)))
    check(not s.monitor.item_signals('NewToolTip', mark), '%s: choosing a line changed the tips' % label)
    check(item_quotation(s, expect, label) == quote, '%s: choosing a line changed the quotation' % label)
    calls = [(s.monitor.role(m.to), m.member, sn.menu_events(m)) for m in s.monitor.host_calls(chosen)
             if m.member not in ('Get', 'GetAll', 'GetLayout', 'GetGroupProperties')]
    log('%s: Return on entry %d: the host called %s' % (label, entry, calls))


def menu_keys(s, expect, centre, button, quote, focused_text, menu_open, label):
    """A date item's menu opened by a click (button) at centre, then the keyboard: Down
    moves the focus (and so a screen reader) onto the quotation's three lines in order,
    then onto "Next quotation"; Up goes back to the last line, and Return on it
    changes nothing (check_line_chosen). focused_text(): the text of the entry with the
    focus ('' for none)."""
    lines = [expect.quote_lines().get((quote, j)) for j in range(3)]
    mark = s.monitor.mark()
    s.click(*centre, button=button)
    time.sleep(1.5)  # GNOME opens the menu after the double-click time
    visited = []
    text = focused_text()
    for _press in range(6):
        if text and (not visited or visited[-1] != text):
            visited.append(text)
        if text == sn.MENU_TEXTS[sn.MENU_NEXT]:
            break
        s.key('Down')
        time.sleep(0.3)
        text = focused_text()
    s.shot('%s-keys' % label)
    log('%s: Down moved the focus over the entries %s' % (label, visited))
    check([t[:63] for t in visited[:4]] == lines + [sn.MENU_TEXTS[sn.MENU_NEXT]],
          '%s: from the open menu Down reaches %s, expected the quotation\'s lines %s, then "Next quotation"' % (
              label, visited, lines))
    s.key('Up')
    time.sleep(0.3)
    text = focused_text()
    check(text[:63] == lines[2], '%s: Up from "Next quotation" reaches %r' % (label, text))
    chosen = s.monitor.mark()
    s.key('Return')
    check_line_chosen(s, expect, quote, mark, chosen, MENU_QUOTE_LINES[2], menu_open, label)


def menu_keys_by_choice(s, expect, centre, button, quote, menu_open, label):
    """For a host whose menus say nothing of their focus on the accessibility bus: the
    date item's menu opened by a click at centre, Down pressed n times and Return, for
    n = 1, 2, 3: each time the host sends the click of the quotation's line n (the
    keyboard, and so a screen reader, reached it, in order: none is skipped), and
    nothing else happens (check_line_chosen)."""
    for n, entry in enumerate(MENU_QUOTE_LINES, 1):
        mark = s.monitor.mark()
        s.click(*centre, button=button)
        time.sleep(1.5)
        for _press in range(n):
            s.key('Down')
            time.sleep(0.3)
        s.shot('%s-%d-keys' % (label, n))
        chosen = s.monitor.mark()
        s.key('Return')
        check_line_chosen(s, expect, quote, mark, chosen, entry, menu_open, '%s-%d' % (label, n))
        s.move_away()


def gnome_menu_keys(s, expect, centres, quote, label):
    """menu_keys on GNOME: the weekday's menu opened by a left click; the focus as the
    shell's stage has it (a menu entry's label, its accessible name logged)."""
    seen = []

    def focused_text():
        focus = s.key_focus() or {}
        seen.append((focus.get('type'), focus.get('name'), focus.get('canFocus')))
        return (focus.get('text') or '').replace('__', '_')
    menu_keys(s, expect, centres['weekday'], 1, quote, focused_text,
              lambda: bool((s.key_focus() or {}).get('inMenu')), label)
    log('%s: the focused actors (type, accessible name, can focus): %s' % (label, seen))


@native_case
def case_gnome_shell(opts):
    """GNOME Shell 43 with Ubuntu's AppIndicator extension (X11 on Xvfb): morvaine
    --blank started 20 times, each start with all four items drawn, left to right
    spacer (an empty slot), weekday, month, day (the extension puts each item it has
    read left of those shown, so the items register day first); the pictures as the
    shell draws them, at its icon opacity. No tooltip shows; a double click is
    Activate and gives the next quotation; a left click opens the menu, which shows
    the quotation's lines above its entries; the spacer entry, Regroup and "Next
    quotation"; the shell replaced by a new one (a new owner of the watcher's name);
    Exit."""
    expect = Expect(opts.exe)
    groups = role_groups()
    with desktops.GnomeSession('gnome', opts.shots, opts.morvaine) as s:
        gnome_starts(s, expect, groups, GNOME_STARTS)
        replacing = lambda label: contextlib.nullcontext()
        centres, q = gnome_course(s, expect, groups, replacing)
        gnome_exit(s, expect, groups, centres, q, replacing)


def shell_criticals(s, since):
    """The lines with "GNOME Shell-CRITICAL" the shell logged past offset since."""
    with open(s.shell_log(), 'rb') as f:
        f.seek(since)
        text = f.read().decode(errors='replace')
    return [line for line in text.splitlines() if 'GNOME Shell-CRITICAL' in line]


REPLACE_BURST = 2.5  # seconds of screenshots from the click on (a vanished item stays 0.5 s)


@contextlib.contextmanager
def set_replaced(s, expect, groups, label):
    """Around a menu click that replaces the program's set of items (or ends it): from
    the click on (its "clicked" event on the bus), screenshots as fast as the shell
    takes them, none showing any date picture twice (the old set beside the new); the
    watcher never holding more items than the old set or the new one; no "GNOME
    Shell-CRITICAL" in the shell's log after it (the extension sends the menu's
    "closed" event after "clicked")."""
    mark = s.monitor.mark()
    old = len(s.registered_items() or [])
    logged = os.path.getsize(s.shell_log())
    shots, done = [], threading.Event()

    def clicked():
        return any(m.kind == 'method call' and m.path == sn.MENU_PATH and any(e[1] == 'clicked' for e in sn.menu_events(m))
                   for m in s.monitor.since(mark))

    def burst():
        while not done.is_set() and not clicked():
            time.sleep(0.02)
        end = time.monotonic() + REPLACE_BURST
        while not done.is_set() and time.monotonic() < end:
            shots.append(s.quick_shot())
    thread = threading.Thread(target=burst, daemon=True)
    thread.start()
    try:
        yield
    finally:
        if not clicked():
            done.set()
        thread.join()
    new = len(s.registered_items() or [])
    most = s.monitor.most_listed(mark)
    doubled = [shot for shot in shots if s.crowded(shot, expect, list(groups.values()))]
    log('%s: %d screenshots in %.1f s from the click, %d with a picture twice; the watcher held at most %d '
        'items (%d before, %d after)' % (label, len(shots), REPLACE_BURST, len(doubled), most, old, new))
    faults = []
    if doubled:
        kept = os.path.join(s.shots_dir, '%s-doubled.png' % label)
        doubled[0].save(kept)
        faults.append('%d of %d screenshots after the click show a date picture twice (the old set beside the '
                      'new; see %s)' % (len(doubled), len(shots), kept))
    if most > max(old, new):
        faults.append('the watcher held %d items at once, the old set %d, the new %d' % (most, old, new))
    critical = shell_criticals(s, logged)
    if critical:
        faults.append('the shell logged %s' % critical)
    check(not faults, '%s: %s' % (label, '; '.join(faults)))


# GNOME's extension also introspects "/" on every connection when its watcher starts,
# looking for item objects: an item that has not yet registered exports none and
# rightly answers UnknownObject. Only errors on the items' own interfaces are faults.
ITEM_INTERFACES = (sn.ITEM_IFACE, sn.MENU_IFACE, 'org.freedesktop.DBus.Properties')


TRIXIE_GNOME_STARTS = 5
SHELL_LATER = 3  # seconds between the program's start and the shell's


@native_case
def case_trixie_gnome_shell(opts):
    """GNOME Shell 48 with the AppIndicator extension 59 (Debian 13), headless on
    Wayland: morvaine --blank started 5 times, each with all four items drawn left to
    right spacer, weekday, month, day, pixel for pixel; then the course as on GNOME 43
    (no tooltip; double click = Activate, the next quotation; a left click opens the
    menu with the quotation; the spacer entry off and on, Regroup, "Next quotation";
    the shell restarted, the order kept); the accessible names the shell gives the four
    icons (the spacer's, then the weekday, month and day in words), and the quotation's
    menu lines reached by the keyboard (Down), one chosen by Return changing nothing;
    and Exit. Around each click that replaces the
    set, never more than the set's own items at once and no critical line in the
    shell's log. Then the program started a few seconds before the shell: the same
    order, and Exit again. Every call of the shell's on the items' interfaces is
    answered without an error, ProvideXdgActivationToken among them (the shell calls it
    before Activate and the menu's events)."""
    expect = Expect(opts.exe)
    groups = role_groups()
    with desktops.GnomeWaylandSession('trixie-gnome', opts.shots, opts.morvaine) as s:
        gnome_starts(s, expect, groups, TRIXIE_GNOME_STARTS)
        replacing = lambda label: set_replaced(s, expect, groups, label)
        centres, q = gnome_course(s, expect, groups, replacing)
        # What a screen reader meets: the icons' names, the quotation by keyboard.
        gnome_names(s, groups, 'names')
        gnome_menu_keys(s, expect, centres, q, 'menu-keys')
        gnome_exit(s, expect, groups, centres, q, replacing)

        # The program first, the shell a few seconds later, as at a login where the
        # program's autostart wins.
        s.stop_shell()
        mark = s.monitor.mark()
        s.start_morvaine('--blank')
        time.sleep(SHELL_LATER)
        s.start_shell()
        log_watcher(s, 'shell started later')
        before = gnome_rebuilt(s, expect, groups, mark, 'before-shell')
        check(before == centres, 'with the program started first the icons stand at %s, before at %s' % (
            before, centres))
        gnome_exit(s, expect, groups, before, item_quotation(s, expect, 'before shell'), replacing)

        log_host_calls(s)
        tokens = s.monitor.host_calls(0, member='ProvideXdgActivationToken')
        log('the shell called ProvideXdgActivationToken %d times, on %s' % (
            len(tokens), dict(collections.Counter(s.monitor.role(m.to) for m in tokens))))
        check(tokens, 'the shell never called ProvideXdgActivationToken')
        errors = s.monitor.item_errors(interfaces=ITEM_INTERFACES)
        check(not errors, 'the items answered the shell\'s calls with errors: %s' % dict(collections.Counter(errors)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default='')
    ap.add_argument('--helper', default='')
    ap.add_argument('--reftray', default='')
    ap.add_argument('--morvaine', default='')
    ap.add_argument('--drawicons', default='', help="the icon tool (default: the morvaine build's tools/drawicons)")
    ap.add_argument('--shots', required=True)
    ap.add_argument('--wine', choices=sorted(WINES), default='8', help="the Wine that runs Morvaine.exe")
    ap.add_argument('case', choices=sorted(CASES))
    opts = ap.parse_args()
    if opts.wine == '10' and opts.case not in WINE10_CASES:
        print('FAIL: the case %s does not run on Wine 10' % opts.case, flush=True)
        return 1
    if opts.wine != '10' and opts.case == 'dpi_144':
        print('FAIL: the case dpi_144 pins what Wine 10 does', flush=True)
        return 1
    opts.wine_release = WINES[opts.wine]
    if opts.case in NATIVE_CASES:  # the exe for its resources: the pictures and texts expected
        needed = [opts.exe, opts.morvaine]
    else:
        needed = [opts.helper] + ([opts.reftray] if opts.case == 'harness_reference' else [opts.exe])
    for path in needed:
        if not path or not os.path.isfile(path):
            print('FAIL: missing executable %r (build the cross configuration and morvaine first)' % path, flush=True)
            return 1
    if opts.case not in NATIVE_CASES or opts.case in WINE_BESIDE_CASES:
        probe = subprocess.run([sys.executable, RUNS_I386], stdout=subprocess.PIPE, text=True)
        if probe.returncode == 1:
            print('SKIP: %s' % probe.stdout.strip(), flush=True)
            return SKIPPED
    if opts.case in NATIVE_CASES:
        sn.DRAWICONS = opts.drawicons or os.path.join(os.path.dirname(opts.morvaine), 'tools', 'drawicons')
        if not os.path.isfile(sn.DRAWICONS):
            print('FAIL: missing icon tool %r' % sn.DRAWICONS, flush=True)
            return 1
    opts.shots = os.path.join(opts.shots, opts.case if opts.wine == '8' else 'wine%s_%s' % (opts.wine, opts.case))
    os.makedirs(opts.shots, exist_ok=True)
    for old in os.listdir(opts.shots):
        if old.endswith('.png'):
            os.remove(os.path.join(opts.shots, old))
    started = time.monotonic()
    try:
        CASES[opts.case](opts)
    except ws.Failure as e:
        print('FAIL: %s' % e, flush=True)
        print('screenshots in %s' % opts.shots, flush=True)
        return 1
    except Exception:
        traceback.print_exc()
        print('screenshots in %s' % opts.shots, flush=True)
        return 1
    print('PASS %s in %.0f s; screenshots in %s' % (opts.case, time.monotonic() - started, opts.shots), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
