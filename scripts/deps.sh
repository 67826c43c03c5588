#!/usr/bin/env bash
# Installs the Debian packages the build and tests need. Idempotent and quiet when all is present.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache pkg-config
  libpcre2-dev nlohmann-json3-dev libyaml-dev libtomlplusplus-dev
  libutf8proc-dev libssl-dev libhowardhinnant-date-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3-dev
  python3-pyte
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
