#!/usr/bin/env python3
"""Builds the Debian package of the native program with CPack into a scratch folder
and checks it from the outside, as a user's dpkg sees it: its name, version and
architecture, its files, its dependencies (read off the binary by dpkg-shlibdeps, so
libsystemd's runtime must be there), the desktop entry, the documentation, and that
the morvaine unpacked from it answers --version.

    check_deb.py BUILD_DIR VERSION
"""
import os
import subprocess
import sys
import tempfile

EXPECTED_FILES = {
    './usr/bin/morvaine',
    './usr/share/applications/morvaine.desktop',
    './usr/share/doc/morvaine/README.md',
}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def check(build_dir, version, scratch, problems):
    made = run(['cpack', '-G', 'DEB', '-B', scratch], cwd=build_dir)
    if made.returncode != 0:
        problems.append('cpack failed:\n' + made.stdout + made.stderr)
        return
    arch = run(['dpkg', '--print-architecture']).stdout.strip()
    deb = os.path.join(scratch, 'morvaine_%s_%s.deb' % (version, arch))
    if not os.path.isfile(deb):
        problems.append('no %s; cpack made %s' % (os.path.basename(deb),
                                                    sorted(os.listdir(scratch))))
        return

    fields = {}
    for name in ['Package', 'Version', 'Architecture', 'Depends', 'Section']:
        fields[name] = run(['dpkg-deb', '-f', deb, name]).stdout.strip()
    for name, want in [('Package', 'morvaine'), ('Version', version), ('Architecture', arch)]:
        if fields[name] != want:
            problems.append('%s is %r, not %r' % (name, fields[name], want))
    depends = [d.strip().split(' ')[0] for d in fields['Depends'].split(',') if d.strip()]
    for needed in ['libsystemd0', 'libc6']:
        if needed not in depends:
            problems.append('Depends %r lacks %s' % (fields['Depends'], needed))
    # Nothing of the C++ library: the program is built without needing it at run time.
    if any(d.startswith('libstdc++') for d in depends):
        problems.append('Depends %r names the C++ library' % fields['Depends'])

    listing = run(['dpkg-deb', '-c', deb]).stdout.splitlines()
    files = {line.split()[-1] for line in listing if not line.startswith('d')}
    if files != EXPECTED_FILES:
        problems.append('the package holds %s, not %s' % (sorted(files), sorted(EXPECTED_FILES)))

    root = os.path.join(scratch, 'root')
    unpacked = run(['dpkg-deb', '-x', deb, root])
    if unpacked.returncode != 0:
        problems.append('dpkg-deb -x failed: ' + unpacked.stderr)
        return
    program = os.path.join(root, 'usr/bin/morvaine')
    answer = run([program, '--version'], env={'PATH': '/usr/bin:/bin'}, timeout=10)
    if answer.returncode != 0 or answer.stdout != 'Morvaine V1.2\n':
        problems.append('the unpacked morvaine --version gave status %d, %r' %
                        (answer.returncode, answer.stdout + answer.stderr))

    with open(os.path.join(root, 'usr/share/applications/morvaine.desktop')) as f:
        entry = dict(line.rstrip('\n').split('=', 1) for line in f if '=' in line)
    if entry.get('Exec') != 'morvaine' or 'Utility' not in entry.get('Categories', '').split(';'):
        problems.append('the desktop entry has Exec=%r Categories=%r' %
                        (entry.get('Exec'), entry.get('Categories')))
    with open(os.path.join(root, 'usr/share/doc/morvaine/README.md')) as f:
        doc = f.read()
    if '~/.config/autostart' not in doc or 'morvaine --blank' not in doc:
        problems.append('the documentation does not tell how to start morvaine with the session')
    if 'Morvaine.exe' in doc.split('## Linux, natively', 1)[0] or '## Linux with Wine' in doc:
        problems.append('the documentation carries more than the README\'s native Linux part')


def main(build_dir, version):
    problems = []
    with tempfile.TemporaryDirectory(prefix='morvaine-deb-') as scratch:
        check(build_dir, version, scratch, problems)
    for p in problems:
        print('FAIL: ' + p)
    if not problems:
        print('PASS: morvaine_%s package: files, dependencies, version, --version' % version)
    return 1 if problems else 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(1)
    sys.exit(main(sys.argv[1], sys.argv[2]))
