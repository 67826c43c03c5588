#!/usr/bin/env bash
# Installs what is missing and builds the module, library and tests into build/ (BUILD_TARGETS: only these).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
PY=$(bash scripts/python.sh)
BUILD_TYPE=${BUILD_TYPE:-Release}
BUILD_DIR=${BUILD_DIR:-build}
EXTRA=()
command -v ccache >/dev/null 2>&1 && EXTRA+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DPython3_EXECUTABLE="$PY" "${EXTRA[@]}" "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
