#!/usr/bin/env bash
# Tray benchmarks: builds Morvaine.exe (cross configuration), the minimal reference
# tray program and the trayctl helper, then measures both programs side by side on
# Wine's desktop under Xvfb and prints every figure with its ratio to the reference
# and the target beside it:
#   - the exe's size against the resource data it carries (from its PE resource directory);
#   - time from process start to the icons in the tray;
#   - resident memory (VmRSS of the Wine process);
#   - VmRSS and the USER handle table after 10,000 left clicks on a date icon, beside a
#     control program that does only the shell work of such a click (clickload.cpp).
#
#   bash bench/tray/run.sh [--runs N] [--clicks N]
# MORVAINE_BUILD_DIR (default build/win) is the cross build directory to use;
# BENCH_DIR (default build/bench-tray) receives the helpers, screenshots and the report.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)

bash tools/install-deps.sh

build_dir=${MORVAINE_BUILD_DIR:-$top/build/win}
bench_dir=${BENCH_DIR:-$top/build/bench-tray}
mkdir -p "$bench_dir"

cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target Morvaine >/dev/null

# The reference is an ordinary minimal program: optimised for size, stripped, static,
# with the usual C runtime start-up.
i686-w64-mingw32-g++ -std=c++17 -Os -s -Wall -Wextra -static -mwindows \
  -o "$bench_dir/reftray.exe" bench/tray/reftray.cpp
i686-w64-mingw32-g++ -std=c++17 -Os -s -Wall -Wextra -static -I src/win -I src/core \
  -o "$bench_dir/trayctl.exe" tests/e2e/trayctl.cpp
# The click control program carries Morvaine's own resources.
i686-w64-mingw32-windres -I res -I src/core res/morvaine.rc -O coff -o "$bench_dir/morvaine_res.o"
i686-w64-mingw32-g++ -std=c++17 -Os -s -Wall -Wextra -static -mwindows \
  -o "$bench_dir/clickload.exe" bench/tray/clickload.cpp "$bench_dir/morvaine_res.o"

python3 bench/tray/measure.py --exe "$build_dir/Morvaine.exe" --reftray "$bench_dir/reftray.exe" \
  --helper "$bench_dir/trayctl.exe" --control "$bench_dir/clickload.exe" --out "$bench_dir" "$@" | tee "$bench_dir/report.txt"
echo "report: $bench_dir/report.txt"
