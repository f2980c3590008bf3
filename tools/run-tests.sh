#!/usr/bin/env bash
# The whole test suite from a fresh checkout: installs what is missing, builds the
# Windows executable (MinGW-w64, i686) and the native tests, and runs every test,
# the Wine end-to-end tests included.
#   bash tools/run-tests.sh            everything
#   bash tools/run-tests.sh -LE e2e    extra arguments go to ctest (here: native only)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash tools/install-deps.sh

werror=OFF
[ "${CI:-}" = true ] && werror=ON
jobs=$(nproc)

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DMORVAINE_WERROR=$werror >/dev/null
cmake --build build/win -j "$jobs"

cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug -DMORVAINE_WERROR=$werror \
      -DMORVAINE_EXE="$top/build/win/Morvaine.exe" >/dev/null
cmake --build build/native -j "$jobs"

# Said before the run: CTest shows a skipped case's output only as "Skipped".
if i386_why=$(python3 tools/runs_i386.py 2>/dev/null); then :; elif [ $? = 1 ]; then
  echo "run-tests: $i386_why; the end-to-end cases that run Morvaine.exe under Wine are skipped"
fi

cd build/native
ctest --output-on-failure -j "$jobs" "$@"
