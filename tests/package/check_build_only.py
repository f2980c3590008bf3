#!/usr/bin/env python3
"""The build a packager does: from the source tarball that the build makes, in a clean
Debian 13 root that holds only g++, cmake, pkg-config and libsystemd-dev (with
Debian's essential packages; tools/trixie-root.sh tests/package/build-root.txt, cached
under /var/cache/morvaine), under bubblewrap:

    cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build &&
    cmake --install build --strip --prefix /usr   (into a DESTDIR)

and then: the files installed are the .deb's (cpack -G DEB of BUILD_DIR), each the
same but the binary, which is stripped and answers --version in that root, while the
one in the build folder keeps its symbols (nothing in the build strips). A build of
the target morvaine alone installs the same files. Last, the
packager's flags win: configured with flags of a distribution's kind, the program's
compile and link lines carry theirs, and the project's own only where theirs say
nothing.

    check_build_only.py BUILD_DIR VERSION
"""
import gzip
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_deb import TOP, case_main, deb_files, run, timed_cpack  # noqa: E402

ROOT_LIST = 'tests/package/build-root.txt'
# What the root must not have: the test tools of the full build.
ABSENT = ['usr/bin/python3', 'usr/include/zlib.h', 'usr/include/gtest',
          'usr/bin/i686-w64-mingw32-windres', 'usr/bin/i686-w64-mingw32-g++']


def sandbox(root, scratch):
    return ['bwrap', '--ro-bind', root, '/', '--dev', '/dev', '--proc', '/proc',
            '--tmpfs', '/tmp', '--tmpfs', '/run',
            '--bind', os.path.join(scratch, 'src'), '/tmp/src',
            '--bind', os.path.join(scratch, 'out'), '/tmp/out',
            '--setenv', 'PATH', '/usr/sbin:/usr/bin:/sbin:/bin', '--chdir', '/tmp/src']


def tree_files(top):
    return {'./' + os.path.relpath(os.path.join(d, f), top) for d, _s, fs in os.walk(top) for f in fs}


def has_symbols(path):
    return '.symtab' in run(['readelf', '-SW', path]).stdout


def content(path):
    with open(path, 'rb') as f:
        data = f.read()
    return gzip.decompress(data) if path.endswith('.gz') else data


def check_flags(scratch, problems, report):
    """Configures with a distribution's kind of flags and reads the program's lines."""
    build = os.path.join(scratch, 'flags')
    env = dict(os.environ, CXXFLAGS='-O2 -g -D_FORTIFY_SOURCE=3 -fstack-protector-all',
               LDFLAGS='-Wl,-z,relro')
    made = run(['cmake', '-S', TOP, '-B', build, '-DBUILD_TESTING=OFF', '-DCMAKE_BUILD_TYPE=None'],
               env=env)
    if made.returncode != 0:
        problems.append('configuring with a packager\'s flags failed: ' + made.stderr)
        return
    target = os.path.join(build, 'src/linux/CMakeFiles')
    with open(os.path.join(target, 'morvaine_linux.dir/flags.make')) as f:
        compile_flags = f.read()
    with open(os.path.join(target, 'morvaine.dir/link.txt')) as f:
        link = f.read().split()
    for theirs in ['-O2', '-D_FORTIFY_SOURCE=3', '-fstack-protector-all']:
        if theirs not in compile_flags:
            problems.append('the packager\'s %s does not reach the compiler' % theirs)
    for ours in ['-Os', '-D_FORTIFY_SOURCE=2', '-fstack-protector-strong']:
        if ours in compile_flags:
            problems.append('the build adds %s over the packager\'s flags' % ours)
    if '-s' in link or '-Wl,-z,relro' not in link or '-Wl,-z,now' not in link:
        problems.append('the link line is %s' % ' '.join(link))
    report.append('a packager\'s flags: compile and link lines carry theirs, no -Os, no -s, '
                  'and -z now added')


def check(build_dir, version, scratch, problems, report):
    root = run(['bash', os.path.join(TOP, 'tools/trixie-root.sh'), '--path', ROOT_LIST]).stdout.strip()
    if not os.path.exists(os.path.join(root, '.complete')):
        problems.append('no build root at %s: run bash tools/trixie-root.sh %s' % (root, ROOT_LIST))
        return
    present = [p for p in ABSENT if os.path.lexists(os.path.join(root, p))]
    if present:
        problems.append('the build root is not a packager\'s clean one: it has %s' % present)

    if timed_cpack(['-G', 'DEB'], build_dir, scratch, problems) is None or \
            timed_cpack(['--config', 'CPackSourceConfig.cmake'], build_dir, scratch, problems) is None:
        return
    arch = run(['dpkg', '--print-architecture']).stdout.strip()
    deb = os.path.join(scratch, 'morvaine_%s_%s.deb' % (version, arch))
    packaged = os.path.join(scratch, 'packaged')
    if run(['dpkg-deb', '-x', deb, packaged]).returncode != 0:
        problems.append('cannot unpack %s' % deb)
        return
    os.makedirs(os.path.join(scratch, 'out'))
    unpacked = run(['tar', '-xzf', os.path.join(scratch, 'morvaine-%s.tar.gz' % version), '-C', scratch])
    if unpacked.returncode != 0:
        problems.append('cannot unpack the source tarball: ' + unpacked.stderr)
        return
    os.rename(os.path.join(scratch, 'morvaine-%s' % version), os.path.join(scratch, 'src'))

    jobs = max(2, min(8, os.cpu_count() or 2))
    steps = ' && '.join([
        'cmake -S . -B /tmp/out/build -DBUILD_TESTING=OFF >/tmp/out/configure.log',
        'cmake --build /tmp/out/build -j%d >/tmp/out/build.log' % jobs,
        'DESTDIR=/tmp/out/dest cmake --install /tmp/out/build --strip --prefix /usr >/tmp/out/install.log',
        # The program alone, then its install.
        'cmake -S . -B /tmp/out/alone -DBUILD_TESTING=OFF >>/tmp/out/configure.log',
        'cmake --build /tmp/out/alone --target morvaine -j%d >>/tmp/out/build.log' % jobs,
        'DESTDIR=/tmp/out/alone-dest cmake --install /tmp/out/alone --prefix /usr >>/tmp/out/install.log'])
    start = time.monotonic()
    built = run(sandbox(root, scratch) + ['sh', '-c', steps], timeout=900)
    seconds = time.monotonic() - start
    if built.returncode != 0:
        logs = ''
        for name in ['configure.log', 'build.log', 'install.log']:
            path = os.path.join(scratch, 'out', name)
            if os.path.exists(path):
                with open(path) as f:
                    logs += f.read()[-2000:]
        problems.append('the build in the clean root failed (%d):\n%s%s' % (built.returncode, logs, built.stderr))
        return
    report.append('configure, build and install in the clean Debian 13 root: %.0f s' % seconds)

    dest = os.path.join(scratch, 'out/dest')
    installed = tree_files(dest)
    alone = tree_files(os.path.join(scratch, 'out/alone-dest'))
    if alone != installed:
        problems.append('after building the target morvaine alone, the install differs in %s' %
                        sorted(alone ^ installed))
    package = deb_files(deb)
    if installed != package:
        problems.append('installed but not packaged: %s; packaged but not installed: %s' %
                        (sorted(installed - package), sorted(package - installed)))
    differ = [f for f in sorted(installed & package) if f != './usr/bin/morvaine' and
              content(os.path.join(dest, f)) != content(os.path.join(packaged, f))]
    if differ:
        problems.append('installed files that differ from the package\'s: %s' % differ)
    report.append('installed files: %d, the package\'s %d; the same list: %s; the same content but '
                  'the binary: %s' % (len(installed), len(package), installed == package, not differ))

    program = os.path.join(dest, 'usr/bin/morvaine')
    if has_symbols(program):
        problems.append('cmake --install --strip left the symbols in the program')
    if not has_symbols(os.path.join(scratch, 'out/build/morvaine')):
        problems.append('the build stripped the program: nothing is left for a debug package')
    answer = run(sandbox(root, scratch) + ['/tmp/out/dest/usr/bin/morvaine', '--version'])
    if answer.returncode != 0 or answer.stdout.splitlines()[:1] != ['morvaine %s' % version]:
        problems.append('the program built in the root answers --version with %d: %r' %
                        (answer.returncode, answer.stdout + answer.stderr))
    check_flags(scratch, problems, report)


if __name__ == '__main__':
    sys.exit(case_main(check, 'morvaine-build-only-',
                       'morvaine %s builds and installs in a packager\'s clean root as packaged', __doc__))
