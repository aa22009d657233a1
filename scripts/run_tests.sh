#!/usr/bin/env bash
# Builds and runs every test in the default, asan and tsan builds (build/<preset>/).
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/install_deps.sh"
for preset in default asan tsan; do
    echo "=== ${preset} ==="
    cmake --workflow --preset "${preset}"
done
