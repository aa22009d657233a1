#!/usr/bin/env bash
# Checks that every C and C++ file is formatted as .clang-format says, builds and runs every test
# in the default, asan and tsan builds (build/<preset>/), builds the fuzz targets with clang and
# runs each for a bounded number of inputs (build/fuzz/), and runs every test program and the
# demo of the default build under valgrind's memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/install_deps.sh" build tests fuzz format valgrind
echo "=== format ==="
"$(dirname "$0")/check_format.sh"
for preset in default asan tsan fuzz; do
    echo "=== ${preset} ==="
    cmake --workflow --preset "${preset}"
done
echo "=== valgrind ==="
"$(dirname "$0")/run_valgrind.sh"
