#!/usr/bin/env bash
# Builds Morvaine and starts it where the desktop lets it show.
#   bash tools/run-morvaine.sh [ARGUMENTS...]
# On a fresh Debian machine (as root) it first installs what is missing. The
# arguments go to the program it starts: the native morvaine takes --blank (the
# spacer), Morvaine.exe under Wine the letters Q (quiet start) and B (the spacer).
#
# - A session bus whose StatusNotifierWatcher is owned (a panel with a StatusNotifier
#   tray, on X11 or Wayland): the native program, build/linux/morvaine ARGUMENTS.
# Otherwise Morvaine.exe under Wine (32-bit):
# - A display with a system tray (a panel's notification area: some window owns the
#   selection _NET_SYSTEM_TRAY_S<screen>): plain `wine Morvaine.exe q ARGUMENTS`, as a
#   Linux user runs it; Wine docks the icons into that tray.
# - A display without a tray: a Wine virtual desktop window with a taskbar (on Wine 9
#   and later the prefix's desktop "Morvaine" gets its shell turned on for that), the
#   arguments unchanged. It stays until Morvaine ends ("Exit" in its dialog).
# - No display: a private Xvfb and a private Wine prefix; it waits for the icons, saves
#   a screenshot of the desktop, prints its path and ends the program.
# On a kernel that runs no 32-bit x86 program (tools/runs_i386.py tells), Wine cannot
# start at all: with no display, the native morvaine goes into xfce4-panel's tray on a
# private Xvfb and session bus for a screenshot; with a display, it says what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash tools/install-deps.sh

# A panel that speaks StatusNotifierItem owns this name on the session bus.
watcher=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
            /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
            string:org.kde.StatusNotifierWatcher 2>/dev/null || true)
native_dir=${MORVAINE_NATIVE_BUILD_DIR:-$top/build/linux}
build_native() {
  cmake -S . -B "$native_dir" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
  cmake --build "$native_dir" -j "$(nproc)" --target morvaine >/dev/null
}
if [ "$(echo $watcher)" = "boolean true" ]; then
  build_native
  echo "run-morvaine: the session bus has a StatusNotifier watcher (a panel's tray):"
  echo "  starting the native program $native_dir/morvaine."
  echo "  To end it: \"Exit\" in the menu of one of its icons (right click), or Ctrl+C here."
  exec "$native_dir/morvaine" "$@"
fi

# 32-bit Wine's loader and wineserver are i386 programs: a kernel without IA-32
# emulation (or a guest with no 32-bit user mode) refuses them however Wine is
# installed. Exit status 2 (no clear answer) goes on with Wine as usual.
i386=0
i386_why=$(python3 tools/runs_i386.py 2>/dev/null) || i386=$?
if [ "$i386" = 1 ]; then
  display_open=no
  if [ -n "${DISPLAY:-}" ]; then
    rc=0
    python3 tools/tray_owner.py >/dev/null 2>&1 || rc=$?
    [ "$rc" = 2 ] || display_open=yes
  fi
  if [ "$display_open" = yes ]; then
    echo "run-morvaine: $i386_why, and the session bus has no StatusNotifier watcher" >&2
    echo "  for the native morvaine: start a panel with a StatusNotifier tray (xfce4-panel," >&2
    echo "  lxqt-panel, waybar, KDE Plasma) and run this again." >&2
    exit 1
  fi
  build_native
  out_dir="$native_dir/run-morvaine"
  mkdir -p "$out_dir"
  echo "run-morvaine: no display, and $i386_why:"
  echo "  the native morvaine runs in xfce4-panel's tray on a private Xvfb with a private"
  echo "  session bus, and ends after a screenshot (progress in $out_dir/run.log)."
  if shot=$(python3 tools/panel_screenshot.py "$native_dir/morvaine" "$out_dir" "$@" 2>&1 >"$out_dir/run.log"); then
    echo "run-morvaine: morvaine's icons are in the panel; screenshot: $(tail -n 1 "$out_dir/run.log")"
    exit 0
  fi
  echo "run-morvaine: ${shot:-the panel did not show morvaine}" >&2
  exit 1
fi

# MORVAINE_BUILD_DIR picks another build directory than build/win.
build_dir=${MORVAINE_BUILD_DIR:-$top/build/win}
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target Morvaine >/dev/null
exe="$build_dir/Morvaine.exe"
[ -f "$exe" ] || { echo "run-morvaine: $exe was not built" >&2; exit 1; }

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer prompts

# Where Wine will put the icons: a tray is a selection owner, which only the X server
# can tell (tools/tray_owner.py exits 0 with a tray, 1 without, 2 with no display).
tray=2
if [ -n "${DISPLAY:-}" ]; then
  tray=0
  owner=$(python3 tools/tray_owner.py 2>/dev/null) || tray=$?
fi
first_start=
[ -d "${WINEPREFIX:-$HOME/.wine}" ] ||
  first_start="  This first start of Wine prepares ${WINEPREFIX:-$HOME/.wine}, which takes a minute."

# Wine 9 and later open a virtual desktop without a taskbar: the icons would sit in a
# loose tray window at its top left. The desktop's own key in the prefix turns its
# shell on, which gives it the taskbar that Wine 8 always shows, the icons at its
# right. Only the desktop this command opens (Morvaine) is touched.
desktop_shell() {
  case $(wine --version 2>/dev/null) in
    wine-[0-8].*) return 1 ;;
  esac
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops\Morvaine' /v EnableShell \
    /t REG_DWORD /d 1 /f >/dev/null 2>&1 || true
}

case $tray in
  0)
    echo "run-morvaine: the display $DISPLAY has a system tray (window $owner): Morvaine"
    echo "  starts with plain Wine, quiet, and its icons go into that tray."
    [ -z "$first_start" ] || echo "$first_start"
    echo "  To end it: right-click one of its icons and press \"Exit\" in the dialog."
    exec wine "$exe" q "$@"
    ;;
  1)
    echo "run-morvaine: the display $DISPLAY has no system tray: Morvaine starts in a Wine"
    echo "  virtual desktop window, its icons at the right of that window's taskbar."
    # Morvaine takes a Q anywhere in its arguments, in either case, as a quiet start.
    case "$*" in
      *[qQ]*) ;;
      *) echo "  With no Q among the arguments its dialog comes first: \"Ok\" adds the icons." ;;
    esac
    [ -z "$first_start" ] || echo "$first_start"
    echo "  To end it: right-click one of its icons and press \"Exit\" in the dialog."
    # On Wine 10 the desktop window is as large as the screen. A prefix that the setting
    # has just made is left to end first: the explorer of its boot would otherwise hold
    # on to a desktop of its own, where Morvaine's icons would go, unseen.
    if desktop_shell && [ -n "$first_start" ]; then wineserver -w || true; fi
    winexe=$(winepath -w "$exe" 2>/dev/null)
    exec wine explorer /desktop=Morvaine,800x600 "$winexe" "$@"
    ;;
esac

# --- no display: Xvfb, private prefix, screenshot -----------------------------------
if [ -n "${DISPLAY:-}" ]; then
  echo "run-morvaine: cannot open the display $DISPLAY; running on a private Xvfb instead"
fi
out_dir="$build_dir/run-morvaine"
mkdir -p "$out_dir"
shot="$out_dir/desktop.png"
prefix=$(mktemp -d /tmp/morvaine-run-XXXXXX)
xvfb_pid=
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

display=
for n in $(seq 90 300); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then display=":$n"; break; fi
  kill "$xvfb_pid" 2>/dev/null || true; xvfb_pid=
done
[ -n "$display" ] || { echo "run-morvaine: no free display for Xvfb" >&2; exit 1; }
export DISPLAY=$display WINEPREFIX=$prefix

echo "run-morvaine: no display: Morvaine runs in a Wine virtual desktop on a private Xvfb"
echo "  ($display), and ends after a screenshot. Preparing a Wine prefix in $prefix"
wineboot -i >/dev/null 2>&1 || true
# Wine 10 opens the desktop as large as the screen (1024x768 at least, drawn only where
# the screen is), not at the size /desktop gives, unless it is the prefix's own desktop,
# whose size the prefix names; this prefix is the command's own. The explorer that the
# boot left running keeps the desktop it made: the prefix's processes end first.
if desktop_shell; then
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Morvaine /f >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Morvaine /d 800x600 /f >/dev/null 2>&1 || true
  wineserver -w || true
fi
cp "$exe" "$prefix/drive_c/Morvaine.exe"
wine explorer /desktop=Morvaine,800x600 'C:\Morvaine.exe' "$@" >/dev/null 2>&1 &

# The tray icons stand in the bottom-right corner of the taskbar; with no icon the
# strip is one plain colour. A normal start adds them on "Ok" or after 60 seconds.
found=no
for _ in $(seq 90); do
  sleep 1
  import -display "$display" -window root "$shot" 2>/dev/null || continue
  colours=$(convert "$shot" -crop 80x16+720+582 +repage -format %k info: 2>/dev/null || echo 1)
  if [ "${colours:-1}" -gt 1 ]; then found=yes; sleep 1; break; fi
done
import -display "$display" -window root "$shot"
if [ "$found" = yes ]; then
  echo "run-morvaine: Morvaine's icons are in the tray; screenshot of the desktop: $shot"
else
  echo "run-morvaine: no tray icons after 90 s; screenshot of the desktop: $shot" >&2
  exit 1
fi
