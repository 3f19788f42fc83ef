#!/usr/bin/env bash
# Fresh machine to a running demo: installs what is missing, builds, runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
./build/dev/quv_demo
