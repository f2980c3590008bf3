#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the test bench need and this machine
# lacks. Safe to run again: it installs nothing when everything is present.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd cmake                     || need+=(cmake)
have_cmd g++                       || need+=(g++)
have_pkg libgtest-dev              || need+=(libgtest-dev)
have_pkg tzdata                    || need+=(tzdata)
# zlib: the tests read the icon tool's PNGs back with it (the tool deflates itself).
have_pkg zlib1g-dev                || need+=(zlib1g-dev)
have_cmd i686-w64-mingw32-g++      || need+=(mingw-w64)
have_cmd i686-w64-mingw32-windres  || need+=(binutils-mingw-w64-i686)
have_cmd wine                      || need+=(wine)
have_pkg wine32:i386               || need+=(wine32:i386)
have_cmd Xvfb                      || need+=(xvfb)
have_cmd xdotool                   || need+=(xdotool)
have_cmd import                    || need+=(imagemagick)
have_cmd wrestool                  || need+=(icoutils)
have_cmd zip                       || need+=(zip)
have_cmd python3                   || need+=(python3)
have_cmd tesseract                 || need+=(tesseract-ocr)
# A Linux desktop's own tray for Morvaine under plain wine: the run command asks
# libX11 whether the display has one; the panel end-to-end case runs tint2 under
# openbox and reads window trees with xwininfo and xprop.
have_pkg libx11-6                  || need+=(libx11-6)
have_cmd xwininfo                  || need+=(x11-utils)
have_cmd tint2                     || need+=(tint2)
have_cmd openbox                   || need+=(openbox)
# The native program: sd-bus from libsystemd, found through pkg-config; its tests and
# the run command start or ask a session bus of their own (dbus-daemon, dbus-send).
have_cmd pkg-config                || need+=(pkg-config)
have_pkg libsystemd-dev            || need+=(libsystemd-dev)
have_cmd dbus-daemon               || need+=(dbus)
have_cmd dbus-send                 || need+=(dbus)
# The Debian package of the native program reads its dependencies with dpkg-shlibdeps.
have_cmd dpkg-shlibdeps            || need+=(dpkg-dev)
# The native program's end-to-end cases on real panels: xfce4-panel (its settings
# through xfconfd, which the private session bus starts), what the panel calls on the
# items read with dbus-monitor, the items' properties with busctl.
have_cmd xfce4-panel               || need+=(xfce4-panel)
have_pkg xfconf                    || need+=(xfconf)
have_cmd dbus-monitor              || need+=(dbus-bin)
have_cmd busctl                    || need+=(systemd)
# The native benchmark reads the binary's libraries with readelf and builds a small
# sd-bus client with gcc.
have_cmd readelf                   || need+=(binutils)
have_cmd gcc                       || need+=(gcc)
# lxqt-panel, and sway with waybar as its bar (grim for screenshots, wayvnc for a
# pointer on the headless seat), without their recommends (a whole desktop's worth of
# packages otherwise); setpriv runs them as an unprivileged user, as sway wants.
lean=()
have_cmd lxqt-panel                || lean+=(lxqt-panel)
have_cmd sway                      || lean+=(sway)
have_cmd waybar                    || lean+=(waybar)
have_cmd grim                      || lean+=(grim)
have_cmd wayvnc                    || lean+=(wayvnc)
have_cmd setpriv                   || need+=(util-linux)
# The big desktops, each as its own shell on Xvfb, also without their recommends:
# MATE's panel (its layout in dconf, written with gsettings), KDE Plasma's shell and
# GNOME Shell with Ubuntu's AppIndicator extension.
have_cmd mate-panel                || lean+=(mate-panel)
have_cmd plasmashell               || lean+=(plasma-workspace)
have_pkg plasma-desktop            || lean+=(plasma-desktop)
have_cmd gnome-shell               || lean+=(gnome-shell)
have_pkg gnome-shell-extension-appindicator || lean+=(gnome-shell-extension-appindicator)
have_cmd gsettings                 || lean+=(libglib2.0-bin)

# The packages of the native program checked as a distribution checks them: lintian on
# the .deb, rpmbuild (Debian's rpm) and rpmlint on the RPMs, appstreamcli on the
# metainfo, desktop-file-validate on the desktop entry, man and groff on the man page.
have_cmd lintian                   || need+=(lintian)
have_cmd rpmbuild                  || need+=(rpm)
have_cmd rpmlint                   || need+=(rpmlint)
have_cmd appstreamcli              || need+=(appstream)
have_cmd desktop-file-validate     || need+=(desktop-file-utils)
have_cmd groff                     || need+=(groff-base)
have_cmd man                       || need+=(man-db)
# And packaging/PKGBUILD built with Arch's makepkg (Debian packages it, with pacman,
# which makepkg asks, and bsdtar, which unpacks the sources).
have_cmd makepkg                   || need+=(makepkg)
have_cmd pacman                    || need+=(pacman-package-manager)
have_cmd bsdtar                    || need+=(libarchive-tools)

# The current-desktop cases: their hosts run from a Debian 13 root file system, made
# by mmdebstrap and entered with bubblewrap (tools/trixie-root.sh, after the install).
have_cmd mmdebstrap                || need+=(mmdebstrap)
have_cmd bwrap                     || need+=(bubblewrap)
# KWin's fake input protocol, whose XML the Plasma 6 case's pointer reads its requests
# from (the client speaks the protocol itself; nothing is compiled).
have_pkg plasma-wayland-protocols  || need+=(plasma-wayland-protocols)
# The Cinnamon count (tests/e2e/cinnamon_starts.py) puts the machine under load with
# stress-ng beside its sessions, as a busy user's machine is.
have_cmd stress-ng                 || need+=(stress-ng)

# The second root is a packager's clean Debian 13 for the build-only package case; a
# third, of Debian testing ("forky"), has Plasma 6.7 for fractional scales. The forky
# one is built beside the others (a lock of its own).
build_root() {
  bash "$(dirname "$0")/trixie-root.sh" --suite forky >/dev/null &
  local forky=$!
  bash "$(dirname "$0")/trixie-root.sh" >/dev/null
  bash "$(dirname "$0")/trixie-root.sh" tests/package/build-root.txt >/dev/null
  wait "$forky"
}

if [ ${#need[@]} -eq 0 ] && [ ${#lean[@]} -eq 0 ]; then
  build_root
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "install-deps: installing ${need[*]} ${lean[*]}"
# wine32 is an i386 package: the architecture must be known to dpkg first.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ ${#lean[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${lean[@]}" >/dev/null
fi
build_root
