"""A pointer on a KWin Wayland session through KWin's org_kde_kwin_fake_input protocol,
spoken directly on the compositor's socket: a Wayland client of a few messages, no
toolkit. KWin offers the interface only to clients it trusts, or to every client when it
runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (the test sessions do).

The requests' numbers are read from the protocol's XML as Debian's
plasma-wayland-protocols installs it (tools/install-deps.sh), not written down here.
"""
import os
import socket
import struct
import xml.etree.ElementTree as ET

from wineshell import Failure

PROTOCOL_XML = '/usr/share/plasma-wayland-protocols/fake-input.xml'
INTERFACE = 'org_kde_kwin_fake_input'
# linux/input-event-codes.h: the buttons as evdev numbers them, as Wayland passes them.
BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # left, middle, right
KEYS = {'Escape': 1, 'Return': 28, 'Up': 103, 'Down': 108}
PRESSED, RELEASED = 1, 0

DISPLAY_ID, REGISTRY_ID = 1, 2
# wl_display's and wl_registry's own requests and events (wayland.xml, the core protocol).
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR = 0
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0


def requests(path=PROTOCOL_XML, interface=INTERFACE):
    """{request name: opcode} of interface (its requests in the order the XML gives
    them), and the interface's version there."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        raise Failure('cannot read %s (plasma-wayland-protocols, tools/install-deps.sh): %s' % (path, e))
    for iface in root.iter('interface'):
        if iface.get('name') == interface:
            return {r.get('name'): i for i, r in enumerate(iface.findall('request'))}, int(iface.get('version'))
    raise Failure('%s does not describe %s' % (path, interface))


def _string(text):
    data = text.encode() + b'\0'
    return struct.pack('=I', len(data)) + data + b'\0' * (-len(data) % 4)


def _fixed(value):
    return struct.pack('=i', int(round(value * 256)))


class FakePointer:
    """One connection to the compositor at socket_path, bound to its fake input
    interface and authenticated; move() and button() send absolute motion and button
    events, each followed by a round trip, so that the compositor has taken an event
    when the call returns."""

    def __init__(self, socket_path, timeout=10):
        self.ops, version = requests()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(socket_path)
        except OSError as e:
            raise Failure('cannot connect to the compositor at %s: %s' % (socket_path, e))
        self.buf = b''
        self.next_id = REGISTRY_ID + 1
        self._send(DISPLAY_ID, DISPLAY_GET_REGISTRY, struct.pack('=I', REGISTRY_ID))
        globals_ = {}
        self.roundtrip(on_global=lambda name, iface, ver: globals_.setdefault(iface, (name, ver)))
        if INTERFACE not in globals_:
            self.close()
            raise Failure('the compositor offers no %s (is KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 set for it?)'
                          % INTERFACE)
        name, server_version = globals_[INTERFACE]
        self.input_id = self._new_id()
        self._send(REGISTRY_ID, REGISTRY_BIND, struct.pack('=I', name) + _string(INTERFACE)
                   + struct.pack('=II', min(version, server_version), self.input_id))
        self._request('authenticate', _string('morvaine-e2e') + _string('end-to-end tests'))
        self.roundtrip()

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, obj, opcode, payload=b''):
        self.sock.sendall(struct.pack('=II', obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def _request(self, name, payload=b''):
        if name not in self.ops:
            raise Failure('%s has no request %s' % (PROTOCOL_XML, name))
        self._send(self.input_id, self.ops[name], payload)

    def _event(self):
        while len(self.buf) < 8 or len(self.buf) < struct.unpack_from('=I', self.buf, 4)[0] >> 16:
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                raise Failure('the compositor did not answer within %s s' % self.sock.gettimeout())
            if not chunk:
                raise Failure('the compositor closed the fake input connection')
            self.buf += chunk
        obj, word = struct.unpack_from('=II', self.buf)
        size = word >> 16
        body, self.buf = self.buf[8:size], self.buf[size:]
        return obj, word & 0xffff, body

    def roundtrip(self, on_global=None):
        """Waits until the compositor has handled every request sent so far."""
        callback = self._new_id()
        self._send(DISPLAY_ID, DISPLAY_SYNC, struct.pack('=I', callback))
        while True:
            obj, opcode, body = self._event()
            if obj == callback and opcode == CALLBACK_DONE:
                return
            if obj == DISPLAY_ID and opcode == DISPLAY_ERROR:
                _obj, code, length = struct.unpack_from('=III', body)
                raise Failure('the compositor refused a fake input request: %d %s' % (
                    code, body[12:12 + length - 1].decode(errors='replace')))
            if obj == REGISTRY_ID and opcode == REGISTRY_GLOBAL and on_global:
                name, length = struct.unpack_from('=II', body)
                iface = body[8:8 + length - 1].decode()
                version = struct.unpack_from('=I', body, 8 + length + (-length % 4))[0]
                on_global(name, iface, version)

    def move(self, x, y):
        self._request('pointer_motion_absolute', _fixed(x) + _fixed(y))
        self.roundtrip()

    def button(self, number, pressed):
        """number: 1 left, 2 middle, 3 right."""
        self._request('button', struct.pack('=II', BUTTONS[number], PRESSED if pressed else RELEASED))
        self.roundtrip()

    def key(self, name, pressed):
        """A key of KEYS pressed or released (keyboard_key, version 4 of the protocol)."""
        self._request('keyboard_key', struct.pack('=II', KEYS[name], PRESSED if pressed else RELEASED))
        self.roundtrip()

    def close(self):
        self.sock.close()


def socket_path(env):
    """The compositor's socket for a session's environment."""
    return os.path.join(env['XDG_RUNTIME_DIR'], env.get('WAYLAND_DISPLAY', 'wayland-0'))
