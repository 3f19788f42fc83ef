#!/usr/bin/env bash
# Fresh machine to a running demo: installs what is missing, builds and
# installs the Python module into .venv, then runs the Python demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "== building and installing the module"
.venv/bin/python -m pip install -q --no-build-isolation .
.venv/bin/python bench/demo.py
