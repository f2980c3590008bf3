#!/usr/bin/env python3
"""The run command's way to show the native program where there is no display and no
32-bit Wine: xfce4-panel on a private Xvfb with a private session bus and a scratch
home (the end-to-end harness's session), morvaine in the panel's systray, a
screenshot of the screen, then morvaine ended with SIGTERM and everything stopped.

    python3 tools/panel_screenshot.py MORVAINE OUT_DIR [ARGUMENTS...]

Prints the screenshot's path; exits 0 when every item was drawn and morvaine ended
with status 0, 1 otherwise.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
import snitray as sn  # noqa: E402
from wineshell import Failure, check, wait_until  # noqa: E402

# xfce4-panel's systray now and then reads every item and draws none of them; a fresh
# panel draws them.
PANEL_STARTS = 3


def show_on_panel(s, args, roles):
    """Starts morvaine on the session's panel; True once the systray has a slot for
    each item and has read them all."""
    mark = s.monitor.mark()
    s.start_morvaine(*args)
    s.wait_registered(roles, mark, 20, "morvaine's items")
    s.wait_host_read(roles, mark, 10, 'the panel reading the items')
    return wait_until(lambda: s.plugin_width() >= s.SLOT * len(roles), 10, 0.1,
                      'a slot for every item')


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    morvaine, out_dir, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    roles = sn.ROLES if '--blank' in args else sn.ROLES[1:]
    try:
        with sn.XfceSession('run', out_dir, morvaine) as s:
            for start in range(PANEL_STARTS):
                if show_on_panel(s, args, roles):
                    break
                if start + 1 == PANEL_STARTS:
                    raise Failure('the panel drew none of the items in %d starts' % PANEL_STARTS)
                s.start_afresh(start + 1)
            s.calm()
            shot = s.shot('panel')
            s.morvaine.terminate()
            status = s.morvaine_exit(10)
            check(status == 0, 'morvaine ended with status %s on SIGTERM' % status)
    except Failure as e:
        print('panel_screenshot: %s' % e, file=sys.stderr)
        return 1
    print(shot.path)
    return 0


if __name__ == '__main__':
    sys.exit(main())
