#!/usr/bin/env bash
# Renders the README's pictures (docs/pictures/) from the test build: see render-pictures.py.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test --target velvix-desktop >/dev/null
export VELVIX_BIN=$PWD/build/test/src/velvix-desktop VELVIX_SOURCE_DIR=$PWD PYTHONDONTWRITEBYTECODE=1
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 scripts/render-pictures.py "$@"
