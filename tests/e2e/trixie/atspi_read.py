"""What a screen reader finds on the accessibility bus (AT-SPI), read as one would:
run with the Debian 13 root's python3 and gir1.2-atspi-2.0, on the case's session bus
(Atspi asks org.a11y.Bus there for the accessibility bus, which the session bus starts
on demand: at-spi-bus-launcher). Prints one JSON list on stdout:

  atspi_read.py APP PREFIX   every object of application APP whose accessible name
                             begins with PREFIX: name, description, role, states, the
                             box on the screen (x, y, w, h)
  atspi_read.py APP --menu   every menu item of APP: the same, for the menus it shows
"""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

STATES = {'enabled': Atspi.StateType.ENABLED, 'sensitive': Atspi.StateType.SENSITIVE,
          'focusable': Atspi.StateType.FOCUSABLE, 'focused': Atspi.StateType.FOCUSED,
          'showing': Atspi.StateType.SHOWING, 'visible': Atspi.StateType.VISIBLE}
MENU_ROLES = {'menu item', 'check menu item', 'radio menu item', 'separator'}


def describe(obj):
    states = obj.get_state_set()
    box = obj.get_extents(Atspi.CoordType.SCREEN)
    return {'name': obj.get_name() or '', 'description': obj.get_description() or '',
            'role': obj.get_role_name() or '', 'states': sorted(k for k, v in STATES.items() if states.contains(v)),
            'x': box.x, 'y': box.y, 'w': box.width, 'h': box.height}


def walk(obj, wanted, found, depth=0):
    if obj is None or depth > 60:
        return
    try:
        if wanted(obj):
            found.append(describe(obj))
        count = obj.get_child_count()
    except Exception:  # an object that went while it was read
        return
    for i in range(count):
        try:
            child = obj.get_child_at_index(i)
        except Exception:
            continue
        walk(child, wanted, found, depth + 1)


def main():
    app_name, what = sys.argv[1], sys.argv[2]
    if what == '--menu':
        def wanted(obj):
            return obj.get_role_name() in MENU_ROLES
    else:
        def wanted(obj):
            return (obj.get_name() or '').startswith(what)
    found = []
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == app_name:
            walk(app, wanted, found)
    print(json.dumps(found))


if __name__ == '__main__':
    main()
