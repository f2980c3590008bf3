// Screenshots and input for a headless GNOME Shell, run with the shell's own gjs from
// the Debian 13 root, on the session bus of the case. It owns a name that the shell's
// screenshot service lets call it (org.gnome.SettingsDaemon.MediaKeys, on the shell's
// allow list) and then answers one line on stdout for each line on stdin:
//
//   shot PATH            org.gnome.Shell.Screenshot.Screenshot(false, false, PATH)
//   move X Y             the virtual pointer to (X, Y), through the e2e-input extension
//   button N 1|0         Clutter button N pressed or released
//   key KEYSYM 1|0       a key pressed or released
//   scale S              the one monitor at scale S, by org.gnome.Mutter.DisplayConfig's
//                        ApplyMonitorsConfig (method 1: temporary), in its current mode
//   indicators           "json [...]": the AppIndicator icons' Ids and accessible names
//   focus                "json {...}": the actor with the keyboard's focus
//
// Each answer is "ok" (or "json TEXT" for a question) or "error TEXT". The first line it prints is "ready" once it
// owns the name, or "error TEXT".
import Gio from 'gi://Gio';
import GioUnix from 'gi://GioUnix';
import GLib from 'gi://GLib';

const ALLOWED_NAME = 'org.gnome.SettingsDaemon.MediaKeys';
const INPUT = ['org.gnome.Shell', '/org/morvaine/E2EInput', 'org.morvaine.E2EInput'];
const TIMEOUT_MS = 10000;

const bus = Gio.DBus.session;

function call(dest, path, iface, method, args, reply = null) {
    return bus.call_sync(dest, path, iface, method, args, reply ? new GLib.VariantType(reply) : null,
        Gio.DBusCallFlags.NONE, TIMEOUT_MS, null);
}

function input(method, signature, values) {
    call(...INPUT, method, new GLib.Variant(signature, values));
    return 'ok';
}

const DISPLAY_CONFIG = ['org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig',
    'org.gnome.Mutter.DisplayConfig'];

function scaleMonitor(scale) {
    const [serial, monitors] = call(...DISPLAY_CONFIG, 'GetCurrentState', null,
        '(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})').deepUnpack();
    if (monitors.length !== 1)
        return `error ${monitors.length} monitors`;
    const [[connector], modes] = monitors[0];
    const mode = modes.find(m => m[6]['is-current'] && m[6]['is-current'].deepUnpack());
    if (!mode)
        return `error no current mode on ${connector}`;
    // The shell wants one of its own supported values, to the last bit.
    const supported = mode[5];
    const chosen = supported.find(s => Math.abs(s - scale) < 0.01);
    if (chosen === undefined)
        return `error ${connector} in mode ${mode[0]} supports the scales ${supported.join(', ')}`;
    const logical = [[0, 0, chosen, 0, true, [[connector, mode[0], {}]]]];
    call(...DISPLAY_CONFIG, 'ApplyMonitorsConfig', new GLib.Variant('(uua(iiduba(ssa{sv}))a{sv})',
        [serial, 1, logical, {}]));
    return 'ok';
}

function ask(method) {
    const [text] = call(...INPUT, method, null, '(s)').deepUnpack();
    return `json ${text}`;
}

function run(words) {
    switch (words[0]) {
    case 'shot': {
        const [ok] = call('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot',
            'org.gnome.Shell.Screenshot', 'Screenshot',
            new GLib.Variant('(bbs)', [false, false, words[1]]), '(bs)').deepUnpack();
        return ok ? 'ok' : 'error the shell took no screenshot';
    }
    case 'move':
        return input('Move', '(dd)', [Number(words[1]), Number(words[2])]);
    case 'button':
        return input('Button', '(ub)', [Number(words[1]), words[2] === '1']);
    case 'key':
        return input('Key', '(ub)', [Number(words[1]), words[2] === '1']);
    case 'scale':
        return scaleMonitor(Number(words[1]));
    case 'indicators':
        return ask('Indicators');
    case 'focus':
        return ask('KeyFocus');
    default:
        return `error unknown command ${words[0]}`;
    }
}

// 4: do not queue; 1: the primary owner.
const [got] = call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
    new GLib.Variant('(su)', [ALLOWED_NAME, 4]), '(u)').deepUnpack();
print(got === 1 ? 'ready' : `error ${ALLOWED_NAME} is taken (${got})`);

const stdin = new Gio.DataInputStream({base_stream: new GioUnix.InputStream({fd: 0})});
for (;;) {
    const [line] = stdin.read_line_utf8(null);
    if (line === null)
        break;
    const words = line.trim().split(/\s+/);
    if (!words[0])
        continue;
    try {
        print(run(words));
    } catch (e) {
        print(`error ${String(e.message).replace(/\n/g, ' ')}`);
    }
}
