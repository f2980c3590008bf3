#!/usr/bin/env bash
# Native benchmark: morvaine (the MinSizeRel build users get) beside Morvaine.exe
# under plain Wine, both on one xfce4-panel (its systray hosts StatusNotifierItems
# and XEmbed icons) on Xvfb with a private session bus. Prints, side by side with
# each goal and whether it was met:
#   - resident memory of the program's own process and of what it needs running
#     (Wine: the exe, wineserver, explorer.exe; the bus and the panel are shared);
#   - launch to every icon drawn on the panel (median of N runs, warm prefix);
#   - memory and open descriptors after 10,000 left clicks and 1,000 Regroups;
#   - the rollover timer's wake-ups per day and worst delay after midnight over a
#     simulated year (rollover_year);
#   - the binary's size and the shared libraries it names.
#
#   bash bench/linux/run.sh [--runs N] [--clicks N] [--regroups N]
# BENCH_DIR (default build/bench-linux) receives the helpers, screenshots, logs and
# the report.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)

bash tools/install-deps.sh

bench_dir=${BENCH_DIR:-$top/build/bench-linux}
mkdir -p "$bench_dir"

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build/win -j "$(nproc)" --target Morvaine >/dev/null
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build/linux -j "$(nproc)" --target morvaine drawicons >/dev/null
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j "$(nproc)" --target rollover_year >/dev/null

i686-w64-mingw32-g++ -std=c++17 -Os -s -Wall -Wextra -static -I src/win -I src/core \
  -o "$bench_dir/trayctl.exe" tests/e2e/trayctl.cpp
i686-w64-mingw32-g++ -std=c++17 -Os -s -Wall -Wextra -static \
  -o "$bench_dir/regroupload.exe" bench/linux/regroupload.cpp
# shellcheck disable=SC2046  # pkg-config's flags are words
gcc -std=c11 -O2 -Wall -Wextra -o "$bench_dir/busload" bench/linux/busload.c \
  $(pkg-config --cflags --libs libsystemd)

# The report goes to stdout and the file; progress lines go to stderr. A run that is
# interrupted or fails leaves the last whole report in place.
python3 bench/linux/measure.py --morvaine build/linux/morvaine --exe build/win/Morvaine.exe \
  --helper "$bench_dir/trayctl.exe" --regroup "$bench_dir/regroupload.exe" --busload "$bench_dir/busload" \
  --rollover build/native/bench/rollover_year --out "$bench_dir" "$@" | tee "$bench_dir/report.txt.new"
mv "$bench_dir/report.txt.new" "$bench_dir/report.txt"
echo "report: $bench_dir/report.txt"
