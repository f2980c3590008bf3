#!/usr/bin/env bash
# Builds, when it is missing, the Debian 13 ("trixie") root file system that the
# end-to-end cases run their hosts from (under bubblewrap), from Debian's packages as
# listed in tests/e2e/trixie/packages.txt. It lives outside the clone, under
# /var/cache/morvaine, named by a hash of that list: a second run, or another clone,
# finds it and builds nothing. Prints the root's path.
# Another list (relative to the clone's top) makes another root the same way:
# tests/package/build-root.txt is the packager's clean Debian 13, with only what the
# native program's build needs. A root of another Debian suite is made alike from its
# own list (tests/e2e/SUITE/packages.txt): Debian testing ("forky") has newer hosts.
#   bash tools/trixie-root.sh [LIST]                 build when missing, print the path
#   bash tools/trixie-root.sh --path [LIST]          print the path only (it may not exist)
#   bash tools/trixie-root.sh --suite forky [--path]
set -euo pipefail
cd "$(dirname "$0")/.."
path_only=
suite=trixie
list=
while [ $# -gt 0 ]; do
  case $1 in
    --path) path_only=1 ;;
    --suite) suite=$2; shift ;;
    *) list=$1 ;;
  esac
  shift
done
[ -n "$list" ] || list=tests/e2e/$suite/packages.txt
cache=${MORVAINE_ROOT_CACHE:-/var/cache/morvaine}
key=$(grep -v '^#' "$list" | sort -u | sha256sum | cut -c1-16)
root="$cache/$suite-$key"
if [ -n "$path_only" ] || [ -e "$root/.complete" ]; then
  echo "$root"
  exit 0
fi

mkdir -p "$cache"
# One build at a time: a second caller waits for the first and then finds its root.
exec 9>"$cache/.$suite.lock"
flock 9
if [ -e "$root/.complete" ]; then
  echo "$root"
  exit 0
fi

packages=$(grep -v '^#' "$list" | sort -u | paste -sd, -)
# A package of another architecture (wine32:i386) needs that architecture in the root:
# every one the list names, beside the machine's own.
archs=$(grep -v '^#' "$list" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u | paste -sd, -)
# Built beside its final place and renamed when whole: a run that dies half-way leaves
# no root that looks finished.
work=$(mktemp -d "$cache/.$suite-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "trixie-root: building $root (about 3 GB, a few minutes)" >&2
# The mirror's Release files may be past their Valid-Until date.
mmdebstrap --variant=apt --mode=root --quiet \
  --aptopt='Acquire::Check-Valid-Until "false"' \
  --architectures="$(dpkg --print-architecture)${archs:+,$archs}" \
  --include="$packages" \
  "$suite" "$work/root" http://deb.debian.org/debian >&2
touch "$work/root/.complete"
rm -rf "$root"
mv "$work/root" "$root"
echo "$root"
