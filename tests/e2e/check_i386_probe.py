#!/usr/bin/env python3
"""The probe that decides whether the Wine cases run must be a well-formed i386
program: a malformed one is refused with the same "Exec format error" as a kernel
without 32-bit support, and every Wine case would then be skipped on a machine that
runs them. Checked from outside with binutils: readelf for the headers, objdump for
the code at the entry point. (Whether the kernel runs it is the probe's own answer.)

    check_i386_probe.py
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
import runs_i386  # noqa: E402


def main():
    problems = []
    program = runs_i386.i386_program()
    with tempfile.TemporaryDirectory(prefix='morvaine-probe-') as folder:
        path = os.path.join(folder, 'probe')
        with open(path, 'wb') as f:
            f.write(program)
        header = subprocess.run(['readelf', '-W', '-h', '-l', path], capture_output=True, text=True).stdout
        for want in (r'Class:\s+ELF32', r'Data:\s+2\'s complement, little endian', r'Type:\s+EXEC',
                     r'Machine:\s+Intel 80386'):
            if not re.search(want, header):
                problems.append('readelf does not show %s' % want)
        entry = re.search(r'Entry point address:\s+0x([0-9a-f]+)', header)
        load = re.findall(r'LOAD\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x[0-9a-f]+ 0x([0-9a-f]+) 0x[0-9a-f]+ R E',
                          header)
        if not entry or len(load) != 1:
            problems.append('not one readable, executable segment and an entry point:\n' + header)
        else:
            offset, vaddr, size = (int(v, 16) for v in load[0])
            start = int(entry.group(1), 16) - vaddr + offset
            if offset != 0 or size != len(program) or not 0 < start < size:
                problems.append('the segment does not hold the whole file with the entry inside it')
            code = subprocess.run(['objdump', '-D', '-b', 'binary', '-m', 'i386',
                                   '--start-address=%d' % start, path],
                                  capture_output=True, text=True).stdout
            said = [re.sub(r'\s+', ' ', m) for m in re.findall(r'^\s*[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s*(.+)$',
                                                               code, re.M)]
            if said != ['mov $0x1,%eax', 'mov $0x2a,%ebx', 'int $0x80']:
                problems.append('the code at the entry is not exit(%d): %s' % (runs_i386.EXIT_STATUS, said))
    for p in problems:
        print('FAIL: %s' % p)
    if not problems:
        print('the i386 probe is a well-formed program that calls exit(%d)' % runs_i386.EXIT_STATUS)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
