#!/usr/bin/env python3
"""Tells whether this kernel runs 32-bit x86 programs, which 32-bit Wine (and so
Morvaine.exe on Linux) needs: its loader and wineserver are i386 programs. An x86-64
kernel built without IA-32 emulation, booted with it turned off, or a guest of a
hypervisor that offers no 32-bit user mode refuses them with "Exec format error"
however Wine is installed.

    python3 tools/runs_i386.py

Writes a 100-byte i386 program of its own (exit(42) through int 0x80) to a scratch
folder and runs it. Exits 0 when it ran, 1 when the kernel refused it (the reason on
standard output), 2 when the probe itself could not be made or gave another answer.
"""
import errno
import os
import struct
import subprocess
import sys
import tempfile

BASE = 0x08048000
# mov eax, 1 (exit); mov ebx, 42; int 0x80
CODE = bytes.fromhex('b801000000' 'bb2a000000' 'cd80')
EXIT_STATUS = 42


def i386_program():
    """A static ELF32 executable: the file header, one loadable segment, the code."""
    header_size, segment_size = 52, 32
    size = header_size + segment_size + len(CODE)
    header = (b'\x7fELF' + bytes([1, 1, 1, 0]) + bytes(8) +
              struct.pack('<HHIIIIIHHHHHH', 2, 3, 1, BASE + header_size + segment_size,
                          header_size, 0, 0, header_size, segment_size, 1, 0, 0, 0))
    segment = struct.pack('<IIIIIIII', 1, 0, BASE, BASE, size, size, 5, 0x1000)
    return header + segment + CODE


def runs_i386():
    """(True, '') when the kernel ran the probe; (False, why) when it refused it;
    None when the probe gave no clear answer."""
    with tempfile.TemporaryDirectory(prefix='morvaine-i386-') as folder:
        path = os.path.join(folder, 'probe')
        with open(path, 'wb') as f:
            f.write(i386_program())
        os.chmod(path, 0o700)
        try:
            status = subprocess.run([path], timeout=10).returncode
        except OSError as e:
            if e.errno == errno.ENOEXEC:
                return False, ('this kernel does not run 32-bit x86 programs (%s), so 32-bit '
                               'Wine cannot start here' % os.strerror(e.errno))
            return None
        except subprocess.TimeoutExpired:
            return None
    return (True, '') if status == EXIT_STATUS else None


def main():
    answer = runs_i386()
    if answer is None:
        print('runs_i386: the probe gave no clear answer', file=sys.stderr)
        return 2
    ok, why = answer
    if not ok:
        print(why)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
