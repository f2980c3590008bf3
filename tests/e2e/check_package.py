#!/usr/bin/env python3
"""Checks the release package: Morvaine.zip holds exactly Morvaine.exe (the very
executable built beside it) and Readme.txt with CRLF line ends, and the readme tells
what the option letters, the Startup folder, the right-click and "Exit" do, and how
to install, run and autostart Morvaine under Wine on Linux.

    check_package.py ZIP EXE
"""
import sys
import zipfile


def main(zip_path, exe_path):
    problems = []
    try:
        archive = zipfile.ZipFile(zip_path)
    except (OSError, zipfile.BadZipFile) as e:
        print('FAIL: no readable package %s (%s); build the morvaine_zip target' % (zip_path, e))
        return 1
    with archive:
        names = sorted(archive.namelist())
        if names != ['Morvaine.exe', 'Readme.txt']:
            problems.append('the package holds %s' % names)
        else:
            with open(exe_path, 'rb') as f:
                if archive.read('Morvaine.exe') != f.read():
                    problems.append('the packed Morvaine.exe differs from %s' % exe_path)
            readme = archive.read('Readme.txt')
            if readme.count(b'\n') == 0 or readme.count(b'\n') != readme.count(b'\r\n'):
                problems.append('Readme.txt does not use CRLF line ends throughout')
            text = readme.decode('ascii', errors='replace')
            for needed in ['Q ', 'B ', 'upper or lower case', 'inside a word', 'Startup', 'Right-click',
                           '"Exit"', 'about', 'wine32:i386', 'wine Morvaine.exe q',
                           '~/.config/autostart/morvaine.desktop', 'Exec=wine ']:
                if needed not in text:
                    problems.append('Readme.txt does not mention %r' % needed)
    for p in problems:
        print('FAIL: ' + p)
    if not problems:
        print('PASS: %s holds %s' % (zip_path, ', '.join(names)))
    return 1 if problems else 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(1)
    sys.exit(main(sys.argv[1], sys.argv[2]))
