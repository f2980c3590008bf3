"""Screenshots and input for a headless GNOME Shell, run from the Debian 13 root (its
python3 and GObject bindings) on the session bus of the case. It owns a name that the
shell's screenshot service lets call it (org.gnome.SettingsDaemon.MediaKeys, on the
shell's allow list) and then answers one line on stdout for each line on stdin:

  shot PATH            org.gnome.Shell.Screenshot.Screenshot(false, false, PATH)
  move X Y             the virtual pointer to (X, Y), through the e2e-input extension
  button N 1|0         Clutter button N pressed or released
  key KEYSYM 1|0       a key pressed or released

Each answer is "ok" or "error TEXT". The first line it prints is "ready" once it owns
the name, or "error TEXT".
"""
import sys

from gi.repository import Gio, GLib

ALLOWED_NAME = 'org.gnome.SettingsDaemon.MediaKeys'
INPUT = ('org.gnome.Shell', '/org/morvaine/E2EInput', 'org.morvaine.E2EInput')
TIMEOUT_MS = 10000


def call(bus, dest, path, iface, method, args, reply=None):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)


def run(bus, words):
    if words[0] == 'shot':
        ok, _used = call(bus, 'org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot',
                         'org.gnome.Shell.Screenshot', 'Screenshot',
                         GLib.Variant('(bbs)', (False, False, words[1])), '(bs)').unpack()
        return 'ok' if ok else 'error the shell took no screenshot'
    if words[0] == 'move':
        call(bus, *INPUT, 'Move', GLib.Variant('(dd)', (float(words[1]), float(words[2]))))
    elif words[0] == 'button':
        call(bus, *INPUT, 'Button', GLib.Variant('(ub)', (int(words[1]), words[2] == '1')))
    elif words[0] == 'key':
        call(bus, *INPUT, 'Key', GLib.Variant('(ub)', (int(words[1], 0), words[2] == '1')))
    else:
        return 'error unknown command %r' % words[0]
    return 'ok'


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # 4: do not queue; 1: the primary owner.
    got, = call(bus, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                GLib.Variant('(su)', (ALLOWED_NAME, 4)), '(u)').unpack()
    print('ready' if got == 1 else 'error %s is taken (%d)' % (ALLOWED_NAME, got), flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            answer = run(bus, words)
        except GLib.Error as e:
            answer = 'error %s' % e.message.replace('\n', ' ')
        print(answer, flush=True)


if __name__ == '__main__':
    main()
