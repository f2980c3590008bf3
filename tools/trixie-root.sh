#!/usr/bin/env bash
# Builds, once, the Debian 13 ("trixie") root file system that the current-desktop
# end-to-end cases run their hosts from (under bubblewrap), from Debian's packages as
# listed in tests/e2e/trixie/packages.txt. It lives outside the clone, under
# /var/cache/morvaine, named by a hash of that list: a second run, or another clone,
# finds it and builds nothing. Prints the root's path.
#   bash tools/trixie-root.sh          build when missing, print the path
#   bash tools/trixie-root.sh --path   print the path only (it may not exist)
set -euo pipefail
cd "$(dirname "$0")/.."
list=tests/e2e/trixie/packages.txt
cache=${MORVAINE_ROOT_CACHE:-/var/cache/morvaine}
key=$(grep -v '^#' "$list" | sort -u | sha256sum | cut -c1-16)
root="$cache/trixie-$key"
if [ "${1:-}" = --path ] || [ -e "$root/.complete" ]; then
  echo "$root"
  exit 0
fi

mkdir -p "$cache"
# One build at a time: a second caller waits for the first and then finds its root.
exec 9>"$cache/.trixie.lock"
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
work=$(mktemp -d "$cache/.trixie-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "trixie-root: building $root (about 3 GB, a few minutes)" >&2
# The mirror's Release files may be past their Valid-Until date.
mmdebstrap --variant=apt --mode=root --quiet \
  --aptopt='Acquire::Check-Valid-Until "false"' \
  --architectures="$(dpkg --print-architecture)${archs:+,$archs}" \
  --include="$packages" \
  trixie "$work/root" http://deb.debian.org/debian >&2
touch "$work/root/.complete"
rm -rf "$root"
mv "$work/root" "$root"
echo "$root"
