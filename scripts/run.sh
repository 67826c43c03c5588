#!/usr/bin/env bash
# Installs what is missing, builds, and compresses a sample through the Python module.
set -euo pipefail
cd "$(dirname "$0")/.."
# The module is all this needs; the tests are built by scripts/test.sh.
BUILD_TARGETS=mossglint_py bash scripts/build.sh
PY=$(bash scripts/python.sh)
SAMPLE=${1:-examples/build_log.txt}
PYTHONPATH="${BUILD_DIR:-build}" "$PY" - "$SAMPLE" <<'PYEOF'
import sys, json, mossglint
text = open(sys.argv[1], encoding="utf-8").read()
out = mossglint.compress(text)
print(out)
meta = json.loads(out)["metadata"]
back = mossglint.decompress(out)
print(f"\ninput {len(text.encode())} bytes -> output JSON {len(out.encode())} bytes; "
      f"tokens {meta['original_tokens']} -> {meta['compressed_tokens']}; "
      f"decompressed {len(back.encode())} bytes", file=sys.stderr)
PYEOF
