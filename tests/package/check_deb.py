#!/usr/bin/env python3
"""Builds the packages of the native program with CPack from a built tree into a
scratch folder and checks them from the outside, as a distribution and a user see
them:

- the .deb: its name, version, architecture and dependencies (read off the binary by
  dpkg-shlibdeps), its files, `lintian --pedantic` (no error, no warning, and every
  other tag one the README accepts), and installed with dpkg into the cached Debian 13
  root, where `morvaine --version` answers;
- the RPM from CPack: licence, summary, description, URL, the same files as the .deb,
  rpmlint (no error but the missing signature; every tag one the README accepts);
- the source tarball (`cpack --config CPackSourceConfig.cmake`) and packaging/'s
  Fedora spec file built from it with `rpmbuild -bb --nodeps`, rpmlint likewise, and
  its Arch PKGBUILD with makepkg (as nobody, as makepkg wants no root): the same
  files, the licence where each distribution keeps it;
- what the files say: the desktop entry (named after the bus name the program owns,
  valid, Icon, TryExec, Keywords, the spacer's action), the metainfo (valid, the
  licence and this release), the application icons (each size its own, crisp: only
  the icon palette's colours, fully opaque or fully clear; the 32 pixel one the
  Windows program's own, the larger ones drawings enlarged pixel for pixel), the man
  page (renders with no warning from man or groff -ww; its sections), the copyright
  file, the changelog, NEWS, and the README's Linux part;
- the binary's hardening, with readelf: PIE, BIND_NOW, full RELRO, the stack
  protector's symbol and glibc's fortified calls;
- the times cpack took, printed.

    check_deb.py BUILD_DIR VERSION
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_ID = 'org.morvaine.Morvaine'
ICON_SIZES = [16, 22, 24, 32, 48, 64, 96, 128, 256]

EXPECTED_FILES = {
    './usr/bin/morvaine',
    './usr/share/applications/%s.desktop' % APP_ID,
    './usr/share/metainfo/%s.metainfo.xml' % APP_ID,
    './usr/share/man/man1/morvaine.1.gz',
    './usr/share/doc/morvaine/copyright',
    './usr/share/doc/morvaine/changelog.gz',
    './usr/share/doc/morvaine/NEWS',
    './usr/share/doc/morvaine/README.md',
} | {'./usr/share/icons/hicolor/%dx%d/apps/%s.png' % (n, n, APP_ID) for n in ICON_SIZES}

# The 16 colours the icon tool draws with (the standard Windows palette).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def read(path, mode='r'):
    with open(path, mode) as f:
        return f.read()


def timed_cpack(args, build_dir, scratch, problems):
    """Runs cpack with args into scratch; the seconds it took, or None."""
    start = time.monotonic()
    made = run(['cpack'] + args + ['-B', scratch], cwd=build_dir)
    seconds = time.monotonic() - start
    if made.returncode != 0:
        problems.append('cpack %s failed:\n%s%s' % (' '.join(args), made.stdout, made.stderr))
        return None
    return seconds


def accepted_tags(tool):
    """The README's list of tags that `tool` (lintian or rpmlint) may give: the first
    column of its table under "## Packaging", each `tag` in backquotes."""
    text = read(os.path.join(TOP, 'README.md'))
    section = text.split('\n## Packaging\n', 1)[1].split('\n## ', 1)[0]
    tags = set()
    in_table = False
    for line in section.splitlines():
        if line.startswith('| %s tag' % tool):
            in_table = True
        elif in_table and line.startswith('|'):
            m = re.match(r'\|\s*`([^`]+)`', line)
            if m:
                tags.add(m.group(1))
        elif in_table and not line.strip():
            in_table = False
    return tags


def lint_tags(output, pattern):
    """(severity, tag) of each line of a lint tool's report."""
    found = []
    for line in output.splitlines():
        m = re.match(pattern, line)
        if m:
            found.append((m.group(1), m.group(2)))
    return found


def check_lintian(deb, problems, report):
    lint = run(['lintian', '--pedantic', '-I', '--no-tag-display-limit', deb])
    tags = lint_tags(lint.stdout, r'^([EWIPX]): morvaine[^:]*: (\S+)')
    report.append('lintian --pedantic: ' + (', '.join('%s %s' % t for t in tags) or 'no tags'))
    accepted = accepted_tags('lintian')
    for severity, tag in tags:
        if severity in 'EW':
            problems.append('lintian %s: %s' % (severity, tag))
        elif tag not in accepted:
            problems.append('lintian %s: %s, which the README does not list' % (severity, tag))
    if lint.returncode not in (0, 1) or 'error' in lint.stderr.lower():
        problems.append('lintian did not run: ' + lint.stderr)


def check_rpmlint(rpm, what, problems, report):
    lint = run(['rpmlint', '-c', os.path.join(TOP, 'tests/package/rpmlint.toml'), rpm])
    tags = lint_tags(lint.stdout, r'^morvaine[^:]*: ([EWI]): (\S+)')
    report.append('rpmlint (%s): %s' % (what, ', '.join('%s %s' % t for t in tags) or 'no tags'))
    accepted = accepted_tags('rpmlint')
    for severity, tag in tags:
        if severity == 'E' and tag != 'no-signature':
            problems.append('rpmlint (%s) E: %s' % (what, tag))
        elif tag not in accepted:
            problems.append('rpmlint (%s) %s: %s, which the README does not list' % (what, severity, tag))
    if 'packages' not in lint.stdout:
        problems.append('rpmlint did not run on %s: %s' % (what, lint.stdout + lint.stderr))


def deb_files(deb):
    listing = run(['dpkg-deb', '-c', deb]).stdout.splitlines()
    return {line.split()[-1] for line in listing if not line.startswith('d')}


def rpm_files(rpm):
    listing = run(['rpm', '-qp', '--qf', '[%{FILEMODES:perms} %{FILENAMES}\n]', rpm]).stdout
    return {'.' + line.split(' ', 1)[1] for line in listing.splitlines() if not line.startswith('d')}


def check_deb_fields(deb, version, arch, problems):
    fields = {}
    for name in ['Package', 'Version', 'Architecture', 'Depends', 'Section', 'Homepage']:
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
    if not fields['Homepage'].startswith('https://'):
        problems.append('the .deb has no Homepage: %r' % fields['Homepage'])


def extended_description(deb):
    """The .deb's description without its synopsis, as plain text."""
    lines = run(['dpkg-deb', '-f', deb, 'Description']).stdout.splitlines()[1:]
    return '\n'.join('' if line.strip() == '.' else line[1:] for line in lines)


def check_rpm_fields(rpm, summary, deb_description, problems):
    info = {}
    for tag in ['NAME', 'LICENSE', 'SUMMARY', 'DESCRIPTION', 'URL']:
        info[tag] = run(['rpm', '-qp', '--qf', '%{' + tag + '}', rpm]).stdout
    if info['NAME'] != 'morvaine' or info['LICENSE'] != 'MIT':
        problems.append('the RPM is %r with licence %r' % (info['NAME'], info['LICENSE']))
    if info['SUMMARY'] != summary:
        problems.append('the RPM summary %r is not the metainfo\'s %r' % (info['SUMMARY'], summary))
    if info['DESCRIPTION'].split() != deb_description.split():
        problems.append('the RPM description %r is not the .deb\'s %r' % (info['DESCRIPTION'], deb_description))
    if not info['URL'].startswith('https://'):
        problems.append('the RPM has no URL: %r' % info['URL'])


def decode_png(data):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGBA PNG with unfiltered rows."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('no PNG signature')
    at, idat, header = 8, b'', None
    while at < len(data):
        length, = struct.unpack('>I', data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        crc, = struct.unpack('>I', data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body):
            raise ValueError('chunk %r has a bad CRC' % kind)
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    if (depth, colour) != (8, 6):
        raise ValueError('not 8-bit RGBA (depth %d, colour type %d)' % (depth, colour))
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        if line[0] != 0:
            raise ValueError('row %d has filter %d' % (y, line[0]))
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return width, height, rows


def ico_image(path, size):
    """The size x size image of an .ico file as rows of (r, g, b, a)."""
    data = read(path, 'rb')
    count, = struct.unpack('<H', data[4:6])
    for i in range(count):
        w, h, _c, _r, _p, _b, length, offset = struct.unpack('<BBBBHHII', data[6 + 16 * i:22 + 16 * i])
        if (w or 256) != size:
            continue
        dib = data[offset:offset + length]
        palette = [(dib[40 + 4 * k + 2], dib[40 + 4 * k + 1], dib[40 + 4 * k]) for k in range(16)]
        xor_stride, and_stride = ((size * 4 + 31) // 32) * 4, ((size + 31) // 32) * 4
        xor_at = 40 + 64
        and_at = xor_at + xor_stride * size
        rows = []
        for y in range(size):
            src = size - 1 - y
            row = []
            for x in range(size):
                byte = dib[xor_at + src * xor_stride + x // 2]
                index = byte >> 4 if x % 2 == 0 else byte & 15
                clear = dib[and_at + src * and_stride + x // 8] & (0x80 >> (x % 8))
                row.append((0, 0, 0, 0) if clear else palette[index] + (255,))
            rows.append(row)
        return rows
    raise ValueError('%s has no %d px image' % (path, size))


def enlarged(rows, factor):
    return [[p for p in row for _ in range(factor)] for row in rows for _ in range(factor)]


def check_icons(root, problems):
    icons = {}
    for n in ICON_SIZES:
        path = os.path.join(root, 'usr/share/icons/hicolor/%dx%d/apps/%s.png' % (n, n, APP_ID))
        try:
            width, height, rows = decode_png(read(path, 'rb'))
        except (OSError, ValueError, zlib.error) as e:
            problems.append('the %d px icon is no readable PNG: %s' % (n, e))
            continue
        if (width, height) != (n, n):
            problems.append('the %d px icon is %dx%d' % (n, width, height))
            continue
        blends = [(x, y, p) for y, row in enumerate(rows) for x, p in enumerate(row)
                  if not (p == (0, 0, 0, 0) or (p[3] == 255 and p[:3] in PALETTE))]
        if blends:
            problems.append('the %d px icon has %d pixels that are no palette colour, opaque or '
                            'clear (first at %r)' % (n, len(blends), blends[0]))
        if all(p[3] == 0 for row in rows for p in row):
            problems.append('the %d px icon is empty' % n)
        icons[n] = rows
    if 32 in icons:
        if icons[32] != ico_image(os.path.join(TOP, 'res/app.ico'), 32):
            problems.append('the 32 px icon is not the Windows program\'s application icon')
    for n, base in [(48, 24), (64, 32), (96, 32), (128, 32), (256, 32)]:
        if n in icons and base in icons and icons[n] != enlarged(icons[base], n // base):
            problems.append('the %d px icon is not the %d px drawing enlarged' % (n, base))
    if 16 in icons and 32 in icons and icons[16] == [row[::2] for row in icons[32][::2]]:
        problems.append('the 16 px icon is the 32 px one with every other pixel left out')


def desktop_entry(path):
    """The groups of a desktop entry as {group: {key: value}}."""
    groups, group = {}, None
    for line in read(path).splitlines():
        if line.startswith('[') and line.endswith(']'):
            group = groups.setdefault(line[1:-1], {})
        elif '=' in line and group is not None:
            key, value = line.split('=', 1)
            group[key] = value
    return groups


def check_desktop_entry(path, problems):
    bus_name = re.search(r'PROGRAM_BUS_NAME\[\] = "([^"]+)"',
                         read(os.path.join(TOP, 'src/linux/morvaine.h'))).group(1)
    if bus_name != APP_ID:
        problems.append('the program owns %s on the bus, the package is named %s' % (bus_name, APP_ID))
    valid = run(['desktop-file-validate', path])
    if valid.returncode != 0 or valid.stdout.strip():
        problems.append('desktop-file-validate: ' + valid.stdout + valid.stderr)
    groups = desktop_entry(path)
    entry = groups.get('Desktop Entry', {})
    want = {'Exec': 'morvaine', 'TryExec': 'morvaine', 'Icon': APP_ID, 'Type': 'Application'}
    for key, value in want.items():
        if entry.get(key) != value:
            problems.append('the desktop entry has %s=%r, not %r' % (key, entry.get(key), value))
    if 'Utility' not in entry.get('Categories', '').split(';'):
        problems.append('the desktop entry is not in Utility: %r' % entry.get('Categories'))
    keywords = [k for k in entry.get('Keywords', '').split(';') if k]
    if 'date' not in keywords:
        problems.append('the desktop entry\'s Keywords are %r' % keywords)
    actions = [a for a in entry.get('Actions', '').split(';') if a]
    spacer = [a for a in actions
              if groups.get('Desktop Action ' + a, {}).get('Exec') == 'morvaine --blank']
    if not spacer or not groups['Desktop Action ' + spacer[0]].get('Name'):
        problems.append('no action of the desktop entry starts morvaine --blank: %r' % actions)


def check_metainfo(path, version, release_date, problems):
    valid = run(['appstreamcli', 'validate', '--no-net', '--no-color', path])
    if valid.returncode != 0:
        problems.append('appstreamcli validate: ' + valid.stdout + valid.stderr)
    text = read(path)
    for needed in ['<id>%s</id>' % APP_ID, '<project_license>MIT</project_license>',
                   '<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID,
                   '<release version="%s" date="%s">' % (version, release_date),
                   '<binary>morvaine</binary>', '<url type="homepage">https://']:
        if needed not in text:
            problems.append('the metainfo lacks %s' % needed)
    m = re.search(r'<summary>([^<]+)</summary>', text)
    return m.group(1) if m else ''


def check_man_page(path, version, release_date, problems):
    page = gzip.decompress(read(path, 'rb')).decode()
    with tempfile.NamedTemporaryFile('w', suffix='.1') as plain:
        plain.write(page)
        plain.flush()
        env = dict(os.environ, LC_ALL='C.UTF-8', MANROFFSEQ='', MANWIDTH='80')
        shown = run(['man', '--warnings', '-E', 'UTF-8', '-l', '-Tutf8', '-Z', plain.name], env=env)
        if shown.returncode != 0 or shown.stderr:
            problems.append('man -l warns: ' + shown.stderr)
        strict = run(['groff', '-ww', '-z', '-man', plain.name])
        if strict.returncode != 0 or strict.stderr:
            problems.append('groff -ww warns: ' + strict.stderr)
        text = run(['man', '-l', plain.name], env=env).stdout
    if '"%s" "morvaine %s"' % (release_date, version) not in page:
        problems.append('the man page\'s heading is not version %s of %s' % (version, release_date))
    for needed in ['OPTIONS', '--blank', '--help', '--version', 'SIGNALS', 'SIGTERM', 'EXIT STATUS',
                   'FILES', '/etc/localtime', 'STARTING WITH THE SESSION', '~/.config/autostart',
                   'Next quotation', 'Add BLANK to left of date', 'Regroup', 'Exit']:
        if needed not in text:
            problems.append('the man page does not say %r' % needed)


def changelog_release(text):
    """(version, YYYY-MM-DD) of a Debian changelog's first entry."""
    version = re.match(r'morvaine \(([^)]+)\) ', text).group(1)
    stamp = re.search(r'^ -- .+?  (.+)$', text, re.M).group(1)
    parsed = time.strptime(stamp[:16], '%a, %d %b %Y')
    return version, time.strftime('%Y-%m-%d', parsed)


def check_documents(root, version, release_date, problems):
    doc = os.path.join(root, 'usr/share/doc/morvaine')
    copyright = read(os.path.join(doc, 'copyright'))
    licence = read(os.path.join(TOP, 'LICENSE'))
    if not copyright.startswith('Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'):
        problems.append('the copyright file is not in the machine-readable format')
    if 'Copyright: 2026 The Morvaine authors' not in copyright or 'License: Expat' not in copyright:
        problems.append('the copyright file does not name the authors and the MIT (Expat) licence')
    if 'Copyright (c) 2026 The Morvaine authors' not in licence:
        problems.append('LICENSE does not name The Morvaine authors')
    grant = 'Permission is hereby granted'
    stated = [line.strip() for line in copyright.rsplit('License: Expat\n', 1)[1].splitlines()]
    stated = ' '.join(line for line in stated if line != '.')
    if grant not in stated or grant not in licence or \
            stated.split(grant, 1)[1].split() != licence.split(grant, 1)[1].split():
        problems.append('the copyright file\'s licence text is not LICENSE\'s')

    changelog = gzip.decompress(read(os.path.join(doc, 'changelog.gz'), 'rb')).decode()
    if changelog_release(changelog) != (version, release_date):
        problems.append('the changelog\'s first entry is %r, not %r' %
                        (changelog_release(changelog), (version, release_date)))
    news = read(os.path.join(doc, 'NEWS'))
    if 'Version %s (%s)' % (version, release_date) not in news:
        problems.append('NEWS has no entry for version %s of %s' % (version, release_date))
    spec_text = read(os.path.join(TOP, 'packaging/morvaine.spec'))
    pkgbuild = read(os.path.join(TOP, 'packaging/PKGBUILD'))
    if not re.search(r'^Version:\s+%s$' % re.escape(version), spec_text, re.M) or \
            ' - %s-1\n' % version not in spec_text.split('%changelog', 1)[1]:
        problems.append('packaging/morvaine.spec is not of version %s' % version)
    if 'pkgver=%s\n' % version not in pkgbuild:
        problems.append('packaging/PKGBUILD is not of version %s' % version)

    readme = read(os.path.join(doc, 'README.md'))
    if '~/.config/autostart' not in readme or 'morvaine --blank' not in readme:
        problems.append('the documentation does not tell how to start morvaine with the session')
    if '## On Windows' in readme or 'tools/run-tests.sh' in readme:
        problems.append('the documentation carries more than the README\'s Linux part')


def check_version_answer(program, version, problems, where):
    try:
        answer = run([program, '--version'], env={'PATH': '/usr/bin:/bin'}, timeout=10)
    except OSError as e:
        problems.append('%s: morvaine --version did not run: %s' % (where, e))
        return
    lines = answer.stdout.splitlines()
    if answer.returncode != 0 or not lines or lines[0] != 'morvaine %s' % version or \
            'Copyright (C) 2026 The Morvaine authors' not in lines or \
            not any(l.startswith('License MIT') for l in lines) or \
            not any('NO WARRANTY' in l for l in lines):
        problems.append('%s: morvaine --version gave status %d, %r' %
                        (where, answer.returncode, answer.stdout + answer.stderr))


def check_in_trixie_root(deb, version, scratch, problems, report):
    """Installs the .deb with dpkg into the cached Debian 13 root, seen through an
    overlay of the test's own (the root stays as it is), and runs morvaine there."""
    root = run(['bash', os.path.join(TOP, 'tools/trixie-root.sh'), '--path']).stdout.strip()
    if not os.path.exists(os.path.join(root, '.complete')):
        problems.append('no Debian 13 root at %s: run bash tools/trixie-root.sh' % root)
        return
    layer = os.path.join(scratch, 'overlay')
    for part in ['upper', 'work', 'merged']:
        os.makedirs(os.path.join(layer, part))
    inside = ('dpkg -i /tmp/morvaine.deb >/dev/null && dpkg-query -W -f=\'${Status}\\n\' morvaine '
              '&& command -v morvaine && morvaine --version && '
              'desktop-file-validate /usr/share/applications/%s.desktop && echo entry valid' % APP_ID)
    script = ('mount -t overlay overlay -o lowerdir={root},upperdir={l}/upper,workdir={l}/work '
              '{l}/merged && exec bwrap --bind {l}/merged / --dev /dev --proc /proc --tmpfs /tmp '
              '--tmpfs /run --ro-bind {deb} /tmp/morvaine.deb '
              '--setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin '
              'sh -c "$0"').format(root=root, l=layer, deb=deb)
    done = run(['unshare', '--mount', '--propagation', 'private', 'sh', '-c', script, inside],
               timeout=120)
    lines = done.stdout.splitlines()
    if done.returncode != 0 or lines[:3] != ['install ok installed', '/usr/bin/morvaine',
                                             'morvaine %s' % version] or \
            lines[-1:] != ['entry valid'] or any(': hint:' in l or ': error:' in l for l in lines):
        problems.append('in the Debian 13 root, dpkg -i and morvaine --version gave status %d: %s%s'
                        % (done.returncode, done.stdout, done.stderr))
    else:
        report.append('Debian 13 root: dpkg -i installed it; morvaine --version: %s; its '
                      'desktop-file-validate passes the entry' % lines[2])


def check_hardening(program, problems, report):
    header = run(['readelf', '-h', program]).stdout
    dynamic = run(['readelf', '-d', program]).stdout
    segments = run(['readelf', '-lW', program]).stdout
    symbols = run(['readelf', '--dyn-syms', '-W', program]).stdout
    names = {line.split()[7].split('@')[0] for line in symbols.splitlines()
             if len(line.split()) >= 8 and line.split()[0].endswith(':')}
    fortified = sorted(n for n in names if re.match(r'^__\w+_chk$', n) and n != '__stack_chk_fail')
    found = {
        'PIE': 'DYN (' in header and re.search(r'FLAGS_1.*\bPIE\b', dynamic) is not None,
        'BIND_NOW': re.search(r'\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b', dynamic) is not None,
        'RELRO': 'GNU_RELRO' in segments,
        'stack protector': '__stack_chk_fail' in names,
        'fortified calls': bool(fortified),
    }
    for what, there in found.items():
        if not there:
            problems.append('the binary lacks %s' % what)
    report.append('hardening: %s; fortified: %s' %
                  (', '.join('%s %s' % (k, 'yes' if v else 'NO') for k, v in found.items()),
                   ', '.join(fortified)))


def check(build_dir, version, scratch, problems, report):
    release_date = re.search(r'MORVAINE_RELEASE_DATE (\S+)\)',
                             read(os.path.join(TOP, 'CMakeLists.txt'))).group(1)
    deb_seconds = timed_cpack(['-G', 'DEB'], build_dir, scratch, problems)
    rpm_seconds = timed_cpack(['-G', 'RPM'], build_dir, scratch, problems)
    report.append('cpack -G DEB: %s s, cpack -G RPM: %s s' %
                  ('%.1f' % deb_seconds if deb_seconds else '-', '%.1f' % rpm_seconds if rpm_seconds else '-'))
    if deb_seconds is None:
        return
    arch = run(['dpkg', '--print-architecture']).stdout.strip()
    deb = os.path.join(scratch, 'morvaine_%s_%s.deb' % (version, arch))
    if not os.path.isfile(deb):
        problems.append('no %s; cpack made %s' % (os.path.basename(deb), sorted(os.listdir(scratch))))
        return
    check_deb_fields(deb, version, arch, problems)
    synopsis = run(['dpkg-deb', '-f', deb, 'Description']).stdout.splitlines()[:1]
    files = deb_files(deb)
    if files != EXPECTED_FILES:
        problems.append('the package holds %s, not %s' % (sorted(files ^ EXPECTED_FILES), 'that'))
    check_lintian(deb, problems, report)

    root = os.path.join(scratch, 'root')
    unpacked = run(['dpkg-deb', '-x', deb, root])
    if unpacked.returncode != 0:
        problems.append('dpkg-deb -x failed: ' + unpacked.stderr)
        return
    check_version_answer(os.path.join(root, 'usr/bin/morvaine'), version, problems, 'unpacked')
    check_hardening(os.path.join(root, 'usr/bin/morvaine'), problems, report)
    check_desktop_entry(os.path.join(root, 'usr/share/applications/%s.desktop' % APP_ID), problems)
    summary = check_metainfo(os.path.join(root, 'usr/share/metainfo/%s.metainfo.xml' % APP_ID),
                             version, release_date, problems)
    if synopsis != [summary]:
        problems.append('the .deb\'s synopsis %r is not the metainfo\'s summary %r' % (synopsis, summary))
    check_icons(root, problems)
    check_man_page(os.path.join(root, 'usr/share/man/man1/morvaine.1.gz'), version, release_date,
                   problems)
    check_documents(root, version, release_date, problems)
    check_in_trixie_root(deb, version, scratch, problems, report)

    if rpm_seconds is not None:
        rpm = os.path.join(scratch, 'morvaine-%s-1.%s.rpm' % (version, os.uname().machine))
        if not os.path.isfile(rpm):
            problems.append('no %s; cpack made %s' % (os.path.basename(rpm), sorted(os.listdir(scratch))))
        else:
            check_rpm_fields(rpm, summary, extended_description(deb), problems)
            if rpm_files(rpm) != files:
                problems.append('the RPM and the .deb differ in %s' % sorted(rpm_files(rpm) ^ files))
            check_rpmlint(rpm, 'CPack', problems, report)

    # The source tarball, and the Fedora spec file built from it.
    if timed_cpack(['--config', 'CPackSourceConfig.cmake'], build_dir, scratch, problems) is None:
        return
    tarball = os.path.join(scratch, 'morvaine-%s.tar.gz' % version)
    topdir = os.path.join(scratch, 'rpmbuild')
    start = time.monotonic()
    built = run(['rpmbuild', '-bb', '--nodeps', '--define', '_topdir ' + topdir,
                 '--define', '_sourcedir ' + os.path.dirname(tarball),
                 os.path.join(TOP, 'packaging/morvaine.spec')], timeout=600)
    report.append('rpmbuild -bb packaging/morvaine.spec: %.1f s' % (time.monotonic() - start))
    rpms = [os.path.join(d, f) for d, _s, fs in os.walk(os.path.join(topdir, 'RPMS')) for f in fs]
    if built.returncode != 0 or len(rpms) != 1:
        problems.append('rpmbuild of the spec file failed:\n' + (built.stdout + built.stderr)[-3000:])
        return
    spec_files = rpm_files(rpms[0])
    wanted = (files - {'./usr/share/doc/morvaine/copyright', './usr/share/doc/morvaine/changelog.gz'})
    missing = sorted(wanted - spec_files)
    if missing:
        problems.append('the spec file\'s RPM lacks %s' % missing)
    if not any(f.startswith('./usr/share/licenses/') and f.endswith('/LICENSE') for f in spec_files):
        problems.append('the spec file\'s RPM has no licence file')
    check_rpmlint(rpms[0], 'spec file', problems, report)
    check_pkgbuild(tarball, version, files, problems, report)


def check_pkgbuild(tarball, version, files, problems, report):
    """makepkg of packaging/PKGBUILD from the tarball, as an unprivileged user in a
    folder of its own, and the files of the package it makes."""
    work = tempfile.mkdtemp(prefix='morvaine-makepkg-')
    try:
        shutil.copy(os.path.join(TOP, 'packaging/PKGBUILD'), work)
        shutil.copy(tarball, work)
        for d, dirs, fs in os.walk(work):
            for name in [d] + [os.path.join(d, f) for f in fs]:
                os.chown(name, 65534, 65534)
        env = {'PATH': '/usr/bin:/bin', 'HOME': work, 'MAKEFLAGS': '-j8', 'LC_ALL': 'C.UTF-8',
               'PKGEXT': '.pkg.tar.gz'}
        start = time.monotonic()
        made = run(['setpriv', '--reuid', '65534', '--regid', '65534', '--clear-groups',
                    'makepkg', '--nodeps', '--noconfirm'], cwd=work, env=env, timeout=600)
        report.append('makepkg of packaging/PKGBUILD: %.1f s' % (time.monotonic() - start))
        package = os.path.join(work, 'morvaine-%s-1-%s.pkg.tar.gz' % (version, os.uname().machine))
        if made.returncode != 0 or not os.path.isfile(package):
            problems.append('makepkg of the PKGBUILD failed:\n' + (made.stdout + made.stderr)[-3000:])
            return
        listing = run(['tar', '-tzvf', package]).stdout.splitlines()
        held = {'./' + line.split()[-1] for line in listing
                if not line.startswith('d') and not line.split()[-1].startswith('.')}
        wanted = (files - {'./usr/share/doc/morvaine/copyright', './usr/share/doc/morvaine/changelog.gz'}) \
            | {'./usr/share/licenses/morvaine/LICENSE'}
        if held != wanted:
            problems.append('the PKGBUILD\'s package differs from the .deb in %s' % sorted(held ^ wanted))
        info = run(['tar', '-xzOf', package, '.PKGINFO']).stdout
        for needed in ['pkgname = morvaine', 'pkgver = %s-1' % version, 'license = MIT']:
            if needed not in info.splitlines():
                problems.append('the PKGBUILD\'s .PKGINFO lacks %r' % needed)
    finally:
        shutil.rmtree(work)


def case_main(check_case, prefix, passed, usage):
    """The command line of a package case: check_case(build_dir, version, scratch,
    problems, report) in a scratch folder, then its report, its failures or passed (a
    format of the version); the exit status."""
    if len(sys.argv) != 3:
        print(usage)
        return 1
    build_dir, version = sys.argv[1:]
    problems, report = [], []
    with tempfile.TemporaryDirectory(prefix=prefix) as scratch:
        check_case(build_dir, version, scratch, problems, report)
    for line in report:
        print(line)
    for p in problems:
        print('FAIL: ' + p)
    if not problems:
        print('PASS: ' + passed % version)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(case_main(check, 'morvaine-deb-', 'morvaine %s packages: files, lint, dependencies, '
                       'Debian 13 install, hardening, spec file, PKGBUILD', __doc__))
