#!/usr/bin/env bash
# Installs what is needed, builds the test configuration (-Werror, ASan, UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test -j "$(nproc)"
ctest --preset test -j "$(nproc)"
