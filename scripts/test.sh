#!/usr/bin/env bash
# Builds everything and runs all tests (C++ units and Python suites) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)"
