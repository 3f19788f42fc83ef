#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine (run as root) and
# creates the project's virtual environment in .venv. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(build-essential g++ cmake ninja-build pkg-config libzstd-dev libgtest-dev libgmock-dev libbenchmark-dev python3-venv)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The machine's CPython 3.11.
PY=${QUV_PYTHON:-}
if [ -z "$PY" ]; then
  for cand in python3.11 python3; do
    if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 11) else 1)'; then
      PY=$(command -v "$cand"); break
    fi
  done
fi
[ -n "$PY" ] || { echo "CPython 3.11 not found" >&2; exit 1; }

if [ ! -x .venv/bin/python ]; then
  echo "== creating .venv with $PY"
  "$PY" -m venv .venv
fi
if ! .venv/bin/python -c 'import numpy, pytest, hypothesis, scikit_build_core, zstandard' >/dev/null 2>&1; then
  echo "== installing Python packages"
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q "numpy>=2,<3" pytest hypothesis "scikit-build-core>=0.10" zstandard
fi
