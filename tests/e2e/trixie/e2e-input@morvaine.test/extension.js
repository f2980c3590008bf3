// A headless GNOME Shell has no input device. This extension gives it a virtual
// pointer and keyboard (as the on-screen keyboard and remote desktop do) and lets the
// end-to-end cases drive them over the session bus: org.gnome.Shell, path
// /org/morvaine/E2EInput. Coordinates are the stage's, buttons Clutter's numbers
// (1 left, 2 middle, 3 right), keys X keysyms. It also says what the shell hands a
// screen reader: the accessible name of each AppIndicator icon in the top bar
// (Indicators) and of the actor that has the keyboard's focus (KeyFocus), as JSON.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import St from 'gi://St';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';

const IFACE = `<node>
  <interface name="org.morvaine.E2EInput">
    <method name="Move"><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="Button"><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
    <method name="Key"><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
    <method name="Indicators"><arg type="s" direction="out"/></method>
    <method name="KeyFocus"><arg type="s" direction="out"/></method>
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

    // Every AppIndicator icon of the top bar (the extension's buttons carry their
    // item as _indicator), left to right: its item's Id, the accessible name the
    // shell gives it (what a screen reader says) and where it stands.
    Indicators() {
        const found = [];
        for (const button of Object.values(Main.panel.statusArea)) {
            const indicator = button?._indicator;
            if (!indicator || !button.get_stage())
                continue;
            const [x, y] = button.get_transformed_position();
            found.push({id: String(indicator.id ?? ''), name: button.accessible_name ?? '',
                role: button.get_accessible_role?.() ?? -1, visible: button.is_visible(), x, y});
        }
        found.sort((a, b) => a.x - b.x);
        return JSON.stringify(found);
    }

    // The actor the keyboard's focus is on: its accessible name, its label's text (a
    // menu entry's), whether it takes the focus and whether it answers a choice
    // (sensitive), and whether it is in an open menu.
    KeyFocus() {
        const actor = global.stage.get_key_focus();
        if (!actor)
            return JSON.stringify(null);
        const label = actor.label_actor ?? actor.label ?? null;
        return JSON.stringify({
            name: actor.accessible_name ?? '',
            text: label instanceof St.Label || label instanceof Clutter.Text ? label.text : '',
            type: actor.constructor?.name ?? '',
            reactive: actor.reactive, canFocus: actor.can_focus,
            inMenu: Boolean(actor._delegate?._getTopMenu?.() ?? actor._getTopMenu?.()),
        });
    }

    Key(keyval, pressed) {
        this._keyboard.notify_keyval(now(), keyval,
            pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
    }
}
