#!/usr/bin/env bash
# Builds everything and runs all tests (C++ units and Python suites) through ctest, then the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer (scripts/sanitize). MOSSGLINT_SKIP_SANITIZE=1 skips the second
# run for a quick local check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j"$(nproc)")
if [ "${MOSSGLINT_SKIP_SANITIZE:-0}" != "1" ]; then
  bash scripts/sanitize
fi
