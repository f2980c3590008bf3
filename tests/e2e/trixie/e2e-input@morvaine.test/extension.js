// A headless GNOME Shell has no input device. This extension gives it a virtual
// pointer and keyboard (as the on-screen keyboard and remote desktop do) and lets the
// end-to-end cases drive them over the session bus: org.gnome.Shell, path
// /org/morvaine/E2EInput. Coordinates are the stage's, buttons Clutter's numbers
// (1 left, 2 middle, 3 right), keys X keysyms.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const IFACE = `<node>
  <interface name="org.morvaine.E2EInput">
    <method name="Move"><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="Button"><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
    <method name="Key"><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
  </interface>
</node>`;

const now = () => GLib.get_monotonic_time();

export default class E2EInput extends Extension {
    enable() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._impl = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._impl.export(Gio.DBus.session, '/org/morvaine/E2EInput');
    }

    disable() {
        this._impl.unexport();
        this._impl = this._pointer = this._keyboard = null;
    }

    Move(x, y) {
        this._pointer.notify_absolute_motion(now(), x, y);
    }

    Button(button, pressed) {
        this._pointer.notify_button(now(), button,
            pressed ? Clutter.ButtonState.PRESSED : Clutter.ButtonState.RELEASED);
    }

    Key(keyval, pressed) {
        this._keyboard.notify_keyval(now(), keyval,
            pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
    }
}
